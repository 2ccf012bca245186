#include "shell/command_line.hpp"

#include <CLI/CLI.hpp>

#include "platform/resources.hpp"

namespace tamsel::shell {

std::optional<CommandLine> parseCommandLine(int argc, char** argv, int* exitStatus) {
  CLI::App app{"Tamsel: lets web pages on this computer print and browse local files."};
  app.set_version_flag("--version", platform::bundleVersion(), "Print the version and exit");
  CommandLine commandLine;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and version arrive here too; exit() prints them (or the error) and says how to end.
    *exitStatus = app.exit(error);
    return std::nullopt;
  }
  return commandLine;
}

}  // namespace tamsel::shell
