#pragma once

#include <memory>

#include "agent/command_operations.hpp"
#include "agent/command_request.hpp"
#include "http/server/handler.hpp"
#include "http/support/header_map.hpp"
#include "platform/blocking_pool.hpp"

namespace tamsel::agent {

/// The reply text of PRINT, and the body of the 503 of other commands, when the blocking pool
/// has no room for one more command.
inline constexpr const char* kBusyMessage = "The agent is busy; try again";

/// Answers one command posted by a web page: reads the form field "command" (its value in any
/// letter case; the field name exactly), runs the command and answers its reply (which pages
/// may read it is the access gate's business, not the dispatcher's). Replies
/// are plain texts with status 200, failures included; CLOSE, and an operation that yields no
/// reply, give null, which the server answers with 500.
///
/// Commands that may block (the print service, the file system) run on the blocking pool, so
/// the event loop that received them goes on serving others; when the pool is full they are
/// answered at once: PRINT with "PRINT:" and kBusyMessage, the others with 503.
class CommandDispatcher {
 public:
  /// `operations` performs the commands' work; `pool` runs the blocking ones.
  CommandDispatcher(std::shared_ptr<CommandOperations> operations,
                    std::shared_ptr<platform::BlockingPool> pool);

  /// Answers the decoded fields of one request through `completion`, exactly once: at once
  /// for the quick commands, later from a pool thread for the blocking ones (never, when the
  /// pool is abandoned first). PRINT prints the uploaded document when the request carries
  /// one. Safe from any thread.
  void handle(std::shared_ptr<const CommandFields> fields, http::CompletionBlock completion) const;

 private:
  std::shared_ptr<CommandOperations> operations_;
  std::shared_ptr<platform::BlockingPool> pool_;
};

}  // namespace tamsel::agent
