#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "http/server/handler.hpp"
#include "http/support/error.hpp"
#include "http/support/socket_address.hpp"
#include "platform/port_mapper.hpp"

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
  std::size_t maxHeadSize = 64 * 1024;             ///< "MaxRequestHeadSize": 431 beyond
  std::size_t maxHeaderCount = 100;                ///< "MaxHeaderCount": 431 beyond
  std::size_t maxRequestTargetLength = 16 * 1024;  ///< "MaxRequestTargetLength": 414 beyond
  std::size_t maxChunkLineLength = 1024;           ///< "MaxChunkLineLength": request fails
  std::chrono::milliseconds idleTimeout{60'000};   ///< "IdleTimeout" (seconds): close
  std::chrono::milliseconds headTimeout{30'000};   ///< "RequestHeadTimeout" (seconds): close
  std::uint64_t maxInflatedBodySize = 1ULL << 30;  ///< "MaxInflatedBodySize": 413 beyond
  /// "MaxRequestBodySize": a body declared or grown (after decoding) beyond it gets 413.
  std::uint64_t maxBodySize = 1ULL << 30;
  /// "BodyTimeout" (seconds): how long a body may take before it must keep up with
  /// minimumBodyRate on average; a slower one is closed.
  std::chrono::milliseconds bodyTimeout{120'000};
  std::uint64_t minimumBodyRate = 1024;  ///< bytes per second, averaged over the whole body
  /// "MaxConnections": open connections at most, lowered at start to leave descriptors for
  /// files and the printing system.
  std::size_t maxConnections = 1024;
  /// Above this share of maxConnections the server is under pressure: a head must then be
  /// complete, and a body keep up with its rate, within pressureTimeout of their start.
  double pressureShare = 0.75;
  std::chrono::milliseconds pressureTimeout{5'000};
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
///
/// Start, stop and run are called from one thread (the application's main thread); handler
/// registration and every read-only accessor are safe from any thread.
class Server : public std::enable_shared_from_this<Server> {
 public:
  /// A new stopped server with no handlers, notifying on a main loop of its own.
  static std::shared_ptr<Server> create();
  /// Closes the listening sockets if it still runs, without notifying anyone.
  virtual ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// The name of this kind of server in log lines and the default "ServerName" ("WebServer").
  virtual std::string className() const;

  // --- Handler registry: newest handler first. ---

  /// Adds a handler whose process block answers at once.
  void addHandlerWithMatchBlock(MatchBlock match, ProcessBlock process);
  /// Adds a handler at the front of the list: it is asked before every earlier one.
  void addHandlerWithMatchBlockAsyncProcessBlock(MatchBlock match, AsyncProcessBlock process);
  /// Empties the handler list.
  void removeAllHandlers();
  /// Takes every request whose method equals `method` exactly.
  void addDefaultHandlerForMethod(const std::string& method, RequestFactory requestClass,
                                  ProcessBlock process);
  void addDefaultHandlerForMethodAsyncProcessBlock(const std::string& method,
                                                   RequestFactory requestClass,
                                                   AsyncProcessBlock process);
  /// Takes requests with that method whose decoded path equals `path` in any letter case.
  /// Registers nothing unless `path` begins with "/" and a request class is given.
  void addHandlerForMethod(const std::string& method, const std::string& path,
                           RequestFactory requestClass, ProcessBlock process);
  void addHandlerForMethodAsyncProcessBlock(const std::string& method, const std::string& path,
                                            RequestFactory requestClass, AsyncProcessBlock process);
  /// Takes requests with that method whose decoded path matches the case-insensitive pattern
  /// anywhere; the captures go to the request's attribute kRequestAttributeRegexCaptures.
  /// Registers nothing when the pattern does not compile or no request class is given.
  void addHandlerForMethodPathRegex(const std::string& method, const std::string& regex,
                                    RequestFactory requestClass, ProcessBlock process);
  void addHandlerForMethodPathRegexAsyncProcessBlock(const std::string& method,
                                                     const std::string& regex,
                                                     RequestFactory requestClass,
                                                     AsyncProcessBlock process);
  /// The registered handlers, newest first: a snapshot that later registrations leave as it
  /// is, shared rather than copied. Keep the pointer while iterating over the list.
  std::shared_ptr<const HandlerList> handlers() const;

  // --- Convenience GET handlers (get_handlers.cpp). ---

  /// Answers GET of `path` (any letter case) with the same bytes every time.
  void addGETHandlerForPathStaticData(const std::string& path, Bytes data, std::string contentType,
                                      std::uint64_t cacheAge);
  /// Answers GET of `path` (any letter case) with the file, honouring a "Range" when
  /// `allowRangeRequests`; no response when the file (or the range) cannot be served.
  void addGETHandlerForPathFilePath(const std::string& path, std::string filePath,
                                    bool isAttachment, std::uint64_t cacheAge,
                                    bool allowRangeRequests);
  /// Serves the tree under `directoryPath` at `basePath` (which must begin and end with "/",
  /// else nothing is registered; matched case-sensitively): files, the index file of a
  /// directory or else its HTML listing. Anything that is not a file or directory inside the
  /// tree, anything reached through a symbolic link (at the end or on the way, even one
  /// swapped in while the request runs), or a path with "." or ".." segments is answered 404.
  void addGETHandlerForBasePath(const std::string& basePath, std::string directoryPath,
                                std::optional<std::string> indexFilename, std::uint64_t cacheAge,
                                bool allowRangeRequests);

  // --- Lifecycle. ---

  /// Starts listening; false when already running or a socket fails (error filled then).
  bool startWithOptions(const Options& options, Error* error);
  /// Starts on `port`, publishing under `bonjourName` when one is given.
  bool startWithPort(std::uint64_t port, const std::optional<std::string>& bonjourName);
  /// startWithPort(8080, "").
  bool start();
  /// True from a successful start until stop. Never waits, so a handler may ask while a stop
  /// is under way.
  bool isRunning() const;
  /// Closes the listening sockets at once, then gives the connections in flight the
  /// "StopTimeout" (seconds, default 1) to end before it returns; those still open then are
  /// closed. On an event loop's thread it neither waits for them nor closes them.
  void stop();
  /// Starts, runs the main loop until SIGINT or SIGTERM, stops; the previous signal handlers
  /// are restored. False when the start or the signal set-up failed.
  bool runWithOptions(const Options& options, Error* error);
  bool runWithPort(std::uint64_t port, const std::optional<std::string>& bonjourName);

  /// The loop that receives delegate notifications and runs the disconnect timer (the loop
  /// runWithOptions runs). Set it before starting.
  void setMainLoop(std::shared_ptr<platform::MainLoop> mainLoop);
  const std::shared_ptr<platform::MainLoop>& mainLoop() const;
  void setDelegate(std::weak_ptr<ServerDelegate> delegate);

  // --- Values derived from the options (read by connections). The references stay valid
  // for the server's lifetime: a start or stop publishes new values beside the old ones. ---

  /// The bound TCP port; 0 while stopped.
  std::uint64_t port() const;
  /// The "Server" header value; absent while stopped.
  const std::optional<std::string>& serverName() const;
  /// Present only while authentication is on.
  const std::optional<std::string>& authenticationRealm() const;
  /// User name to Base64 "user:password"; present only with Basic authentication.
  const std::optional<std::map<std::string, std::string>>& authenticationBasicAccounts() const;
  /// User name to HA1; present only with Digest authentication.
  const std::optional<std::map<std::string, std::string>>& authenticationDigestAccounts() const;
  /// HEAD requests are matched as GET and answered without body.
  bool shouldAutomaticallyMapHEADToGET() const;
  /// The worker pool connections and accept handlers run on.
  std::int64_t dispatchQueuePriority() const;
  /// The limits connections enforce, as read at the last start.
  const ServerLimits& limits() const;

  /// The URL the server is reachable at locally ("http://host:port/"), or nullopt when it is
  /// not listening or the computer has no primary IPv4 address.
  std::optional<std::string> serverURL() const;
  /// The URL under the host name DNS service discovery resolved the published service to
  /// ("http://name.local:port/"), or nullopt until that resolution succeeded.
  std::optional<std::string> bonjourServerURL() const;
  /// The URL at the gateway's public address and mapped port, or nullopt unless the gateway
  /// granted the port mapping.
  std::optional<std::string> publicServerURL() const;
  /// The name the service is published under (another one than "BonjourName" after a name
  /// collision), or nullopt when it is not published.
  std::optional<std::string> bonjourName() const;
  /// The service type it is published with ("_http._tcp" by default), or nullopt.
  std::optional<std::string> bonjourType() const;

  // --- Connection accounting (called by connections). ---

  /// Counts a connection in; the first one after a quiet spell is reported as "connected".
  /// At "MaxConnections" the connection that has waited longest for its head, a second at
  /// least (else the one whose body arrives slowest), is shed to admit it; false, and nothing
  /// counted, when no connection can be shed.
  bool willStartConnection(Connection& connection);
  /// Counts a connection out; "disconnected" follows once none has been open for the
  /// coalescing interval.
  void didEndConnection(Connection& connection);
  /// True while more than the pressure share of "MaxConnections" is open.
  bool isUnderConnectionPressure() const;
  /// The connections open now.
  std::size_t connectionCount() const;

 protected:
  Server();

 private:
  struct State;
  struct Settings;

  const Settings& settings() const;
  void publishSettings(std::unique_ptr<const Settings> settings);
  std::unique_ptr<const Settings> readSettings(const Options& options) const;
  bool startListening(const Options& options, Error* error);
  void stopListening();
  /// Starts publication ("BonjourName") and port mapping ("RequestNATPortMapping").
  void startDiscovery(const Options& options, std::uint16_t port);
  /// Deletes the mapping, then withdraws the publication.
  void stopDiscovery();
  // Discovery events, on the main loop; those of an earlier start are ignored.
  void bonjourDidRegister(std::uint64_t generation, const std::string& name);
  void bonjourDidRename(std::uint64_t generation, const std::string& takenName,
                        const std::string& newName);
  void bonjourDidFailRegistration(std::uint64_t generation, int code);
  void bonjourDidResolve(std::uint64_t generation, const std::string& hostName);
  void bonjourDidFailResolution(std::uint64_t generation, int code);
  void portMappingDidUpdate(std::uint64_t generation,
                            const std::optional<platform::PortMapper::Mapping>& mapping, int error);
  /// Posts the notification to the main loop.
  void notifyDelegate(void (ServerDelegate::*notification)(Server&));
  /// Sends the notification now; on the main loop only.
  void sendToDelegate(void (ServerDelegate::*notification)(Server&));
  void waitForConnectionsToEnd();
  /// Queues one notice of connection changes on the main loop, unless one waits already.
  /// Call with the sync mutex held.
  void postConnectionNotice();
  /// Reports the connected and disconnected states the connections since the last notice
  /// call for; on the main loop.
  void noticeConnections();
  /// Reports the disconnection once no connection has been open for the disconnect delay,
  /// or waits for that; on the main loop.
  void waitToDisconnect();
  void didConnect();
  void didDisconnect();
  void postToMainLoop(std::function<void(Server&)> task);

  std::unique_ptr<State> state_;
};

}  // namespace tamsel::http
