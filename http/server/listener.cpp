#include "http/server/listener.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/dispatch.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>

#include "platform/log.hpp"

namespace tamsel::http {
namespace {

void fail(const char* message, const char* family, int errorNumber, Error* error) {
  setError(error, Error::posix(errorNumber));
  TAMSEL_LOG(Error, message, family, std::strerror(errorNumber), errorNumber);
}

/// Accept failures that mean the process or the system ran out of something: retrying at
/// once would fail again in a tight loop, so the next accept waits a little.
bool isExhaustion(const asio::error_code& error) {
  const int value = error.value();
  return error.category() == asio::system_category() &&
         (value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM);
}

constexpr std::chrono::milliseconds kExhaustionPause{100};
constexpr int kMaxAcceptsPerWakeUp = 64;

}  // namespace

int createListeningSocket(bool useIPv6, const SocketAddress& address, int backlog, Error* error) {
  const char* family = useIPv6 ? "IPv6" : "IPv4";
  const int fd = ::socket(useIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    fail("Failed creating %s listening socket: %s (%i)", family, errno, error);
    return -1;
  }
  const int yes = 1;
  // Without SO_REUSEADDR a restart would fail while old connections linger; without
  // IPV6_V6ONLY the IPv6 socket would also claim the IPv4 port. Either is a failed start.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      (useIPv6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes) != 0)) {
    const int errorNumber = errno;
    ::close(fd);
    fail("Failed configuring %s listening socket: %s (%i)", family, errorNumber, error);
    return -1;
  }
  if (::bind(fd, address.get(), address.length) != 0) {
    const int errorNumber = errno;
    ::close(fd);
    fail("Failed binding %s listening socket: %s (%i)", family, errorNumber, error);
    return -1;
  }
  if (::listen(fd, backlog) != 0) {
    const int errorNumber = errno;
    ::close(fd);
    fail("Failed starting %s listening socket: %s (%i)", family, errorNumber, error);
    return -1;
  }
  return fd;
}

Listener::Listener(std::weak_ptr<Server> server, int socket, bool useIPv6,
                   platform::WorkerPool& pool, ConnectionFactory factory)
    : server_(std::move(server)), useIPv6_(useIPv6), factory_(std::move(factory)) {
  const asio::ip::tcp protocol = useIPv6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
  for (std::size_t i = 0; i < pool.size(); ++i) {
    // The last loop takes the descriptor itself, the others a duplicate made before a failure
    // could close it: the listening socket stays open until the last of them is closed.
    const int descriptor = i + 1 == pool.size() ? socket : ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    auto loop = std::make_unique<AcceptLoop>(pool.context(i));
    asio::error_code error;
    if (descriptor < 0) {
      error = asio::error_code(errno, asio::system_category());
    } else {
      loop->acceptor.assign(protocol, descriptor, error);
      if (!error) {
        // Accepts beyond the first of a wake-up must find an empty backlog, not wait for it.
        loop->acceptor.non_blocking(true, error);
      }
    }
    if (error) {
      // Only when the process runs out of descriptors or the event loop cannot watch one
      // more: this loop accepts nothing, the others still do.
      TAMSEL_LOG(Error, "Failed starting %s listening socket: %s (%i)", family(),
                 error.message().c_str(), error.value());
      if (descriptor >= 0 && !loop->acceptor.is_open()) {
        ::close(descriptor);
      }
      loop->cancelled = true;
    }
    loops_.push_back(std::move(loop));
  }
}

Listener::~Listener() = default;

void Listener::resume() {
  for (const auto& loop : loops_) {
    asio::dispatch(loop->acceptor.get_executor(),
                   [self = shared_from_this(), &loop = *loop] { self->acceptNext(loop); });
  }
}

void Listener::cancel() {
  // A loop thread must not wait for the loops: its own could never run the close, and two
  // loops cancelling at once would each wait for the other. It closes asynchronously.
  const bool wait = !platform::isWorkerThread();
  std::vector<std::future<void>> closed;
  for (const auto& loop : loops_) {
    std::promise<void> done;
    closed.push_back(done.get_future());
    asio::dispatch(loop->acceptor.get_executor(),
                   [self = shared_from_this(), &loop = *loop, done = std::move(done)]() mutable {
                     loop.cancelled = true;
                     loop.retryTimer.cancel();
                     if (loop.acceptor.is_open()) {
                       asio::error_code error;
                       loop.acceptor.close(error);
                       if (error) {
                         TAMSEL_LOG(Error, "Failed closing %s listening socket: %s (%i)",
                                    self->family(), error.message().c_str(), error.value());
                       }
                     }
                     done.set_value();
                   });
  }
  for (auto& future : closed) {
    if (wait) {
      future.wait();
    }
  }
}

void Listener::acceptNext(AcceptLoop& loop) {
  if (loop.cancelled) {
    return;
  }
  loop.acceptor.async_wait(asio::ip::tcp::acceptor::wait_read,
                           [self = shared_from_this(), &loop](const asio::error_code& error) {
                             self->didBecomeReadable(loop, error);
                           });
}

void Listener::didBecomeReadable(AcceptLoop& loop, const asio::error_code& error) {
  if (loop.cancelled || error == asio::error::operation_aborted) {
    return;
  }
  if (error) {
    didFailAccepting(loop, error);
    return;
  }
  // Whatever happens below, a failure or an exception from a connection factory included,
  // this loop waits for the next connection again: otherwise it would accept nothing, for
  // good.
  struct Rearm {
    Listener& listener;
    AcceptLoop& loop;
    bool done = false;
    ~Rearm() {
      if (!done) {
        listener.acceptNext(loop);
      }
    }
  } rearm{*this, loop};
  // Take whatever waits in the backlog now: under a burst of connections one accept per
  // wake-up would let the backlog overflow while this loop serves the first one. Another
  // loop may have taken the connection that woke this one; the backlog is then empty.
  for (int i = 0; i < kMaxAcceptsPerWakeUp; ++i) {
    asio::ip::tcp::socket socket(loop.acceptor.get_executor());
    asio::error_code acceptError;
    loop.acceptor.accept(socket, loop.peer, acceptError);
    if (acceptError == asio::error::would_block || acceptError == asio::error::try_again) {
      break;
    }
    if (acceptError) {
      rearm.done = true;  // the failure decides when to wait again
      didFailAccepting(loop, acceptError);
      return;
    }
    handOff(std::move(socket), loop.peer);
  }
}

void Listener::didFailAccepting(AcceptLoop& loop, const asio::error_code& error) {
  TAMSEL_LOG(Error, "Failed accepting %s socket: %s (%i)", family(), error.message().c_str(),
             error.value());
  if (isExhaustion(error)) {
    loop.retryTimer.expires_after(kExhaustionPause);
    loop.retryTimer.async_wait(
        [self = shared_from_this(), &loop](const asio::error_code&) { self->acceptNext(loop); });
  } else {
    acceptNext(loop);
  }
}

void Listener::handOff(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer) {
  const SocketAddress remote = SocketAddress::from(static_cast<const sockaddr*>(peer.data()),
                                                   static_cast<socklen_t>(peer.size()));
  std::optional<SocketAddress> local;
  SocketAddress storage;
  storage.length = sizeof storage.storage;
  if (::getsockname(socket.native_handle(), reinterpret_cast<sockaddr*>(&storage.storage),
                    &storage.length) == 0) {
    local = storage;
  }
  if (std::shared_ptr<Server> server = server_.lock()) {
    factory_(std::move(server), std::move(socket), local, remote);
  }
}

}  // namespace tamsel::http
