#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "http/server/handler.hpp"
#include "http/support/error.hpp"
#include "http/support/socket_address.hpp"

namespace tamsel::platform {
class MainLoop;
}

namespace tamsel::http {

class Connection;
class Server;

/// Creates and starts the connection for one accepted socket (the "ConnectionClass" option).
/// Returns null when the connection refused to open.
using ConnectionFactory = std::function<std::shared_ptr<Connection>(
    std::shared_ptr<Server> server, asio::ip::tcp::socket socket,
    std::optional<SocketAddress> localAddress, SocketAddress remoteAddress)>;

/// A value of the options map given to start.
using OptionValue = std::variant<bool, std::int64_t, double, std::string,
                                 std::map<std::string, std::string>, ConnectionFactory>;
/// The options map: exact, case-sensitive keys ("Port", "BindToLocalhost", ...).
using Options = std::map<std::string, OptionValue>;

/// The limits a connection enforces, read from the options at start.
struct ServerLimits {
  std::size_t maxHeadSize = 64 * 1024;                ///< "MaxRequestHeadSize": 431 beyond
  std::size_t maxHeaderCount = 100;                   ///< "MaxHeaderCount": 431 beyond
  std::size_t maxRequestTargetLength = 16 * 1024;     ///< "MaxRequestTargetLength": 414 beyond
  std::size_t maxChunkLineLength = 1024;              ///< "MaxChunkLineLength": request fails
  std::chrono::milliseconds idleTimeout{60'000};      ///< "IdleTimeout" (seconds): close
  std::chrono::milliseconds headTimeout{30'000};      ///< "RequestHeadTimeout" (seconds): 408
  std::uint64_t maxInflatedBodySize = 1ULL << 30;     ///< "MaxInflatedBodySize": 413 beyond
};

/// Receives the server's notifications, always on the server's main loop. All optional.
class ServerDelegate {
 public:
  virtual ~ServerDelegate() = default;
  virtual void webServerDidStart(Server&) {}
  virtual void webServerDidCompleteBonjourRegistration(Server&) {}
  virtual void webServerDidUpdateNATPortMapping(Server&) {}
  virtual void webServerDidConnect(Server&) {}
  virtual void webServerDidDisconnect(Server&) {}
  virtual void webServerDidStop(Server&) {}
};

/// The server engine object: handler registry, options, listening sockets and connection
/// accounting. Always owned by a std::shared_ptr (connections keep it alive): use create().
class Server : public std::enable_shared_from_this<Server> {
 public:
  /// A new stopped server with no handlers.
  static std::shared_ptr<Server> create();
  virtual ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // --- Handler registry: newest handler first. ---

  void addHandlerWithMatchBlock(MatchBlock match, ProcessBlock process);
  void addHandlerWithMatchBlockAsyncProcessBlock(MatchBlock match, AsyncProcessBlock process);
  void removeAllHandlers();
  /// Takes every request whose method equals `method` exactly.
  void addDefaultHandlerForMethod(const std::string& method, RequestFactory requestClass,
                                  ProcessBlock process);
  void addDefaultHandlerForMethodAsyncProcessBlock(const std::string& method,
                                                   RequestFactory requestClass,
                                                   AsyncProcessBlock process);
  /// Takes requests with that method whose decoded path equals `path` in any letter case.
  /// Registers nothing unless `path` begins with "/".
  void addHandlerForMethod(const std::string& method, const std::string& path,
                           RequestFactory requestClass, ProcessBlock process);
  void addHandlerForMethodAsyncProcessBlock(const std::string& method, const std::string& path,
                                            RequestFactory requestClass,
                                            AsyncProcessBlock process);
  /// Takes requests with that method whose decoded path matches the case-insensitive pattern
  /// anywhere; the captures go to the request's attribute kRequestAttributeRegexCaptures.
  /// Registers nothing when the pattern does not compile.
  void addHandlerForMethodPathRegex(const std::string& method, const std::string& regex,
                                    RequestFactory requestClass, ProcessBlock process);
  void addHandlerForMethodPathRegexAsyncProcessBlock(const std::string& method,
                                                     const std::string& regex,
                                                     RequestFactory requestClass,
                                                     AsyncProcessBlock process);
  /// The registered handlers, newest first (a snapshot).
  std::vector<std::shared_ptr<const Handler>> handlers() const;

  // --- Lifecycle. ---

  /// Starts listening; false when already running or a socket fails (error filled then).
  bool startWithOptions(const Options& options, Error* error);
  /// Starts on `port`, publishing under `bonjourName` when one is given.
  bool startWithPort(std::uint64_t port, const std::optional<std::string>& bonjourName);
  /// startWithPort(8080, "").
  bool start();
  bool isRunning() const;
  /// Closes both listening sockets; accepted connections run to their end.
  void stop();
  /// Starts, runs the main loop until SIGINT or SIGTERM, stops.
  bool runWithOptions(const Options& options, Error* error);
  bool runWithPort(std::uint64_t port, const std::optional<std::string>& bonjourName);

  /// The loop that receives delegate notifications and runs the disconnect timer.
  void setMainLoop(std::shared_ptr<platform::MainLoop> mainLoop);
  void setDelegate(std::weak_ptr<ServerDelegate> delegate);

  // --- Values derived from the options (read by connections). ---

  std::uint64_t port() const;
  const std::optional<std::string>& serverName() const;
  const std::optional<std::string>& authenticationRealm() const;
  /// User name to Base64 "user:password"; present only with Basic authentication.
  const std::optional<std::map<std::string, std::string>>& authenticationBasicAccounts() const;
  /// User name to HA1; present only with Digest authentication.
  const std::optional<std::map<std::string, std::string>>& authenticationDigestAccounts() const;
  bool shouldAutomaticallyMapHEADToGET() const;
  std::int64_t dispatchQueuePriority() const;
  const ServerLimits& limits() const;

  /// The URL the server is reachable at locally, or nullopt when not listening.
  std::optional<std::string> serverURL() const;

  // --- Connection accounting (called by connections). ---

  void willStartConnection(Connection& connection);
  void didEndConnection(Connection& connection);

 protected:
  Server();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tamsel::http
