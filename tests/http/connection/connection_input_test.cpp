/*
 * Sends request heads over raw sockets and checks the status, header fields and log lines the
 * server answers with. A parameterised table of heads that break a rule or a limit expects a bare
 * response with no body and no call to a handler. Further tests cover a client that sends nothing,
 * a head sent byte by byte, HEAD without mapping to GET, bytes after a complete body, and an
 * interim 100 Continue. SetUp only registers handlers; each test starts the server with its own
 * options.
 */
#include <gmock/gmock.h>

#include <atomic>

#include "http/requests/data_request.hpp"
#include "http/responses/data_response.hpp"
#include "tests/http/connection/wire_rig.hpp"

namespace tamsel::http {
namespace {

using tamsel::test::parseResponse;
using tamsel::test::RawClient;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Answers POST /echo with the received body (counting the requests that reached it), GET
// /null with no response and any other GET with its method and decoded path.
class ConnectionInputTest : public test::WireTest {
 protected:
  void SetUp() override {
    server_->addDefaultHandlerForMethod(
        "GET", requestClass<Request>(), [](std::shared_ptr<Request> request) {
          // Answers with the method, a space and the decoded path, for example "GET /a b".
          return DataResponse::responseWithText(request->method() + " " + request->path());
        });
    server_->addHandlerForMethod("POST", "/echo", requestClass<DataRequest>(),
                                 [this](std::shared_ptr<Request> request) {
                                   ++handled_;
                                   const auto& body = static_cast<DataRequest&>(*request).data();
                                   return DataResponse::responseWithData(body, "text/plain");
                                 });
    // A handler that returns no response, which the HandlerWithoutResponse row expects to be
    // answered with 500.
    server_->addHandlerForMethod("GET", "/null", requestClass<Request>(),
                                 [](std::shared_ptr<Request>) { return nullptr; });
  }

