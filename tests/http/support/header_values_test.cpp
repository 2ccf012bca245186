/*
 * Tests the header value helpers. canonicalHeaderValue, headerValueBeforeParameters and
 * headerParameter take an optional value and map an absent one to absent. The first lowers ASCII
 * letters up to the first ';' and the second cuts at that ';'. headerParameter finds a named
 * parameter, quoted or as a token, in both media-type and Digest layouts. Further tests cover weak
 * entity tag lists, charset lookup with a UTF-8 fallback, the textual content type test, and
 * bodyDescription, which decodes text bodies and counts the bytes of any other body.
 */
#include "http/support/header_values.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamsel::http {
namespace {

using Text = std::optional<std::string>;

struct ValueCase {
  Text input;
  Text expected;
};

// Lowering stops at the first ';', so " GZIP , Chunked " is lowered whole with its spaces kept,
// while in "Bytes=0-9;X=Y;Z" only "bytes=0-9" changes.
TEST(CanonicalHeaderValue, LowersOnlyThePartBeforeParameters) {
  const ValueCase cases[] = {
      {std::nullopt, std::nullopt},
      {"", ""},
      {"Text/HTML", "text/html"},
      {"Text/HTML; Charset=UTF-8", "text/html; Charset=UTF-8"},
      {"Multipart/Form-Data; boundary=AbC", "multipart/form-data; boundary=AbC"},
      {" GZIP , Chunked ", " gzip , chunked "},
      {"Bytes=0-9;X=Y;Z", "bytes=0-9;X=Y;Z"},
      {"T\xC3\x89XT/Plain", "t\xC3\x89xt/plain"},  // bytes beyond ASCII are left alone
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(canonicalHeaderValue(c.input), c.expected) << c.input.value_or("(absent)");
  }
}

// ";charset=x" gives an empty string, not nullopt: only an absent value gives an absent result.
TEST(HeaderValueBeforeParameters, CutsAtTheFirstSemicolonWithoutTrimming) {
  const ValueCase cases[] = {
      {std::nullopt, std::nullopt},
      {"text/plain ; charset=x", "text/plain "},
      {"Multipart/Mixed;boundary=a;b", "Multipart/Mixed"},
      {"application/json", "application/json"},
      {";charset=x", ""},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(headerValueBeforeParameters(c.input), c.expected) << c.input.value_or("(absent)");
  }
}

TEST(HeaderParameter, FindsParameterValues) {
  struct Case {
    Text value;
    const char* name;
    Text expected;
  };
  // Names match regardless of case; an empty value or empty quotes count as missing, and spaces
  // after '=' or a folded line break after ';' are skipped before the value or name.
  const Case cases[] = {
      {std::nullopt, "charset", std::nullopt},
      {"multipart/form-data; boundary=\"a b c\"", "boundary", "a b c"},
      {"multipart/form-data; BOUNDARY=xyz", "boundary", "xyz"},
      {"multipart/form-data; boundary=xyz", "BOUNDARY", "xyz"},
      // Nothing before the key: a bare parameter is not a header value with parameters.
      {"boundary=xyz", "boundary", std::nullopt},
      {"  boundary=xyz", "boundary", std::nullopt},
      {"text/plain", "charset", std::nullopt},
      {"text/plain; charset=", "charset", std::nullopt},
      {"text/plain; charset=\"\"", "charset", std::nullopt},
      {"text/plain; charset=\"utf-8", "charset", "utf-8"},  // an unclosed quote runs to the end
      {"text/plain; charset= utf-8", "charset", "utf-8"},
      {"text/plain;\r\n charset=utf-8", "charset", "utf-8"},
      {"text/plain; charset=utf-8 format=flowed", "charset", "utf-8"},
      // A token ends at the separator of the next parameter.
      {"text/plain; charset=utf-8; format=flowed", "charset", "utf-8"},
      {"text/plain;charset=iso-8859-1;format=flowed", "charset", "iso-8859-1"},
      // A name is matched whole, never as the tail of a longer name.
      {"form-data; filename=\"a.txt\"; name=\"f\"", "name", "f"},
      {"form-data; name=\"f\"; filename=\"a.txt\"", "name", "f"},
      {"form-data; filename=\"a.txt\"", "name", std::nullopt},
      {"form-data; name=\"f\"; filename=\"a;b, c.txt\"", "filename", "a;b, c.txt"},
      // Digest credentials: items separated by ", ".
      {"Digest username=\"bob\", realm=\"r\", nonce=\"n1\", uri=\"/a?b\", cnonce=\"c1\", "
       "nc=00000001, response=\"d41d\"",
       "nonce", "n1"},
      {"Digest username=\"bob\", cnonce=\"c1\", nonce=\"n1\"", "nonce", "n1"},
      {"Digest username=\"bob\", cnonce=\"c1\"", "nonce", std::nullopt},
      {"Digest username=\"bob\", nc=00000001, qop=auth", "nc", "00000001"},
      {"Digest username=\"bob\",realm=\"r\"", "realm", "r"},
      {"Digest username=\"bob\"", "username", "bob"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(headerParameter(c.value, c.name), c.expected)
        << c.value.value_or("(absent)") << " / " << c.name;
  }
}

// Header values come from the network: sizes and shapes no client would send still give the
// results the rules define.
TEST(HeaderParameter, CopesWithAbsurdValues) {
  // 20000 parameters named filename end in "name", and each must be refused as a match for name;
  // the real one at the end is still found, and without it the answer is nullopt.
  std::string manyTails = "form-data";
  for (int i = 0; i < 20000; ++i) {
    manyTails += "; filename=x";
  }
  struct Case {
    std::string value;
    const char* name;
    Text expected;
  };
  // These values are far larger than real headers: an unclosed quote of 100000 bytes runs to the
  // end, a run of quote characters holds no parameter, 100000 semicolons before k=v still count as
  // something before the key, an all-space token is empty, and a NUL inside a token is kept.
  const Case cases[] = {
      {manyTails + "; name=\"f\"", "name", "f"},
      {manyTails, "name", std::nullopt},
      {"a; k=\"" + std::string(100000, 'v'), "k", std::string(100000, 'v')},
      {std::string(100000, '"'), "k", std::nullopt},
      {std::string(100000, ';') + "k=v", "k", "v"},
      {"a; k=" + std::string(100000, ' '), "k", std::nullopt},
      {std::string("a; k=v\0w", 8), "k", std::string("v\0w", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(headerParameter(c.value, c.name), c.expected) << c.value.substr(0, 40);
    // Lowering changes letters only, so each canonical value here keeps the length of its input.
    EXPECT_EQ(canonicalHeaderValue(c.value)->size(), c.value.size());
  }
}

// A W/ prefix on either side is ignored; a list entry counts only when it is fully quoted, and a
// comma inside the quotes does not split it.
TEST(EntityTagListContains, ComparesEachTagOfTheListWeakly) {
  struct Case {
    const char* list;
    const char* tag;
    bool contained;
  };
  const Case cases[] = {
      {"\"a\"", "\"a\"", true},
      {"\"x\", \"a\"", "\"a\"", true},
      {"\"x\",\"a\"", "\"a\"", true},
      {"W/\"a\"", "\"a\"", true},
      {"\"a\"", "W/\"a\"", true},
      {" \"a,b\" ", "\"a,b\"", true},  // a comma inside a tag is part of it
      {"\"a,b\"", "\"a\"", false},
      {"\"ab\"", "\"a\"", false},
      {"a", "a", false},            // unquoted: not a tag
      {"\"a", "\"a\"", false},      // unterminated
      {"", "\"a\"", false},
      {"*", "\"a\"", false},         // the wildcard is the caller's to read
  };
  for (const auto& [list, tag, contained] : cases) {
    EXPECT_EQ(entityTagListContains(list, tag), contained) << list << " ? " << tag;
  }
}

TEST(EncodingForCharset, MapsKnownNamesAndFallsBackToUtf8) {
  struct Case {
    Text charset;
    platform::Charset expected;
  };
  // Only names are compared. Known names match regardless of case; anything unknown, empty or with
  // a suffix, such as "utf-8;" or "//TRANSLIT", falls back to UTF-8, as does an absent charset.
  const Case cases[] = {
      {std::nullopt, platform::Charset::utf8()},
      {"utf-8", platform::Charset::utf8()},
      {"iso-8859-1", platform::Charset::latin1()},
      {"ISO-8859-1", platform::Charset::latin1()},
      {"latin1", platform::Charset::latin1()},
      {"made-up-charset", platform::Charset::utf8()},
      {"utf-8;", platform::Charset::utf8()},
      {"", platform::Charset::utf8()},
      {"iso-8859-1//TRANSLIT", platform::Charset::utf8()},
      {std::string(10000, 'x'), platform::Charset::utf8()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodingForCharset(c.charset).name(), c.expected.name())
        << c.charset.value_or("(absent)").substr(0, 40);
  }
}

// The prefixes are text/, application/json and application/xml, so "application/jsonl" passes and
// "Text/plain" fails.
TEST(IsTextualContentType, IsACaseSensitivePrefixTest) {
  const std::pair<const char*, bool> cases[] = {
      {"text/plain", true},
      {"text/html; charset=utf-8", true},
      {"application/json; charset=utf-8", true},
      {"application/xml", true},
      {"application/jsonl", true},
      {"image/png", false},
      {"Text/plain", false},
      {"application/octet-stream", false},
      {"", false},
  };
  for (const auto& [type, expected] : cases) {
    EXPECT_EQ(isTextualContentType(type), expected) << type;
  }
}

// Textual bodies are decoded with their charset parameter, so ISO-8859-1 byte E9 becomes UTF-8 C3
// A9; a body that does not decode, or one whose type is not textual, is shown as its byte count in
// angle brackets.
TEST(BodyDescription, DecodesTextAndCountsEverythingElse) {
  struct Case {
    std::string data;
    const char* type;
    const char* expected;
  };
  const Case cases[] = {
      {"0123456789ab", "image/png", "<12 bytes>"},
      {"hello", "text/plain", "hello"},
      {"", "text/plain", ""},
      {"\xFF\xFE", "text/plain", "<2 bytes>"},  // not UTF-8
      {"caf\xE9", "text/plain; charset=iso-8859-1", "caf\xC3\xA9"},
      {"caf\xE9", "text/plain; charset=bogus", "<4 bytes>"},  // unknown: read as UTF-8
      {"{\"a\":1}", "application/json", "{\"a\":1}"},
      {"hello", "Text/Plain", "<5 bytes>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bodyDescription(c.data, c.type), c.expected) << c.type;
  }
}

}  // namespace
}  // namespace tamsel::http
