#include "agent/command_dispatcher.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "agent/print_activity.hpp"
#include "http/responses/data_response.hpp"
#include "http/support/ascii.hpp"
#include "platform/resources.hpp"

namespace tamsel::agent {
namespace {

using Reply = std::shared_ptr<http::Response>;
using Run = std::function<Reply(CommandOperations& operations, const CommandFields& command)>;

/// How one command word is answered.
struct Command {
  Run run;
  /// True for a command that may wait on the print service or the disk: it runs on the
  /// blocking pool.
  bool blocking = false;
  /// The reply text when the pool is full; empty: a 503 saying the agent is busy.
  std::string busyReply;
};

Command quick(Run run) {
  return Command{std::move(run), false, {}};
}

Command blocking(Run run, std::string busyReply = {}) {
  return Command{std::move(run), true, std::move(busyReply)};
}

std::optional<std::string> field(const CommandFields& command, const char* name) {
  const auto it = command.fields().find(name);
  return it == command.fields().end() ? std::nullopt : std::optional<std::string>(it->second);
}

Reply text(std::string body) {
  return http::DataResponse::responseWithText(std::move(body));
}

/// Every command word, in upper case. A command that may block is registered with
/// blocking(): one line here is all a new one needs.
const std::map<std::string, Command, std::less<>>& commands() {
  static const std::map<std::string, Command, std::less<>> table = {
      {"ECHO", quick([](CommandOperations&, const CommandFields&) { return text("ECHO:OK"); })},
      {"CLOSE", quick([](CommandOperations&, const CommandFields&) { return Reply(); })},
      {"VERSION", quick([](CommandOperations&, const CommandFields&) {
         return text("VERSION:" + platform::bundleVersion());
       })},
      {"PRINTERS", blocking([](CommandOperations& operations, const CommandFields&) {
         return operations.printerList();
       })},
      {"PRINT",
       blocking(
           [](CommandOperations& operations, const CommandFields& command) {
             const std::optional<std::string> printParam = field(command, "PrintParam");
             Reply reply = command.printFilePath()
                               ? operations.printFile(printParam, *command.printFilePath(),
                                                      command.printFileName())
                               : operations.print(printParam, field(command, "PrintFile"));
             operations.printEnded(printJobRecord(command.site(), printParam, reply.get()));
             return reply;
           },
           std::string("PRINT:") + kBusyMessage)},
      {"GETFS", blocking([](CommandOperations& operations, const CommandFields& command) {
         return operations.getFS(field(command, "Path"));
       })},
      {"PRINTERINFO", blocking([](CommandOperations& operations, const CommandFields&) {
         return operations.printerInfo();
       })},
      {"JOBSTATUS", blocking([](CommandOperations& operations, const CommandFields& command) {
         return operations.jobStatus(field(command, "JobId"));
       })},
      {"CANCEL", blocking([](CommandOperations& operations, const CommandFields& command) {
         return operations.cancelJob(field(command, "JobId"));
       })},
  };
  return table;
}

Reply busy(const Command& command) {
  if (!command.busyReply.empty()) {
    return text(command.busyReply);
  }
  Reply response = text(kBusyMessage);
  response->setStatusCode(503);
  response->setValueForAdditionalHeader("1", "Retry-After");
  return response;
}

}  // namespace

CommandDispatcher::CommandDispatcher(std::shared_ptr<CommandOperations> operations,
                                     std::shared_ptr<platform::BlockingPool> pool)
    : operations_(std::move(operations)), pool_(std::move(pool)) {}

void CommandDispatcher::handle(std::shared_ptr<const CommandFields> fields,
                               http::CompletionBlock completion) const {
  std::optional<std::string> word = field(*fields, "command");
  // Command words are ASCII; folding only ASCII letters keeps other characters from turning
  // into one of them.
  const auto entry = word ? commands().find(http::toUpperAscii(*word)) : commands().end();
  if (entry == commands().end()) {
    completion(text("Comando non supportato"));
    return;
  }
  const Command& command = entry->second;
  if (!command.blocking) {
    completion(command.run(*operations_, *fields));
    return;
  }
  // The completion is shared between the work and the refusal below: trySubmit leaves the
  // work untouched when it refuses it.
  auto shared = std::make_shared<http::CompletionBlock>(std::move(completion));
  platform::BlockingPool::Work work = [operations = operations_, fields, &command, shared] {
    Reply reply = command.run(*operations, *fields);
    return std::function<void()>(
        [shared, reply = std::move(reply)]() mutable { (*shared)(std::move(reply)); });
  };
  if (!pool_->trySubmit(work)) {
    (*shared)(busy(command));
  }
}

}  // namespace tamsel::agent
