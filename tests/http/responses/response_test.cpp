/*
 * Exercises Response through its factory methods and setters: status, body flags, chunked coding,
 * additional headers and the description text, then the one-shot open and a BodyEncoder wrapped
 * around a scripted BodyReader. Whole bodies are read through test::readBody. Single pieces are
 * read through readNextPiece with a callback that fulfils a promise, so the same loop works
 * whether the reader answers at once or from a thread of its own. ScriptedReader joins its
 * completion threads only when it is destroyed, so a source must outlive every read it starts.
 */
#include "http/responses/response.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/responses/body_encoder.hpp"
#include "http/support/url.hpp"
#include "tests/http/responses/read_body.hpp"

namespace tamsel::http {
namespace {

TEST(ResponseTest, ABareResponseIsA200WithoutBody) {
  const auto response = Response::response();
  EXPECT_EQ(response->statusCode(), 200);
  EXPECT_FALSE(response->hasBody());
  EXPECT_FALSE(response->usesChunkedTransferEncoding());
  EXPECT_EQ(response->contentLength(), kUnknownLength);
  EXPECT_FALSE(response->isGZipContentEncodingEnabled());
  // With nothing set, the description holds only the status and the cache age, which defaults to
  // 0.
  EXPECT_EQ(response->description(), "Status Code = 200\nCache Control Max Age = 0");
  EXPECT_EQ(test::readBody(*response).body(), "");
}

TEST(ResponseTest, ChunkedCodingFollowsTypeAndLength) {
  const auto response = Response::responseWithStatusCode(404);
  EXPECT_EQ(response->statusCode(), 404);
  response->setContentType("text/plain");
  EXPECT_TRUE(response->hasBody());
  // A content type alone gives a body of unknown length, which is sent chunked; a known length
  // switches chunking off again.
  EXPECT_TRUE(response->usesChunkedTransferEncoding());
  response->setContentLength(12);
  EXPECT_FALSE(response->usesChunkedTransferEncoding());
}

TEST(ResponseTest, RedirectsArePermanentOrTemporary) {
  const Url url = *Url::parse("http://localhost:47838/new?x=1");
  const auto permanent = Response::responseWithRedirect(url, true);
  EXPECT_EQ(permanent->statusCode(), 301);
  // The Location header carries the URL's whole text, port and query included.
  EXPECT_EQ(permanent->additionalHeaders().at("Location"), "http://localhost:47838/new?x=1");
  EXPECT_FALSE(permanent->hasBody());
  // Passing false gives 307, not 301.
  EXPECT_EQ(Response::responseWithRedirect(url, false)->statusCode(), 307);
}

TEST(ResponseTest, AdditionalHeadersAreReplacedRemovedAndDescribedInOrder) {
  const auto response = Response::response();
  // The value comes first and the header name second. X-b is set twice and keeps the later value
  // "3". A nullopt value removes X-c, and removing a header that was never set changes nothing.
  response->setValueForAdditionalHeader("1", "X-b");
  response->setValueForAdditionalHeader("2", "X-a");
  response->setValueForAdditionalHeader("3", "X-b");
  response->setValueForAdditionalHeader("gone", "X-c");
  response->setValueForAdditionalHeader(std::nullopt, "X-c");
  response->setValueForAdditionalHeader(std::nullopt, "X-never-set");
  response->setContentType("text/plain");
  response->setContentLength(5);
  response->setCacheControlMaxAge(60);
  response->setLastModifiedDate(std::chrono::system_clock::from_time_t(784111777));
  response->setETag("\"e\"");
  EXPECT_EQ(response->additionalHeaders(),
            (std::map<std::string, std::string>{{"X-a", "2"}, {"X-b", "3"}}));
  // The response's own fields come first, then a blank line, then the additional headers as "Name:
  // value", in name order because they sit in a std::map.
  EXPECT_EQ(response->description(),
            "Status Code = 200\nContent Type = text/plain\nContent Length = 5\n"
            "Cache Control Max Age = 60\nLast Modified Date = Sun, 06 Nov 1994 08:49:37 GMT\n"
            "ETag = \"e\"\n\nX-a: 2\nX-b: 3");
}

TEST(ResponseTest, ASecondOpenFailsWithoutAnError) {
  const auto response = Response::response();
  response->prepareForReading();
  Error error{"untouched", 1, ""};
  // After prepareForReading the first open succeeds; the second returns false and leaves the
  // caller's error exactly as it was.
  EXPECT_TRUE(response->performOpen(&error));
  EXPECT_FALSE(response->performOpen(&error));
  EXPECT_EQ(error, (Error{"untouched", 1, ""}));
}

/// A reader that serves fixed pieces, synchronously or from another thread, and records its
/// open and close.
class ScriptedReader : public BodyReader {
 public:
  // Each nullopt entry in pieces stands for a read that fails.
  ScriptedReader(std::vector<std::optional<Bytes>> pieces, bool asynchronous)
      : pieces_(std::move(pieces)), asynchronous_(asynchronous) {}
  // Joins every completion thread, so none is left running once the reader is gone.
  ~ScriptedReader() override {
    for (auto& thread : threads_) {
      thread.join();
    }
  }

