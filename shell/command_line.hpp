#pragma once

#include <optional>

namespace tamsel::shell {

/// What the command line asks for. Each option is one member, so adding an option means
/// adding a member here and its declaration in parseCommandLine.
struct CommandLine {};

/// Parses the arguments. When they ask for an immediate answer (--help, --version) or are
/// wrong, prints the answer or the error and returns the exit status instead.
std::optional<CommandLine> parseCommandLine(int argc, char** argv, int* exitStatus);

}  // namespace tamsel::shell
