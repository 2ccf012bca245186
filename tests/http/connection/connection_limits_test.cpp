#include <gmock/gmock.h>

#include "http/requests/request.hpp"
#include "http/responses/data_response.hpp"
#include "http/responses/streamed_response.hpp"
#include "tests/http/connection/recording_bodies.hpp"
#include "tests/http/connection/wire_rig.hpp"
#include "tests/support/eventually.hpp"

namespace tamsel::http {
namespace {

using tamsel::test::parseResponse;
using tamsel::test::RawClient;
using namespace std::chrono_literals;

class ConnectionLimitsTest : public test::WireTest {
 protected:
  void SetUp() override {
    server_->addDefaultHandlerForMethod(
        "GET", requestClass<Request>(),
        [](std::shared_ptr<Request>) { return DataResponse::responseWithText("ok"); });
    startServer({{"IdleTimeout", 1.0}, {"RequestHeadTimeout", 2.0}});
  }
};

TEST_F(ConnectionLimitsTest, SilentClientIsClosedAfterTheIdleTimeout) {
  RawClient client(port_);
  const auto started = std::chrono::steady_clock::now();
  const std::string received = client.readAll(10s);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(client.timedOut());
  EXPECT_EQ(received, "");
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 5s);
  EXPECT_NE(log_.waitFor("No activity on socket"), "");
}

TEST_F(ConnectionLimitsTest, SlowHeadIsClosedAtTheHeadDeadline) {
  // Each byte comes well within the idle timeout, but the head as a whole would take about
  // seven seconds; the server closes at two, and a later send then fails.
  RawClient client(port_);
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\nX-Slow: " + std::string(100, 'v');
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.sendInPieces(head, 1, 50ms));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, 1900ms);
  EXPECT_LT(elapsed, 5s);
  EXPECT_NE(log_.waitFor("Request head not complete in time"), "");
}

TEST_F(ConnectionLimitsTest, SilenceAfterALateByteIsClosedOneIdleTimeoutAfterThatByte) {
  // The timer, armed for the first read, fires while the read after the late byte waits: it
  // must wait on for that read's deadline, not for a new one counted from its firing.
  server_->stop();
  startServer({{"IdleTimeout", 2.0}, {"RequestHeadTimeout", 30.0}});
  RawClient client(port_);
  ASSERT_TRUE(client.sendInPieces("GE", 1, 1200ms));
  const auto lastByte = std::chrono::steady_clock::now();
  EXPECT_EQ(client.readAll(10s), "");
  const auto elapsed = std::chrono::steady_clock::now() - lastByte;
  EXPECT_FALSE(client.timedOut());
  EXPECT_GE(elapsed, 1900ms);
  EXPECT_LT(elapsed, 2700ms);  // the fault closed it at 2.8 s; the rest is slack for a busy machine
}

TEST_F(ConnectionLimitsTest, HandlerTakingLongerThanTheIdleTimeoutIsStillAnswered) {
  server_->stop();
  server_->removeAllHandlers();
  server_->addDefaultHandlerForMethodAsyncProcessBlock(
      "GET", requestClass<Request>(), [](std::shared_ptr<Request>, CompletionBlock completion) {
        std::thread([completion = std::move(completion)] {
          // Simulates a slow handler; the connection has no operation pending meanwhile.
          std::this_thread::sleep_for(1500ms);
          completion(DataResponse::responseWithText("late"));
        }).detach();
      });
  startServer({{"IdleTimeout", 1.0}});
  const auto response = parseResponse(exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "late");
}

TEST_F(ConnectionLimitsTest, ConnectionEndedByATimeoutStillClosesItsRequestAndResponse) {
  test::BodyRecord record;
  test::RecordingRequest::record = &record;
  server_->stop();
  server_->removeAllHandlers();
  server_->addHandlerForMethod(
      "POST", "/record", requestClass<test::RecordingRequest>(),
      [](std::shared_ptr<Request>) { return DataResponse::responseWithText("unreachable"); });
  server_->addHandlerForMethod(
      "GET", "/stream", requestClass<Request>(),
      [](std::shared_ptr<Request>) -> std::shared_ptr<Response> {
        auto pieces = std::make_shared<int>(0);
        // Far more than the socket buffers hold, so that a client that stops reading leaves a
        // write pending; bounded all the same.
        return std::make_shared<test::RecordingStream>(
            "application/octet-stream", [pieces](ReadCompletion completion) {
              completion(++*pieces <= 4096 ? Bytes(64 * 1024, 's') : Bytes(), std::nullopt);
            });
      });
  startServer({{"IdleTimeout", 2.0}, {"BodyTimeout", 1.0}});

  // Mid-body: the client stops sending.
  {
    RawClient client(port_);
    client.send(
        "POST /record HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\n"
        "Content-Length: 100\r\n\r\nhello");
    EXPECT_EQ(client.readAll(10s), "");
    EXPECT_FALSE(client.timedOut());
    EXPECT_NE(log_.waitFor("Request body arriving too slowly"), "");
    EXPECT_TRUE(tamsel::test::eventually([&] { return record.requestCloses == 1; }, 5s));
  }
  // Mid-response: the client stops reading.
  {
    RawClient client(port_);
    client.send("GET /stream HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_NE(log_.waitFor("No activity on socket"), "");
    EXPECT_TRUE(tamsel::test::eventually([&] { return record.responseCloses == 1; }, 5s));
  }
  test::RecordingRequest::record = nullptr;
}

}  // namespace
}  // namespace tamsel::http
