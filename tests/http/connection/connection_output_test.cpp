#include <gmock/gmock.h>

#include <regex>

#include "http/requests/request.hpp"
#include "http/responses/data_response.hpp"
#include "http/responses/streamed_response.hpp"
#include "tests/http/connection/wire_rig.hpp"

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
    server_->addHandlerForMethod("GET", "/missing", requestClass<Request>(),
                                 [](std::shared_ptr<Request>) {
                                   auto response = DataResponse::responseWithText("gone");
                                   response->setStatusCode(404);
                                   response->setCacheControlMaxAge(3600);
                                   response->setValueForAdditionalHeader("yes", "X-Extra");
                                   return response;
                                 });
    server_->addHandlerForMethod(
        "GET", "/stream", requestClass<Request>(), [](std::shared_ptr<Request>) {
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
  EXPECT_THAT(response->fieldNames(), ElementsAre("Connection", "Server", "Date", "Cache-Control",
                                                  "Content-Type", "Content-Length"));
  EXPECT_EQ(response->field("Connection"), "Close");
  EXPECT_EQ(response->field("Server"), "TestServer");
  EXPECT_THAT(*response->field("Date"), ::testing::EndsWith(" GMT"));
  EXPECT_EQ(response->field("Cache-Control"), "no-cache");
  EXPECT_EQ(response->field("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(response->field("Content-Length"), "5");
  EXPECT_EQ(response->body, "hello");

  const std::string line = log_.waitFor("\"GET /text\"");
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\[127\.0\.0\.1:\d+\] 127\.0\.0\.1:\d+ 200 "GET /text" \(\d+ \| \d+\))")))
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

TEST_F(ConnectionOutputTest, UnknownLengthIsSentChunkedWithTheLastChunkMarker) {
  const auto response = parseResponse(exchange("GET /stream HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(response);
  EXPECT_THAT(response->fieldNames(), ElementsAre("Connection", "Server", "Date", "Cache-Control",
                                                  "Content-Type", "Transfer-Encoding"));
  // An additional header replaces the computed value in place.
  EXPECT_EQ(response->field("Cache-Control"), "private");
  EXPECT_EQ(response->field("Transfer-Encoding"), "chunked");
  EXPECT_EQ(response->body, "ff\r\n" + std::string(255, 'x') + "\r\n0\r\n\r\n");
  EXPECT_EQ(decodeChunked(response->body), std::string(255, 'x'));
}

TEST_F(ConnectionOutputTest, HeadServedAsGetSendsTheHeadOnly) {
  const std::string fixed = exchange("HEAD /text HTTP/1.1\r\nHost: a\r\n\r\n");
  const auto response = parseResponse(fixed);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->field("Content-Length"), "5");
  EXPECT_EQ(response->body, "");
  EXPECT_NE(log_.waitFor("\"HEAD /text\""), "");

  const auto chunked = parseResponse(exchange("HEAD /stream HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->field("Transfer-Encoding"), "chunked");
  EXPECT_EQ(chunked->body, "");
}

TEST_F(ConnectionOutputTest, AbortWithoutHandlerIsABareHead) {
  const std::string raw = exchange("DELETE /nothing%20here HTTP/1.1\r\nHost: a\r\n\r\n");
  const auto response = parseResponse(raw);
  ASSERT_TRUE(response) << raw;
  EXPECT_EQ(response->statusLine, "HTTP/1.1 501 Not Implemented");
  EXPECT_THAT(response->fieldNames(), ElementsAre("Connection", "Server", "Date"));
  EXPECT_EQ(response->body, "");
  EXPECT_NE(log_.waitFor(" 501 \"DELETE /nothing here\""), "");
}

}  // namespace
}  // namespace tamsel::http
