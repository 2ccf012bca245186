#include "shell/command_line.hpp"

#include <CLI/CLI.hpp>
#include <map>
#include <string>

#include "platform/resources.hpp"

namespace tamsel::shell {

std::optional<CommandLine> parseCommandLine(int argc, char** argv, int* exitStatus) {
  CLI::App app{"Tamsel: lets web pages on this computer print and browse local files."};
  app.set_version_flag("--version", platform::bundleVersion(), "Print the version and exit");
  CommandLine commandLine;
  app.add_flag("--headless", commandLine.headless,
               "Serve without a window until interrupted (SIGINT or SIGTERM)");
  app.add_option("--port", commandLine.port, "TCP port to listen on; 0 lets the system choose")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  const std::map<std::string, int> levels{{"debug", 0},   {"verbose", 1}, {"info", 2},
                                          {"warning", 3}, {"error", 4},   {"silent", 5}};
  app.add_option("--log-level", commandLine.logLevel,
                 "Engine log level: debug, verbose, info, warning, error, silent, or 0-5 "
                 "(default info)")
      ->transform(CLI::CheckedTransformer(levels, CLI::ignore_case));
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
