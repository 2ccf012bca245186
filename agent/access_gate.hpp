#pragma once

#include <memory>
#include <string>

#include "agent/agent_access.hpp"
#include "agent/host_check.hpp"
#include "agent/origin_policy.hpp"
#include "http/server/handler.hpp"
#include "http/server/server.hpp"

namespace tamsel::agent {

/// Who may use the agent's routes, in one layer around them:
///
/// - a request whose Host does not name this computer is answered 421 before any route sees
///   it;
/// - a request with an Origin header reaches its route only when the origin is the agent's
///   own (a page the agent served) or the origin policy allows it; otherwise 403 with a JSON
///   reason the page can read;
/// - replies to an allowed origin name it in Access-Control-Allow-Origin (never "*") and
///   expose the agent's own headers; a request without Origin (a program, not a page) is
///   served as it is;
/// - CORS preflights (OPTIONS) of the command path are answered for allowed origins.
class AccessGate {
 public:
  AccessGate(HostCheck hosts, std::shared_ptr<OriginPolicy> origins);
  /// The gate `access` describes, with its defaults filled in.
  static AccessGate forAccess(const AgentAccess& access);

  /// Wraps a route so that it runs only for requests the origin rules let through, and its
  /// reply carries the CORS headers. The wait for the user's answer blocks no thread.
  http::AsyncProcessBlock guard(http::AsyncProcessBlock route) const;
  /// Registers the preflight of `path` and, asked before every handler registered so far, the
  /// Host check. Call after registering the routes.
  void install(http::Server& server, const std::string& path) const;

 private:
  struct Shared;
  std::shared_ptr<const Shared> shared_;
};

}  // namespace tamsel::agent
