#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/requests/request.hpp"
#include "http/responses/response.hpp"

namespace tamsel::http {

/// Decides whether a handler takes a request head: returns the new request, or null.
using MatchBlock = std::function<std::shared_ptr<Request>(
    const std::string& method, const Url& url, const HeaderMap& headers, const std::string& path,
    const QueryMap& query)>;
/// Produces the response (or null for "no response") at once.
using ProcessBlock = std::function<std::shared_ptr<Response>(std::shared_ptr<Request> request)>;
/// Called exactly once, from any thread, with the response or null.
using CompletionBlock = std::function<void(std::shared_ptr<Response> response)>;
/// Produces the response later by calling the completion exactly once, from any thread.
using AsyncProcessBlock =
    std::function<void(std::shared_ptr<Request> request, CompletionBlock completion)>;

/// One registered handler; immutable after creation.
class Handler {
 public:
  Handler(MatchBlock matchBlock, AsyncProcessBlock asyncProcessBlock)
      : matchBlock_(std::move(matchBlock)), asyncProcessBlock_(std::move(asyncProcessBlock)) {}

  const MatchBlock& matchBlock() const { return matchBlock_; }
  const AsyncProcessBlock& asyncProcessBlock() const { return asyncProcessBlock_; }

 private:
  MatchBlock matchBlock_;
  AsyncProcessBlock asyncProcessBlock_;
};

/// Registered handlers, newest first.
using HandlerList = std::vector<std::shared_ptr<const Handler>>;

}  // namespace tamsel::http
