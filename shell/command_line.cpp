/*
 * Declares the agent's command line with CLI11 and fills one CommandLine from it: each option or
 * flag binds straight to its member, ranges and origins are checked while parsing, and the sites
 * subcommands record their action through callbacks. Parsing returns the filled struct, or, for
 * help, version and any error, lets CLI11 print its text and hands back the exit status instead.
 */
#include "shell/command_line.hpp"

#include <CLI/CLI.hpp>
#include <map>
#include <string>

#include "agent/file_system_command.hpp"
#include "agent/web_origin.hpp"
#include "build_commit.hpp"
#include "platform/resources.hpp"

namespace tamsel::shell {
namespace {

/// Accepts an origin and puts its canonical text in its place.
const CLI::Validator kOrigin(
    [](std::string& text) {
      // canonicalOrigin decides what counts as an origin; an empty returned string tells CLI11 the
      // value passed, and any other text is the error it shows.
      const std::optional<std::string> canonical = agent::canonicalOrigin(text);
      if (!canonical) {
        return "\"" + text + "\" is not an origin such as https://site.example or http://host:8080";
      }
      // Overwriting the argument makes the member receive the canonical text rather than what was
      // typed.
      text = *canonical;
      return std::string();
    },
    "ORIGIN");

}  // namespace

// exitStatus is written only when nullopt is returned.
std::optional<CommandLine> parseCommandLine(int argc, char** argv, int* exitStatus) {
  CLI::App app{"Tamsel: lets web pages on this computer print and browse local files."};
  app.set_version_flag("--version",
                       "tamsel " + platform::bundleVersion() +
                           ", built from commit " TAMSEL_BUILD_COMMIT,
                       "Print the version and the commit it was built from, and exit");
  CommandLine commandLine;
  app.add_flag("--headless", commandLine.headless,
               "Serve without a window until interrupted (SIGINT or SIGTERM)");
  // The range is checked on the text before it reaches the 16-bit member, so 70000 is refused
  // rather than wrapped.
  app.add_option("--port", commandLine.port, "TCP port to listen on; 0 lets the system choose")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  // CheckedTransformer turns a name into its number, ignoring case, so "Warning" is stored as 3;
  // the numbers themselves pass too, anything else is a parse error, and without the option
  // logLevel stays empty.
  const std::map<std::string, int> levels{{"debug", 0},   {"verbose", 1}, {"info", 2},
                                          {"warning", 3}, {"error", 4},   {"silent", 5}};
  app.add_option("--log-level", commandLine.logLevel,
                 "Engine log level: debug, verbose, info, warning, error, silent, or 0-5 "
                 "(default info)")
      ->transform(CLI::CheckedTransformer(levels, CLI::ignore_case));
  app.add_option("--command-threads", commandLine.commandThreads,
                 "Threads for the commands that wait on the print service or the disk")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));
  app.add_option("--command-queue", commandLine.commandQueue,
                 "Such commands that may wait for a thread; more are answered busy at once")
      ->capture_default_str()
      ->check(CLI::Range(0, 100000));
  // The lower bound keeps the timeout positive: 0.01 s becomes 10 ms once converted for the
  // desktop.
  app.add_option("--print-connect-timeout", commandLine.printConnectTimeout,
                 "Seconds to wait for the print service to accept a connection")
      ->capture_default_str()
      ->check(CLI::Range(0.01, 3600.0));
  app.add_option("--print-request-timeout", commandLine.printRequestTimeout,
                 "Seconds to wait for each answer of the print service")
      ->capture_default_str()
      ->check(CLI::Range(0.01, 3600.0));
  app.add_flag("--lan", commandLine.lan,
               "Listen on every network interface, not only on this computer's loopback "
               "addresses (pages still need an allowed origin)");
  // Each value must be an existing directory and is stored as agent::fileSystemRoot rewrites it;
  // one use of the option replaces the default, since an empty vector is what means the default.
  app.add_option("--getfs-root", commandLine.fileSystemRoots,
                 "A directory whose contents pages may list and read (GETFS); repeatable, "
                 "replaces the default, the home directory. \"/\" opens the whole file system")
      ->check(CLI::ExistingDirectory)
      ->transform([](std::string directory) { return agent::fileSystemRoot(directory); });
  app.add_option("--allow-origin", commandLine.allowedOrigins,
                 "Let pages of this origin (scheme://host[:port]) use the agent during this run; "
                 "repeatable")
      ->transform(kOrigin);

  CLI::App* sites = app.add_subcommand(
      "sites", "List or change the sites remembered as allowed or blocked, then exit");
  // Exactly one of list, allow, block or forget must follow "sites".
  sites->require_subcommand(1);
  sites->add_subcommand("list", "Print each remembered site and its decision")
      ->callback([&commandLine] { commandLine.sitesAction = "list"; });
  // These three differ only in name and text, so they are declared in one loop and all write the
  // same sitesOrigin.
  for (const auto& [action, description] :
       {std::pair<std::string, std::string>{"allow", "Remember a site as allowed"},
        {"block", "Remember a site as blocked"},
        {"forget", "Forget a site: it is asked about again"}}) {
    CLI::App* command = sites->add_subcommand(action, description);
    command->add_option("origin", commandLine.sitesOrigin, "The site, as scheme://host[:port]")
        ->required()
        ->transform(kOrigin);
    // The action is copied into the callback because the loop's pairs are gone by the time parsing
    // runs it.
    command->callback([&commandLine, action = action] { commandLine.sitesAction = action; });
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and version arrive here too; exit() prints them (or the error). Any mistake in the
    // command line ends with status 2.
    *exitStatus = app.exit(error) == 0 ? 0 : 2;
    return std::nullopt;
  }
  return commandLine;
}

}  // namespace tamsel::shell
