/*
 * Tests the streaming multipart parser directly, with no request around it. Each case creates a
 * parser from a boundary given without its leading dashes, together with the collections it fills
 * with arguments and files. It then appends bytes in pieces and checks how much the parser
 * buffers, whether it reached the closing delimiter, and the limits it keeps on sizes, part count
 * and nesting depth. appendBytes returns false once the parse has failed.
 */
#include "http/requests/mime_stream_parser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamsel::http {
namespace {

// Bytes that are never parsed (a preamble, an epilogue, everything after a delimiter that other
// bytes follow) must not pile up in the parser however many of them arrive.
TEST(MIMEStreamParserTest, BytesThatAreNeverParsedAreNotBuffered) {
  const std::string filler(64 * 1024, 'p');
  constexpr std::size_t kPieces = 64;  // 4 MiB in all
  // With the 8-character delimiter this allows 64 KiB plus 16 bytes, about one filler piece; 64
  // pieces of unparsed bytes piling up would pass it on the second piece.
  const std::size_t bound = 2 * std::string("--XyZ123").size() + filler.size();
  struct Case {
    const char* name;
    std::string head;
    bool atEnd;
  };
  // The third head ends in a delimiter followed by "zz", where parsing stops; no part is ever
  // completed, so nothing is collected in any case.
  const Case cases[] = {
      {"preamble", "", false},
      {"epilogue", "--XyZ123--\r\n", true},
      {"parse held at a delimiter",
       "--XyZ123\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f\"\r\n\r\n"
       "x\r\n--XyZ123zz",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultiPartArguments arguments;
    MultiPartFiles files;
    auto parser = MIMEStreamParser::create("XyZ123", std::nullopt, arguments, files);
    ASSERT_NE(parser, nullptr);
    ASSERT_TRUE(parser->appendBytes(c.head));
    for (std::size_t i = 0; i < kPieces; ++i) {
      ASSERT_TRUE(parser->appendBytes(filler));
      ASSERT_LE(parser->bufferedSize(), bound);
    }
    // Only the epilogue case has already seen the closing delimiter.
    EXPECT_EQ(parser->isAtEnd(), c.atEnd);
    EXPECT_TRUE(arguments.empty());
    EXPECT_TRUE(files.empty());
  }
}

// A preamble cut anywhere still leads to the first part.
TEST(MIMEStreamParserTest, LongPreambleIsSkippedHoweverItIsCut) {
  // The 5000-byte preamble is longer than every piece size, so the search for the first delimiter
  // has to carry over between pieces.
  const std::string body = std::string(5000, 'p') + "\r\n--XyZ123\r\n" +
                           "Content-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n" +
                           "--XyZ123--\r\n";
  for (std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    SCOPED_TRACE(pieceSize);
    MultiPartArguments arguments;
    MultiPartFiles files;
    auto parser = MIMEStreamParser::create("XyZ123", std::nullopt, arguments, files);
    for (std::size_t at = 0; at < body.size(); at += pieceSize) {
      ASSERT_TRUE(parser->appendBytes(std::string_view(body).substr(at, pieceSize)));
    }
    EXPECT_TRUE(parser->isAtEnd());
    ASSERT_EQ(arguments.size(), 1u);
    EXPECT_EQ(arguments[0]->data(), "value");
  }
}

// A body of `levels` "multipart/mixed" parts, each inside the one before, around one file.
std::string nestedBody(int levels) {
  std::string opening;
  std::string closing;
  for (int level = 0; level <= levels; ++level) {
    const std::string delimiter = "--B" + std::to_string(level) + "x";
    const std::string disposition = level == 0 ? "form-data; name=\"n\"" : "file; filename=\"f\"";
    opening += delimiter + "\r\nContent-Disposition: " + disposition + "\r\n";
    if (level < levels) {
      opening += "Content-Type: multipart/mixed; boundary=B" + std::to_string(level + 1) + "x";
    }
    opening += "\r\n\r\n";
    closing = "\r\n" + delimiter + "--" + closing;
  }
  return opening + "x" + closing + "\r\n";
}

TEST(MIMEStreamParserTest, NestingIsLimitedInDepth) {
  for (const int levels : {1, 8, 9, 1000}) {
    SCOPED_TRACE(levels);
    MultiPartArguments arguments;
    MultiPartFiles files;
    auto parser = MIMEStreamParser::create("B0x", std::nullopt, arguments, files);
    const bool accepted = parser->appendBytes(nestedBody(levels));
    // Eight nested levels are accepted and nine are refused; 1000 levels must fail the same way.
    EXPECT_EQ(accepted, levels <= 8);
    if (accepted) {
      EXPECT_TRUE(parser->isAtEnd());
      ASSERT_EQ(files.size(), 1u);
      // The one file is reported under the control name of the outermost form-data part.
      EXPECT_EQ(files[0]->controlName(), "n");
    }
  }
}

}  // namespace
}  // namespace tamsel::http

