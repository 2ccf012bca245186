// Clients that hold connections open without progress (slow heads, trickling bodies) must not
// lock out the clients being served.
#include <gmock/gmock.h>

#include <memory>
#include <vector>

#include "http/requests/data_request.hpp"
#include "http/responses/data_response.hpp"
#include "tests/http/connection/wire_rig.hpp"

namespace tamsel::http {
namespace {

using tamsel::test::parseResponse;
using tamsel::test::RawClient;
using namespace std::chrono_literals;

constexpr std::int64_t kCap = 8;

class ConnectionAdmissionTest : public test::WireTest {
 protected:
  void SetUp() override {
    server_->addDefaultHandlerForMethod(
        "GET", requestClass<Request>(),
        [](std::shared_ptr<Request>) { return DataResponse::responseWithText("ok"); });
    server_->addDefaultHandlerForMethod(
        "POST", requestClass<DataRequest>(), [](std::shared_ptr<Request> request) {
          return DataResponse::responseWithText(
              std::to_string(static_cast<DataRequest&>(*request).data().size()));
        });
  }

  /// Opens `count` connections that send the start of a head and then nothing.
  std::vector<std::unique_ptr<RawClient>> openSlowHeads(std::size_t count) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<RawClient>(port_));
      EXPECT_TRUE(clients.back()->send("GET / HTTP/1.1\r\nHost: a\r\n"));
    }
    return clients;
  }

  /// Waits until the number of connections the server holds passes `test`.
  template <class Test>
  bool waitUntilConnections(Test test, std::chrono::seconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!test(server_->connectionCount())) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  bool waitForConnections(std::size_t count) {
    return waitUntilConnections([count](std::size_t open) { return open == count; });
  }

  std::chrono::steady_clock::duration timeToServeGET() {
    const auto started = std::chrono::steady_clock::now();
    const auto response = parseResponse(exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_TRUE(response && response->statusCode == 200);
    return std::chrono::steady_clock::now() - started;
  }
};

TEST_F(ConnectionAdmissionTest, AtTheCapTheOldestUnfinishedHeadMakesRoom) {
  startServer({{"MaxConnections", kCap}, {"IdleTimeout", 60.0}, {"RequestHeadTimeout", 60.0}});
  auto slow = openSlowHeads(kCap);
  ASSERT_TRUE(waitForConnections(kCap));
  EXPECT_LT(timeToServeGET(), 3s);
  EXPECT_NE(log_.waitFor("to admit a new connection"), "");
  // The connection shed was the one waiting longest.
  EXPECT_EQ(slow.front()->readAll(5s), "");
  EXPECT_FALSE(slow.front()->timedOut());
  EXPECT_LT(timeToServeGET(), 3s);
}

TEST_F(ConnectionAdmissionTest, UnderPressureHeadsMustBeDoneWithinTheShortDeadline) {
  startServer({{"MaxConnections", kCap}, {"IdleTimeout", 60.0}, {"RequestHeadTimeout", 60.0}});
  // Seven of eight is above three quarters: each head now has five seconds, not sixty.
  const auto started = std::chrono::steady_clock::now();
  auto slow = openSlowHeads(kCap - 1);
  ASSERT_TRUE(waitForConnections(kCap - 1));
  EXPECT_TRUE(server_->isUnderConnectionPressure());
  // Connections are closed until the pressure is gone, not all of them.
  EXPECT_TRUE(waitUntilConnections([](std::size_t open) { return open <= 6; }, 20s));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, 4s);
  EXPECT_NE(log_.waitFor("Request head not complete in time"), "");
  EXPECT_FALSE(server_->isUnderConnectionPressure());
}

TEST_F(ConnectionAdmissionTest, TricklingBodyIsEndedButASteadyOneIsNot) {
  startServer({{"BodyTimeout", 1.0}});
  const std::string head = "POST /up HTTP/1.1\r\nHost: a\r\nContent-Length: 12000\r\n\r\n";
  {
    // Two bytes a second: ended one BodyTimeout after the body began.
    RawClient client(port_);
    ASSERT_TRUE(client.send(head));
    const auto started = std::chrono::steady_clock::now();
    client.sendInPieces(std::string(20, 'x'), 1, 500ms);
    client.readAll(10s);
    EXPECT_FALSE(client.timedOut());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    EXPECT_NE(log_.waitFor("Request body arriving too slowly"), "");
  }
  {
    // Faster than 1 KiB/s on average, it may take longer than BodyTimeout.
    RawClient client(port_);
    ASSERT_TRUE(client.send(head));
    ASSERT_TRUE(client.sendInPieces(std::string(12000, 'y'), 2000, 300ms));
    const auto response = parseResponse(client.readAll(10s));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "12000");
  }
}

}  // namespace
}  // namespace tamsel::http