  std::atomic<int> handled_{0};
};

struct AbortCase {
  const char* name;
  std::string request;
  int status;
};

class ConnectionAbortTest : public ConnectionInputTest,
                            public testing::WithParamInterface<AbortCase> {};

TEST_P(ConnectionAbortTest, AnswersABareHeadWithItsStatus) {
  // The limits are small enough for the table: a 2000-byte field is over 1024, Host plus ten
  // fields makes 11 against 10, and a 301-character target is over 256.
  Options limits{{"MaxRequestHeadSize", std::int64_t{1024}},
                 {"MaxHeaderCount", std::int64_t{10}},
                 {"MaxRequestTargetLength", std::int64_t{256}}};
  startServer(limits);
  const std::string raw = exchange(GetParam().request);
  const auto response = parseResponse(raw);
  ASSERT_TRUE(response) << raw;
  EXPECT_EQ(response->statusCode, GetParam().status) << response->statusLine;
  // Exactly these three fields, in this order, and no content fields.
  EXPECT_THAT(response->fieldNames(), ElementsAre("Connection", "Server", "Date"));
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(handled_, 0);
  // The access log line holds the status between a space and a space-and-quote.
  EXPECT_NE(log_.waitFor(" " + std::to_string(GetParam().status) + " \""), "");
}

// `count` distinct empty header fields.
std::string fields(int count) {
  // Builds "X0:\r\n", "X1:\r\n" and so on; the names differ so no two fields combine.
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "X" + std::to_string(i) + ":\r\n";
  }
  return text;
}

// No blank line at the end, so each row appends its own fields and the end of the head.
const std::string kPost = "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionAbortTest,
    testing::Values(
        AbortCase{"BareLF", "GET / HTTP/1.1\nHost: a\n\n", 400},
        AbortCase{"SpaceBeforeColon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
        AbortCase{"NoHost", "GET / HTTP/1.1\r\n\r\n", 400},
        AbortCase{"LengthWithChunked",
                  kPost + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\nab", 400},
        AbortCase{"HeadTooLarge",
                  "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(2000, 'v') + "\r\n\r\n", 431},
        AbortCase{"TooManyFields", "GET / HTTP/1.1\r\nHost: a\r\n" + fields(10) + "\r\n", 431},
        AbortCase{"TargetTooLong", "GET /" + std::string(300, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n",
                  414},
        AbortCase{"UnsupportedTransferCoding", kPost + "Transfer-Encoding: gzip\r\n\r\n", 501},
        AbortCase{"UnsupportedExpectation", kPost + "Content-Length: 2\r\nExpect: 200-ok\r\n\r\nab",
                  417},
        AbortCase{"InvalidPercentEscape", "GET /a%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        AbortCase{"InvalidHost", "GET / HTTP/1.1\r\nHost: a b:80\r\n\r\n", 400},
        AbortCase{"ChunkedNotFinal", kPost + "Transfer-Encoding: chunked, gzip\r\n\r\n", 400},
        AbortCase{"AsteriskOutsideOptions", "GET * HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        // The server as a whole: no handler takes it here, which is no failure of the server.
        AbortCase{"OptionsForTheServer", "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", 501},
        AbortCase{"HandlerWithoutResponse", "GET /null HTTP/1.1\r\nHost: a\r\n\r\n", 500},
        AbortCase{"NoMatchingHandler", "PUT /echo HTTP/1.1\r\nHost: a\r\n\r\n", 501}),
    [](const testing::TestParamInfo<AbortCase>& info) { return info.param.name; });

TEST_F(ConnectionInputTest, ClientSendingNothingGetsA500AndAnInvalidRequestLogLine) {
  startServer();
  RawClient client(port_);
  // The sending side is closed without any byte having been sent.
  client.shutdownSend();
  const auto response = parseResponse(client.readAll(5s));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode, 500);
  EXPECT_NE(log_.waitFor("No data received from socket"), "");
  // The log reports 0 bytes read.
  EXPECT_NE(log_.waitFor(" 500 \"(invalid request)\" (0 | "), "");
}

TEST_F(ConnectionInputTest, HeadArrivingByteByByteIsServed) {
  startServer();
  RawClient client(port_);
  // "%20" is decoded to a space, and the query is not part of the path.
  ASSERT_TRUE(client.sendInPieces("GET /a%20b?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", 1, 1ms));
  const auto response = parseResponse(client.readAll());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode, 200);
  EXPECT_EQ(response->body, "GET /a b");
}

TEST_F(ConnectionInputTest, HeadIsMatchedAsGetOnlyWhenMappingIsOn) {
  // With mapping off, HEAD has no handler and is answered 501.
  startServer({{"AutomaticallyMapHEADToGET", false}});
  const auto response = parseResponse(exchange("HEAD / HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode, 501);
}

TEST_F(ConnectionInputTest, BytesAfterACompleteBodyAreIgnoredHoweverTheyArrive) {
  startServer();
  const std::string request = kPost + "Content-Length: 5\r\n\r\nhello";
  const std::string junk = "GET /next HTTP/1.1\r\nHost: a\r\n\r\n";
  struct Case {
    const char* name;
    std::size_t firstWrite;  ///< bytes of the first write; the rest follows after a pause
  };
  for (const Case& testCase :
       {Case{"InTheSameWrite", request.size() + junk.size()}, Case{"Later", request.size()}}) {
    SCOPED_TRACE(testCase.name);
    RawClient client(port_);
    // The second write may meet a closed connection: that is the server's right.
    client.sendInPieces(request + junk, testCase.firstWrite, 300ms);
    const auto response = parseResponse(client.readAll());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(response->body, "hello");
  }
  // Two requests were handled, one per case: the junk was never served as a further request.
  EXPECT_EQ(handled_, 2);
}

TEST_F(ConnectionInputTest, ContinueIsSentBeforeTheBodyIsRead) {
  startServer();
  RawClient client(port_);
  // The expectation is accepted in mixed case.
  client.send(kPost + "Content-Length: 5\r\nExpect: 100-Continue\r\n\r\n");
  // 25 bytes is the interim status line plus its blank line. The body is sent only after this
  // arrives, so the server must send it before reading the body.
  const std::string interim = client.readAtLeast(25, 5s);
  ASSERT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("hello");
  const std::string raw = client.readAll();
  const auto response = parseResponse(raw.substr(interim.size()));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode, 200);
  EXPECT_EQ(response->body, "hello");
}

}  // namespace
}  // namespace tamsel::http