namespace tamsel::http {
namespace {

// One form-data part for boundary "B" with `size` 'v' bytes of content; `extra` must hold whole
// header lines ending in CRLF.
std::string fieldPart(const std::string& name, std::size_t size, const std::string& extra = "") {
  return "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n" + extra + "\r\n" +
         std::string(size, 'v') + "\r\n";
}

// What a body makes the parser hold is bounded: a part's header block, a field's content and
// the number of parts. At a bound the parse fails for good and says why.
TEST(MIMEStreamParserTest, LimitsOnHeaderBlocksFieldsAndPartsHold) {
  std::string manyParts;
  for (int i = 0; i < 1000; ++i) {
    manyParts += fieldPart("f" + std::to_string(i), 1);
  }
  struct Case {
    const char* name;
    std::string body;
    bool exceeds;
  };
  // The pad lengths put the header block at its limit and just past it; fields are limited at 1
  // MiB and the form at 1000 parts.
  const Case cases[] = {
      {"field at the limit", fieldPart("a", 1 << 20) + "--B--\r\n", false},
      {"field past the limit", fieldPart("a", (1 << 20) + 1) + "--B--\r\n", true},
      {"header block at the limit",
       fieldPart("a", 1, "X-Pad: " + std::string(16 * 1024 - 52, 'h') + "\r\n") + "--B--\r\n",
       false},
      {"header block past the limit",
       fieldPart("a", 1, "X-Pad: " + std::string(16 * 1024, 'h') + "\r\n") + "--B--\r\n", true},
      {"a thousand parts", manyParts + "--B--\r\n", false},
      {"a thousand and one parts", manyParts + fieldPart("last", 1) + "--B--\r\n", true},
  };
  for (const auto& c : cases) {
    // Each body is fed both in 4096-byte pieces and whole, so a limit must trip the same way
    // however the bytes arrive.
    for (const std::size_t pieceSize : {std::size_t{4096}, c.body.size()}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(pieceSize));
      MultiPartArguments arguments;
      MultiPartFiles files;
      auto parser = MIMEStreamParser::create("B", std::nullopt, arguments, files);
      bool ok = true;
      for (std::size_t at = 0; at < c.body.size() && ok; at += pieceSize) {
        ok = parser->appendBytes(std::string_view(c.body).substr(at, pieceSize));
      }
      // The feeding loop stops at the first refusal, so ok reports whether any piece was refused.
      EXPECT_EQ(ok, !c.exceeds);
      EXPECT_EQ(parser->exceededLimit(), c.exceeds);
      EXPECT_EQ(parser->isAtEnd(), !c.exceeds);
      // A failed parse stays failed: even a closing delimiter is refused afterwards, while the
      // other cases only need this expression to be false.
      EXPECT_FALSE(parser->appendBytes("--B--\r\n") && c.exceeds);
    }
  }
}

}  // namespace
}  // namespace tamsel::http
