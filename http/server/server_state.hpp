#pragma once

// The server's private state, shared by the files that implement Server (object and
// settings, registry, lifecycle, URLs). Not part of the engine's interface.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/server/connection_admission.hpp"
#include "http/server/listener.hpp"
#include "http/server/server.hpp"
#include "http/server/server_discovery.hpp"
#include "platform/main_loop.hpp"

namespace tamsel::http {

/// The values derived from the options at start. Immutable once published: a start or a stop
/// publishes a new one and keeps the old ones, so that connections still running may hold
/// references into them.
struct Server::Settings {
  std::optional<std::string> serverName;
  std::optional<std::string> authenticationRealm;
  std::optional<std::map<std::string, std::string>> authenticationBasicAccounts;
  std::optional<std::map<std::string, std::string>> authenticationDigestAccounts;
  std::optional<ConnectionFactory> connectionFactory;
  bool shouldAutomaticallyMapHEADToGET = false;
  double disconnectDelay = 0;                   ///< seconds
  std::chrono::milliseconds stopTimeout{1000};  ///< what a stop gives connections in flight
  std::int64_t dispatchQueuePriority = 0;
  ServerLimits limits;
};

struct Server::State {
  // Registry: replaced as a whole on every change, so a match in progress keeps its list.
  mutable std::mutex handlersMutex;
  std::shared_ptr<const HandlerList> handlers = std::make_shared<const HandlerList>();

  // Lifecycle: written by start and stop.
  mutable std::mutex lifecycleMutex;
  std::optional<Options> options;  ///< present exactly while running
  std::shared_ptr<Listener> listener4;
  std::shared_ptr<Listener> listener6;  ///< null when the system has no IPv6
  // Read without the lock: a handler may ask while a stop holds it.
  std::atomic<bool> running{false};
  // Read without the lock by the URL and by connection accounting.
  std::atomic<bool> bindToLocalhost{false};
  std::atomic<std::uint64_t> port{0};
  std::atomic<bool> listening{false};

  // Settings: every snapshot ever published, and the current one.
  std::mutex settingsMutex;
  std::vector<std::unique_ptr<const Settings>> settingsHistory;
  std::atomic<const Settings*> settings{nullptr};

  // Connection accounting and where notifications go. The count changes without the lock
  // except when it leaves or reaches 0, the only changes the main loop or a stop hears of.
  std::mutex syncMutex;
  std::atomic<std::uint64_t> activeConnections{0};
  std::condition_variable connectionsEnded;  ///< signalled when the count drops to 0
  // One notice of connection changes at most waits on the main loop: a loop that nobody
  // runs must not pile them up.
  bool connectionNoticePending = false;
  bool connectedSinceNotice = false;
  // True while the main loop's state would change with the next connection: not connected.
  // Otherwise a connection needs no notice, and its end none while a disconnection is being
  // timed, so that a busy server does not wake the main loop for every request.
  bool awaitingConnection = true;
  // True while the main loop times a disconnection: it reads the count and the time the last
  // connection ended when its timer fires, so connections ending meanwhile need no notice.
  bool timingDisconnection = false;
  std::chrono::steady_clock::time_point lastConnectionEnded;
  ConnectionAdmission admission;
  std::shared_ptr<platform::MainLoop> mainLoop;
  std::weak_ptr<ServerDelegate> delegate;

  // Service publication and port mapping (server_discovery.cpp).
  ServerDiscovery discovery;

  // Touched only by tasks on the main loop.
  bool connected = false;
  std::shared_ptr<platform::MainLoopTimer> disconnectTimer;
};

}  // namespace tamsel::http
