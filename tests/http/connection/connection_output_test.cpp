/*
 * Each test runs a live server through the WireTest rig and checks the exact bytes it writes back.
 * The tests cover head field order, how Cache-Control is derived, chunked framing for streams of
 * unknown length, HEAD requests, a bare head when no handler exists, and how stream failures and a
 * departing peer end the body. SetUp registers the fixed routes and starts the server. Tests that
 * need other routes or a main loop stop it, add what they need, and start it again. The log
 * fixture is then searched for the access-log and error lines the server writes.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <regex>
#include <thread>

#include "http/requests/request.hpp"
#include "http/responses/data_response.hpp"
#include "http/responses/streamed_response.hpp"
#include "tests/http/connection/wire_rig.hpp"
#include "tests/http/server/server_test_rig.hpp"

namespace tamsel::http {
namespace {

using tamsel::test::decodeChunked;
using tamsel::test::parseResponse;
using ::testing::ElementsAre;

class ConnectionOutputTest : public test::WireTest {
 protected:
  void SetUp() override {
    server_->addHandlerForMethod(
        "GET", "/text", requestClass<Request>(),
        [](std::shared_ptr<Request>) { return DataResponse::responseWithText("hello"); });
    server_->addHandlerForMethod("GET", "/cached", requestClass<Request>(),
                                 [](std::shared_ptr<Request>) {
                                   auto response = DataResponse::responseWithText("0123456789");
                                   response->setCacheControlMaxAge(3600);
                                   return response;
                                 });
    server_->addHandlerForMethodPathRegex(
        "GET", "^/aged/([0-9]+)$", requestClass<Request>(), [](std::shared_ptr<Request> request) {
          auto response = DataResponse::responseWithText("aged");
          // The regex route admits only digits after "/aged/", which is six characters, so
          // substr(6) leaves just the number; "/aged/3600" yields 3600.
          response->setCacheControlMaxAge(std::stoull(request->path().substr(6)));
          return response;
        });
    server_->addHandlerForMethod("GET", "/missing", requestClass<Request>(),
                                 [](std::shared_ptr<Request>) {
                                   auto response = DataResponse::responseWithText("gone");
                                   // A failing status combined with a max-age lets the test show
                                   // that Cache-Control is dropped for non-success while the
                                   // additional X-Extra header is still sent.
                                   response->setStatusCode(404);
                                   response->setCacheControlMaxAge(3600);
                                   response->setValueForAdditionalHeader("yes", "X-Extra");
                                   return response;
                                 });
    server_->addHandlerForMethod(
        "GET", "/stream", requestClass<Request>(), [](std::shared_ptr<Request>) {
          // The counter is shared across calls of this one response. The first call returns 255
          // bytes and every later call returns empty Bytes, which ends the stream. 255 is 0xff, so
          // the single chunk's size line reads "ff".
          auto sent = std::make_shared<int>(0);
          auto response = StreamedResponse::responseWithContentType(
              "text/plain", [sent](Error*) -> std::optional<Bytes> {
                return (*sent)++ == 0 ? Bytes(255, 'x') : Bytes();
              });
          response->setValueForAdditionalHeader("private", "Cache-Control");
          return response;
        });
    startServer();
  }
};

TEST_F(ConnectionOutputTest, WritesTheHeadFieldsInOrderThenTheBody) {
  const auto response = parseResponse(exchange("GET /text HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusLine, "HTTP/1.1 200 OK");
  // Content-Length comes last because the body is fully known here; the streamed route ends with
  // Transfer-Encoding in the same position instead.
  EXPECT_THAT(response->fieldNames(), ElementsAre("Connection", "Server", "Date", "Cache-Control",
                                                  "Content-Type", "Content-Length"));
  EXPECT_EQ(response->field("Connection"), "Close");
  EXPECT_EQ(response->field("Server"), "TestServer");
  EXPECT_THAT(*response->field("Date"), ::testing::EndsWith(" GMT"));
  // With no max-age set on the response, the computed value is no-cache, unlike the /cached route.
  EXPECT_EQ(response->field("Cache-Control"), "no-cache");
  EXPECT_EQ(response->field("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(response->field("Content-Length"), "5");
  EXPECT_EQ(response->body, "hello");

  const std::string line = log_.waitFor("\"GET /text\"");
  // The access line holds the bracketed local address and port, the peer address and port, the
  // status, the quoted method and path, and then two numbers in parentheses.
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\[127\.0\.0\.1:\d+\] 127\.0\.0\.1:\d+ 200 "GET /text" \(\d+ \| \d+\))")))
      << line;
}

TEST_F(ConnectionOutputTest, ServesOverIPv6) {
  // The second argument makes the client connect to the IPv6 loopback, as the [::1] Host field and
  // the logged addresses show.
  tamsel::test::RawClient client(port_, true);
  ASSERT_TRUE(client.isConnected());
  client.send("GET /text HTTP/1.1\r\nHost: [::1]\r\n\r\n");
  const auto response = parseResponse(client.readAll());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "hello");
  const std::string line = log_.waitFor("\"GET /text\"");
  // The regex accepts the IPv6 address either with or without brackets, so it does not fix how the
  // logger formats it.
  EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\[\[?::1\]?:\d+\] \[?::1\]?:\d+ 200 )")))
      << line;
}

TEST_F(ConnectionOutputTest, CacheControlFollowsMaxAgeOnlyForSuccess) {
  const auto cached = parseResponse(exchange("GET /cached HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->field("Cache-Control"), "max-age=3600, public");

  const auto missing = parseResponse(exchange("GET /missing HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_FALSE(missing->field("Cache-Control"));
  EXPECT_EQ(missing->field("X-Extra"), "yes");
  EXPECT_EQ(missing->body, "gone");
}

TEST_F(ConnectionOutputTest, MaxAgeBeyondWhatCachesReadIsSentAsTheLongestAge) {
  // Ages up to 2147483648 (2^31) are sent unchanged. Larger values, such as 4294967296 or the
  // largest 64-bit value, are capped at 2147483648 rather than wrapped or truncated.
  const std::pair<const char*, const char*> cases[] = {
      {"2147483647", "max-age=2147483647, public"},
      {"2147483648", "max-age=2147483648, public"},
      {"4294967296", "max-age=2147483648, public"},
      {"18446744073709551615", "max-age=2147483648, public"},
  };
  for (const auto& [age, expected] : cases) {
    const auto response = parseResponse(
        exchange("GET /aged/" + std::string(age) + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(response) << age;
    EXPECT_EQ(response->field("Cache-Control"), expected) << age;
  }
}

TEST_F(ConnectionOutputTest, UnknownLengthIsSentChunkedWithTheLastChunkMarker) {
  const auto response = parseResponse(exchange("GET /stream HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(response);
  EXPECT_THAT(response->fieldNames(), ElementsAre("Connection", "Server", "Date", "Cache-Control",
                                                  "Content-Type", "Transfer-Encoding"));
  // An additional header replaces the computed value in place.
  EXPECT_EQ(response->field("Cache-Control"), "private");
  EXPECT_EQ(response->field("Transfer-Encoding"), "chunked");
  // Each chunk is its size in hex, CRLF, the data and CRLF; the zero-size chunk followed by an
  // empty line marks the end of the body.
  EXPECT_EQ(response->body, "ff\r\n" + std::string(255, 'x') + "\r\n0\r\n\r\n");
  EXPECT_EQ(decodeChunked(response->body), std::string(255, 'x'));
}

TEST_F(ConnectionOutputTest, HeadServedAsGetSendsTheHeadOnly) {
  const std::string fixed = exchange("HEAD /text HTTP/1.1\r\nHost: a\r\n\r\n");
  const auto response = parseResponse(fixed);
  ASSERT_TRUE(response);
  // The head still advertises the GET body's length, five bytes, even though no body bytes follow.
  EXPECT_EQ(response->field("Content-Length"), "5");
  EXPECT_EQ(response->body, "");
  EXPECT_NE(log_.waitFor("\"HEAD /text\""), "");

  const auto chunked = parseResponse(exchange("HEAD /stream HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->field("Transfer-Encoding"), "chunked");
  // A streamed HEAD response keeps Transfer-Encoding chunked but sends no chunk at all, not even
  // the zero-size last chunk.
  EXPECT_EQ(chunked->body, "");
}

TEST_F(ConnectionOutputTest, AbortWithoutHandlerIsABareHead) {
  const std::string raw = exchange("DELETE /nothing%20here HTTP/1.1\r\nHost: a\r\n\r\n");
  const auto response = parseResponse(raw);
  ASSERT_TRUE(response) << raw;
  EXPECT_EQ(response->statusLine, "HTTP/1.1 501 Not Implemented");
  // Without a handler the response has only the three fields every head carries: no Cache-Control,
  // Content-Type or length.
  EXPECT_THAT(response->fieldNames(), ElementsAre("Connection", "Server", "Date"));
  EXPECT_EQ(response->body, "");
  // The logged path is percent-decoded, so "%20" appears as a space.
  EXPECT_NE(log_.waitFor(" 501 \"DELETE /nothing here\""), "");
}

TEST_F(ConnectionOutputTest, PiecesDeliveredFromAnotherThreadArriveInOrder) {
  server_->stop();
  server_->addHandlerForMethod(
      "GET", "/async", requestClass<Request>(), [](std::shared_ptr<Request>) {
        auto next = std::make_shared<int>(0);
        return StreamedResponse::responseWithContentTypeAsyncStreamBlock(
            "text/plain", [next](ReadCompletion completion) {
              const int piece = (*next)++;
              // Each read starts a thread that calls the completion and is joined at once, so
              // every piece is delivered from a thread other than the caller's. Pieces 0, 1 and 2
              // give 'a', 'b' and 'c', and piece 3 gives empty Bytes, which ends the stream.
              std::thread([piece, completion = std::move(completion)] {
                completion(piece < 3 ? Bytes(1, static_cast<char>('a' + piece)) : Bytes(),
                           std::nullopt);
              }).join();
            });
      });
  startServer();
  const auto response = parseResponse(exchange("GET /async HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "1\r\na\r\n1\r\nb\r\n1\r\nc\r\n0\r\n\r\n");
}

TEST_F(ConnectionOutputTest, BodyReadFailureBeforeAnyByteIsA500AndLaterItCutsTheBody) {
  server_->stop();
  // Two routes are registered, /fail0 and /fail1. Each request gets its own call counter, so the
  // source fails on its first or its second read.
  for (const int failAt : {0, 1}) {
    server_->addHandlerForMethod("GET", "/fail" + std::to_string(failAt), requestClass<Request>(),
                                 [failAt](std::shared_ptr<Request>) {
                                   auto calls = std::make_shared<int>(0);
                                   return StreamedResponse::responseWithContentType(
                                       "text/plain",
                                       [calls, failAt](Error* error) -> std::optional<Bytes> {
                                         if ((*calls)++ == failAt) {
                                           *error = Error::webServer("broken source");
                                           return std::nullopt;
                                         }
                                         return Bytes("abc");
                                       });
                                 });
  }
  startServer();
  const auto early = parseResponse(exchange("GET /fail0 HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->statusCode, 500);
  // The source fails before any byte is sent, so the 500 goes out as a bare head with only the
  // three base fields.
  EXPECT_THAT(early->fieldNames(), ElementsAre("Connection", "Server", "Date"));

  // Once bytes have gone out the status cannot change: the body ends without its last chunk.
  const auto late = parseResponse(exchange("GET /fail1 HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(late);
  EXPECT_EQ(late->statusCode, 200);
  // The first read's "abc" was already sent as a chunk of size 3. The failure on the second read
  // cuts the body after it.
  EXPECT_EQ(late->body, "3\r\nabc\r\n");
  EXPECT_NE(log_.waitFor("Failed reading response body for socket"), "");
}

TEST_F(ConnectionOutputTest, PeerLeavingDuringTheBodyStopsTheStreamAndEndsTheConnection) {
  server_->stop();
  test::LoopThread loop;
  auto delegate = std::make_shared<test::RecordingDelegate>();
  server_->setMainLoop(loop.loop());
  server_->setDelegate(delegate);
  // Bounded: at most 4096 pieces of 64 KiB, far more than the socket buffers hold.
  auto produced = std::make_shared<std::atomic<int>>(0);
  server_->addHandlerForMethod(
      "GET", "/endless", requestClass<Request>(), [produced](std::shared_ptr<Request>) {
        return StreamedResponse::responseWithContentType(
            "application/octet-stream", [produced](Error*) -> std::optional<Bytes> {
              return ++*produced <= 4096 ? Bytes(64 * 1024, 'z') : Bytes();
            });
      });
  startServer();
  {
    tamsel::test::RawClient client(port_);
    client.send("GET /endless HTTP/1.1\r\nHost: a\r\n\r\n");
    // Reading at least 1 KiB ensures the body is already streaming before the client closes.
    ASSERT_GE(client.readAtLeast(1024, std::chrono::seconds(5)).size(), 1024u);
  }  // closes with unread data: the server's next writes fail
  EXPECT_NE(log_.waitFor("Error while writing to socket"), "");
  // The delegate's event list shows the connection ending through disconnect once the write
  // failed.
  EXPECT_THAT(delegate->waitForEvents(3), ElementsAre("start", "connect", "disconnect"));
  // Fewer than 4096 pieces were produced, so the stream stopped being pulled once writing to the
  // peer failed.
  EXPECT_LT(produced->load(), 4096);
}

}  // namespace
}  // namespace tamsel::http
