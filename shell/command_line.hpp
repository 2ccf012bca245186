#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::shell {

/// The port the agent listens on unless told otherwise.
inline constexpr std::uint16_t kDefaultPort = 47838;

/// What the command line asks for. Each option is one member, so adding an option means
/// adding a member here and its declaration in parseCommandLine.
struct CommandLine {
  /// Serve without a window until SIGINT or SIGTERM.
  bool headless = false;
  /// The TCP port to listen on; 0 lets the system choose.
  std::uint16_t port = kDefaultPort;
  /// The engine's minimum log level (0 debug ... 4 error, 5 silent), when given.
  std::optional<int> logLevel;
  /// Threads that run the commands which wait on the print service or the disk.
  std::size_t commandThreads = 4;
  /// Such commands that may wait for a thread; more are answered "busy" at once.
  std::size_t commandQueue = 64;
  /// Seconds to wait for the print service to accept a connection.
  double printConnectTimeout = 5;
  /// Seconds to wait for each answer of the print service.
  double printRequestTimeout = 30;
  /// Listen on every interface instead of the loopback addresses only.
  bool lan = false;
  /// The directories GETFS may show, absolute and normalised; empty means the default.
  std::vector<std::string> fileSystemRoots;
  /// Origins allowed for this run, canonical, beside those the sites file allows.
  std::vector<std::string> allowedOrigins;
  /// "tamsel sites ACTION [ORIGIN]": edit the remembered sites instead of serving. The
  /// action is "list", "allow", "block" or "forget"; the origin is canonical.
  std::optional<std::string> sitesAction;
  std::string sitesOrigin;
};

/// Parses the arguments. When they ask for an immediate answer (--help, --version) or are
/// wrong, prints the answer or the error and returns the exit status instead.
std::optional<CommandLine> parseCommandLine(int argc, char** argv, int* exitStatus);

}  // namespace tamsel::shell
