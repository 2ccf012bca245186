/*
 * Exercises a Server's start and stop over loopback: one port for IPv4 and IPv6, a burst of
 * connections, a second start, a bind failure, an out-of-range port, socket closing on stop and on
 * destruction, the values a stop clears, how connection notifications are merged in time, and a
 * run that ends on SIGINT. No request handler is added anywhere, so every request a test sends is
 * answered 501, and the status line alone shows that serving worked. The notification tests read
 * the RecordingDelegate's event names in order and the `at` time of each event.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server/server.hpp"
#include "platform/log.hpp"
#include "tests/http/server/server_test_rig.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/raw_client.hpp"

namespace tamsel::http {
namespace {

using tamsel::test::LogCapture;
using test::LoopThread;
using test::RecordingDelegate;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// emplace leaves keys the caller already set, so localOptions({{"Port", heldPort}}) keeps
// heldPort, and only a missing Port becomes 0, which lets the system choose.
Options localOptions(Options extra = {}) {
  extra.emplace("Port", std::int64_t{0});
  extra.emplace("BindToLocalhost", true);
  return extra;
}

/// One request without a handler: the connection answers 501 and closes.
std::string roundTrip(std::uint64_t port, bool ipv6 = false) {
  tamsel::test::RawClient client(static_cast<std::uint16_t>(port), ipv6);
  // An empty string is the failure value, which callers test with empty().
  if (!client.isConnected()) {
    return {};
  }
  client.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // readAll is bounded at five seconds, so a server that never answers fails the expectation
  // instead of hanging the test.
  return client.readAll(5s);
}

// Only the connect is tried; after a stop or a destruction, a refused connect shows the listening
// socket is gone.
bool accepts(std::uint64_t port, bool ipv6) {
  return tamsel::test::RawClient(static_cast<std::uint16_t>(port), ipv6).isConnected();
}

/// Captures the engine's log lines for the life of the object.
TEST(ServerLifecycle, PortZeroListensOnTheSamePortForBothFamilies) {
  auto server = Server::create();
  ASSERT_TRUE(server->startWithOptions(localOptions(), nullptr));
  const std::uint64_t port = server->port();
  EXPECT_NE(port, 0U);
  EXPECT_TRUE(server->isRunning());
  EXPECT_EQ(server->serverURL(), "http://localhost:" + std::to_string(port) + "/");
  EXPECT_THAT(roundTrip(port, false), ::testing::StartsWith("HTTP/1.1 501"));
  EXPECT_THAT(roundTrip(port, true), ::testing::StartsWith("HTTP/1.1 501"));
  server->stop();
}

// All 64 clients connect before any of them sends, odd i over IPv6 and even i over IPv4, so far
// more than the backlog of 4 wait at once; each must still get its 501.
TEST(ServerLifecycle, BurstOfConnectionsBeyondTheBacklogIsServedInFull) {
  auto server = Server::create();
  ASSERT_TRUE(server->startWithOptions(localOptions({{"MaxPendingConnections", std::int64_t{4}}}),
                                       nullptr));
  std::vector<std::unique_ptr<tamsel::test::RawClient>> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(std::make_unique<tamsel::test::RawClient>(
        static_cast<std::uint16_t>(server->port()), i % 2 == 1));
    ASSERT_TRUE(clients.back()->isConnected());
  }
  for (auto& client : clients) {
    client->send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }
  for (auto& client : clients) {
    EXPECT_THAT(client->readAll(10s), ::testing::StartsWith("HTTP/1.1 501"));
  }
  server->stop();
}

TEST(ServerLifecycle, StartWhileRunningFailsAndLeavesTheServerUntouched) {
  auto server = Server::create();
  ASSERT_TRUE(server->startWithOptions(localOptions(), nullptr));
  const std::uint64_t port = server->port();
  // Pre-filled with a recognizable domain, so the check below shows whether the refused second
  // start wrote into the Error.
  Error error{"untouched", 1, ""};
  EXPECT_FALSE(server->startWithOptions(localOptions(), &error));
  EXPECT_EQ(error.domain, "untouched");
  EXPECT_EQ(server->port(), port);
  // The first start's port still accepts, so the refused start did not close or rebind it.
  EXPECT_TRUE(accepts(port, false));
  server->stop();
}

TEST(ServerLifecycle, BindFailureReportsThePosixErrorAndAFreshStartWorks) {
  // Hold an IPv4 loopback port, without address reuse, the way another program would.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address was zero-initialized, so sin_port is 0 and the system picks a free port;
  // getsockname then reads that port back.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // sin_port is in network byte order; ntohs turns it into the number the Port option expects.
  const std::int64_t heldPort = ntohs(address.sin_port);

  LogCapture log;
  auto server = Server::create();
  Error error;
  EXPECT_FALSE(server->startWithOptions(localOptions({{"Port", heldPort}}), &error));
  EXPECT_EQ(error.domain, kPOSIXErrorDomain);
  EXPECT_EQ(error.code, EADDRINUSE);
  EXPECT_FALSE(server->isRunning());
  // A failed start leaves port() at 0 rather than the port it tried.
  EXPECT_EQ(server->port(), 0U);
  EXPECT_THAT(log.lines(), ::testing::Contains(platform::formatMessage(
                               "Failed binding IPv4 listening socket: %s (%i)",
                               std::strerror(EADDRINUSE), EADDRINUSE)));
  ::close(holder);

  // With the held port released, a plain start on port 0 succeeds, so the failed start left
  // nothing behind that blocks the next one.
  EXPECT_TRUE(server->startWithOptions(localOptions(), nullptr));
  server->stop();
}

// 65536 + 8080 = 73616; cut to 16 bits it would wrap to 8080, so refusing it with EINVAL shows the
// value is range-checked rather than truncated.
TEST(ServerLifecycle, PortBeyondSixteenBitsIsRefused) {
  auto server = Server::create();
  Error error;
  EXPECT_FALSE(
      server->startWithOptions(localOptions({{"Port", std::int64_t{65536 + 8080}}}), &error));
  EXPECT_EQ(error.code, EINVAL);
  EXPECT_FALSE(server->isRunning());
}

// The connect checks run right after stop() returns, so both families' sockets must be closed by
// then, not later on a loop.
TEST(ServerLifecycle, StopClosesBothSocketsBeforeReturning) {
  auto server = Server::create();
  ASSERT_TRUE(server->startWithOptions(localOptions(), nullptr));
  const std::uint64_t port = server->port();
  server->stop();
  EXPECT_FALSE(server->isRunning());
  EXPECT_EQ(server->port(), 0U);
  EXPECT_EQ(server->serverURL(), std::nullopt);
  EXPECT_FALSE(accepts(port, false));
  EXPECT_FALSE(accepts(port, true));
  server->stop();  // stopping a stopped server does nothing
}

// Dropping the only shared_ptr without a stop must close the listening sockets just the same.
TEST(ServerLifecycle, DestroyingARunningServerClosesItsSockets) {
  auto server = Server::create();
  ASSERT_TRUE(server->startWithOptions(localOptions(), nullptr));
  const std::uint64_t port = server->port();
  server.reset();
  EXPECT_FALSE(accepts(port, false));
  EXPECT_FALSE(accepts(port, true));
}

TEST(ServerLifecycle, StopClearsOptionDerivedValuesAndKeepsTheOthers) {
  auto server = Server::create();
  ASSERT_TRUE(server->startWithOptions(localOptions({{"ServerName", std::string("Tester")},
                                                     {"AuthenticationMethod", std::string("Basic")},
                                                     {"AutomaticallyMapHEADToGET", false},
                                                     {"DispatchQueuePriority", std::int64_t{3}}}),
                                       nullptr));
  // References taken while running stay readable after the stop.
  const std::optional<std::string>& nameWhileRunning = server->serverName();
  server->stop();
  // The reference taken before the stop still reads "Tester", while a fresh call to serverName()
  // reads nullopt.
  EXPECT_EQ(nameWhileRunning, "Tester");
  EXPECT_EQ(server->serverName(), std::nullopt);
  EXPECT_EQ(server->authenticationRealm(), std::nullopt);
  EXPECT_EQ(server->authenticationBasicAccounts(), std::nullopt);
  // AutomaticallyMapHEADToGET and DispatchQueuePriority keep their started values after the stop,
  // unlike the name and authentication values.
  EXPECT_FALSE(server->shouldAutomaticallyMapHEADToGET());
  EXPECT_EQ(server->dispatchQueuePriority(), 3);
}

// Notifications go to loopThread's loop; start() waits for the "start" event, so every later event
// list begins with it.
struct NotificationFixture : ::testing::Test {
  LoopThread loopThread;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<Server> server = Server::create();

  void start(double interval) {
    server->setMainLoop(loopThread.loop());
    server->setDelegate(delegate);
    ASSERT_TRUE(server->startWithOptions(
        localOptions({{"ConnectedStateCoalescingInterval", interval}}), nullptr));
    ASSERT_THAT(delegate->waitForEvents(1), ElementsAre("start"));
  }
};

// Five round trips within the 0.5 s interval give a single connect and a single disconnect; the
// disconnect is checked to come at least 400 ms after the last connection ended.
TEST_F(NotificationFixture, ConnectionsInQuickSuccessionAreReportedOnceAfterTheInterval) {
  start(0.5);
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(roundTrip(server->port()).empty());
  }
  const auto lastEnded = std::chrono::steady_clock::now();
  EXPECT_THAT(delegate->waitForEvents(3), ElementsAre("start", "connect", "disconnect"));
  const auto events = delegate->events();
  ASSERT_EQ(events.size(), 3U);
  EXPECT_GE(events[2].at - lastEnded, 400ms);
  server->stop();
}

// With a 0.3 s interval, the held connection opens about 150 ms after the first one ended and
// stays for 400 ms, past the 300 ms mark, yet no disconnect is reported; the quick one after it
// restarts the wait, so the disconnect comes at least 250 ms after its end.
TEST_F(NotificationFixture, ConnectionsWhileADisconnectionIsTimedPostponeIt) {
  start(0.3);
  ASSERT_FALSE(roundTrip(server->port()).empty());
  ASSERT_THAT(delegate->waitForEvents(2), ElementsAre("start", "connect"));
  std::this_thread::sleep_for(150ms);
  std::chrono::steady_clock::time_point lastEnded;
  {
    // Open across the moment the first connection's interval is over, then a quick one. It
    // sends the start of a head: the server takes up a connection once bytes arrive on it.
    tamsel::test::RawClient held(static_cast<std::uint16_t>(server->port()), false);
    ASSERT_TRUE(held.send("GET / HTTP/1.1\r\n"));
    std::this_thread::sleep_for(400ms);
    EXPECT_THAT(delegate->events(), ::testing::SizeIs(2));
  }
  ASSERT_FALSE(roundTrip(server->port()).empty());
  lastEnded = std::chrono::steady_clock::now();
  EXPECT_THAT(delegate->waitForEvents(3), ElementsAre("start", "connect", "disconnect"));
  const auto events = delegate->events();
  ASSERT_EQ(events.size(), 3U);
  EXPECT_GE(events[2].at - lastEnded, 250ms);
  server->stop();
}

// With interval 0, each disconnect is reported as soon as it happens, so two round trips give two
// full connect and disconnect pairs.
TEST_F(NotificationFixture, IntervalZeroReportsEveryDisconnectionAtOnce) {
  start(0);
  ASSERT_FALSE(roundTrip(server->port()).empty());
  ASSERT_THAT(delegate->waitForEvents(3), ElementsAre("start", "connect", "disconnect"));
  ASSERT_FALSE(roundTrip(server->port()).empty());
  EXPECT_THAT(delegate->waitForEvents(5),
              ElementsAre("start", "connect", "disconnect", "connect", "disconnect"));
  server->stop();
}

// The 30 s interval has not run out, yet the stop reports the pending disconnect before its own
// "stop".
TEST_F(NotificationFixture, StopReportsAPendingDisconnectionBeforeTheStop) {
  start(30);
  ASSERT_FALSE(roundTrip(server->port()).empty());
  ASSERT_THAT(delegate->waitForEvents(2), ElementsAre("start", "connect"));
  server->stop();
  EXPECT_THAT(delegate->waitForEvents(4), ElementsAre("start", "connect", "disconnect", "stop"));
}

// A no-op SIGINT handler is installed first, so the signal cannot end the test process and can be
// compared afterwards.
TEST(ServerRun, SigintEndsTheRunStopsAndRestoresThePreviousHandlers) {
  struct sigaction previous {};
  struct sigaction mine {};
  mine.sa_handler = [](int) {};
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &mine, &previous), 0);

  // Notifications go to the server's own loop, the one the run runs.
  auto server = Server::create();
  auto delegate = std::make_shared<RecordingDelegate>();
  server->setDelegate(delegate);
  // No main loop is set, so runWithOptions drives the server's own loop, and the delegate's events
  // arrive through it.
  auto run = std::async(std::launch::async,
                        [&] { return server->runWithOptions(localOptions(), nullptr); });
  ASSERT_THAT(delegate->waitForEvents(1), ElementsAre("start"));
  ASSERT_TRUE(server->isRunning());
  const auto signalled = std::chrono::steady_clock::now();
  // kill targets the whole process; the run must end within 2 s of it and report success.
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
  EXPECT_TRUE(run.get());
  EXPECT_FALSE(server->isRunning());
  // The stop notification was drained by the run before it returned.
  EXPECT_THAT(delegate->waitForEvents(2, 0ms), ElementsAre("start", "stop"));

  struct sigaction restored {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &restored), 0);
  // The handler in place after the run is the one installed before it, so the run put back the
  // handler it replaced.
  EXPECT_EQ(restored.sa_handler, mine.sa_handler);
  ::sigaction(SIGINT, &previous, nullptr);
}

}  // namespace
}  // namespace tamsel::http
