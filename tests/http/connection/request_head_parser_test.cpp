/*
 * Tests RequestHeadParser directly on strings, with no socket. feedInPieces cuts the input at
 * chosen offsets, feeds each piece and sums the bytes consumed. It returns as soon as the parser
 * stops asking for more. parseWhole does the same with a fresh parser and the given limits. The
 * tests check that the result does not depend on where input is split, that valid target and Host
 * forms are accepted, that a table of malformed heads is refused with its status and stays
 * refused, and that each size limit admits its exact value and refuses one more.
 */
#include "http/connection/request_head_parser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamsel::http {
namespace {

using Status = RequestHeadParser::Status;

// The last status returned and the total consumed over all feeds.
struct Outcome {
  Status status = Status::NeedMore;
  std::size_t consumed = 0;
};

// Feeds `input` in pieces cut at the given offsets and adds up what the parser consumed.
Outcome feedInPieces(RequestHeadParser& parser, std::string_view input,
                     std::initializer_list<std::size_t> cuts = {}) {
  Outcome outcome;
  std::size_t start = 0;
  // Feeds [start, end), adds up consumed and moves start on. status is overwritten each time, so
  // the outcome holds the last one.
  auto feedPiece = [&](std::size_t end) {
    std::size_t consumed = 0;
    outcome.status = parser.feed(input.substr(start, end - start), consumed);
    outcome.consumed += consumed;
    start = end;
  };
  // Cuts must ascend and not pass input.size(). A cut of 0 first feeds an empty piece.
  for (const std::size_t cut : cuts) {
    feedPiece(cut);
    // Bytes past Done or Error are never fed.
    if (outcome.status != Status::NeedMore) {
      return outcome;
    }
  }
  // The remainder is fed even when it is empty, as when the last cut equals the size.
  feedPiece(input.size());
  return outcome;
}

Outcome parseWhole(std::string_view input, RequestHeadParser::Limits limits = {}) {
  RequestHeadParser parser(limits);
  return feedInPieces(parser, input);
}

TEST(RequestHeadParserTest, ParsesTheSameHeadWhereverItIsSplit) {
  const std::string head =
      "POST /upload/a%20b?x=1 HTTP/1.1\r\n"
      "Host: localhost:8080\r\n"
      "Content-Length: 5\r\n"
      "X-Trim:   spaced value \t\r\n"
      "Accept: a\r\n"
      "accept: b\r\n"
      "\r\n";
  // "hello" stands in for the start of a body. The parser must stop at the head's end, so consumed
  // equals head.size(), not input.size().
  const std::string input = head + "hello";
  // Tries every split point from 0 to the end inclusive, including between CR and LF.
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    SCOPED_TRACE(cut);
    RequestHeadParser parser({});
    const Outcome outcome = feedInPieces(parser, input, {cut});
    ASSERT_EQ(outcome.status, Status::Done);
    EXPECT_EQ(outcome.consumed, head.size());
    EXPECT_EQ(parser.headSize(), head.size());
    EXPECT_EQ(parser.method(), "POST");
    EXPECT_EQ(parser.target(), "/upload/a%20b?x=1");
    EXPECT_EQ(parser.versionMinor(), 1);
    // Field lookup ignores case: "host" finds Host.
    EXPECT_EQ(parser.headers().get("host"), "localhost:8080");
    EXPECT_EQ(parser.headers().get("Content-Length"), "5");
    // Leading spaces and the trailing space and tab are trimmed.
    EXPECT_EQ(parser.headers().get("X-Trim"), "spaced value");
    // Repeated fields are joined in arrival order with ", ".
    EXPECT_EQ(parser.headers().get("Accept"), "a, b");
  }
}

