#include "agent/command_dispatcher.hpp"

#include <optional>
#include <string>

#include "http/responses/data_response.hpp"
#include "http/support/ascii.hpp"
#include "platform/resources.hpp"

namespace tamsel::agent {
namespace {

std::optional<std::string> field(const http::QueryMap& fields, const char* name) {
  const auto it = fields.find(name);
  return it == fields.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::shared_ptr<http::Response> reply(const std::optional<std::string>& command,
                                      CommandOperations& operations, const http::QueryMap& fields) {
  if (command == "ECHO") {
    return http::DataResponse::responseWithText("ECHO:OK");
  }
  if (command == "CLOSE") {
    return nullptr;
  }
  if (command == "VERSION") {
    return http::DataResponse::responseWithText("VERSION:" + platform::bundleVersion());
  }
  if (command == "PRINTERS") {
    return operations.printerList();
  }
  if (command == "PRINT") {
    return operations.print(field(fields, "PrintParam"), field(fields, "PrintFile"));
  }
  if (command == "GETFS") {
    return operations.getFS(field(fields, "Path"));
  }
  return http::DataResponse::responseWithText("Comando non supportato");
}

}  // namespace

std::shared_ptr<http::Response> CommandDispatcher::handle(const http::QueryMap& fields) const {
  auto command = field(fields, "command");
  if (command) {
    // Command words are ASCII; folding only ASCII letters keeps other characters from turning
    // into one of them.
    command = http::toUpperAscii(*command);
  }
  return reply(command, operations_, fields);
}

}  // namespace tamsel::agent
