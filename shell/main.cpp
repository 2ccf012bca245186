#include <cstdio>

#include "http/support/log.hpp"
#include "shell/command_line.hpp"
#include "shell/headless.hpp"
#include "shell/sites_command.hpp"

int main(int argc, char** argv) {
  int exitStatus = 0;
  const std::optional<tamsel::shell::CommandLine> commandLine =
      tamsel::shell::parseCommandLine(argc, argv, &exitStatus);
  if (!commandLine) {
    return exitStatus;
  }
  if (commandLine->logLevel) {
    tamsel::http::setLogLevel(*commandLine->logLevel);
  }
  if (commandLine->sitesAction) {
    return tamsel::shell::runSitesCommand(*commandLine->sitesAction, commandLine->sitesOrigin);
  }
  if (!commandLine->headless) {
    std::fprintf(stderr,
                 "tamsel: this build has no desktop window; run it with --headless "
                 "(see --help)\n");
    return 2;
  }
  return tamsel::shell::runHeadless(*commandLine);
}
