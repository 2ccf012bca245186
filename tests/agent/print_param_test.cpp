/*
 * Checks the parsing of the space-separated settings line pages send. `leadingInteger` reads a
 * signed number from the front of a string, clamped to the int range. `PrintParam::parse` takes
 * settings by position, not by key, from the first nine tokens. It returns nothing and fills the
 * problem string when the line has fewer tokens or a position that needs a key=value token lacks
 * an '='.
 */
#include "agent/print_param.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace tamsel::agent {
namespace {

struct IntegerCase {
  std::string text;
  int value;
};

// Only one sign is accepted after optional leading whitespace. Text with no digits gives 0, and
// values outside int saturate at INT_MAX or INT_MIN.
TEST(PrintParamTest, LeadingIntegerReadsTheLeadingSignedNumber) {
  const std::vector<IntegerCase> cases = {
      {"3", 3},
      {"-1", -1},
      {"+7", 7},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {" 5", 5},
      {"--2", 0},
      {"2147483647", INT_MAX},
      {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-99999999999999999999", INT_MIN},
  };
  for (const IntegerCase& c : cases) {
    EXPECT_EQ(leadingInteger(c.text), c.value) << "text: " << c.text;
  }
}

TEST(PrintParamTest, ReadsThePositionsOfTheSettingsLine) {
  std::string problem;
  // Position 1 gives the printer, with its quotes removed; position 4 the copies; 7 the tray; 8
  // the duplex mode; 9 the file flag. "Copies=3=9" yields 3 because the value is "3=9". Keys are
  // not checked, and the tenth token is ignored.
  const auto param = PrintParam::parse(
      "PrinterName=\"Office\" Port=x /no_prn_dlg Copies=3=9 Pages=all Collate=no Tray=-2 Duplex=2 "
      "/delete_file_after ignored",
      &problem);
  ASSERT_TRUE(param) << problem;
  EXPECT_EQ(param->printerName, "Office");
  EXPECT_EQ(param->copies, 3);
  EXPECT_EQ(param->trayNumber, -2);
  EXPECT_EQ(param->duplexMode, 2);
  EXPECT_TRUE(param->deleteFileAfter);

  // Non-numeric copies become 0, and any final token other than "/delete_file_after" keeps the
  // file.
  const auto keep = PrintParam::parse("p=Lab a=b /x c=abc d=e f=g h=1 i=3 /keep", &problem);
  ASSERT_TRUE(keep) << problem;
  EXPECT_EQ(keep->copies, 0);
  EXPECT_FALSE(keep->deleteFileAfter);
}

TEST(PrintParamTest, CollationIsOnUnlessTheValueSaysNo) {
  // Only "0" or "false" in any letter case turn collation off; "no" and the empty value leave it
  // on.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1", true},  {"true", true},   {"no", true},     {"", true},
      {"0", false}, {"false", false}, {"FALSE", false}, {"False", false},
  };
  for (const auto& [value, collate] : cases) {
    std::string problem;
    const auto param =
        PrintParam::parse("p=Lab a=b /x c=1 d=e Collate=" + value + " h=1 i=1 /keep", &problem);
    ASSERT_TRUE(param) << problem;
    EXPECT_EQ(param->collate, collate) << value;
  }
}

struct UnreadableCase {
  std::string line;
  std::string problem;
};

TEST(PrintParamTest, UnreadableLinesAreExplained) {
  // Problems number tokens from 1. A line with no spaces still counts as one token, so the empty
  // line reports 1.
  const std::vector<UnreadableCase> cases = {
      {"", "PrintParam must have 9 settings separated by spaces, but it has 1"},
      {"p=Office a=b /no_prn_dlg",
       "PrintParam must have 9 settings separated by spaces, but it has 3"},
      // A name with a space takes two tokens, so every later position shifts.
      {"p=\"My Office\" a=b /no_prn_dlg c=1 d=e f=g h=1 i=1 /x",
       "PrintParam setting 2 (\"Office\"\") is not of the form key=value"},
      // Two adjacent spaces make an empty token.
      {"p=Office  a=b /no_prn_dlg c=1 d=e f=g h=1 i=1",
       "PrintParam setting 2 (\"\") is not of the form key=value"},
      {"p=Office a=b /no_prn_dlg 3 d=e f=g h=1 i=1 /x",
       "PrintParam setting 4 (\"3\") is not of the form key=value"},
  };
  for (const UnreadableCase& c : cases) {
    std::string problem;
    EXPECT_FALSE(PrintParam::parse(c.line, &problem)) << c.line;
    EXPECT_EQ(problem, c.problem) << c.line;
  }
}

}  // namespace
}  // namespace tamsel::agent
