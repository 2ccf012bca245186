#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>

#include "http/server/listener.hpp"
#include "http/server/server.hpp"
#include "http/server/server_options.hpp"
#include "http/server/server_state.hpp"
#include "platform/log.hpp"
#include "platform/termination_signals.hpp"
#include "platform/worker_pool.hpp"

namespace tamsel::http {
namespace {

constexpr std::uint64_t kMaxPort = 65535;
constexpr double kMaxDisconnectDelay = 365.0 * 24 * 3600;  // seconds

SocketAddress ipv4Address(bool loopback, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
  return SocketAddress::from(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

SocketAddress ipv6Address(bool loopback, std::uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = loopback ? in6addr_loopback : in6addr_any;
  return SocketAddress::from(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

/// Writes to a peer that has gone away must fail with EPIPE, not kill the process.
/// Connections send with MSG_NOSIGNAL; ignoring the signal process-wide is the safety net
/// for any other write to a socket or pipe.
void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

/// The system has no IPv6 at all (EAFNOSUPPORT), or none on loopback (EADDRNOTAVAIL):
/// the server then serves on IPv4 alone.
bool isIPv6Missing(const Error& error) {
  return error.domain == kPOSIXErrorDomain &&
         (error.code == EAFNOSUPPORT || error.code == EADDRNOTAVAIL);
}

Options portOptions(std::uint64_t port, const std::optional<std::string>& bonjourName) {
  Options options{{"Port", static_cast<std::int64_t>(port)}};
  if (bonjourName) {
    options["BonjourName"] = *bonjourName;
  }
  return options;
}

}  // namespace

bool Server::startWithOptions(const Options& options, Error* error) {
  const std::lock_guard lock(state_->lifecycleMutex);
  if (state_->options) {
    return false;
  }
  ignoreBrokenPipes();
  state_->options = options;
  if (!startListening(options, error)) {
    state_->options.reset();
    return false;
  }
  state_->running = true;
  return true;
}

bool Server::startListening(const Options& options, Error* error) {
  const std::uint64_t requestedPort = optionUnsigned(options, "Port", 0);
  const bool bindToLocalhost = optionBool(options, "BindToLocalhost", false);
  const std::uint64_t backlog = optionUnsigned(options, "MaxPendingConnections", SOMAXCONN);
  if (requestedPort > kMaxPort) {
    // A cast to a 16-bit port would silently listen on some other port.
    setError(error, Error::posix(EINVAL));
    TAMSEL_LOG(Error, "Failed binding IPv4 listening socket: invalid port %llu",
               static_cast<unsigned long long>(requestedPort));
    return false;
  }
  const int listenBacklog = static_cast<int>(std::min<std::uint64_t>(backlog, INT_MAX));

  const int socket4 = createListeningSocket(
      false, ipv4Address(bindToLocalhost, static_cast<std::uint16_t>(requestedPort)), listenBacklog,
      error);
  if (socket4 < 0) {
    return false;
  }
  std::uint16_t port = static_cast<std::uint16_t>(requestedPort);
  if (port == 0) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket4, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
      port = ntohs(bound.sin_port);
    } else {
      TAMSEL_LOG(Error, "Failed retrieving socket address: %s (%i)", std::strerror(errno), errno);
    }
  }
  Error error6;
  const int socket6 =
      createListeningSocket(true, ipv6Address(bindToLocalhost, port), listenBacklog, &error6);
  if (socket6 < 0 && !isIPv6Missing(error6)) {
    setError(error, error6);
    ::close(socket4);
    return false;
  }
  if (socket6 < 0) {
    TAMSEL_LOG(Warning, "IPv6 is not available on this system: listening on IPv4 only");
  }

  std::unique_ptr<const Settings> settings = readSettings(options);
  state_->admission.setCapacity(settings->limits.maxConnections, settings->limits.pressureShare);
  const ConnectionFactory factory = *settings->connectionFactory;
  platform::WorkerPool& pool = platform::workerPool(settings->dispatchQueuePriority);
  publishSettings(std::move(settings));

  state_->listener4 =
      std::make_shared<Listener>(weak_from_this(), socket4, false, pool, factory);
  if (socket6 >= 0) {
    state_->listener6 =
        std::make_shared<Listener>(weak_from_this(), socket6, true, pool, factory);
  }
  state_->port = port;
  state_->bindToLocalhost = bindToLocalhost;
  state_->listening = true;

  state_->listener4->resume();
  if (state_->listener6) {
    state_->listener6->resume();
  }

  if (platform::shouldLog(platform::LogLevel::Info)) {
    const std::optional<std::string> url = serverURL();
    TAMSEL_LOG(Info, "%s started on port %i and reachable at %s", className().c_str(),
               static_cast<int>(port), url ? url->c_str() : "(null)");
  }
  notifyDelegate(&ServerDelegate::webServerDidStart);
  // After the start notification, so that the delegate hears of the start before any news of
  // publication or port mapping.
  startDiscovery(options, port);
  return true;
}

bool Server::startWithPort(std::uint64_t port, const std::optional<std::string>& bonjourName) {
  return startWithOptions(portOptions(port, bonjourName), nullptr);
}

bool Server::start() {
  return startWithPort(8080, std::string());
}

bool Server::isRunning() const {
  return state_->running.load();
}

void Server::stop() {
  {
    const std::lock_guard lock(state_->lifecycleMutex);
    if (!state_->options) {
      return;
    }
    state_->running = false;
    if (state_->listener4) {
      stopListening();
    }
    state_->options.reset();
  }
  waitForConnectionsToEnd();
}

void Server::waitForConnectionsToEnd() {
  // On an event loop the wait could only hold up the connections it waits for.
  if (platform::isWorkerThread()) {
    return;
  }
  std::unique_lock lock(state_->syncMutex);
  const bool ended = state_->connectionsEnded.wait_for(
      lock, settings().stopTimeout, [this] { return state_->activeConnections == 0; });
  if (ended) {
    return;
  }
  const auto inFlight = static_cast<unsigned long long>(state_->activeConnections.load());
  lock.unlock();
  // Past the bound nothing more is waited for: a client still sending, or a handler that has
  // not answered, would otherwise hold its connection open for as long as it likes.
  TAMSEL_LOG(Warning, "%s stopped with %llu connections still in flight: closing them",
             className().c_str(), inFlight);
  state_->admission.closeAll("Closing socket %i at the end of the stop");
}

void Server::stopListening() {
  stopDiscovery();
  state_->listening = false;
  if (state_->listener6) {
    state_->listener6->cancel();
  }
  state_->listener4->cancel();
  state_->listener6.reset();
  state_->listener4.reset();

  state_->port = 0;
  state_->bindToLocalhost = false;
  auto cleared = std::make_unique<Settings>(settings());
  cleared->serverName.reset();
  cleared->authenticationRealm.reset();
  cleared->authenticationBasicAccounts.reset();
  cleared->authenticationDigestAccounts.reset();
  publishSettings(std::move(cleared));

  // A pending disconnection is reported before the stop.
  postToMainLoop([](Server& server) {
    if (server.state_->disconnectTimer) {
      server.state_->disconnectTimer->cancel();
      server.state_->disconnectTimer.reset();
      {
        const std::lock_guard lock(server.state_->syncMutex);
        server.state_->timingDisconnection = false;
        server.state_->awaitingConnection = true;
      }
      server.didDisconnect();
    }
  });
  TAMSEL_LOG(Info, "%s stopped", className().c_str());
  notifyDelegate(&ServerDelegate::webServerDidStop);
}

bool Server::runWithOptions(const Options& options, Error* error) {
  const platform::TerminationSignals signals;
  if (!signals.installed()) {
    return false;
  }
  const std::shared_ptr<platform::MainLoop> loop = mainLoop();
  bool result = false;
  if (startWithOptions(options, error)) {
    signals.runUntilSignalled(*loop);
    stop();
    result = true;
  }
  platform::TerminationSignals::drain(*loop);
  return result;
}

bool Server::runWithPort(std::uint64_t port, const std::optional<std::string>& bonjourName) {
  return runWithOptions(portOptions(port, bonjourName), nullptr);
}

void Server::setMainLoop(std::shared_ptr<platform::MainLoop> mainLoop) {
  const std::lock_guard lock(state_->syncMutex);
  state_->mainLoop = std::move(mainLoop);
}

const std::shared_ptr<platform::MainLoop>& Server::mainLoop() const {
  return state_->mainLoop;
}

void Server::setDelegate(std::weak_ptr<ServerDelegate> delegate) {
  const std::lock_guard lock(state_->syncMutex);
  state_->delegate = std::move(delegate);
}

void Server::postToMainLoop(std::function<void(Server&)> task) {
  // The task must not keep the server alive: one that is gone has no one to notify.
  const std::lock_guard lock(state_->syncMutex);
  state_->mainLoop->post([weak = weak_from_this(), task = std::move(task)] {
    if (const std::shared_ptr<Server> server = weak.lock()) {
      task(*server);
    }
  });
}

void Server::notifyDelegate(void (ServerDelegate::*notification)(Server&)) {
  postToMainLoop([notification](Server& server) { server.sendToDelegate(notification); });
}

void Server::sendToDelegate(void (ServerDelegate::*notification)(Server&)) {
  std::shared_ptr<ServerDelegate> delegate;
  {
    const std::lock_guard lock(state_->syncMutex);
    delegate = state_->delegate.lock();
  }
  if (delegate) {
    ((*delegate).*notification)(*this);
  }
}

bool Server::willStartConnection(Connection& connection) {
  if (!state_->admission.admit(connection)) {
    return false;
  }
  // Only a connection that ends an idle spell can change what the main loop knows: the
  // others, on a busy server, count themselves in without taking the lock.
  if (state_->activeConnections.fetch_add(1) != 0) {
    return true;
  }
  const std::lock_guard lock(state_->syncMutex);
  state_->connectedSinceNotice = true;
  if (state_->awaitingConnection) {
    postConnectionNotice();
  }
  return true;
}

void Server::didEndConnection(Connection& connection) {
  state_->admission.release(connection);
  if (state_->activeConnections.fetch_sub(1) != 1) {
    return;
  }
  // The last one: under the lock, so that a stop waiting for the count cannot miss it.
  const std::lock_guard lock(state_->syncMutex);
  state_->connectionsEnded.notify_all();
  state_->lastConnectionEnded = std::chrono::steady_clock::now();
  // A disconnection being timed reads the time when its timer fires.
  if (!state_->timingDisconnection) {
    postConnectionNotice();
  }
}

void Server::postConnectionNotice() {
  if (state_->connectionNoticePending) {
    return;  // the notice already waiting reads the count when it runs
  }
  state_->connectionNoticePending = true;
  state_->mainLoop->post([weak = weak_from_this()] {
    if (const std::shared_ptr<Server> server = weak.lock()) {
      server->noticeConnections();
    }
  });
}

void Server::noticeConnections() {
  State& state = *state_;
  const bool delayed = settings().disconnectDelay > 0 && state.listening;
  bool connectedSince = false;
  std::uint64_t active = 0;
  {
    const std::lock_guard lock(state.syncMutex);
    state.connectionNoticePending = false;
    connectedSince = std::exchange(state.connectedSinceNotice, false);
    active = state.activeConnections;
    // With no connection open this notice leaves the server disconnected, or connected with
    // its disconnection being timed. A timer that runs hears of later connections when it
    // fires; otherwise the next connection must tell the main loop.
    state.timingDisconnection =
        active == 0 && delayed && (state.connected || connectedSince || state.disconnectTimer);
    state.awaitingConnection = active == 0 && !state.timingDisconnection;
  }
  // A connection that came and went before this notice ran still counts as a visit.
  if ((connectedSince || active > 0) && !state.connected) {
    didConnect();
  }
  if (active > 0 || !state.connected || state.disconnectTimer) {
    return;
  }
  if (delayed) {
    waitToDisconnect();
  } else {
    didDisconnect();
  }
}

void Server::waitToDisconnect() {
  State& state = *state_;
  using Clock = std::chrono::steady_clock;
  // Bounded so that an absurd interval cannot overflow the timer's clock.
  const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
      std::min(settings().disconnectDelay, kMaxDisconnectDelay)));
  Clock::duration wait = delay;
  {
    const std::lock_guard lock(state.syncMutex);
    state.connectedSinceNotice = false;
    if (state.activeConnections == 0) {
      const Clock::time_point due = state.lastConnectionEnded + delay;
      const Clock::time_point now = Clock::now();
      if (now >= due) {
        state.timingDisconnection = false;
        state.awaitingConnection = true;
        wait = Clock::duration::zero();
      } else {
        wait = due - now;
      }
    }
  }
  if (wait == Clock::duration::zero()) {
    didDisconnect();
    return;
  }
  // Connections that came and went while it waited moved the time; ones still open wait
  // another whole delay.
  state.disconnectTimer = state.mainLoop->postAfter(
      std::chrono::ceil<std::chrono::milliseconds>(wait), [weak = weak_from_this()] {
        if (const std::shared_ptr<Server> server = weak.lock()) {
          server->state_->disconnectTimer.reset();
          server->waitToDisconnect();
        }
      });
}

bool Server::isUnderConnectionPressure() const {
  return state_->admission.underPressure();
}

std::size_t Server::connectionCount() const {
  return state_->admission.count();
}

void Server::didConnect() {
  state_->connected = true;
  sendToDelegate(&ServerDelegate::webServerDidConnect);
}

void Server::didDisconnect() {
  state_->connected = false;
  sendToDelegate(&ServerDelegate::webServerDidDisconnect);
}

}  // namespace tamsel::http
