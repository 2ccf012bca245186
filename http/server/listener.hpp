#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "http/server/server.hpp"
#include "http/support/error.hpp"
#include "http/support/socket_address.hpp"
#include "platform/worker_pool.hpp"

namespace tamsel::http {

/// Creates a TCP socket of the family, bound to `address` and listening with `backlog`;
/// IPv6 sockets are IPv6-only, so both families can share a port. The port is bound
/// exclusively, so a start fails while anything else listens on it. Accepted sockets inherit
/// TCP_NODELAY from it. Returns the descriptor, or -1 with `error` filled (POSIX domain) and
/// the failure logged at ERROR.
int createListeningSocket(bool useIPv6, const SocketAddress& address, int backlog, Error* error);

/// The listening socket of one address and its accept loops: every loop of the worker pool
/// watches the socket (through a descriptor of its own) and serves what it accepts itself,
/// taking a connection's addresses from the accept and the listening socket. So a connection
/// starts on the thread that accepted it, with no hand-over between threads and no system
/// call beyond the accept. One accept queue for all loops means that a loop with nothing to
/// do takes the next connection, while one queue per loop (the kernel spreading connections
/// by their addresses) left connections waiting behind a busy loop while another was idle.
/// Each accepted socket is handed to the connection factory. The listener holds the server
/// weakly: it accepts nothing for a server that is gone.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  /// Takes ownership of the listening descriptor; the other loops watch duplicates of it.
  /// Nothing is accepted before resume().
  Listener(std::weak_ptr<Server> server, int socket, bool useIPv6, platform::WorkerPool& pool,
           ConnectionFactory factory);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  /// Starts accepting.
  void resume();
  /// Stops accepting and closes the sockets; returns once every one of them is closed.
  /// Called on a worker thread (a server dropped there), it returns at once and the loops
  /// close the sockets soon after.
  void cancel();

 private:
  /// The accept loop of one worker loop. Its members are used only by handlers on that loop.
  struct AcceptLoop {
    explicit AcceptLoop(asio::io_context& context) : acceptor(context), retryTimer(context) {}
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    bool cancelled = false;
  };

  void acceptNext(AcceptLoop& loop);
  /// Accepts what waits in the backlog, then waits again.
  void didBecomeReadable(AcceptLoop& loop, const asio::error_code& error);
  /// Logs the failure; the next accept waits a little when the system ran out of resources.
  void didFailAccepting(AcceptLoop& loop, const asio::error_code& error);
  /// Wraps an accepted descriptor, gives it its addresses and starts its connection.
  void handOff(AcceptLoop& loop, int descriptor, const SocketAddress& peer);
  const char* family() const { return useIPv6_ ? "IPv6" : "IPv4"; }

  std::weak_ptr<Server> server_;
  bool useIPv6_;
  ConnectionFactory factory_;
  /// The address every connection arrives on when the sockets are bound to one; unset for a
  /// wildcard address, where each connection's own is asked for.
  std::optional<SocketAddress> boundAddress_;
  std::vector<std::unique_ptr<AcceptLoop>> loops_;
};

}  // namespace tamsel::http
