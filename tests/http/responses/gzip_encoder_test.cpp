/*
 * Checks GZipEncoder, which wraps a response's body once gzip content encoding is enabled.
 * Preparing for reading turns the response into a chunked one of unknown length with a
 * Content-Encoding header. Each read then pulls plain pieces from the response's own reader and
 * passes on compressed bytes, the empty end marker or the source's error. Bodies are checked by
 * gunzipping them back.
 */
#include "http/responses/gzip_encoder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "http/responses/data_response.hpp"
#include "http/responses/streamed_response.hpp"
#include "tests/http/gzip_bytes.hpp"
#include "tests/http/responses/read_body.hpp"

namespace tamsel::http {
namespace {

// Builds a response of known length and turns gzip on before any reading starts.
std::shared_ptr<DataResponse> gzipData(Bytes data) {
  auto response = DataResponse::responseWithData(std::move(data), "application/octet-stream");
  response->setGZipContentEncodingEnabled(true);
  return response;
}

TEST(GZipEncoderTest, PreparingMakesTheResponseChunkedAndGzipCoded) {
  auto response = gzipData("abc");
  // Before preparing, the plain length still shows.
  ASSERT_EQ(response->contentLength(), 3u);
  const auto outcome = test::readBody(*response);
  // After preparing, the length is unknown, because the compressed size is not known in advance.
  EXPECT_EQ(response->contentLength(), kUnknownLength);
  EXPECT_TRUE(response->usesChunkedTransferEncoding());
  EXPECT_EQ(response->additionalHeaders().at("Content-Encoding"), "gzip");
  EXPECT_EQ(test::gunzip(outcome.body()), "abc");
}

TEST(GZipEncoderTest, AnEmptyBodyBecomesACompleteGzipStreamThenTheEnd) {
  auto response = gzipData("");
  response->prepareForReading();
  Error error;
  ASSERT_TRUE(response->performOpen(&error));
  std::vector<std::optional<Bytes>> reads;
  // Three reads on an empty body. The first carries a complete gzip stream that unpacks to
  // nothing, and each later read gives the empty end marker again.
  for (int i = 0; i < 3; ++i) {
    response->performReadData(
        [&reads](std::optional<Bytes> data, std::optional<Error>) { reads.push_back(data); });
  }
  response->performClose();
  ASSERT_EQ(reads.size(), 3u);
  ASSERT_TRUE(reads[0].has_value());
  EXPECT_EQ(test::gunzip(*reads[0]), "");
  EXPECT_EQ(reads[1], Bytes());
  EXPECT_EQ(reads[2], Bytes());
}

TEST(GZipEncoderTest, LargePiecesComeBackWholeAndRoundTrip) {
  // Noise barely compresses: 1 MiB in one plain piece comes back as one piece over 256 KiB,
  // followed by what the end of the body flushes.
  const Bytes plain = test::noise(1 << 20);
  const auto outcome = test::readBody(*gzipData(plain));
  ASSERT_FALSE(outcome.failed);
  ASSERT_LE(outcome.pieces.size(), 2u);
  EXPECT_GT(outcome.pieces[0].size(), GZipEncoder::kOutputBufferSize);
  EXPECT_EQ(test::gunzip(outcome.body()), plain);
}

TEST(GZipEncoderTest, SmallPiecesAreConsumedUntilOutputAppears) {
  // A synchronous stream of many one-byte pieces: each read gathers pieces until zlib
  // writes, so the reads are few and the stack stays flat.
  int remaining = 200000;
  auto response = StreamedResponse::responseWithContentType(
      "text/plain", [&remaining](Error*) -> std::optional<Bytes> {
        // Gives 200000 one-byte pieces cycling through a, b and c. Once remaining passes zero, it
        // gives an empty piece that ends the body.
        return remaining-- > 0 ? Bytes(1, static_cast<char>('a' + remaining % 3)) : Bytes();
      });
  response->setGZipContentEncodingEnabled(true);
  const auto outcome = test::readBody(*response);
  ASSERT_FALSE(outcome.failed);
  // Fewer than ten output pieces for 200000 source pieces shows that each read consumed many input
  // pieces.
  EXPECT_LT(outcome.pieces.size(), 10u);
  EXPECT_EQ(test::gunzip(outcome.body()).size(), 200000u);
}

TEST(GZipEncoderTest, ReadsAnAsynchronousSourceThroughItsAsynchronousRead) {
  // The source answers later, from another thread, and sometimes at once: both must give
  // the full body, not an empty gzip stream.
  auto pieces =
      std::make_shared<std::vector<Bytes>>(std::vector<Bytes>{"alpha ", "beta ", "gamma", ""});
  // The pieces and the counter are held by shared pointers, so a completion on a detached thread
  // never outlives them.
  auto next = std::make_shared<std::size_t>(0);
  auto response = StreamedResponse::responseWithContentTypeAsyncStreamBlock(
      "text/plain", [pieces, next](ReadCompletion completion) {
        const Bytes piece = (*pieces)[(*next)++];
        // The counter has already been incremented. The first and third pieces answer from a new
        // thread, while the second and the final empty piece answer before the call returns.
        if (*next % 2 == 0) {
          completion(piece, std::nullopt);
        } else {
          std::thread([completion, piece] { completion(piece, std::nullopt); }).detach();
        }
      });
  response->setGZipContentEncodingEnabled(true);
  const auto outcome = test::readBody(*response);
  ASSERT_FALSE(outcome.failed);
  EXPECT_EQ(test::gunzip(outcome.body()), "alpha beta gamma");
}

TEST(GZipEncoderTest, ASourceFailurePassesThroughWithItsError) {
  auto response = StreamedResponse::responseWithContentType(
      "text/plain", [](Error* error) -> std::optional<Bytes> {
        // The source gives no bytes and sets EIO. The reader must receive that same error, not the
        // end of a gzip stream.
        setError(error, Error::posix(EIO));
        return std::nullopt;
      });
  response->setGZipContentEncodingEnabled(true);
  const auto outcome = test::readBody(*response);
  ASSERT_TRUE(outcome.failed);
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_EQ(*outcome.failure, Error::posix(EIO));
}

}  // namespace
}  // namespace tamsel::http
