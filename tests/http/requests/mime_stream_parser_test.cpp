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
  const std::size_t bound = 2 * std::string("--XyZ123").size() + filler.size();
  struct Case {
    const char* name;
    std::string head;
    bool atEnd;
  };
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
    EXPECT_EQ(parser->isAtEnd(), c.atEnd);
    EXPECT_TRUE(arguments.empty());
    EXPECT_TRUE(files.empty());
  }
}

// A preamble cut anywhere still leads to the first part.
TEST(MIMEStreamParserTest, LongPreambleIsSkippedHoweverItIsCut) {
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
    EXPECT_EQ(accepted, levels <= 8);
    if (accepted) {
      EXPECT_TRUE(parser->isAtEnd());
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0]->controlName(), "n");
    }
  }
}

}  // namespace
}  // namespace tamsel::http
