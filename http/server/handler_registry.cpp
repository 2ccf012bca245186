/*
 * Registers request handlers, turning method-and-path, regex and default rules into match blocks
 * paired with asynchronous process blocks. Every registration ends in
 * addHandlerWithMatchBlockAsyncProcessBlock, which builds a new list with the new handler first
 * and swaps it in under the handlers mutex. A list once handed out by handlers() is never modified
 * afterwards. Synchronous process blocks are wrapped so that their result goes to the completion
 * at once. A method-and-path or regex registration with a path not starting with "/", a pattern
 * that fails to compile, or an empty request factory is dropped without notice.
 */
#include <any>

#include "http/server/path_pattern.hpp"
#include "http/server/server.hpp"
#include "http/server/server_state.hpp"
#include "http/support/ascii.hpp"

namespace tamsel::http {
namespace {

// Runs the process block on the calling thread and passes its response, null included, straight to
// the completion, so the completion is called exactly once.
AsyncProcessBlock asynchronous(ProcessBlock process) {
  return
      [process = std::move(process)](std::shared_ptr<Request> request, CompletionBlock completion) {
        completion(process(std::move(request)));
      };
}

}  // namespace

void Server::addHandlerWithMatchBlock(MatchBlock match, ProcessBlock process) {
  addHandlerWithMatchBlockAsyncProcessBlock(std::move(match), asynchronous(std::move(process)));
}

void Server::addHandlerWithMatchBlockAsyncProcessBlock(MatchBlock match,
                                                       AsyncProcessBlock process) {
  auto handler = std::make_shared<const Handler>(std::move(match), std::move(process));
  const std::lock_guard lock(state_->handlersMutex);
  // Copy-on-write: a fresh list holds the new handler followed by the older ones, keeping the list
  // newest first. The old list is left untouched, so a snapshot taken by handlers() stays valid
  // while it is iterated.
  auto handlers = std::make_shared<HandlerList>();
  handlers->reserve(state_->handlers->size() + 1);
  handlers->push_back(std::move(handler));
  handlers->insert(handlers->end(), state_->handlers->begin(), state_->handlers->end());
  state_->handlers = std::move(handlers);
}

void Server::removeAllHandlers() {
  const std::lock_guard lock(state_->handlersMutex);
  // Replaces the list instead of clearing it, so lists already handed out keep their handlers.
  state_->handlers = std::make_shared<const HandlerList>();
}

std::shared_ptr<const HandlerList> Server::handlers() const {
  const std::lock_guard lock(state_->handlersMutex);
  // The lock guards only the read of the shared pointer; the list it points to is never mutated.
  return state_->handlers;
}

void Server::addDefaultHandlerForMethod(const std::string& method, RequestFactory requestClass,
                                        ProcessBlock process) {
  addDefaultHandlerForMethodAsyncProcessBlock(method, std::move(requestClass),
                                              asynchronous(std::move(process)));
}

void Server::addDefaultHandlerForMethodAsyncProcessBlock(const std::string& method,
                                                         RequestFactory requestClass,
                                                         AsyncProcessBlock process) {
  addHandlerWithMatchBlockAsyncProcessBlock(
      [method, requestClass = std::move(requestClass)](
          const std::string& requestMethod, const Url& url, const HeaderMap& headers,
          const std::string& path, const QueryMap& query) -> std::shared_ptr<Request> {
        // An empty factory makes this handler match nothing instead of rejecting the registration.
        if (requestMethod != method || !requestClass) {
          return nullptr;
        }
        return requestClass(requestMethod, url, headers, path, query);
      },
      std::move(process));
}

void Server::addHandlerForMethod(const std::string& method, const std::string& path,
                                 RequestFactory requestClass, ProcessBlock process) {
  addHandlerForMethodAsyncProcessBlock(method, path, std::move(requestClass),
                                       asynchronous(std::move(process)));
}

void Server::addHandlerForMethodAsyncProcessBlock(const std::string& method,
                                                  const std::string& path,
                                                  RequestFactory requestClass,
                                                  AsyncProcessBlock process) {
  // Invalid registrations are ignored silently, with no error reported.
  if (path.empty() || path.front() != '/' || !requestClass) {
    return;
  }
  addHandlerWithMatchBlockAsyncProcessBlock(
      [method, path, requestClass = std::move(requestClass)](
          const std::string& requestMethod, const Url& url, const HeaderMap& headers,
          const std::string& requestPath, const QueryMap& query) -> std::shared_ptr<Request> {
        // The path comparison ignores case: a request for "/Index.html" matches a handler
        // registered for "/index.html".
        if (requestMethod != method || !equalsIgnoringCase(requestPath, path)) {
          return nullptr;
        }
        return requestClass(requestMethod, url, headers, requestPath, query);
      },
      std::move(process));
}

void Server::addHandlerForMethodPathRegex(const std::string& method, const std::string& regex,
                                          RequestFactory requestClass, ProcessBlock process) {
  addHandlerForMethodPathRegexAsyncProcessBlock(method, regex, std::move(requestClass),
                                                asynchronous(std::move(process)));
}

void Server::addHandlerForMethodPathRegexAsyncProcessBlock(const std::string& method,
                                                           const std::string& regex,
                                                           RequestFactory requestClass,
                                                           AsyncProcessBlock process) {
  // Compiled once, at registration; copies of the match block share the compiled code.
  std::optional<PathPattern> pattern = PathPattern::compile(regex);
  if (!pattern || !requestClass) {
    return;
  }
  addHandlerWithMatchBlockAsyncProcessBlock(
      [method, pattern = std::move(*pattern), requestClass = std::move(requestClass)](
          const std::string& requestMethod, const Url& url, const HeaderMap& headers,
          const std::string& path, const QueryMap& query) -> std::shared_ptr<Request> {
        if (requestMethod != method) {
          return nullptr;
        }
        // Null when nothing matches. Otherwise it holds the set groups of every successive match
        // across the path, in order.
        std::optional<std::vector<std::string>> captures = pattern.capturesIn(path);
        if (!captures) {
          return nullptr;
        }
        std::shared_ptr<Request> request = requestClass(requestMethod, url, headers, path, query);
        if (request) {
          // The captures are stored on the request for the process block to read. If the factory
          // returns null, the handler declines the request.
          request->setAttribute(std::move(*captures), kRequestAttributeRegexCaptures);
        }
        return request;
      },
      std::move(process));
}

}  // namespace tamsel::http
