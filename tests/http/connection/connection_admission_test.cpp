// Clients that hold connections open without progress (slow heads, trickling bodies) must not
// lock out the clients being served.
#include <gmock/gmock.h>

#include <future>
#include <memory>
#include <mutex>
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
  // The first is admitted before the others connect: each event loop accepts on its own, so
  // connections made at once may be admitted in any order.
  auto slow = openSlowHeads(1);
  ASSERT_TRUE(waitForConnections(1));
  for (auto& other : openSlowHeads(kCap - 1)) {
    slow.push_back(std::move(other));
  }
  ASSERT_TRUE(waitForConnections(kCap));
  EXPECT_LT(timeToServeGET(), 3s);
  EXPECT_NE(log_.waitFor("to admit a new connection"), "");
  // The connection shed was the one waiting longest.
  EXPECT_EQ(slow.front()->readAll(5s), "");
  EXPECT_FALSE(slow.front()->timedOut());
  EXPECT_LT(timeToServeGET(), 3s);
}

TEST_F(ConnectionAdmissionTest, AtTheCapTheSlowestBodyMakesRoomWhenNoHeadWaits) {
  startServer({{"MaxConnections", kCap}, {"IdleTimeout", 60.0}, {"BodyTimeout", 60.0}});
  // Every connection is receiving its body; the last one has sent one byte of it, the others
  // a few KiB each, so it is the slowest although its body began last.
  const std::string head = "POST /up HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n";
  constexpr std::size_t kSlow = kCap - 1;
  std::vector<std::unique_ptr<RawClient>> bodies;
  for (std::size_t i = 0; i < kCap; ++i) {
    bodies.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(bodies.back()->send(head + std::string(i == kSlow ? 1 : 4096, 'b')));
  }
  ASSERT_TRUE(waitForConnections(kCap));
  EXPECT_LT(timeToServeGET(), 3s);
  EXPECT_EQ(bodies[kSlow]->readAll(5s), "");
  EXPECT_FALSE(bodies[kSlow]->timedOut()) << "the slowest body was not the one closed";
  // The others were left alone and complete.
  for (std::size_t i = 0; i < kCap; ++i) {
    if (i == kSlow) {
      continue;
    }
    ASSERT_TRUE(bodies[i]->send(std::string(100000 - 4096, 'b'))) << i;
    const auto response = parseResponse(bodies[i]->readAll(10s));
    ASSERT_TRUE(response) << i;
    EXPECT_EQ(response->body, "100000") << i;
  }
}

TEST_F(ConnectionAdmissionTest, AtTheCapAHeadJustArrivedIsNotShedWhileABodyCanBe) {
  startServer({{"MaxConnections", kCap},
               {"IdleTimeout", 60.0},
               {"BodyTimeout", 60.0},
               {"RequestHeadTimeout", 60.0}});
  // Bodies first, then heads that have only just connected: in a flood, the oldest head may
  // be a client that arrived a moment ago and has not been read yet.
  const std::string head = "POST /up HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> bodies;
  for (std::int64_t i = 0; i < kCap / 2; ++i) {
    bodies.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(bodies.back()->send(head + "b"));
  }
  ASSERT_TRUE(waitForConnections(kCap / 2));
  auto heads = openSlowHeads(kCap / 2);
  ASSERT_TRUE(waitForConnections(kCap));
  EXPECT_LT(timeToServeGET(), 3s);
  // A body made room; every head is still open.
  std::size_t bodiesClosed = 0;
  for (auto& body : bodies) {
    body->readAll(200ms);
    bodiesClosed += body->timedOut() ? 0 : 1;
  }
  EXPECT_EQ(bodiesClosed, 1u);
  for (auto& client : heads) {
    client->readAll(50ms);
    EXPECT_TRUE(client->timedOut()) << "a head that had just arrived was closed";
  }
}

TEST_F(ConnectionAdmissionTest, AtTheCapWithEveryConnectionBeingAnsweredANewcomerIsRefused) {
  std::mutex mutex;
  std::vector<CompletionBlock> held;
  std::promise<void> allHeld;
  server_->addHandlerForMethodAsyncProcessBlock(
      "GET", "/held", requestClass<Request>(),
      [&](std::shared_ptr<Request>, CompletionBlock completion) {
        const std::lock_guard lock(mutex);
        held.push_back(std::move(completion));
        if (held.size() == static_cast<std::size_t>(kCap)) {
          allHeld.set_value();
        }
      });
  startServer({{"MaxConnections", kCap}});
  std::vector<std::unique_ptr<RawClient>> answering;
  for (std::int64_t i = 0; i < kCap; ++i) {
    answering.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(answering.back()->send("GET /held HTTP/1.1\r\nHost: a\r\n\r\n"));
  }
  ASSERT_EQ(allHeld.get_future().wait_for(10s), std::future_status::ready);

  // Nothing can be closed for it: the newcomer is closed at once and the refusal logged,
  // and no connection being answered is lost.
  RawClient newcomer(port_);
  newcomer.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(newcomer.readAll(10s), "");
  EXPECT_FALSE(newcomer.timedOut()) << "the newcomer was kept waiting";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_NE(log_.waitFor("Too many connections being answered"), "");
  EXPECT_EQ(server_->connectionCount(), static_cast<std::size_t>(kCap));
  {
    const std::lock_guard lock(mutex);
    for (auto& completion : held) {
      completion(DataResponse::responseWithText("answered"));
    }
  }
  for (auto& client : answering) {
    const auto response = parseResponse(client->readAll(10s));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "answered");
  }
  // Once they are done, room is there again.
  ASSERT_TRUE(waitForConnections(0));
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
