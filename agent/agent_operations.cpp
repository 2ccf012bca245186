#include "agent/agent_operations.hpp"

#include "agent/file_system_command.hpp"
#include "platform/temporary_directory.hpp"

namespace tamsel::agent {

AgentOperations::AgentOperations(platform::PrintServiceTimeouts timeouts,
                                 std::vector<std::string> fileSystemRoots)
    : printSystem_(std::make_unique<platform::CupsPrintSystem>(timeouts)),
      printerListCommand_(*printSystem_),
      printCommand_(*printSystem_, platform::temporaryDirectory()),
      fileSystemRoots_(std::move(fileSystemRoots)) {}
AgentOperations::~AgentOperations() = default;

std::shared_ptr<http::Response> AgentOperations::printerList() {
  return printerListCommand_.getPrinterList();
}

std::shared_ptr<http::Response> AgentOperations::print(
    const std::optional<std::string>& printParam, const std::optional<std::string>& printFile) {
  return printCommand_.print(printParam, printFile);
}

std::shared_ptr<http::Response> AgentOperations::getFS(const std::optional<std::string>& path) {
  return fileSystemQuery(path, fileSystemRoots_);
}

}  // namespace tamsel::agent
