#include "http/server/listener.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

/// A listening IPv4 loopback socket on a free port.
int listenOnLoopback(std::uint16_t* port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    ASSERT_TRUE(clients.back()->isConnected());
  }
  listener->resume();
  EXPECT_EQ(counter.waitFor(total, 5s), total);
  listener->cancel();
}

}  // namespace
}  // namespace tamsel::http
