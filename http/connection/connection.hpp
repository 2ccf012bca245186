#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/ip/tcp.hpp>

#include "http/server/server.hpp"
#include "http/support/socket_address.hpp"

namespace tamsel::http {

/// Serves one accepted socket for exactly one request: reads the head, matches a handler,
/// receives the body, has the request processed, writes the response and closes. It keeps
/// itself alive through its one pending operation or handler completion.
///
/// (The connection's private state and its overridable hooks are declared by the connection
/// implementation; this is the surface the server relies on.)
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Server> server, asio::ip::tcp::socket socket,
             std::optional<SocketAddress> localAddress, SocketAddress remoteAddress);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Counts the connection in, runs the open hook and starts reading the head. False when
  /// the hook refused (the socket is closed then).
  bool start();

  const std::shared_ptr<Server>& server() const { return server_; }
  const std::optional<SocketAddress>& localAddressData() const { return localAddress_; }
  const SocketAddress& remoteAddressData() const { return remoteAddress_; }
  std::uint64_t totalBytesRead() const { return totalBytesRead_; }
  std::uint64_t totalBytesWritten() const { return totalBytesWritten_; }
  bool isUsingIPv6() const;
  std::string localAddressString() const;
  std::string remoteAddressString() const;

 protected:
  /// Hook: false refuses the connection. Default true.
  virtual bool open() { return true; }

 private:
  std::shared_ptr<Server> server_;
  asio::ip::tcp::socket socket_;
  std::optional<SocketAddress> localAddress_;
  SocketAddress remoteAddress_;
  std::uint64_t totalBytesRead_ = 0;
  std::uint64_t totalBytesWritten_ = 0;
};

/// The "ConnectionClass" factory of a connection class: connectionClass<MyConnection>().
template <class T>
ConnectionFactory connectionClass() {
  static_assert(std::is_base_of_v<Connection, T>);
  return [](std::shared_ptr<Server> server, asio::ip::tcp::socket socket,
            std::optional<SocketAddress> localAddress,
            SocketAddress remoteAddress) -> std::shared_ptr<Connection> {
    auto connection = std::make_shared<T>(std::move(server), std::move(socket), localAddress,
                                          remoteAddress);
    if (!connection->start()) {
      return nullptr;
    }
    return connection;
  };
}

}  // namespace tamsel::http
