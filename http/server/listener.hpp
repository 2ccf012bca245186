#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <memory>

#include "http/server/server.hpp"
#include "http/support/error.hpp"
#include "http/support/socket_address.hpp"

namespace tamsel::http {

/// Creates a TCP socket of the family, bound to `address` and listening with `backlog`;
/// IPv6 sockets are IPv6-only, so both families can share a port. Returns the descriptor, or
/// -1 with `error` filled (POSIX domain) and the failure logged at ERROR.
int createListeningSocket(bool useIPv6, const SocketAddress& address, int backlog, Error* error);

/// One listening socket and its accept loop. Each accepted socket goes onto a strand of its
/// own in the worker pool, with TCP_NODELAY set, and is handed to the connection factory.
/// The listener holds the server weakly: it accepts nothing for a server that is gone.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  /// Takes ownership of the listening descriptor. Nothing is accepted before resume().
  Listener(std::weak_ptr<Server> server, int socket, bool useIPv6, asio::io_context& pool,
           ConnectionFactory factory);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  /// Starts accepting.
  void resume();
  /// Stops accepting and closes the socket; returns once it is closed. Call from outside the
  /// worker pool.
  void cancel();

 private:
  void acceptNext();
  void didAccept(const asio::error_code& error, asio::ip::tcp::socket socket);
  /// Logs the failure; the next accept waits a little when the system ran out of resources.
  void didFailAccepting(const asio::error_code& error);
  /// Gives an accepted socket its options and addresses and starts its connection.
  void handOff(asio::ip::tcp::socket socket);
  const char* family() const { return useIPv6_ ? "IPv6" : "IPv4"; }

  std::weak_ptr<Server> server_;
  bool useIPv6_;
  asio::io_context& pool_;
  ConnectionFactory factory_;
  // Both live on the listener's own strand: every use is a handler on it.
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retryTimer_;
  asio::ip::tcp::endpoint peer_;  // filled by the one pending accept
  bool cancelled_ = false;
};

}  // namespace tamsel::http
