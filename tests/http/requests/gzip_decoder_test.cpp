/*
 * Tests the decoder that inflates a gzip-coded request body before it reaches the request's own
 * sink. RecordingRequest overrides writeData to keep every piece that comes out of the chain and
 * the size of the largest one. Each test can then compare the joined output with the plain bytes
 * and check that output stays in bounded pieces. gzipRequest passes an inflated-size limit to
 * prepareForWriting, and the tests expect refusals as zlib-domain errors for bad streams and a
 * web-server error once that limit is passed.
 */
#include "http/requests/gzip_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "http/requests/request.hpp"
#include "tests/http/gzip_bytes.hpp"
#include "tests/support/request_body.hpp"

namespace tamsel::http {
namespace {

using test::compress;

/// A request that records the pieces its own sink receives.
class RecordingRequest : public Request {
 public:
  using Request::Request;
  // With a gzip coding these pieces are the decoder's inflated output.
  bool writeData(std::string_view data, Error*) override {
    pieces.emplace_back(data);
    largestPiece = std::max(largestPiece, data.size());
    return true;
  }
  Bytes body() const {
    Bytes all;
    for (const auto& piece : pieces) {
      all += piece;
    }
    return all;
  }
  std::vector<Bytes> pieces;
  std::size_t largestPiece = 0;
};

// The coding is spelled "GZIP", so the match on gzip is expected to ignore case.
std::shared_ptr<RecordingRequest> gzipRequest(std::uint64_t limit = kDefaultMaxInflatedBodySize) {
  auto request = std::make_shared<RecordingRequest>(
      "POST", *Url::parse("/upload"),
      HeaderMap{{"Content-Encoding", "GZIP"}, {"Content-Length", "1"}}, "/upload", QueryMap{});
  request->prepareForWriting(limit);
  return request;
}

TEST(GZipDecoderTest, DeliversExactlyTheCompressedBytesHoweverThePiecesCutTheStream) {
  // Noise followed by a long run of one byte gives stretches that inflate at very different
  // ratios.
  const std::string plain = test::noise(300 * 1024) + std::string(700 * 1024, 'z');
  const std::string body = compress(plain);
  // Piece sizes from one byte up to the whole body cut the gzip header, data and trailer at many
  // places.
  for (std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, body.size()}) {
    SCOPED_TRACE(pieceSize);
    auto request = gzipRequest();
    EXPECT_EQ(tamsel::test::writeBody(*request, body, pieceSize), std::nullopt);
    EXPECT_EQ(request->body(), plain);
    // Output is handed on in bounded pieces, never in one buffer per input piece.
    EXPECT_LE(request->largestPiece, GZipDecoder::kOutputPieceSize);
  }
}

TEST(GZipDecoderTest, AHeaderOnlyPieceOrAnEmptyPiecePassesNothingOn) {
  const std::string body = compress("hello");
  auto request = gzipRequest();
  Error error;
  ASSERT_TRUE(request->performOpen(&error));
  // Five bytes are only part of the gzip header, so no output can come out yet.
  EXPECT_TRUE(request->performWriteData(body.substr(0, 5), &error));
  EXPECT_TRUE(request->performWriteData("", &error));
  EXPECT_TRUE(request->pieces.empty());
  // The rest of the member completes the stream, and only now does "hello" reach the sink.
  EXPECT_TRUE(request->performWriteData(body.substr(5), &error));
  // Bytes after the end of the gzip member are ignored.
  EXPECT_TRUE(request->performWriteData("trailing garbage", &error));
  EXPECT_TRUE(request->performClose(&error));
  EXPECT_EQ(request->body(), "hello");
}

TEST(GZipDecoderTest, RefusesBodiesThatAreNotOneCompleteGzipMember) {
  struct Case {
    const char* name;
    std::string body;
    int zlibCode;
  };
  const std::string gzip = compress(test::noise(10000));
  // Window bits -15 give a raw deflate stream and 15 a zlib wrapper; neither has a gzip header, so
  // both are refused with Z_DATA_ERROR.
  const Case cases[] = {
      {"raw deflate", compress("hello hello hello", -15), Z_DATA_ERROR},
      {"zlib wrapper", compress("hello hello hello", 15), Z_DATA_ERROR},
      {"cut before its end", gzip.substr(0, gzip.size() / 2), Z_BUF_ERROR},
      {"corrupt trailer", gzip.substr(0, gzip.size() - 4) + "XXXX", Z_DATA_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = gzipRequest();
    const auto error = tamsel::test::writeBody(*request, c.body, 1000);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, kZlibErrorDomain);
    EXPECT_EQ(error->code, c.zlibCode);
  }
}

TEST(GZipDecoderTest, ABombIsRefusedAtTheLimitInBoundedPieces) {
  // 64 MiB of zeros compress to about 64 KiB.
  const std::string bomb = compress(std::string(64 << 20, '\0'));
  ASSERT_LT(bomb.size(), 128u * 1024);
  // The limit is 8 MiB and the whole bomb arrives in one piece, so the limit must be checked while
  // inflating, not once per input piece.
  auto request = gzipRequest(8 << 20);
  const auto error = tamsel::test::writeBody(*request, bomb, bomb.size());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, kWebServerErrorDomain);
  EXPECT_EQ(error->code, kErrorCodeInflatedBodyTooLarge);
  // No more than the limit may reach the sink before the refusal.
  EXPECT_LE(request->body().size(), std::size_t{8} << 20);
  EXPECT_LE(request->largestPiece, GZipDecoder::kOutputPieceSize);

  // Exactly at the limit is still accepted.
  auto atLimit = gzipRequest(1 << 20);
  // Exactly 1 MiB of output against a 1 MiB limit must pass, so only output beyond the limit is
  // refused.
  EXPECT_EQ(tamsel::test::writeBody(*atLimit, compress(std::string(1 << 20, 'a')), 100),
            std::nullopt);
  EXPECT_EQ(atLimit->body().size(), std::size_t{1} << 20);
}

TEST(GZipDecoderTest, OnlyGzipCodingInsertsTheDecoder) {
  // None of these codings is "gzip", not even x-gzip, so no decoder is added and the body reaches
  // the sink as sent.
  for (const char* coding : {"x-gzip", "deflate", "identity"}) {
    auto request = std::make_shared<RecordingRequest>(
        "POST", *Url::parse("/"), HeaderMap{{"Content-Encoding", coding}, {"Content-Length", "3"}},
        "/", QueryMap{});
    request->prepareForWriting();
    EXPECT_EQ(tamsel::test::writeBody(*request, "abc", 3), std::nullopt) << coding;
    EXPECT_EQ(request->body(), "abc") << coding;
  }
}

}  // namespace
}  // namespace tamsel::http
