#include "shell/headless.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "agent/agent_operations.hpp"
#include "agent/agent_routes.hpp"
#include "http/server/server.hpp"
#include "http/support/error.hpp"
#include "platform/main_loop.hpp"
#include "platform/termination_signals.hpp"

namespace tamsel::shell {
namespace {

/// Tells the person (or the script) that started the agent where others on the network find
/// it, once its announcement resolved.
class DiscoveryAnnouncer : public http::ServerDelegate {
 public:
  void webServerDidCompleteBonjourRegistration(http::Server& server) override {
    std::printf("Tamsel is announced as %s at %s\n", server.bonjourName().value_or("?").c_str(),
                server.bonjourServerURL().value_or("?").c_str());
    std::fflush(stdout);
  }
};

}  // namespace

int runHeadless(const CommandLine& commandLine) {
  // Installed before the server starts, so that an early signal still ends the run cleanly.
  const platform::TerminationSignals signals;
  if (!signals.installed()) {
    std::fprintf(stderr, "tamsel: cannot install the SIGINT and SIGTERM handlers\n");
    return 1;
  }
  const std::shared_ptr<platform::MainLoop> mainLoop = platform::MainLoop::create();
  agent::AgentAccess access;
  access.localNetwork = commandLine.lan;
  access.allowedOrigins = {commandLine.allowedOrigins.begin(), commandLine.allowedOrigins.end()};
  const auto milliseconds = [](double seconds) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
  };
  const auto operations = std::make_shared<agent::AgentOperations>(
      platform::PrintServiceTimeouts{milliseconds(commandLine.printConnectTimeout),
                                     milliseconds(commandLine.printRequestTimeout)},
      commandLine.fileSystemRoots.empty() ? agent::defaultFileSystemRoots()
                                          : commandLine.fileSystemRoots);
  agent::AgentServer agent(operations, mainLoop, std::move(access),
                           {commandLine.commandThreads, commandLine.commandQueue});
  const auto announcer = std::make_shared<DiscoveryAnnouncer>();
  agent.setServerDelegate(announcer);
  http::Error error;
  if (!agent.AvviaWebServer(commandLine.port, &error)) {
    std::fprintf(stderr, "tamsel: cannot listen on port %u: %s\n",
                 static_cast<unsigned>(commandLine.port), error.description.c_str());
    return 1;
  }
  // The application log names the address others reach; this line is for the person (or the
  // script) that started the agent on this computer.
  std::printf("Tamsel is listening at http://localhost:%llu/\n",
              static_cast<unsigned long long>(agent.currentServer()->port()));
  std::fflush(stdout);
  signals.runUntilSignalled(*mainLoop);
  agent.FermaWebServer();
  // Commands abandoned by the stop may still hold the operations; their documents go now.
  operations->removeDocuments();
  platform::TerminationSignals::drain(*mainLoop);
  return 0;
}

}  // namespace tamsel::shell
