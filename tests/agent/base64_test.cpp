#include "agent/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tamsel::agent {
namespace {

struct Base64Case {
  std::string text;
  std::optional<std::string> bytes;
  std::size_t errorPosition = 0;
};

TEST(Base64Test, DecodesBase64AsPagesWriteIt) {
  const std::vector<Base64Case> cases = {
      {"", std::string()},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"JVBERi0xLjQK", "%PDF-1.4\n"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAA=", std::string("\0\0", 2)},
      // White space and line breaks anywhere, and padding left out, as encoders write it.
      {"YW Jj", "abc"},
      {"YWJj\n", "abc"},
      {"YWJj\r\nYWJj", "abcabc"},
      {" \tY\fW\v = = ", "a"},
      {"YQ", "a"},
      {"YQ=", "a"},
      {"YWI", "ab"},
      // What cannot be Base64, and where it goes wrong.
      {"Y", std::nullopt, 2},
      {"YWJjY", std::nullopt, 6},
      {"Y===", std::nullopt, 2},
      {"YQ===", std::nullopt, 5},
      {"====", std::nullopt, 1},
      {"YQ==YWJj", std::nullopt, 5},
      {"YW=j", std::nullopt, 4},
      {"-_-_", std::nullopt, 1},
      {"YWJj YW*j", std::nullopt, 8},
      {std::string("YW\0j", 4), std::nullopt, 3},
      {"YWJj\xc3\xa9", std::nullopt, 5},
  };
  for (const Base64Case& c : cases) {
    std::size_t errorPosition = 0;
    EXPECT_EQ(decodeBase64(c.text, &errorPosition), c.bytes) << "text: " << c.text;
    EXPECT_EQ(errorPosition, c.errorPosition) << "text: " << c.text;
  }
}

TEST(Base64Test, DecodesEveryByteValue) {
  // All 256 byte values, so every letter of the alphabet is decoded at every position.
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    bytes += static_cast<char>(i);
  }
  const std::string encoded =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BB"
      "QkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKD"
      "hIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TF"
      "xsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
  EXPECT_EQ(decodeBase64(encoded), bytes);
}

}  // namespace
}  // namespace tamsel::agent
