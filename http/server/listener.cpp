#include "http/server/listener.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/dispatch.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>

#include "http/server/accepted_socket.hpp"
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
/// How long the kernel holds a connection whose client has sent nothing yet.
constexpr int kDeferAcceptSeconds = 1;

}  // namespace

namespace {

/// Makes a non-blocking socket of the family bound to `address`: SO_REUSEADDR so that a
/// restart does not fail while old connections linger, IPV6_V6ONLY so that the IPv6 socket
/// leaves the IPv4 port alone.
int bindSocket(bool useIPv6, const SocketAddress& address, Error* error) {
  const char* family = useIPv6 ? "IPv6" : "IPv4";
  const int fd = ::socket(useIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          IPPROTO_TCP);
  if (fd < 0) {
    fail("Failed creating %s listening socket: %s (%i)", family, errno, error);
    return -1;
  }
  const int yes = 1;
  const auto failWith = [&](const char* message) {
    const int errorNumber = errno;
    ::close(fd);
    fail(message, family, errorNumber, error);
    return -1;
  };
  // Connections send a head and a small body at once and nothing after: waiting for more
  // data (Nagle) would only delay them. Accepted sockets inherit the option.
  // A client speaks first, so a connection is accepted once its first bytes are in (or, from
  // a client that stays silent, after about a second): its request is then read and answered
  // at once, without waking a loop for the connection and again for its data, and an idle
  // connection holds no place among the connections being answered while it waits.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      (useIPv6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes) != 0) ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &kDeferAcceptSeconds,
                   sizeof kDeferAcceptSeconds) != 0) {
    return failWith("Failed configuring %s listening socket: %s (%i)");
  }
  if (::bind(fd, address.get(), address.length) != 0) {
    return failWith("Failed binding %s listening socket: %s (%i)");
  }
  return fd;
}

int startListening(int fd, bool useIPv6, int backlog, Error* error) {
  if (::listen(fd, backlog) != 0) {
    const int errorNumber = errno;
    ::close(fd);
    fail("Failed starting %s listening socket: %s (%i)", useIPv6 ? "IPv6" : "IPv4", errorNumber,
         error);
    return -1;
  }
  return fd;
}

std::optional<SocketAddress> localAddressOf(int fd) {
  SocketAddress address;
  address.length = sizeof address.storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0) {
    return std::nullopt;
  }
  return address;
}

/// True for 0.0.0.0 and ::, where each connection's local address is its own.
bool isWildcard(const SocketAddress& address) {
  if (address.family() == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(address.get())->sin_addr.s_addr == INADDR_ANY;
  }
  return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(address.get())->sin6_addr);
}

}  // namespace

int createListeningSocket(bool useIPv6, const SocketAddress& address, int backlog, Error* error) {
  const int fd = bindSocket(useIPv6, address, error);
  return fd < 0 ? -1 : startListening(fd, useIPv6, backlog, error);
}

Listener::Listener(std::weak_ptr<Server> server, int socket, bool useIPv6,
                   platform::WorkerPool& pool, ConnectionFactory factory)
    : server_(std::move(server)), useIPv6_(useIPv6), factory_(std::move(factory)) {
  if (const std::optional<SocketAddress> bound = localAddressOf(socket);
      bound && !isWildcard(*bound)) {
    boundAddress_ = bound;
  }
  const asio::ip::tcp protocol = useIPv6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
  for (std::size_t i = 0; i < pool.size(); ++i) {
    // The first loop takes the descriptor itself, the others duplicates of it. Each idle
    // loop is woken by a new connection, and the first to accept it serves it.
    const int descriptor = i == 0 ? socket : ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    auto loop = std::make_unique<AcceptLoop>(pool.context(i));
    asio::error_code error;
    if (descriptor < 0) {
      error = asio::error_code(errno, asio::system_category());
    } else {
      loop->acceptor.assign(protocol, descriptor, error);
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
    SocketAddress peer;
    peer.length = sizeof peer.storage;
    const int descriptor =
        ::accept4(loop.acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer.storage),
                  &peer.length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor < 0) {
      const int errorNumber = errno;
      if (errorNumber == EAGAIN || errorNumber == EWOULDBLOCK) {
        break;
      }
      if (errorNumber == EINTR || errorNumber == ECONNABORTED) {
        continue;  // a connection reset while it waited: take the next one
      }
      rearm.done = true;  // the failure decides when to wait again
      didFailAccepting(loop, asio::error_code(errorNumber, asio::system_category()));
      return;
    }
    handOff(loop, descriptor, peer);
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

void Listener::handOff(AcceptLoop& loop, int descriptor, const SocketAddress& peer) {
  asio::error_code error;
  asio::ip::tcp::socket socket =
      adoptAcceptedSocket(loop.acceptor.get_executor(),
                          useIPv6_ ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), descriptor, error);
  if (error) {
    TAMSEL_LOG(Error, "Failed starting accepted %s socket: %s (%i)", family(),
               error.message().c_str(), error.value());
    return;
  }
  const std::optional<SocketAddress> local =
      boundAddress_ ? boundAddress_ : localAddressOf(descriptor);
  if (std::shared_ptr<Server> server = server_.lock()) {
    factory_(std::move(server), std::move(socket), local, peer);
  }
}

}  // namespace tamsel::http
