#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "http/server/server.hpp"
#include "http/support/error.hpp"
#include "http/support/socket_address.hpp"
#include "platform/worker_pool.hpp"

namespace tamsel::http {

/// Creates a TCP socket of the family, bound to `address` and listening with `backlog`;
/// IPv6 sockets are IPv6-only, so both families can share a port. Returns the descriptor, or
/// -1 with `error` filled (POSIX domain) and the failure logged at ERROR.
int createListeningSocket(bool useIPv6, const SocketAddress& address, int backlog, Error* error);

/// One listening socket and its accept loops. Every loop of the worker pool watches the socket
/// (through a duplicate descriptor of its own) and serves what it accepts itself, so a
/// connection starts on the thread that accepted it, with no hand-over between threads. Each
/// accepted socket is handed to the connection factory. The listener holds the server
/// weakly: it accepts nothing for a server that is gone.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  /// Takes ownership of the listening descriptor. Nothing is accepted before resume().
  Listener(std::weak_ptr<Server> server, int socket, bool useIPv6, platform::WorkerPool& pool,
           ConnectionFactory factory);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  /// Starts accepting.
  void resume();
  /// Stops accepting and closes the socket; returns once every descriptor of it is closed.
  /// Called on a worker thread (a server dropped there), it returns at once and the loops
  /// close the descriptors soon after.
  void cancel();

 private:
  /// The accept loop of one worker loop. Its members are used only by handlers on that loop.
  struct AcceptLoop {
    explicit AcceptLoop(asio::io_context& context) : acceptor(context), retryTimer(context) {}
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    asio::ip::tcp::endpoint peer;  // filled by each accept
    bool cancelled = false;
  };

  void acceptNext(AcceptLoop& loop);
  /// Accepts what waits in the backlog, then waits again.
  void didBecomeReadable(AcceptLoop& loop, const asio::error_code& error);
  /// Logs the failure; the next accept waits a little when the system ran out of resources.
  void didFailAccepting(AcceptLoop& loop, const asio::error_code& error);
  /// Gives an accepted socket its address and starts its connection.
  void handOff(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer);
  const char* family() const { return useIPv6_ ? "IPv6" : "IPv4"; }

  std::weak_ptr<Server> server_;
  bool useIPv6_;
  ConnectionFactory factory_;
  std::vector<std::unique_ptr<AcceptLoop>> loops_;
};

}  // namespace tamsel::http
