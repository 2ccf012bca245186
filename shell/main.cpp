#include "shell/command_line.hpp"

int main(int argc, char** argv) {
  int exitStatus = 0;
  const std::optional<tamsel::shell::CommandLine> commandLine =
      tamsel::shell::parseCommandLine(argc, argv, &exitStatus);
  if (!commandLine) {
    return exitStatus;
  }
  return 0;
}
