#include <asio/post.hpp>
#include <chrono>

#include "http/connection/connection.hpp"
#include "http/connection/digest_nonce.hpp"
#include "http/support/ascii.hpp"
#include "http/support/digest.hpp"
#include "http/support/header_values.hpp"
#include "http/support/log.hpp"

namespace tamsel::http {

namespace {

std::shared_ptr<Response> challenge(const std::string& value) {
  auto response = Response::responseWithStatusCode(401);
  response->setValueForAdditionalHeader(value, "WWW-Authenticate");
  return response;
}

// HTTP dates carry whole seconds, and a client echoes back the "Last-Modified" we sent, so
// the comparison is made at that precision; otherwise a file modified at 10:00:00.5 would
// never be reported as unmodified.
Date toWholeSeconds(Date date) {
  return std::chrono::floor<std::chrono::seconds>(date);
}

}  // namespace

void Connection::startProcessingRequest() {
  if (auto response = preflightRequest(request_)) {
    finishProcessingRequest(std::move(response));
    return;
  }
  // The handler may complete on any thread; the rest of the connection runs on its executor.
  processRequest(request_, [self = shared_from_this()](std::shared_ptr<Response> response) {
    asio::post(self->socket_.get_executor(), [self, response = std::move(response)]() mutable {
      self->finishProcessingRequest(std::move(response));
    });
  });
}

void Connection::processRequest(std::shared_ptr<Request> request, CompletionBlock completion) {
  if (!handler_) {
    completion(nullptr);
    return;
  }
  handler_->asyncProcessBlock()(std::move(request), std::move(completion));
}

std::shared_ptr<Response> Connection::preflightRequest(const std::shared_ptr<Request>& request) {
  if (const auto& basic = server_->authenticationBasicAccounts()) {
    return preflightBasic(*request, *basic);
  }
  if (const auto& digest = server_->authenticationDigestAccounts()) {
    return preflightDigest(*request, *digest);
  }
  // A server that stops drops its accounts, but connections it accepted before run on: one
  // accepted under authentication must not then be served without it.
  static const std::map<std::string, std::string> kNoAccounts;
  switch (authentication_) {
    case Authentication::Basic:
      return preflightBasic(*request, kNoAccounts);
    case Authentication::Digest:
      return preflightDigest(*request, kNoAccounts);
    case Authentication::None:
      break;
  }
  return nullptr;
}

std::shared_ptr<Response> Connection::preflightBasic(
    const Request& request, const std::map<std::string, std::string>& accounts) {
  const auto authorization = request.headers().get("Authorization");
  constexpr std::string_view kPrefix = "Basic ";
  if (authorization && std::string_view(*authorization).substr(0, kPrefix.size()) == kPrefix) {
    const std::string_view token = std::string_view(*authorization).substr(kPrefix.size());
    for (const auto& [user, expected] : accounts) {
      if (token == expected) {
        return nullptr;
      }
    }
  }
  const std::string realm = server_->authenticationRealm().value_or("");
  return challenge(formatMessage("Basic realm=\"%s\"", realm.c_str()));
}

std::shared_ptr<Response> Connection::preflightDigest(
    const Request& request, const std::map<std::string, std::string>& accounts) {
  const std::string realm = server_->authenticationRealm().value_or("");
  const std::string& nonce = digestNonce();
  bool stale = false;
  const auto authorization = request.headers().get("Authorization");
  if (authorization && authorization->starts_with("Digest ")) {
    const auto givenRealm = headerParameter(authorization, "realm");
    const auto givenNonce = headerParameter(authorization, "nonce");
    if (givenRealm == realm) {
      if (givenNonce == nonce) {
        const auto user = headerParameter(authorization, "username");
        const auto uri = headerParameter(authorization, "uri");
        const auto answer = headerParameter(authorization, "response");
        const auto account = user ? accounts.find(*user) : accounts.end();
        if (uri && answer && account != accounts.end()) {
          const std::string ha2 = md5HexDigest(request.method() + ":" + *uri);
          if (*answer == md5HexDigest(account->second + ":" + nonce + ":" + ha2)) {
            return nullptr;
          }
        }
      } else {
        stale = givenNonce.has_value() && !givenNonce->empty();
      }
    }
  }
  return challenge(formatMessage("Digest realm=\"%s\", nonce=\"%s\"%s", realm.c_str(),
                                 nonce.c_str(), stale ? ", stale=TRUE" : ""));
}

std::shared_ptr<Response> Connection::overrideResponse(std::shared_ptr<Response> response,
                                                       const std::shared_ptr<Request>& request) {
  if (response->statusCode() < 200 || response->statusCode() > 299) {
    return response;
  }
  const bool safe = request->method() == "HEAD" || request->method() == "GET";
  bool matched = false;
  if (const auto& noneMatch = request->ifNoneMatch()) {
    // The tags decide alone when the client sent them; the date is not consulted then.
    matched = response->eTag() && (trimmedAscii(*noneMatch) == "*" ||
                                   entityTagListContains(*noneMatch, *response->eTag()));
  } else if (safe && request->ifModifiedSince() && response->lastModifiedDate()) {
    // A modification date only ever makes a read conditional, never a change.
    matched = toWholeSeconds(*response->lastModifiedDate()) <=
              toWholeSeconds(*request->ifModifiedSince());
  }
  if (!matched) {
    return response;
  }
  auto replacement = Response::responseWithStatusCode(safe ? 304 : 412);
  replacement->setCacheControlMaxAge(response->cacheControlMaxAge());
  replacement->setLastModifiedDate(response->lastModifiedDate());
  replacement->setETag(response->eTag());
  return replacement;
}

void Connection::finishProcessingRequest(std::shared_ptr<Response> response) {
  if (!response) {
    abortRequest(request_, 500);
    return;
  }
  response = overrideResponse(std::move(response), request_);
  if (!response) {
    abortRequest(request_, 500);
    return;
  }
  if (response->hasBody()) {
    response->prepareForReading();
    if (!virtualHEAD_) {
      Error error;
      if (!response->performOpen(&error)) {
        TAMSEL_LOG(Error, "Failed opening response body for socket %i: %s", descriptor_,
                   error.description.c_str());
        abortRequest(request_, 500);
        return;
      }
      responseOpened_ = true;
      sendBody_ = true;
    }
  }
  response_ = std::move(response);
  buildResponseHead();
  writeResponse();
}

void Connection::abortRequest(const std::shared_ptr<Request>&, int statusCode) {
  headBytes_ = startResponseHead(statusCode).serialize();
  writeViews_[0] = headBytes_;
  write(1, &Connection::afterAbortWrite);
}

void Connection::afterAbortWrite(bool) {
  end();
}

void Connection::close() {
  if (!shouldLog(LogLevel::Verbose)) {
    return;
  }
  const std::string local = localAddressString();
  const std::string remote = remoteAddressString();
  const auto read = static_cast<unsigned long>(totalBytesRead_);
  const auto written = static_cast<unsigned long>(totalBytesWritten_);
  if (request_) {
    const std::string& method = virtualHEAD_ ? std::string("HEAD") : request_->method();
    logWrite(LogLevel::Verbose,
             formatMessage("[%s] %s %i \"%s %s\" (%lu | %lu)", local.c_str(), remote.c_str(),
                           statusCode_, method.c_str(), request_->path().c_str(), read, written));
  } else {
    logWrite(LogLevel::Verbose,
             formatMessage("[%s] %s %i \"(invalid request)\" (%lu | %lu)", local.c_str(),
                           remote.c_str(), statusCode_, read, written));
  }
}

}  // namespace tamsel::http
