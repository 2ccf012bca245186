#include "http/server/listener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tests/support/raw_client.hpp"

namespace tamsel::http {
namespace {

using namespace std::chrono_literals;

/// Counts the connections the listener hands off, and lets a test wait for a number of them.
class AcceptCounter {
 public:
  ConnectionFactory factory() {
    return [this](std::shared_ptr<Server>, asio::ip::tcp::socket, std::optional<SocketAddress>,
                  SocketAddress) -> std::shared_ptr<Connection> {
      const std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
      return nullptr;
    };
  }

  /// Waits until `count` connections were handed off or `deadline` passes; returns the count.
  std::size_t waitFor(std::size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, deadline, [&] { return count_ >= count; });
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

/// What the listener handed off with the first connection.
struct HandOff {
  bool noDelay = false;
  bool nonBlocking = false;
  bool closeOnExec = false;
  std::optional<SocketAddress> local;
  SocketAddress remote;
};

/// Records the first connection handed off, and lets a test wait for it.
class HandOffRecorder {
 public:
  ConnectionFactory factory() {
    return [this](std::shared_ptr<Server>, asio::ip::tcp::socket socket,
                  std::optional<SocketAddress> local,
                  SocketAddress remote) -> std::shared_ptr<Connection> {
      const int fd = socket.native_handle();
      int noDelay = 0;
      socklen_t length = sizeof noDelay;
      ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
      const std::lock_guard lock(mutex_);
      if (!handOff_) {
        handOff_ = HandOff{noDelay != 0, (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0,
                           (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0, local, remote};
        changed_.notify_all();
      }
      return nullptr;
    };
  }

  std::optional<HandOff> waitForFirst(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, deadline, [&] { return handOff_.has_value(); });
    return handOff_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<HandOff> handOff_;
};

std::uint16_t portOf(const SocketAddress& address) {
  return ntohs(reinterpret_cast<const sockaddr_in*>(address.get())->sin_port);
}

/// A listening IPv4 socket on a free port, bound to loopback or to every address.
int listenOnLoopback(std::uint16_t* port, bool wildcard = false) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(wildcard ? INADDR_ANY : INADDR_LOOPBACK);
  const SocketAddress bound =
      SocketAddress::from(reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int socket = createListeningSocket(false, bound, 1024, nullptr);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length);
  *port = ntohs(local.sin_port);
  return socket;
}

TEST(ListenerTest, ConnectionsQueuedBeyondOneWakeUpAreAllAccepted) {
  // More connections wait than every loop takes on one wake-up, and their arrival was
  // signalled before anything waited for it: all of them must still be served, without
  // another connection arriving to wake the loops again.
  platform::WorkerPool& pool = platform::workerPool(0);
  std::uint16_t port = 0;
  const int socket = listenOnLoopback(&port);
  ASSERT_GE(socket, 0);
  const std::shared_ptr<Server> server = Server::create();
  AcceptCounter counter;
  auto listener = std::make_shared<Listener>(server, socket, false, pool, counter.factory());

  const std::size_t total = 64 * pool.size() + 8;
  std::vector<std::unique_ptr<tamsel::test::RawClient>> clients;
  for (std::size_t i = 0; i < total; ++i) {
    clients.push_back(std::make_unique<tamsel::test::RawClient>(port));
    ASSERT_TRUE(clients.back()->send("G"));
  }
  listener->resume();
  EXPECT_EQ(counter.waitFor(total, 5s), total);
  listener->cancel();
}

TEST(ListenerTest, AConnectionIsTakenUpOnceItsClientSpeaksOrAfterAboutASecond) {
  std::uint16_t port = 0;
  const int socket = listenOnLoopback(&port);
  ASSERT_GE(socket, 0);
  const std::shared_ptr<Server> server = Server::create();
  AcceptCounter counter;
  auto listener =
      std::make_shared<Listener>(server, socket, false, platform::workerPool(0), counter.factory());
  listener->resume();

  const auto connected = std::chrono::steady_clock::now();
  tamsel::test::RawClient speaking(port);
  ASSERT_TRUE(speaking.isConnected());
  EXPECT_EQ(counter.waitFor(1, 300ms), 0u);
  ASSERT_TRUE(speaking.send("GET"));
  EXPECT_EQ(counter.waitFor(1, 5s), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - connected, 900ms);

  // One that stays silent is not lost: it is taken up when the kernel stops holding it.
  const auto silentSince = std::chrono::steady_clock::now();
  const tamsel::test::RawClient silent(port);
  ASSERT_TRUE(silent.isConnected());
  EXPECT_EQ(counter.waitFor(2, 5s), 2u);
  EXPECT_GE(std::chrono::steady_clock::now() - silentSince, 500ms);
  listener->cancel();
}

class ListenerAddressTest : public ::testing::TestWithParam<bool> {};

TEST_P(ListenerAddressTest, AcceptedSocketsComeReadyWithBothAddresses) {
  // Bound to loopback the local address is the listener's own; bound to every address it is
  // the connection's. Either way it is the address the client connected to. The accepted
  // socket is non-blocking, closed on exec and sends without delay, with no call of its own.
  std::uint16_t port = 0;
  const int socket = listenOnLoopback(&port, GetParam());
  ASSERT_GE(socket, 0);
  const std::shared_ptr<Server> server = Server::create();
  HandOffRecorder recorder;
  auto listener = std::make_shared<Listener>(server, socket, false, platform::workerPool(0),
                                             recorder.factory());
  listener->resume();
  tamsel::test::RawClient client(port);
  ASSERT_TRUE(client.send("G"));

  const std::optional<HandOff> handOff = recorder.waitForFirst(5s);
  listener->cancel();
  ASSERT_TRUE(handOff.has_value());
  EXPECT_TRUE(handOff->noDelay);
  EXPECT_TRUE(handOff->nonBlocking);
  EXPECT_TRUE(handOff->closeOnExec);
  ASSERT_TRUE(handOff->local.has_value());
  ASSERT_EQ(handOff->local->family(), AF_INET);
  EXPECT_EQ(portOf(*handOff->local), port);
  EXPECT_EQ(reinterpret_cast<const sockaddr_in*>(handOff->local->get())->sin_addr.s_addr,
            htonl(INADDR_LOOPBACK));
  ASSERT_EQ(handOff->remote.family(), AF_INET);
  EXPECT_EQ(reinterpret_cast<const sockaddr_in*>(handOff->remote.get())->sin_addr.s_addr,
            htonl(INADDR_LOOPBACK));
  EXPECT_NE(portOf(handOff->remote), 0);
}

INSTANTIATE_TEST_SUITE_P(BoundTo, ListenerAddressTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Wildcard" : "Loopback"; });

TEST(ListenerTest, APortInUseIsRefusedToAnotherServer) {
  // The listener's loops all watch its one socket; another server's listening socket, of
  // this process or another, must find the port taken.
  std::uint16_t port = 0;
  const int socket = listenOnLoopback(&port);
  ASSERT_GE(socket, 0);
  auto listener = std::make_shared<Listener>(Server::create(), socket, false,
                                             platform::workerPool(0), AcceptCounter().factory());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Error error;
  EXPECT_LT(
      createListeningSocket(
          false, SocketAddress::from(reinterpret_cast<const sockaddr*>(&address), sizeof address),
          16, &error),
      0);
  EXPECT_EQ(error.code, EADDRINUSE);
  listener->cancel();
}

}  // namespace
}  // namespace tamsel::http
