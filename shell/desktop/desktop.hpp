#pragma once

#include "shell/command_line.hpp"

namespace tamsel::shell {

/// Runs the desktop agent (window, tray item, site prompt) until the user quits. `argc` and
/// `argv` go to Qt, which takes its own options from them. Returns the exit status.
int runDesktop(int& argc, char** argv, const CommandLine& commandLine);

}  // namespace tamsel::shell
