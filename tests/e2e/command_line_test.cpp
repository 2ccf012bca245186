/*
 * Runs the built agent and the example file server as child processes and checks only their
 * command lines. Asking for the version or help gives status 0 and text on standard output. An
 * unknown option or a bad value gives status 2, names the problem on standard error, and leaves
 * standard output empty.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/resources.hpp"
#include "tests/support/command.hpp"

namespace tamsel {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const std::string kProgram = TAMSEL_BINARY_DIR "/shell/tamsel";

TEST(CommandLine, AnswersVersionAndHelp) {
  const test::CommandResult version = test::runCommand({kProgram, "--version"});
  EXPECT_EQ(version.exitCode, 0);
  // The line is the bundle version, then a commit of exactly 12 lowercase hex digits, optionally
  // followed by "-modified", or the word "unknown" when no commit is known.
  EXPECT_THAT(version.standardOutput,
              MatchesRegex("tamsel " + platform::bundleVersion() +
                           ", built from commit ([0-9a-f]{12}(-modified)?|unknown)\n"));

  const test::CommandResult help = test::runCommand({kProgram, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.standardOutput, HasSubstr("--version"));
  EXPECT_THAT(help.standardOutput, HasSubstr("--help"));
}

TEST(CommandLine, RefusesUnknownOptions) {
  const test::CommandResult result = test::runCommand({kProgram, "--no-such-option"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_THAT(result.standardError, HasSubstr("--no-such-option"));
  EXPECT_EQ(result.standardOutput, "");
}

TEST(CommandLine, EveryMistakeEndsWithStatusTwo) {
  const std::string fileServer = TAMSEL_BINARY_DIR "/examples/tamsel-fileserver";
  // Each command has a different mistake: 70000 is above the largest 16-bit port, 65535; "not an
  // origin" does not parse as an origin; "sites allow" has no origin after it; the file server
  // gets an unknown option; and the file server is missing --root.
  const std::vector<std::vector<std::string>> commands = {
      {kProgram, "--port", "70000"},
      {kProgram, "--allow-origin", "not an origin"},
      {kProgram, "sites", "allow"},
      {fileServer, "--no-such-option"},
      {fileServer, "--port", "1"},  // --root is required
  };
  for (const auto& command : commands) {
    // The first argument after the program is printed with a failure so the failing case can be
    // told apart.
    EXPECT_EQ(test::runCommand(command).exitCode, 2) << command.at(1);
  }
}

}  // namespace
}  // namespace tamsel
