#include "agent/agent_operations.hpp"

namespace tamsel::agent {

AgentOperations::AgentOperations() = default;
AgentOperations::~AgentOperations() = default;

// The printing commands are not wired in yet: no reply, which the server answers with 500.
std::shared_ptr<http::Response> AgentOperations::printerList() {
  return nullptr;
}

std::shared_ptr<http::Response> AgentOperations::print(const std::optional<std::string>&,
                                                       const std::optional<std::string>&) {
  return nullptr;
}

// The file-system command is not wired in yet: no reply, which the server answers with 500.
std::shared_ptr<http::Response> AgentOperations::getFS(const std::optional<std::string>&) {
  return nullptr;
}

}  // namespace tamsel::agent
