/*
 * Tests the percent-escaping helpers and the URL-encoded form decoder. percentEscape keeps only
 * letters, digits and -_.!~*'();$, and escapes every other byte in upper-case hex.
 * extendedParameterValue adds the UTF-8'' prefix and escapes anything outside a header token.
 * percentUnescape refuses malformed escapes and bytes that are not UTF-8. The form tests send the
 * log into a vector through a fixture, so they can check which pairs were warned about.
 */
#include "http/support/escapes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.hpp"

namespace tamsel::http {
namespace {

TEST(PercentEscape, EscapesEverythingButTheUnreservedCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a b", "a%20b"},
      {"/", "%2F"},
      {"%", "%25"},
      {"+", "%2B"},
      {":@/?&=+", "%3A%40%2F%3F%26%3D%2B"},
      {"AZaz09-_.!~*'();$,", "AZaz09-_.!~*'();$,"},
      {"\"<>#[]\\^`{|}", "%22%3C%3E%23%5B%5D%5C%5E%60%7B%7C%7D"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {std::string("a\0b", 3), "a%00b"},
      {"\x7F\x01", "%7F%01"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(percentEscape(text), expected) << text;
  }
}

TEST(ExtendedParameterValue, KeepsOnlyTheCharactersAParameterValueMayHold) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "UTF-8''"},
      {"AZaz09!#$&+-.^_`|~", "UTF-8''AZaz09!#$&+-.^_`|~"},
      // Separators and quotes of header parameters never appear as they are.
      {"a;b,c=d\"e' (f)*", "UTF-8''a%3Bb%2Cc%3Dd%22e%27%20%28f%29%2A"},
      {"r\xC3\xA9sum\xC3\xA9 2026.pdf", "UTF-8''r%C3%A9sum%C3%A9%202026.pdf"},
      {"a\r\nb", "UTF-8''a%0D%0Ab"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(extendedParameterValue(text), expected) << text;
  }
}

// Hex digits may be either case and '+' stays '+' here; the decoded bytes, raw or escaped, must be
// valid UTF-8, so overlong C0 80, a lone lead C3 and the surrogate ED A0 80 all give nullopt.
TEST(PercentUnescape, DecodesValidEscapesAsUtf8) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"a+b", "a+b"},
      {"%41%6a%6A", "Ajj"},
      {"%2Fdir%2ffile", "/dir/file"},
      {"caf%C3%A9", "caf\xC3\xA9"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"%00", std::string(1, '\0')},
      // Malformed escapes.
      {"a%2", std::nullopt},
      {"%", std::nullopt},
      {"%%41", std::nullopt},
      {"%zz", std::nullopt},
      {"%4g", std::nullopt},
      {"%-1", std::nullopt},
      // Bytes that are not UTF-8, escaped or raw.
      {"%FF", std::nullopt},
      {"%C3", std::nullopt},
      {"%C0%80", std::nullopt},
      {"%ED%A0%80", std::nullopt},
      {"\xFF", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(percentUnescape(text), expected) << text;
  }
}

TEST(PercentUnescape, UndoesPercentEscape) {
  std::string everyAscii;
  for (int c = 0; c < 128; ++c) {
    everyAscii.push_back(static_cast<char>(c));
  }
  // Every ASCII byte, multi-byte UTF-8 up to four bytes, and text holding '%' and '+' must survive
  // escaping followed by unescaping.
  const std::string texts[] = {everyAscii, "\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9", "a%b+c"};
  for (const std::string& text : texts) {
    EXPECT_EQ(percentUnescape(percentEscape(text)), text);
  }
}

// SetUp captures every log line, marking warnings "W " and other levels "? ", and TearDown removes
// the sink so later tests log normally.
class DecodeURLEncodedForm : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setLogSinkForTesting([this](platform::LogLevel level, std::string_view line) {
      lines_.push_back(std::string(level == platform::LogLevel::Warning ? "W " : "? ") +
                       std::string(line));
    });
  }
  void TearDown() override { platform::setLogSinkForTesting(nullptr); }

  std::vector<std::string> lines_;
};

// A repeated name keeps its last value, only the first '=' splits a pair, '+' becomes a space in
// names and values, and empty pieces between '&' are passed over.
TEST_F(DecodeURLEncodedForm, DecodesPairs) {
  const std::pair<std::string, QueryMap> cases[] = {
      {"", {}},
      {"a=1&b=2+3&c=%41", {{"a", "1"}, {"b", "2 3"}, {"c", "A"}}},
      {"a=1&a=2", {{"a", "2"}}},
      {"a=", {{"a", ""}}},
      {"a==b", {{"a", "=b"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"k=%2B%26%3D", {{"k", "+&="}}},
      {"name=caf%C3%A9", {{"name", "caf\xC3\xA9"}}},
      {"command=ECHO&", {{"command", "ECHO"}}},
      {"a=1&&b=2", {{"a", "1"}, {"b", "2"}}},
      // A piece without "=" is skipped; it neither ends the form nor joins the next pair.
      {"a", {}},
      {"a&b=2", {{"b", "2"}}},
      {"flag&command=PRINT", {{"command", "PRINT"}}},
      // An empty name skips its pair only; the fields after it are kept.
      {"a=1&=2&b=3", {{"a", "1"}, {"b", "3"}}},
      {"=", {}},
  };
  for (const auto& [form, expected] : cases) {
    EXPECT_EQ(decodeURLEncodedForm(form), expected) << form;
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(DecodeURLEncodedForm, WarnsAboutPairsThatDoNotDecodeAndSkipsThem) {
  EXPECT_EQ(decodeURLEncodedForm("k=%zz"), QueryMap{});
  // The logged key "%FF x" shows that '+' is turned into a space before unescaping; each failing
  // pair gives one warning and is dropped, and the pairs around it are kept.
  EXPECT_EQ(decodeURLEncodedForm("a=1&%FF+x=2+%&b=3"), (QueryMap{{"a", "1"}, {"b", "3"}}));
  const std::vector<std::string> expected = {
      "W Failed parsing URL encoded form for key \"k\" and value \"%zz\"",
      "W Failed parsing URL encoded form for key \"%FF x\" and value \"2 %\"",
  };
  EXPECT_EQ(lines_, expected);
}

}  // namespace
}  // namespace tamsel::http
