/*
 * Checks the chunked body decoder by feeding it byte strings, whole or cut into slices, and
 * comparing the status it returns, the fault it reports and the bytes its sink receives. Most
 * tests go through decodeInPieces, which builds a fresh decoder for each run and collects every
 * sink call into a Decoded. The parameterised table feeds one malformed body per case to a decoder
 * whose line limit is 32 bytes, and then checks that the failure persists. Chunk data must reach
 * the sink only once the CR LF after it has arrived.
 */
#include "http/connection/chunked_decoder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamsel::http {
namespace {

using Status = ChunkedDecoder::Status;
using Fault = ChunkedDecoder::Fault;

// Outcome of one run: the status of the last decode call, all bytes the sink received in order,
// and the number of sink calls, which shows whether held data went on in one piece.
struct Decoded {
  Status status = Status::NeedMore;
  std::string data;
  std::size_t writes = 0;
};

// Feeds input in slices ending at each cut, which must be ascending positions no larger than
// input.size(). It stops after the first status other than NeedMore, so later slices are never
// fed. Otherwise the remainder is fed last, even when it is empty. Example: cuts {4, 6} on 10
// bytes feed [0,4), [4,6) and [6,10).
Decoded decodeInPieces(std::string_view input, std::initializer_list<std::size_t> cuts = {},
                       std::size_t maxLine = 1024) {
  ChunkedDecoder decoder(maxLine);
  Decoded decoded;
  const ChunkedDecoder::Sink sink = [&](std::string_view data) {
    decoded.data.append(data);
    ++decoded.writes;
    // The sink always accepts, so any Error here comes from the bytes themselves.
    return true;
  };
  std::size_t start = 0;
  for (const std::size_t cut : cuts) {
    decoded.status = decoder.decode(input.substr(start, cut - start), sink);
    start = cut;
    if (decoded.status != Status::NeedMore) {
      return decoded;
    }
  }
  decoded.status = decoder.decode(input.substr(start), sink);
  return decoded;
}

TEST(ChunkedDecoderTest, DecodesTheSameBodyWhereverItIsSplit) {
  const std::string body =
      "4\r\nWiki\r\n"
      "5;name=value\r\npedia\r\n"
      "E\r\n in\r\n\r\nchunks.\r\n"
      "0\r\n"
      "Trailer: x\r\n"
      "\r\n";
  // Every first cut is paired with second cuts taken every 7 bytes from it, so slices may be empty
  // at either end.
  for (std::size_t first = 0; first <= body.size(); ++first) {
    for (std::size_t second = first; second <= body.size(); second += 7) {
      SCOPED_TRACE(testing::Message() << first << "/" << second);
      const Decoded decoded = decodeInPieces(body, {first, second});
      ASSERT_EQ(decoded.status, Status::Done);
      EXPECT_EQ(decoded.data, "Wikipedia in\r\n\r\nchunks.");
    }
  }
}

TEST(ChunkedDecoderTest, HandsOnCompleteChunksInOneWriteEach) {
  // Two writes, one per data chunk; the zero-size last chunk produces none.
  const Decoded decoded = decodeInPieces("4\r\nWiki\r\n5;ext\r\npedia\r\n0\r\n\r\n");
  EXPECT_EQ(decoded.status, Status::Done);
  EXPECT_EQ(decoded.data, "Wikipedia");
  EXPECT_EQ(decoded.writes, 2u);
}

TEST(ChunkedDecoderTest, StopsAtTheEndAndWaitsForTheLastEmptyLine) {
  // "0\r\n" ends the chunks, but the empty line that closes the trailer section is still due.
  EXPECT_EQ(decodeInPieces("0\r\n").status, Status::NeedMore);
  // Bytes after the final empty line are not passed to the sink, and a lowercase hex size is
  // accepted.
  EXPECT_EQ(decodeInPieces("a\r\n0123456789\r\n0\r\n\r\nGET / HTTP/1.1").data, "0123456789");
  EXPECT_EQ(decodeInPieces("A\r\n0123456789\r\n0\r\n\r\n").status, Status::Done);
  // The largest size that fits in 63 bits is announced without failing.
  EXPECT_EQ(decodeInPieces("7fffffffffffffff\r\nabc").status, Status::NeedMore);
  // Twenty-three digits with the value 1: what is checked is the value, not the digit count.
  EXPECT_EQ(decodeInPieces("00000000000000000000001\r\na\r\n0\r\n\r\n").status, Status::Done);
}

TEST(ChunkedDecoderTest, AChunkWithoutItsCRLFHandsOnNoneOfItsData) {
  // Whether the chunk arrives whole or cut anywhere, its data waits for the CR LF after it.
  const std::string body = "3\r\nabc\r\n5\r\npediaXY0\r\n\r\n";
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Decoded decoded = decodeInPieces(body, {cut});
    ASSERT_EQ(decoded.status, Status::Error);
    EXPECT_EQ(decoded.data, "abc");
  }
  // Held data goes on in one piece once its CR LF has come.
  const Decoded split = decodeInPieces("5\r\npedia\r\n0\r\n\r\n", {4, 6, 9});
  EXPECT_EQ(split.status, Status::Done);
  EXPECT_EQ(split.data, "pedia");
  EXPECT_EQ(split.writes, 1u);
}