  bool open(Error*) override {
    calls.push_back("open");
    return true;
  }
  std::optional<Bytes> readData(Error* error) override {
    // Past the end of the script it returns an empty Bytes, the end of the body, rather than
    // indexing out of range.
    auto piece = next_ < pieces_.size() ? pieces_[next_++] : Bytes();
    if (!piece) {
      setError(error, Error::posix(EIO));
    }
    return piece;
  }
  void close() override { calls.push_back("close"); }
  bool readsAsynchronously() const override { return asynchronous_; }
  // Reads synchronously first, then hands the result to a new thread, so the completion runs off
  // the caller's thread. The error is passed only when the piece is nullopt.
  void asyncReadData(ReadCompletion completion) override {
    Error error;
    auto piece = readData(&error);
    threads_.emplace_back([completion = std::move(completion), piece, error] {
      completion(piece, piece ? std::nullopt : std::optional<Error>(error));
    });
  }

  // Records "open" and "close", so a test can check that the encoder forwarded each of them once
  // and in order.
  std::vector<std::string> calls;

 private:
  std::vector<std::optional<Bytes>> pieces_;
  std::size_t next_ = 0;
  bool asynchronous_;
  std::vector<std::thread> threads_;
};

TEST(ResponseTest, AnEncoderIsTransparentForBothKindsOfReader) {
  for (const bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
    const auto response = Response::response();
    ScriptedReader source({"ab", "cd", std::nullopt}, asynchronous);
    // The encoder keeps a pointer to source, which must outlive it.
    BodyEncoder encoder(*response, &source);
    EXPECT_EQ(encoder.readsAsynchronously(), asynchronous);
    Error error;
    ASSERT_TRUE(encoder.open(&error));

    std::vector<std::optional<Bytes>> delivered;
    for (int i = 0; i < 3; ++i) {
      // The promise sits behind a shared_ptr so that the callback stays copyable, which it would
      // not be if it held the move-only promise itself.
      auto piece = std::make_shared<std::promise<std::optional<Bytes>>>();
      readNextPiece(encoder, [piece](std::optional<Bytes> data, std::optional<Error> failure) {
        if (!data) {
          EXPECT_EQ(failure, Error::posix(EIO));
        }
        piece->set_value(std::move(data));
      });
      auto answer = piece->get_future();
      // The five-second bound ends the test if a completion never fires, instead of hanging.
      ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
      delivered.push_back(answer.get());
    }
    encoder.close();
    // The third piece fails with EIO, checked inside the callback: the encoder passes the source's
    // failure through unchanged.
    EXPECT_EQ(delivered, (std::vector<std::optional<Bytes>>{"ab", "cd", std::nullopt}));
    EXPECT_EQ(source.calls, (std::vector<std::string>{"open", "close"}));
  }
}

}  // namespace
}  // namespace tamsel::http
