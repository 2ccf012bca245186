/*
 * Checks that logSafe writes control bytes, backslashes, C1 controls and invalid UTF-8 as C or \x
 * escapes and leaves valid UTF-8 as it is. It also checks that values are cut at 200 bytes, or at
 * a given length, and marked with "...".
 */
#include "http/support/log_safe.hpp"

#include <gtest/gtest.h>

namespace tamsel::http {
namespace {

TEST(LogSafeTest, EscapesWhatCouldBreakOrColourALine) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"plain /path?a=b", "plain /path?a=b"},
      {"a\r\n[ERROR] b", "a\\r\\n[ERROR] b"},
      {"\x1b[31mred\t\x7f", "\\x1b[31mred\\t\\x7f"},
      {std::string_view("nul\0end", 7), "nul\\x00end"},
      {"back\\slash", "back\\\\slash"},
      {"caff\xc3\xa8 \xe2\x82\xac \xf0\x9f\x96\xa8", "caff\xc3\xa8 \xe2\x82\xac \xf0\x9f\x96\xa8"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\xc2\\x9b31m"},  // the one-byte CSI of 8-bit terminals
      {"bad \xff\xc3 end", "bad \\xff\\xc3 end"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logSafe(c.in), c.out) << c.in;
  }
}

TEST(LogSafeTest, CutsLongValues) {
  EXPECT_EQ(logSafe(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(logSafe(std::string(201, 'a')), std::string(200, 'a') + "...");
  // Ten million line feeds are cut to 200 input bytes, each of which becomes a two-character
  // escape, so the result is 400 + 3 characters: the cut counts input bytes, not output.
  EXPECT_EQ(logSafe(std::string(10'000'000, '\n')).size(), 400u + 3);
  EXPECT_EQ(logSafe("abcdef", 3), "abc...");
}

}  // namespace
}  // namespace tamsel::http