TEST(ChunkedDecoderTest, ChunkSizeLimitIsInclusive) {
  const auto sink = [](std::string_view) { return true; };
  // The second argument is the chunk-size limit. 0x10 is 16, at the limit; 0x11 is 17 and fails on
  // the size line alone, before any data.
  ChunkedDecoder atLimit(1024, 16);
  EXPECT_EQ(atLimit.decode("10\r\n", sink), Status::NeedMore);
  ChunkedDecoder overLimit(1024, 16);
  EXPECT_EQ(overLimit.decode("11\r\n", sink), Status::Error);
  EXPECT_EQ(overLimit.fault(), Fault::ChunkTooLarge);
}

struct BadBody {
  const char* name;
  std::string body;
  Fault fault;
};

class ChunkedDecoderBadBodyTest : public testing::TestWithParam<BadBody> {};

TEST_P(ChunkedDecoderBadBodyTest, FailsWithItsFault) {
  ChunkedDecoder decoder(32);
  const auto sink = [](std::string_view) { return true; };
  ASSERT_EQ(decoder.decode(GetParam().body, sink), Status::Error);
  EXPECT_EQ(decoder.fault(), GetParam().fault);
  // After an error the decoder stays failed, even for a valid end of body.
  EXPECT_EQ(decoder.decode("0\r\n\r\n", sink), Status::Error);
}

// Each row's name becomes its test name. 8000000000000000 is 2^63 and is rejected although it fits
// in 64 unsigned bits. EndlessSizeLine fails once it is past 32 bytes, without waiting for a line
// end. LongSizeLine is 42 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ChunkedDecoderBadBodyTest,
    testing::Values(
        BadBody{"NonHex", "4g\r\n", Fault::InvalidSize},
        BadBody{"Negative", "-4\r\n", Fault::InvalidSize},
        BadBody{"Plus", "+4\r\n", Fault::InvalidSize},
        BadBody{"HexPrefix", "0x4\r\n", Fault::InvalidSize},
        BadBody{"LeadingSpace", " 4\r\n", Fault::InvalidSize},
        BadBody{"TrailingSpace", "4 \r\n", Fault::InvalidSize},
        BadBody{"Empty", "\r\n", Fault::InvalidSize},
        BadBody{"Over63Bits", "8000000000000000\r\n", Fault::InvalidSize},
        BadBody{"Over64Bits", "1ffffffffffffffff\r\n", Fault::InvalidSize},
        BadBody{"BareLFInSizeLine", "4\nWiki\r\n", Fault::BareLineEnd},
        BadBody{"BareCRInSizeLine", "4\rWiki\r\n", Fault::BareLineEnd},
        BadBody{"DataWithoutCRLF", "5\r\npediaXY0\r\n\r\n", Fault::MissingDataCRLF},
        BadBody{"DataWithBareLF", "5\r\npedia\n0\r\n\r\n", Fault::MissingDataCRLF},
        BadBody{"LongSizeLine", "1;" + std::string(40, 'x') + "\r\n", Fault::LineTooLong},
        BadBody{"EndlessSizeLine", std::string(40, '0'), Fault::LineTooLong},
        BadBody{"ControlInExtension", "1;a\x01\r\nx\r\n", Fault::InvalidExtension},
        BadBody{"LongTrailerLine", "0\r\nX: " + std::string(40, 'v') + "\r\n", Fault::LineTooLong}),
    [](const testing::TestParamInfo<BadBody>& info) { return info.param.name; });

TEST(ChunkedDecoderTest, LineLimitIsInclusive) {
  // 32 bytes passes because the CR LF is not counted; one more x makes 33 and fails.
  const std::string line = "1;" + std::string(30, 'x');  // 32 bytes
  EXPECT_EQ(decodeInPieces(line + "\r\na\r\n0\r\n\r\n", {}, 32).status, Status::Done);
  EXPECT_EQ(decodeInPieces(line + "x\r\na\r\n0\r\n\r\n", {}, 32).status, Status::Error);
}

TEST(ChunkedDecoderTest, TrailerSectionIsBounded) {
  std::string body = "0\r\n";
  // Each trailer line is 33 bytes, well under the 1024 line limit, so only the total size of 5000
  // of them can cause the failure.
  for (int i = 0; i < 5000; ++i) {
    body += "X-Trailer: " + std::string(20, 'v') + "\r\n";
  }
  ChunkedDecoder decoder(1024);
  EXPECT_EQ(decoder.decode(body, [](std::string_view) { return true; }), Status::Error);
  EXPECT_EQ(decoder.fault(), Fault::TrailerTooLarge);
}

TEST(ChunkedDecoderTest, ASinkRefusalStopsDecoding) {
  ChunkedDecoder decoder(1024);
  int calls = 0;
  // The first chunk is refused, so the second is never offered and the sink is called once.
  const auto status = decoder.decode("3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", [&](std::string_view) {
    ++calls;
    return false;
  });
  EXPECT_EQ(status, Status::Error);
  EXPECT_EQ(decoder.fault(), Fault::SinkFailed);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tamsel::http
