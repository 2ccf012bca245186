#include "http/server/listener.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/dispatch.hpp>
#include <asio/strand.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>

#include "http/support/log.hpp"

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
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (useIPv6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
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

Listener::Listener(std::weak_ptr<Server> server, int socket, bool useIPv6, asio::io_context& pool,
                   ConnectionFactory factory)
    : server_(std::move(server)),
      useIPv6_(useIPv6),
      pool_(pool),
      factory_(std::move(factory)),
      acceptor_(asio::make_strand(pool)),
      retryTimer_(acceptor_.get_executor()) {
  asio::error_code error;
  acceptor_.assign(useIPv6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), socket, error);
  if (!error) {
    // Accepts beyond the first of a wake-up must find an empty backlog, not wait for it.
    acceptor_.non_blocking(true, error);
  }
  if (error) {
    // Only when the event loop cannot watch one more descriptor: nothing will be accepted.
    TAMSEL_LOG(Error, "Failed starting %s listening socket: %s (%i)", family(),
               error.message().c_str(), error.value());
    if (!acceptor_.is_open()) {
      ::close(socket);
    }
    cancelled_ = true;
  }
}

Listener::~Listener() = default;

void Listener::resume() {
  asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->acceptNext(); });
}

void Listener::cancel() {
  std::promise<void> closed;
  asio::dispatch(acceptor_.get_executor(), [this, &closed] {
    cancelled_ = true;
    retryTimer_.cancel();
    asio::error_code error;
    acceptor_.close(error);
    if (error) {
      TAMSEL_LOG(Error, "Failed closing %s listening socket: %s (%i)", family(),
                 error.message().c_str(), error.value());
    }
    closed.set_value();
  });
  closed.get_future().wait();
}

void Listener::acceptNext() {
  if (cancelled_) {
    return;
  }
  acceptor_.async_accept(asio::make_strand(pool_), peer_,
                         [self = shared_from_this()](const asio::error_code& error, auto socket) {
                           // The socket comes typed by its strand; connections take any
                           // executor.
                           self->didAccept(error, asio::ip::tcp::socket(std::move(socket)));
                         });
}

void Listener::didAccept(const asio::error_code& error, asio::ip::tcp::socket socket) {
  if (cancelled_ || error == asio::error::operation_aborted) {
    return;
  }
  if (error) {
    didFailAccepting(error);
    return;
  }
  handOff(std::move(socket));
  // Take whatever else waits in the backlog now: under a burst of connections one accept per
  // wake-up would let the backlog overflow while this handler waits its turn in the pool.
  for (int i = 1; i < kMaxAcceptsPerWakeUp; ++i) {
    asio::ip::tcp::socket next(asio::make_strand(pool_));
    asio::error_code nextError;
    acceptor_.accept(next, peer_, nextError);
    if (nextError == asio::error::would_block || nextError == asio::error::try_again) {
      break;
    }
    if (nextError) {
      didFailAccepting(nextError);
      return;
    }
    handOff(std::move(next));
  }
  acceptNext();
}

void Listener::didFailAccepting(const asio::error_code& error) {
  TAMSEL_LOG(Error, "Failed accepting %s socket: %s (%i)", family(), error.message().c_str(),
             error.value());
  if (isExhaustion(error)) {
    retryTimer_.expires_after(kExhaustionPause);
    retryTimer_.async_wait(
        [self = shared_from_this()](const asio::error_code&) { self->acceptNext(); });
  } else {
    acceptNext();
  }
}

void Listener::handOff(asio::ip::tcp::socket socket) {
  const SocketAddress remote = SocketAddress::from(static_cast<const sockaddr*>(peer_.data()),
                                                   static_cast<socklen_t>(peer_.size()));
  std::optional<SocketAddress> local;
  SocketAddress storage;
  storage.length = sizeof storage.storage;
  if (::getsockname(socket.native_handle(), reinterpret_cast<sockaddr*>(&storage.storage),
                    &storage.length) == 0) {
    local = storage;
  }
  const int yes = 1;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  if (std::shared_ptr<Server> server = server_.lock()) {
    factory_(std::move(server), std::move(socket), local, remote);
  }
}

}  // namespace tamsel::http
