#include <gmock/gmock.h>

#include "http/requests/request.hpp"
#include "http/responses/data_response.hpp"
#include "tests/http/connection/wire_rig.hpp"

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

}  // namespace
}  // namespace tamsel::http
