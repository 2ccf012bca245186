#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tamsel::test {

/// What an external program did: its exit code (-1 when it was killed or could not start),
/// everything it printed, and whether it ran past its time limit.
struct CommandResult {
  int exitCode = -1;
  std::string standardOutput;
  std::string standardError;
  bool timedOut = false;
};

/// Runs argv[0] (looked up in PATH) with the given arguments and no shell, with standard
/// input from /dev/null; kills it when it runs longer than `timeout`.
CommandResult runCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

/// True when a program of this name is found in PATH.
bool commandExists(const std::string& name);

}  // namespace tamsel::test