TEST(RequestHeadParserTest, ByteAtATimeNeedsMoreUntilTheEmptyLine) {
  const std::string head = "GET / HTTP/1.0\r\n\r\n";
  RequestHeadParser parser({});
  // Every byte except the last "\n" is fed alone, and each one leaves the head unfinished.
  for (std::size_t i = 0; i + 1 < head.size(); ++i) {
    std::size_t consumed = 0;
    ASSERT_EQ(parser.feed(head.substr(i, 1), consumed), Status::NeedMore) << i;
  }
  std::size_t consumed = 0;
  EXPECT_EQ(parser.feed(head.substr(head.size() - 1), consumed), Status::Done);
  // Only the final byte is consumed by that last call.
  EXPECT_EQ(consumed, 1u);
  EXPECT_EQ(parser.versionMinor(), 0);
}

TEST(RequestHeadParserTest, AcceptsTheOtherTargetFormsAndALeadingEmptyLine) {
  // Covers the asterisk form with OPTIONS, absolute form with a scheme of either case, an empty
  // line before the request line, an empty value, value bytes above 0x7F, and "Chunked" in mixed
  // case.
  for (const char* head :
       {"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n",
        "GET http://localhost/x HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "GET HTTPS://localhost/x HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\nX-Empty:\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: a\r\nX-Obs-Text: caf\xc3\xa9\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: Chunked\r\n\r\n"}) {
    SCOPED_TRACE(head);
    EXPECT_EQ(parseWhole(head).status, Status::Done);
  }
}

TEST(RequestHeadParserTest, AcceptsEveryFormOfHost) {
  // Includes an empty value, a colon with no port, bracketed IPv6 and IPvFuture forms, percent
  // escapes and sub-delimiters.
  for (const char* host :
       {"localhost", "localhost:47838", "127.0.0.1", "127.0.0.1:80", "[::1]", "[::1]:8080",
        "[fe80::1:2]", "[v1.x:y]", "a-b.example_~", "x%41y", "x:", "", "!$&'()*+,;="}) {
    SCOPED_TRACE(host);
    const std::string head = std::string("GET / HTTP/1.1\r\nHost: ") + host + "\r\n\r\n";
    EXPECT_EQ(parseWhole(head).status, Status::Done);
  }
}

// name becomes the test name suffix; status is the errorStatus expected.
struct BadHead {
  const char* name;
  std::string head;
  int status;
};

class RequestHeadParserBadHeadTest : public testing::TestWithParam<BadHead> {};

TEST_P(RequestHeadParserBadHeadTest, IsRefusedWithItsStatus) {
  RequestHeadParser parser({});
  const Outcome outcome = feedInPieces(parser, GetParam().head);
  ASSERT_EQ(outcome.status, Status::Error);
  EXPECT_EQ(parser.errorStatus(), GetParam().status) << parser.errorReason();
  // An error is final: later bytes change nothing.
  std::size_t consumed = 0;
  // A valid terminator fed after the error still yields Error.
  EXPECT_EQ(parser.feed("\r\n\r\n", consumed), Status::Error);
}

// Supplies the Host that HTTP/1.1 requires, so each row fails only for its own fault.
const std::string kHost = "Host: a\r\n";

// Most rows expect 400, and transfer codings other than chunked expect 501. The NUL row passes an
// explicit length of 11, since the embedded zero would otherwise end the literal. Rows for
// HTTP/1.0 may omit Host, but a repeated Host is refused there too. The name lambda turns each
// row's name into its test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestHeadParserBadHeadTest,
    testing::Values(
        BadHead{"BareLFEndingALine", "GET / HTTP/1.1\n" + kHost + "\r\n", 400},
        BadHead{"BareLFEndingTheHead", "GET / HTTP/1.1\r\n" + kHost + "\n", 400},
        BadHead{"BareCRInAValue", "GET / HTTP/1.1\r\n" + kHost + "X: a\rb\r\n\r\n", 400},
        BadHead{"NulInAValue", "GET / HTTP/1.1\r\n" + kHost + std::string("X: a\0b\r\n\r\n", 11),
                400},
        BadHead{"DeleteInAValue", "GET / HTTP/1.1\r\n" + kHost + "X: a\x7f\r\n\r\n", 400},
        BadHead{"SpaceBeforeColon", "GET / HTTP/1.1\r\n" + kHost + "X : a\r\n\r\n", 400},
        BadHead{"TabBeforeColon", "GET / HTTP/1.1\r\n" + kHost + "X\t: a\r\n\r\n", 400},
        BadHead{"ObsoleteFolding", "GET / HTTP/1.1\r\n" + kHost + "X: a\r\n b\r\n\r\n", 400},
        BadHead{"NoColon", "GET / HTTP/1.1\r\n" + kHost + "Broken\r\n\r\n", 400},
        BadHead{"EmptyFieldName", "GET / HTTP/1.1\r\n" + kHost + ": a\r\n\r\n", 400},
        BadHead{"NonTokenFieldName", "GET / HTTP/1.1\r\n" + kHost + "X(y): a\r\n\r\n", 400},
        BadHead{"NonTokenMethod", "G@T / HTTP/1.1\r\n" + kHost + "\r\n", 400},
        BadHead{"TwoSpacesInRequestLine", "GET  / HTTP/1.1\r\n" + kHost + "\r\n", 400},
        BadHead{"MissingVersion", "GET /\r\n" + kHost + "\r\n", 400},
        BadHead{"RelativeTarget", "GET index.html HTTP/1.1\r\n" + kHost + "\r\n", 400},
        BadHead{"ControlInTarget", "GET /a\x01 HTTP/1.1\r\n" + kHost + "\r\n", 400},
        BadHead{"Http2Version", "GET / HTTP/2.0\r\n" + kHost + "\r\n", 400},
        BadHead{"LowerCaseVersion", "GET / http/1.1\r\n" + kHost + "\r\n", 400},
        BadHead{"NoHostIn11", "GET / HTTP/1.1\r\n\r\n", 400},
        BadHead{"TwoHosts", "GET / HTTP/1.1\r\n" + kHost + kHost + "\r\n", 400},
        BadHead{"TwoHostsIn10", "GET / HTTP/1.0\r\n" + kHost + kHost + "\r\n", 400},
        BadHead{"LengthAndChunked",
                "POST / HTTP/1.1\r\n" + kHost +
                    "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
                400},
        BadHead{"DuplicateLength",
                "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 3\r\nContent-Length: 3\r\n\r\n",
                400},
        BadHead{"ListLength", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 3, 4\r\n\r\n", 400},
        BadHead{"SignedLength", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: +3\r\n\r\n", 400},
        BadHead{"HexLength", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 0x3\r\n\r\n", 400},
        BadHead{"HugeLength",
                "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 99999999999999999999\r\n\r\n",
                400},
        BadHead{"ChunkedIn10", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        BadHead{"GzipTransferCoding",
                "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
        BadHead{"UnknownTransferCoding",
                "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: br\r\n\r\n", 501},
        // Chunked before another coding leaves the end of the body unknown: a framing fault.
        BadHead{"ChunkedNotFinal",
                "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked, gzip\r\n\r\n", 400},
        BadHead{"ChunkedNotFinalAcrossFields",
                "POST / HTTP/1.1\r\n" + kHost +
                    "Transfer-Encoding: Chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
                400},
        BadHead{"RepeatedChunked",
                "POST / HTTP/1.1\r\n" + kHost +
                    "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
                400},
        BadHead{"SpaceInHost", "GET / HTTP/1.1\r\nHost: bad host\r\n\r\n", 400},
        BadHead{"SpaceInHostWithPort", "GET / HTTP/1.1\r\nHost: a b:80\r\n\r\n", 400},
        BadHead{"LetterInPort", "GET / HTTP/1.1\r\nHost: x:8a\r\n\r\n", 400},
        BadHead{"TwoPorts", "GET / HTTP/1.1\r\nHost: x:80:81\r\n\r\n", 400},
        BadHead{"UserInfoInHost", "GET / HTTP/1.1\r\nHost: user@x\r\n\r\n", 400},
        BadHead{"PathInHost", "GET / HTTP/1.1\r\nHost: x/y\r\n\r\n", 400},
        BadHead{"BadEscapeInHost", "GET / HTTP/1.1\r\nHost: x%zz\r\n\r\n", 400},
        BadHead{"UnclosedIPv6", "GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", 400},
        BadHead{"NotAnIPv6", "GET / HTTP/1.1\r\nHost: [example]\r\n\r\n", 400},
        BadHead{"JunkAfterIPv6", "GET / HTTP/1.1\r\nHost: [::1]x\r\n\r\n", 400},
        BadHead{"AsteriskOutsideOptions", "GET * HTTP/1.1\r\n" + kHost + "\r\n", 400}),
    [](const testing::TestParamInfo<BadHead>& info) { return info.param.name; });

TEST(RequestHeadParserTest, HeadSizeLimitIsInclusive) {
  RequestHeadParser::Limits limits;
  limits.maxHeadSize = 256;
  const std::string start = "GET / HTTP/1.1\r\nHost: a\r\nX: ";
  // start is 16 + 9 + 3 = 28 bytes, so 224 'v' plus the closing 4 bytes make exactly 256.
  const std::string atLimit = start + std::string(256 - start.size() - 4, 'v') + "\r\n\r\n";
  ASSERT_EQ(atLimit.size(), 256u);
  EXPECT_EQ(parseWhole(atLimit, limits).status, Status::Done);

  // One more 'v' gives 257 bytes, one past the limit.
  const std::string overLimit = start + std::string(256 - start.size() - 3, 'v') + "\r\n\r\n";
  RequestHeadParser parser(limits);
  EXPECT_EQ(feedInPieces(parser, overLimit).status, Status::Error);
  EXPECT_EQ(parser.errorStatus(), 431);

  // A head that never ends is refused as soon as it passes the limit, not buffered further.
  RequestHeadParser endless(limits);
  // No empty line ever comes. The first 100 bytes are fed, then the rest, and the parser refuses
  // once 256 bytes have passed.
  EXPECT_EQ(feedInPieces(endless, start + std::string(1000, 'v'), {100}).status, Status::Error);
  EXPECT_EQ(endless.errorStatus(), 431);
}

TEST(RequestHeadParserTest, HeaderCountLimitIsInclusive) {
  RequestHeadParser::Limits limits;
  limits.maxHeaderCount = 3;
  // Host counts as one of the three fields.
  const std::string three = "GET / HTTP/1.1\r\nHost: a\r\nB: 1\r\nC: 2\r\n";
  EXPECT_EQ(parseWhole(three + "\r\n", limits).status, Status::Done);
  RequestHeadParser parser(limits);
  // A fourth field, D, is one too many.
  EXPECT_EQ(feedInPieces(parser, three + "D: 3\r\n\r\n").status, Status::Error);
  EXPECT_EQ(parser.errorStatus(), 431);
}

TEST(RequestHeadParserTest, TargetLengthLimitIsInclusive) {
  RequestHeadParser::Limits limits;
  limits.maxTargetLength = 100;
  auto head = [](std::size_t targetLength) {
    // A target of "/" plus n - 1 letters is exactly n characters long.
    return "GET /" + std::string(targetLength - 1, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n";
  };
  EXPECT_EQ(parseWhole(head(100), limits).status, Status::Done);
  RequestHeadParser parser(limits);
  EXPECT_EQ(feedInPieces(parser, head(101)).status, Status::Error);
  EXPECT_EQ(parser.errorStatus(), 414);

  // A target still arriving is refused once it cannot fit any more.
  RequestHeadParser early(limits);
  // There is no space or line end, only a 1001-character target prefix. It is refused before the
  // request line ends.
  EXPECT_EQ(feedInPieces(early, "GET /" + std::string(1000, 'a')).status, Status::Error);
  EXPECT_EQ(early.errorStatus(), 414);
}

}  // namespace
}  // namespace tamsel::http
