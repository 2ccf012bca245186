/*
 * Entry point: parses the command line and applies any log level, then runs one mode only, checked
 * in this order: the sites command, the headless server, or the desktop. Its result is the
 * process's exit status.
 */
#include "platform/log.hpp"
#include "shell/command_line.hpp"
#include "shell/desktop/desktop.hpp"
#include "shell/headless.hpp"
#include "shell/sites_command.hpp"

int main(int argc, char** argv) {
  int exitStatus = 0;
  const std::optional<tamsel::shell::CommandLine> commandLine =
      tamsel::shell::parseCommandLine(argc, argv, &exitStatus);
  if (!commandLine) {
    // The parser gave no command line; exit with the status it set.
    return exitStatus;
  }
  if (commandLine->logLevel) {
    tamsel::platform::setLogLevel(*commandLine->logLevel);
  }
  if (commandLine->sitesAction) {
    return tamsel::shell::runSitesCommand(*commandLine->sitesAction, commandLine->sitesOrigin);
  }
  if (commandLine->headless) {
    return tamsel::shell::runHeadless(*commandLine);
  }
  return tamsel::shell::runDesktop(argc, argv, *commandLine);
}
