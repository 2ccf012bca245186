// Faults around the server's sockets, threads and notifications that must not take serving
// down: a system without IPv6, socket options that cannot be set, a connection factory that
// throws, a main loop nobody runs, a handler asking isRunning() during a stop, servers
// dropped on event loop threads, and a stop while requests are in flight.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "http/connection/connection.hpp"
#include "http/requests/data_request.hpp"
#include "http/responses/data_response.hpp"
#include "http/server/server.hpp"
#include "platform/main_loop.hpp"
#include "platform/worker_pool.hpp"
#include "tests/support/raw_client.hpp"

namespace {

// Faults the system calls below inject while armed; 0 means none.
std::atomic<int> ipv6SocketFailure{0};
std::atomic<int> ipv6BindFailure{0};
std::atomic<int> failingOptionLevel{-1};
std::atomic<int> failingOptionName{-1};

template <class Function>
Function* next(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The test program's own socket calls come first; unarmed, they pass every call on.
extern "C" int socket(int domain, int type, int protocol) noexcept {
  static auto* const real = next<int(int, int, int)>("socket");
  if (domain == AF_INET6 && ipv6SocketFailure.load() != 0) {
    errno = ipv6SocketFailure.load();
    return -1;
  }
  return real(domain, type, protocol);
}

extern "C" int bind(int fd, const sockaddr* address, socklen_t length) noexcept {
  static auto* const real = next<int(int, const sockaddr*, socklen_t)>("bind");
  if (address->sa_family == AF_INET6 && ipv6BindFailure.load() != 0) {
    errno = ipv6BindFailure.load();
    return -1;
  }
  return real(fd, address, length);
}

extern "C" int setsockopt(int fd, int level, int name, const void* value,
                          socklen_t length) noexcept {
  static auto* const real = next<int(int, int, int, const void*, socklen_t)>("setsockopt");
  if (level == failingOptionLevel.load() && name == failingOptionName.load()) {
    errno = ENOPROTOOPT;
    return -1;
  }
  return real(fd, level, name, value, length);
}

namespace tamsel::http {
namespace {

using namespace std::chrono_literals;

Options localOptions(Options extra = {}) {
  extra.emplace("Port", std::int64_t{0});
  extra.emplace("BindToLocalhost", true);
  return extra;
}

/// One GET over IPv4; the raw response, empty when none came in time.
std::string roundTrip(std::uint64_t port, std::chrono::milliseconds deadline = 10s,
                      const std::string& path = "/") {
  tamsel::test::RawClient client(static_cast<std::uint16_t>(port));
  if (!client.isConnected()) {
    return {};
  }
  client.send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  return client.readAll(deadline);
}

TEST(ServerRobustness, ASystemWithoutIPv6IsServedOnIPv4Alone) {
  struct Case {
    const char* name;
    std::atomic<int>& fault;
    int error;
  };
  for (const Case& c : {Case{"no IPv6 sockets", ipv6SocketFailure, EAFNOSUPPORT},
                        Case{"no IPv6 loopback", ipv6BindFailure, EADDRNOTAVAIL}}) {
    SCOPED_TRACE(c.name);
    const auto server = Server::create();
    c.fault = c.error;
    Error error;
    const bool started = server->startWithOptions(localOptions(), &error);
    c.fault = 0;
    ASSERT_TRUE(started) << error.description;
    EXPECT_NE(server->port(), 0u);
    EXPECT_TRUE(roundTrip(server->port()).starts_with("HTTP/1.1 501 ")) << c.name;
    server->stop();
  }
}

TEST(ServerRobustness, ASocketOptionThatCannotBeSetFailsTheStartWithItsCause) {
  for (const auto& [level, name] :
       {std::pair{SOL_SOCKET, SO_REUSEADDR}, std::pair{int{IPPROTO_IPV6}, int{IPV6_V6ONLY}},
        std::pair{int{IPPROTO_TCP}, int{TCP_NODELAY}},
        std::pair{int{IPPROTO_TCP}, int{TCP_DEFER_ACCEPT}}}) {
    SCOPED_TRACE(name);
    const auto server = Server::create();
    failingOptionLevel = level;
    failingOptionName = name;
    Error error;
    const bool started = server->startWithOptions(localOptions(), &error);
    failingOptionLevel = -1;
    failingOptionName = -1;
    EXPECT_FALSE(started);
    EXPECT_EQ(error.code, ENOPROTOOPT) << error.description;
    EXPECT_FALSE(server->isRunning());
  }
}

TEST(ServerRobustness, AcceptLoopsKeepAcceptingAfterAConnectionFactoryThrows) {
  // The factory throws on each loop's thread once: then every loop has met the fault.
  const std::size_t loops = platform::workerPool(0).size();
  std::mutex mutex;
  std::set<std::thread::id> thrownOn;
  const ConnectionFactory serve = connectionClass<Connection>();
  ConnectionFactory throwingOncePerLoop =
      [&, serve](std::shared_ptr<Server> server, asio::ip::tcp::socket socket,
                 std::optional<SocketAddress> local, SocketAddress remote) {
        {
          const std::lock_guard lock(mutex);
          if (thrownOn.insert(std::this_thread::get_id()).second) {
            throw std::runtime_error("no connection for this one");
          }
        }
        return serve(std::move(server), std::move(socket), local, remote);
      };
  const auto server = Server::create();
  ASSERT_TRUE(
      server->startWithOptions(localOptions({{"ConnectionClass", throwingOncePerLoop}}), nullptr));
  for (int attempt = 0; attempt < 2000; ++attempt) {
    {
      const std::lock_guard lock(mutex);
      if (thrownOn.size() == loops) {
        break;
      }
    }
    // Served or dropped: either way the next connection may land on another loop.
    roundTrip(server->port(), 5s);
  }
  {
    const std::lock_guard lock(mutex);
    ASSERT_EQ(thrownOn.size(), loops);
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(roundTrip(server->port()).starts_with("HTTP/1.1 501 ")) << i;
  }
  server->stop();
}

TEST(ServerRobustness, NoticesDoNotPileUpOnAMainLoopNobodyRuns) {
  const auto server = Server::create();  // its own main loop, which nothing runs
  ASSERT_TRUE(server->startWithOptions(localOptions(), nullptr));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(roundTrip(server->port()).starts_with("HTTP/1.1 501 ")) << i;
  }
  server->stop();
  int waiting = 0;
  while (server->mainLoop()->runOneFor(0ms) && waiting < 1000) {
    ++waiting;
  }
  // The start, the stop and their reports, and one notice of the connections.
  EXPECT_LE(waiting, 5);
}

TEST(ServerRobustness, AStopDoesNotDeadlockWithAHandlerAskingIsRunning) {
  const auto server = Server::create();
  std::promise<void> entered;
  server->addDefaultHandlerForMethod(
      "GET", requestClass<Request>(),
      [&entered, weak = std::weak_ptr<Server>(server)](std::shared_ptr<Request>) {
        entered.set_value();
        // Asks until the stop is seen; a stop that held a lock isRunning() needs while it
        // waits for this loop would never be seen.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
          const auto strong = weak.lock();
          if (!strong || !strong->isRunning()) {
            break;
          }
          std::this_thread::yield();
        }
        return DataResponse::responseWithText("done");
      });
  ASSERT_TRUE(server->startWithOptions(localOptions(), nullptr));
  std::future<std::string> response =
      std::async(std::launch::async, [port = server->port()] { return roundTrip(port, 30s); });
  entered.get_future().wait();
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> stopDone = stopped->get_future();
  // Detached, so that a deadlock fails this test instead of hanging the program.
  std::thread([server, stopped] {
    server->stop();
    stopped->set_value();
  }).detach();
  ASSERT_EQ(stopDone.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(response.get().ends_with("done"));
}

TEST(ServerRobustness, ServersDroppedOnTwoEventLoopsAtOnceDoNotDeadlock) {
  auto first = Server::create();
  auto second = Server::create();
  ASSERT_TRUE(first->startWithOptions(localOptions(), nullptr));
  ASSERT_TRUE(second->startWithOptions(localOptions(), nullptr));
  const std::uint64_t firstPort = first->port();
  std::latch bothThere(2);
  auto dropped = std::make_shared<std::latch>(2);
  platform::WorkerPool& pool = platform::workerPool(0);
  // Each loop drops the last reference to a running server: its listener's sockets close
  // on every loop, the other one included.
  asio::post(pool.context(0), [server = std::move(first), &bothThere, dropped]() mutable {
    bothThere.arrive_and_wait();
    server.reset();
    dropped->count_down();
  });
  asio::post(pool.context(1), [server = std::move(second), &bothThere, dropped]() mutable {
    bothThere.arrive_and_wait();
    server.reset();
    dropped->count_down();
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!dropped->try_wait() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(dropped->try_wait());
  // The sockets close soon after, on the loops.
  bool refused = false;
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    refused = !tamsel::test::RawClient(static_cast<std::uint16_t>(firstPort)).isConnected();
  }
  EXPECT_TRUE(refused);
}

TEST(ServerRobustness, AStopGivesRequestsInFlightItsBoundAndThenClosesThem) {
  const auto server = Server::create();
  std::mutex mutex;
  std::map<std::string, CompletionBlock> held;  // by path
  std::promise<void> bothHeld;
  server->addDefaultHandlerForMethodAsyncProcessBlock(
      "GET", requestClass<Request>(),
      [&](std::shared_ptr<Request> request, CompletionBlock completion) {
        const std::lock_guard lock(mutex);
        held[request->path()] = std::move(completion);
        if (held.size() == 2) {
          bothHeld.set_value();
        }
      });
  server->addDefaultHandlerForMethod(
      "PUT", requestClass<DataRequest>(),
      [](std::shared_ptr<Request>) { return DataResponse::responseWithText("received"); });
  ASSERT_TRUE(server->startWithOptions(localOptions({{"StopTimeout", 1.0}}), nullptr));
  auto answered =
      std::async(std::launch::async, [&] { return roundTrip(server->port(), 30s, "/answered"); });
  auto abandoned =
      std::async(std::launch::async, [&] { return roundTrip(server->port(), 30s, "/abandoned"); });
  // And a client still sending its body when the stop comes.
  tamsel::test::RawClient sending(static_cast<std::uint16_t>(server->port()));
  ASSERT_TRUE(sending.send("PUT /up HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\n\r\nabc"));
  bothHeld.get_future().wait();
  const auto admitted = std::chrono::steady_clock::now() + 10s;
  while (server->connectionCount() < 3 && std::chrono::steady_clock::now() < admitted) {
    std::this_thread::yield();
  }
  ASSERT_EQ(server->connectionCount(), 3u);

  const auto start = std::chrono::steady_clock::now();
  auto stop = std::async(std::launch::async, [&] { server->stop(); });
  while (server->isRunning()) {
    std::this_thread::yield();
  }
  // One request finishes within the bound; the stop returns once the bound is over.
  {
    const std::lock_guard lock(mutex);
    held.at("/answered")(DataResponse::responseWithText("finished"));
  }
  ASSERT_EQ(stop.wait_for(20s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_TRUE(answered.get().ends_with("finished"));
  // The others are closed then, unanswered, without waiting for their handler or client.
  EXPECT_EQ(sending.readAll(5s), "");
  EXPECT_FALSE(sending.timedOut()) << "the body still arriving kept its connection open";
  ASSERT_EQ(abandoned.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(abandoned.get(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // An answer after the close goes nowhere, harmlessly.
  const std::lock_guard lock(mutex);
  held.at("/abandoned")(DataResponse::responseWithText("too late"));
}

}  // namespace
}  // namespace tamsel::http
