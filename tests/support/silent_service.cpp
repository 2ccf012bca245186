/*
 * Provides a loopback listener that never answers. When accepting, a background thread accepts
 * each connection and holds it open without reading. Otherwise the listen queue is filled so that
 * later connects stall. Every held descriptor stays open until destruction, which wakes the thread
 * through a pipe, joins it and closes them all.
 */
#include "tests/support/silent_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tamsel::test {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

SilentService::SilentService(bool accepting) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  // Port 0 lets the kernel choose. If any step fails, the constructor returns without starting the
  // thread.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, accepting ? 64 : 0) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  if (!accepting) {
    // A backlog of 0 still queues one connection; fill it (and a second, for kernels that
    // queue one more) without waiting for a connect that cannot complete.
    for (int i = 0; i < 2; ++i) {
      // Non-blocking sockets let connect return at once, even when the handshake cannot complete.
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      const sockaddr_in target = loopback(port_);
      ::connect(filler, reinterpret_cast<const sockaddr*>(&target), sizeof target);
      held_.push_back(filler);
    }
    return;
  }
  // The pipe is the only way to wake the thread, since its poll has no timeout.
  if (::pipe2(wakeUp_, O_CLOEXEC) != 0) {
    return;
  }
  thread_ = std::thread([this] { acceptLoop(); });
}

SilentService::~SilentService() {
  if (thread_.joinable()) {
    const char stop = 0;
    // Writing one byte makes the pipe readable, so acceptLoop returns and join can finish.
    static_cast<void>(::write(wakeUp_[1], &stop, 1));
    thread_.join();
  }
  for (const int fd : {listener_, wakeUp_[0], wakeUp_[1]}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  for (const int fd : held_) {
    ::close(fd);
  }
}

void SilentService::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeUp_[0], POLLIN, 0}};
    // A poll error also ends the loop, as does the wake-up byte even when a connection is pending.
    if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
      return;
    }
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
      // held_ is guarded because waitForConnections reads its size from another thread.
      const std::lock_guard lock(mutex_);
      held_.push_back(connection);
      accepted_.notify_all();
    }
  }
}

bool SilentService::waitForConnections(std::size_t count, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // In accepting mode held_ holds only accepted connections, so count is the number accepted so
  // far.
  return accepted_.wait_for(lock, deadline, [&] { return held_.size() >= count; });
}

}  // namespace tamsel::test
