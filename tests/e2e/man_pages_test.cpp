/*
 * Checks that each program's manual page mentions every long option its --help output prints. The
 * help text is scanned for dash-dash words, the roff page is read with its escaped hyphens made
 * plain, and each option must appear in the page as a substring. Empty help output or an empty
 * page fails the case rather than passing it with nothing to check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command.hpp"

namespace tamsel {
namespace {

/// A manual page's text with roff's escaped hyphens ("\-") turned into plain ones.
std::string readManualPage(const std::string& path) {
  // A missing page yields empty text, which the test catches with its non-empty assertion.
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  // The pattern matches a backslash followed by a hyphen, so roff's "\-\-root" becomes "--root".
  return std::regex_replace(text.str(), std::regex(R"(\\-)"), "-");
}

/// Every long option a help text names.
std::set<std::string> longOptions(const std::string& help) {
  // A lowercase letter must follow the dashes; the set drops options the help names more than
  // once.
  static const std::regex option("--[a-z][a-z0-9-]*");
  std::set<std::string> options;
  for (auto match = std::sregex_iterator(help.begin(), help.end(), option);
       match != std::sregex_iterator(); ++match) {
    options.insert(match->str());
  }
  return options;
}

struct ManualPageCase {
  std::vector<std::string> helpCommand;
  std::string page;
};

class ManualPages : public ::testing::TestWithParam<ManualPageCase> {};

TEST_P(ManualPages, DescribeEveryOptionTheHelpShows) {
  const test::CommandResult help = test::runCommand(GetParam().helpCommand);
  ASSERT_EQ(help.exitCode, 0) << help.standardError;
  const std::set<std::string> options = longOptions(help.standardOutput);
  // Without this, help that prints no options would pass with nothing checked.
  ASSERT_FALSE(options.empty()) << help.standardOutput;
  const std::string page = readManualPage(TAMSEL_SOURCE_DIR "/packaging/man/" + GetParam().page);
  ASSERT_FALSE(page.empty()) << GetParam().page;
  for (const std::string& option : options) {
    EXPECT_NE(page.find(option), std::string::npos)
        << GetParam().page << " does not describe " << option;
  }
}

// The shell agent and the file server example, each with its page under packaging/man.
INSTANTIATE_TEST_SUITE_P(
    Programs, ManualPages,
    ::testing::Values(ManualPageCase{{TAMSEL_BINARY_DIR "/shell/tamsel", "--help"}, "tamsel.1"},
                      ManualPageCase{{TAMSEL_BINARY_DIR "/examples/tamsel-fileserver", "--help"},
                                     "tamsel-fileserver.1"}));

}  // namespace
}  // namespace tamsel
