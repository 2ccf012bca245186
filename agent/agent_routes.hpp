#pragma once

#include <cstdint>
#include <memory>

#include "agent/access_gate.hpp"
#include "agent/agent_access.hpp"
#include "agent/command_operations.hpp"
#include "http/server/server.hpp"
#include "platform/blocking_pool.hpp"

namespace tamsel::platform {
class MainLoop;
}

namespace tamsel::agent {

/// The path of the status probe and of the command route.
inline constexpr const char* kAgentPath = "/QVTPrinterServer";
/// The name the server is announced under on the local network.
inline constexpr const char* kAgentServiceName = "QVTPrinterServer";

/// Registers the agent's routes on `server`, newest last: the test page for every GET, the
/// status probe for GET of kAgentPath, and the commands for POST of kAgentPath (both in any
/// letter case), each behind `gate`, then the gate's own handlers. The test page is read from
/// the resources now. The handlers keep `operations` and `blockingPool` alive; the commands
/// that may block run on `blockingPool`, the rest on the engine's event loops.
void registerAgentRoutes(http::Server& server, std::shared_ptr<CommandOperations> operations,
                         std::shared_ptr<platform::BlockingPool> blockingPool,
                         const AccessGate& gate);

/// The application's control of its one current server: each start makes a fresh server with
/// the agent's routes and a fresh blocking pool of `poolLimits`; a stop abandons the pool's
/// commands, stops the server and lets both go.
class AgentServer {
 public:
  /// Servers get `mainLoop` for their notifications and follow `access` for who may reach
  /// them.
  AgentServer(std::shared_ptr<CommandOperations> operations,
              std::shared_ptr<platform::MainLoop> mainLoop, AgentAccess access = {},
              platform::BlockingPool::Limits poolLimits = {});
  /// Stops the current server, if any.
  ~AgentServer();
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  /// Replaces any current server by a fresh one with the agent's routes and starts it on
  /// `port` (0: the system chooses), on the loopback addresses unless the access says the
  /// local network, and then announced there by DNS service discovery as kAgentServiceName; on
  /// success writes "Visita <URL> nel tuo browser" to the application log. False, with `error`
  /// filled, when the server could not listen; the server stays current all the same, stopped.
  bool AvviaWebServer(std::uint64_t port, http::Error* error = nullptr);
  /// Stops the current server within its stop bound, even while commands hang, and lets it
  /// go; nothing when there is none.
  void FermaWebServer();
  /// Servers started from now on send their notifications to `delegate`.
  void setServerDelegate(std::weak_ptr<http::ServerDelegate> delegate);
  /// The current server, or null between a stop and the next start.
  const std::shared_ptr<http::Server>& currentServer() const { return server_; }

 private:
  std::shared_ptr<CommandOperations> operations_;
  std::shared_ptr<platform::MainLoop> mainLoop_;
  bool localNetwork_;
  AccessGate gate_;
  platform::BlockingPool::Limits poolLimits_;
  std::shared_ptr<platform::BlockingPool> blockingPool_;
  std::weak_ptr<http::ServerDelegate> serverDelegate_;
  std::shared_ptr<http::Server> server_;
};

}  // namespace tamsel::agent
