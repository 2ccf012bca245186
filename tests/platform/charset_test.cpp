/*
 * Checks Charset's lookup by name, its decoding of a charset's bytes into UTF-8 text and its
 * encoding of UTF-8 text into a charset's bytes, each as a table of cases. forName yields an
 * optional Charset whose name() is the canonical registry spelling. decode and encode return
 * nullopt where they refuse the input, and encode can substitute a given replacement character
 * instead of failing.
 */
#include "platform/charset.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamsel::platform {
namespace {

// Lookup ignores case and accepts aliases such as "utf8" and "Latin1", but only whole registry
// names. A trailing space or separator, "//" options, an embedded NUL, a path or a 200-character
// name must each give nullopt rather than be trimmed or passed through.
TEST(Charset, FindsRegisteredNamesInAnyCase) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"utf-8", "UTF-8"},
      {"UTF-8", "UTF-8"},
      {"utf8", "UTF-8"},
      {"iso-8859-1", "ISO-8859-1"},
      {"ISO_8859-1", "ISO-8859-1"},
      {"Latin1", "ISO-8859-1"},
      {"windows-1252", "WINDOWS-1252"},
      {"Shift_JIS", "SHIFT_JIS"},
      {"utf-16le", "UTF-16LE"},
      // Not names of the registry.
      {"", std::nullopt},
      {"made-up-charset", std::nullopt},
      {"utf-8;", std::nullopt},
      {"utf-8 ", std::nullopt},
      {"UTF-8//IGNORE", std::nullopt},
      {"UTF-8//TRANSLIT", std::nullopt},
      {"../../etc/passwd", std::nullopt},
      {std::string("utf-8\0x", 7), std::nullopt},
      {std::string(200, 'a'), std::nullopt},
  };
  // Names are compared rather than Charset values so that a failure prints which canonical name
  // came back; the streamed input is cut to 40 characters so the 200-character case stays
  // readable.
  for (const auto& [name, expected] : cases) {
    const std::optional<Charset> charset = Charset::forName(name);
    EXPECT_EQ(charset ? std::optional<std::string>(charset->name()) : std::nullopt, expected)
        << name.substr(0, 40);
  }
  // Charset supports equality, so a name lookup must give the same value as the named constructor.
  EXPECT_EQ(Charset::forName("UTF8"), Charset::utf8());
  EXPECT_EQ(Charset::forName("l1"), Charset::latin1());
}

// Valid input, including an embedded NUL and the highest code point, comes back as the same UTF-8
// text; any ill-formed input makes the whole result nullopt rather than being partly decoded.
TEST(Charset, DecodesValidTextAndRejectsInvalidText) {
  const Charset utf16 = *Charset::forName("UTF-16LE");
  const Charset windows1252 = *Charset::forName("windows-1252");
  struct Case {
    Charset charset;
    std::string bytes;
    std::optional<std::string> expected;
  };
  // Latin-1 maps each byte to one character, so every byte string decodes. UTF-16LE reads two
  // bytes per code unit, so an odd length such as 3 fails.
  const Case cases[] = {
      {Charset::utf8(), "", ""},
      {Charset::utf8(), "plain", "plain"},
      {Charset::utf8(), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {Charset::utf8(), std::string("a\0b", 3), std::string("a\0b", 3)},
      {Charset::utf8(), "\xEF\xBF\xBF", "\xEF\xBF\xBF"},          // U+FFFF is a character
      {Charset::utf8(), "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last
      {Charset::utf8(), "\xFF", std::nullopt},
      {Charset::utf8(), "\x80", std::nullopt},              // lone continuation byte
      {Charset::utf8(), "\xC0\x80", std::nullopt},          // overlong NUL
      {Charset::utf8(), "\xE0\x80\xAF", std::nullopt},      // overlong "/"
      {Charset::utf8(), "\xED\xA0\x80", std::nullopt},      // a UTF-16 surrogate
      {Charset::utf8(), "\xF4\x90\x80\x80", std::nullopt},  // beyond U+10FFFF
      {Charset::utf8(), "\xE2\x82", std::nullopt},          // truncated at the end
      {Charset::utf8(), "\xE2\x82x", std::nullopt},         // truncated in the middle
      {Charset::latin1(), "caf\xE9", "caf\xC3\xA9"},
      {Charset::latin1(), "\xFF\x80", "\xC3\xBF\xC2\x80"},  // every byte is a character
      {windows1252, "\x80", "\xE2\x82\xAC"},
      {utf16, std::string("A\0\xAC\x20", 4), "A\xE2\x82\xAC"},
      {utf16, std::string("A\0B", 3), std::nullopt},              // half a code unit
      {utf16, std::string("\x00\xD8\x41\x00", 4), std::nullopt},  // unpaired surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.charset.decode(c.bytes), c.expected) << c.charset.name() << " " << c.bytes;
  }
}

// Without a replacement, any character the charset lacks, or any ill-formed input, gives nullopt.
// With one, each unencodable character becomes a single replacement character, so two multi-byte
// characters give "__". The table also pins how many replacements each kind of broken input
// yields.
TEST(Charset, EncodesWithOrWithoutAReplacement) {
  struct Case {
    Charset charset;
    std::string text;
    std::optional<char> replacement;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {Charset::latin1(), "caf\xC3\xA9", std::nullopt, "caf\xE9"},
      {Charset::latin1(),
       "a\xE2\x82\xAC"
       "b",
       std::nullopt, std::nullopt},
      {Charset::latin1(),
       "a\xE2\x82\xAC"
       "b",
       '?', "a?b"},
      {Charset::latin1(), "\xF0\x9F\x98\x80\xE6\x97\xA5", '_', "__"},
      {Charset::latin1(),
       "a\xFF"
       "b",
       '?', "a?b"},                                 // invalid input
      {Charset::latin1(), "a\xE2\x82", '?', "a?"},  // truncated input
      {Charset::latin1(),
       "a\xE2"
       "Ab",
       '?', "a?Ab"},  // each byte of a broken sequence
      {Charset::utf8(),
       "a\xE2\x82"
       "Ab",
       '?', "a??Ab"},
      {Charset::utf8(), "\xC3\xA9", std::nullopt, "\xC3\xA9"},
      {Charset::utf8(), "a\xFF", std::nullopt, std::nullopt},
      {Charset::utf8(),
       "a\xFF"
       "b",
       '?', "a?b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.charset.encode(c.text, c.replacement), c.expected)
        << c.charset.name() << " " << c.text;
  }
  // A 100000-byte prefix checks that a long input ending in a multi-byte character is still
  // encoded whole.
  const std::string large(100000, 'x');
  EXPECT_EQ(Charset::latin1().encode(large + "\xC3\xA9"), large + "\xE9");
}

}  // namespace
}  // namespace tamsel::platform
