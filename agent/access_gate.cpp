/*
 * Puts one gate around the agent's routes that checks whom each request addresses and which page
 * sent it. guard handles the Origin header in order: no Origin runs the route, a malformed one
 * gets 403, the agent's own origin runs the route, and any other goes to the origin policy, whose
 * later answer either refuses or runs the route. Whatever a guarded route replies goes through
 * decorating, which adds Vary and, for an allowed origin, the CORS headers. install adds the
 * guarded OPTIONS preflight for one path and a match handler that answers 421 when the host check
 * rejects the authority. All closures share one immutable Shared record, which keeps the host
 * check and policy alive after the gate itself is gone.
 */
#include "agent/access_gate.hpp"

#include <netinet/in.h>

#include <nlohmann/json.hpp>

#include "agent/web_origin.hpp"
#include "http/responses/data_response.hpp"
#include "platform/log.hpp"

namespace tamsel::agent {

struct AccessGate::Shared {
  HostCheck hosts;
  std::shared_ptr<OriginPolicy> origins;
};

namespace {

// The agent's own headers a cross-origin page may read; a browser hides headers not listed here
// from the page's script.
constexpr const char* kExposedHeaders = "QVTHeader, QVTJobId, Content-Disposition";
// Seconds a browser may reuse a preflight answer before asking again.
constexpr const char* kPreflightMaxAge = "600";

/// The authority the request was sent to: the target's own when it is absolute, else Host.
std::optional<std::string> requestAuthority(const http::Url& url, const http::HeaderMap& headers) {
  if (!url.authority().empty()) {
    return std::string(url.authority());
  }
  // Nullopt when there is no Host either; install's match then refuses the request.
  return headers.get("Host");
}

/// The TCP port the request arrived on, 0 when unknown.
unsigned localPort(const http::Request& request) {
  const std::optional<http::SocketAddress>& address = request.localAddressData();
  if (!address) {
    return 0;
  }
  if (address->family() == AF_INET) {
    // The port is stored in network byte order; ntohs turns it into the plain number, such as
    // 8080.
    return ntohs(reinterpret_cast<const sockaddr_in*>(address->get())->sin_port);
  }
  if (address->family() == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address->get())->sin6_port);
  }
  // Other address families have no TCP port.
  return 0;
}

/// A page the agent served itself: plain http, a host name of this computer, and the port the
/// request arrived on.
bool isOwnOrigin(const std::string& origin, const http::Request& request, const HostCheck& hosts) {
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) {
    return false;
  }
  // Everything after the scheme is taken as the authority, such as localhost:8080.
  const std::string authority = origin.substr(kScheme.size());
  const std::string host = HostCheck::hostOf(authority);
  const unsigned port = localPort(request);
  // A browser leaves the default port 80 out of an http origin, so on port 80 the expected
  // authority is the bare host, and on 8080 it is host:8080.
  const std::string expected = port == 80 ? host : host + ":" + std::to_string(port);
  // An unknown port (0) never matches, and the host check must still accept the authority.
  return port != 0 && authority == expected && hosts.accepts(authority);
}

std::shared_ptr<http::Response> misdirected() {
  auto response = http::DataResponse::responseWithText(
      std::string("This agent answers only requests addressed to this computer.\n"));
  // 421 tells the client that this server is not the one the request was meant for.
  response->setStatusCode(421);
  return response;
}

/// The refusal a page can read: 403 with the reason, readable by that origin.
std::shared_ptr<http::Response> refusal(const std::string& origin, bool echoOrigin) {
  const nlohmann::ordered_json reason{
      {"Code", "403"},
      {"Msg", "Origin " + origin + " is not allowed to use this printer agent"},
      {"Data", ""}};
  auto response =
      http::DataResponse::responseWithData(reason.dump(), http::DataResponse::kJSONContentType);
  response->setStatusCode(403);
  // Only a well-formed origin is echoed; for a malformed one the browser keeps the refusal from
  // the page.
  if (echoOrigin) {
    response->setValueForAdditionalHeader(origin, "Access-Control-Allow-Origin");
  }
  // Set on refusals too, so that a cache never hands one origin's refusal to another.
  response->setValueForAdditionalHeader("Origin", "Vary");
  return response;
}

/// Adds what lets the allowed origin's page read the reply.
http::CompletionBlock decorating(std::optional<std::string> origin,
                                 http::CompletionBlock completion) {
  // The origin here is the header as the browser sent it, not its canonical form, so the browser
  // finds its own value echoed back.
  return [origin = std::move(origin),
          completion = std::move(completion)](std::shared_ptr<http::Response> response) {
    // A null response is passed on unchanged.
    if (response) {
      // Replies differ by Origin, so a cache must keep them apart.
      response->setValueForAdditionalHeader("Origin", "Vary");
      if (origin) {
        response->setValueForAdditionalHeader(*origin, "Access-Control-Allow-Origin");
        response->setValueForAdditionalHeader(kExposedHeaders, "Access-Control-Expose-Headers");
      }
    }
    completion(std::move(response));
  };
}

