#pragma once

#include "shell/command_line.hpp"

namespace tamsel::shell {

/// Serves the agent without a window: starts the server on the command line's port, prints
/// its local URL on standard output, and runs until SIGINT or SIGTERM. Returns
/// the process's exit status (non-zero when the server could not start).
int runHeadless(const CommandLine& commandLine);

}  // namespace tamsel::shell
