#pragma once

#include <memory>

#include "agent/command_operations.hpp"
#include "http/responses/response.hpp"
#include "http/support/header_map.hpp"

namespace tamsel::agent {

/// Answers one command posted by a web page: reads the form field "command" (its value in any
/// letter case; the field name exactly), runs the command and returns its reply (which pages
/// may read it is the access gate's business, not the dispatcher's). Replies
/// are plain texts with status 200, failures included; CLOSE, and an operation that yields no
/// reply, give null, which the server answers with 500. Safe to call from several worker
/// threads at once.
class CommandDispatcher {
 public:
  /// `operations` performs PRINTERS, PRINT and GETFS; it must outlive the dispatcher.
  explicit CommandDispatcher(CommandOperations& operations) : operations_(operations) {}

  /// The reply to the decoded form fields of one request, or null for "no response".
  std::shared_ptr<http::Response> handle(const http::QueryMap& fields) const;

 private:
  CommandOperations& operations_;
};

}  // namespace tamsel::agent