/// The preflight's answer for an origin the rules let through.
std::shared_ptr<http::Response> preflight(const http::Request& request) {
  // 204: a preflight answer has no body.
  auto response = http::Response::responseWithStatusCode(204);
  response->setValueForAdditionalHeader("GET, POST, OPTIONS", "Access-Control-Allow-Methods");
  // The headers the page asks for are allowed exactly as it lists them.
  if (const auto asked = request.headers().get("Access-Control-Request-Headers")) {
    response->setValueForAdditionalHeader(*asked, "Access-Control-Allow-Headers");
  }
  response->setValueForAdditionalHeader(kPreflightMaxAge, "Access-Control-Max-Age");
  // Private network access is granted only when the browser asks for it.
  if (request.headers().get("Access-Control-Request-Private-Network") == "true") {
    response->setValueForAdditionalHeader("true", "Access-Control-Allow-Private-Network");
  }
  return response;
}

}  // namespace

AccessGate::AccessGate(HostCheck hosts, std::shared_ptr<OriginPolicy> origins)
    : shared_(std::make_shared<const Shared>(Shared{hosts, std::move(origins)})) {}

AccessGate AccessGate::forAccess(const AgentAccess& access) {
  // Null fields of `access` fall back to the sites file at its default path and to a prompt that
  // refuses.
  auto sites = access.sites ? access.sites : std::make_shared<SitesFile>(SitesFile::defaultPath());
  auto prompt = access.prompt ? access.prompt : std::make_shared<RefusingSitePrompt>();
  return AccessGate(
      HostCheck(access.localNetwork),
      std::make_shared<OriginPolicy>(std::move(sites), access.allowedOrigins, std::move(prompt)));
}

http::AsyncProcessBlock AccessGate::guard(http::AsyncProcessBlock route) const {
  return [shared = shared_, route = std::move(route)](std::shared_ptr<http::Request> request,
                                                      http::CompletionBlock completion) {
    // Without Origin the request is a program's, not a page's; it gets Vary and nothing more.
    const std::optional<std::string> origin = request->headers().get("Origin");
    if (!origin) {
      route(std::move(request), decorating(std::nullopt, std::move(completion)));
      return;
    }
    // Decisions and the log use the canonical form, so one site written in two ways is judged
    // once.
    const std::optional<std::string> canonical = canonicalOrigin(*origin);
    if (!canonical) {
      platform::appLog("Refused a request from the malformed origin \"" +
                       printableExcerpt(*origin) + "\"");
      completion(refusal(printableExcerpt(*origin), false));
      return;
    }
    // Pages the agent served itself skip the policy and never reach the prompt.
    if (isOwnOrigin(*canonical, *request, shared->hosts)) {
      route(std::move(request), decorating(origin, std::move(completion)));
      return;
    }
    // decide may answer later, after asking the user; the lambda owns the request and completion
    // until then, so no thread waits on the answer.
    shared->origins->decide(
        *canonical, [origin = *origin, canonical = *canonical, route, request = std::move(request),
                     completion = std::move(completion)](bool allowed) mutable {
          if (!allowed) {
            platform::appLog("Refused a request from " + canonical + ": the site is not allowed");
            completion(refusal(origin, true));
            return;
          }
          route(std::move(request), decorating(std::move(origin), std::move(completion)));
        });
  };
}

// The OPTIONS handler is itself guarded, so a refused origin's preflight gets the 403 and the
// browser never sends the real request.
void AccessGate::install(http::Server& server, const std::string& path) const {
  server.addHandlerForMethodAsyncProcessBlock(
      "OPTIONS", path, http::requestClass<http::Request>(),
      guard([](std::shared_ptr<http::Request> request, http::CompletionBlock completion) {
        completion(preflight(*request));
      }));
  // Newest first: this match is asked before any route's.
  server.addHandlerWithMatchBlock(
      [shared = shared_](const std::string& method, const http::Url& url,
                         const http::HeaderMap& headers, const std::string& requestPath,
                         const http::QueryMap& query) -> std::shared_ptr<http::Request> {
        const std::optional<std::string> authority = requestAuthority(url, headers);
        if (authority && shared->hosts.accepts(*authority)) {
          // Returning null declines the match, and the server goes on to the routes.
          return nullptr;
        }
        platform::appLog("Refused a request for host \"" +
                         printableExcerpt(authority.value_or("")) +
                         "\": it does not name this computer");
        // A request object claims the match, whatever its method or path, so that the 421 handler
        // below answers it.
        return http::requestClass<http::Request>()(method, url, headers, requestPath, query);
      },
      [](std::shared_ptr<http::Request>) { return misdirected(); });
}

}  // namespace tamsel::agent
