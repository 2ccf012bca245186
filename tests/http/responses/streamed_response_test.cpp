/*
 * Checks StreamedResponse bodies built from a synchronous stream block and from an asynchronous
 * one that answers on a thread of its own. script turns a list of results into a block: nullopt
 * entries fail with a web-server error, and the block reports the end of the body once the list is
 * used up. test::readBody drains a response and records its pieces and any failure.
 */
#include "http/responses/streamed_response.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/http/responses/read_body.hpp"

namespace tamsel::http {
namespace {

/// A stream block that returns the given results in order, then the end of the body.
StreamedResponse::StreamBlock script(std::vector<std::optional<Bytes>> results) {
  // The position sits behind a shared_ptr so that every copy of the returned block advances the
  // same counter.
  auto next = std::make_shared<std::size_t>(0);
  return [results = std::move(results), next](Error* error) -> std::optional<Bytes> {
    if (*next >= results.size()) {
      // An empty Bytes ends the body.
      return Bytes();
    }
    auto result = results[(*next)++];
    if (!result) {
      setError(error, Error::webServer("stream broke"));
    }
    return result;
  };
}

TEST(StreamedResponseTest, DeliversPiecesUntilTheEndWithoutALength) {
  const auto response =
      StreamedResponse::responseWithContentType("text/plain", script({"abc", "def"}));
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->contentType(), "text/plain");
  // A stream has no length, so the body is sent chunked.
  EXPECT_EQ(response->contentLength(), kUnknownLength);
  EXPECT_TRUE(response->usesChunkedTransferEncoding());
  const auto outcome = test::readBody(*response);
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.pieces, (std::vector<Bytes>{"abc", "def"}));
}

TEST(StreamedResponseTest, AFailingBlockEndsTheBodyWithItsError) {
  const auto response =
      StreamedResponse::responseWithContentType("text/plain", script({"abc", std::nullopt, "x"}));
  const auto outcome = test::readBody(*response);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.failure, Error::webServer("stream broke"));
  // The "x" after the failure is never delivered: reading stops at the first error.
  EXPECT_EQ(outcome.pieces, (std::vector<Bytes>{"abc"}));
}

TEST(StreamedResponseTest, AnAsynchronousBlockMayAnswerFromAnotherThread) {
  std::vector<std::thread> threads;
  auto sync = script({"abc", "def"});
  const auto response = StreamedResponse::responseWithContentTypeAsyncStreamBlock(
      "text/plain", [&threads, sync](ReadCompletion completion) {
        threads.emplace_back([sync, completion = std::move(completion)] {
          Error error;
          auto data = sync(&error);
          // Errors from the synchronous block are dropped here; this script never fails.
          completion(std::move(data), std::nullopt);
        });
      });
  const auto outcome = test::readBody(*response);
  // Joined only after readBody, because each completion runs on its own thread.
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(outcome.body(), "abcdef");
}

TEST(StreamedResponseTest, RefusesAnEmptyBlockAndDescribesItself) {
  // A null block of either kind is refused with nullptr rather than a response that cannot produce
  // a body.
  EXPECT_EQ(StreamedResponse::responseWithContentType("text/plain", nullptr), nullptr);
  EXPECT_EQ(StreamedResponse::responseWithContentTypeAsyncStreamBlock("text/plain", nullptr),
            nullptr);
  // The description ends with a blank line and "<STREAM>" in place of the body.
  EXPECT_EQ(StreamedResponse::responseWithContentType("text/plain", script({}))->description(),
            "Status Code = 200\nContent Type = text/plain\nCache Control Max Age = 0\n\n<STREAM>");
}

}  // namespace
}  // namespace tamsel::http
