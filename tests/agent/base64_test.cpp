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
};

TEST(Base64Test, DecodesOnlyStrictBase64) {
  const std::vector<Base64Case> cases = {
      {"", std::string()},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"JVBERi0xLjQK", "%PDF-1.4\n"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAA=", std::string("\0\0", 2)},
      // Not strict: missing padding, white space, line breaks, padding inside, other alphabets.
      {"YQ", std::nullopt},
      {"YQ=", std::nullopt},
      {"Y===", std::nullopt},
      {"====", std::nullopt},
      {"YW Jj", std::nullopt},
      {"YWJj\n", std::nullopt},
      {"YWJj\r\nYWJj", std::nullopt},
      {"YQ==YWJj", std::nullopt},
      {"YW=j", std::nullopt},
      {"-_-_", std::nullopt},
      {std::string("YW\0j", 4), std::nullopt},
  };
  for (const Base64Case& c : cases) {
    EXPECT_EQ(decodeBase64(c.text), c.bytes) << "text: " << c.text;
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
