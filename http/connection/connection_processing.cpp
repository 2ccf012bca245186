#include <openssl/crypto.h>

#include <asio/post.hpp>
#include <atomic>
#include <chrono>

#include "http/connection/connection.hpp"
#include "http/connection/digest_authorization.hpp"
#include "http/connection/digest_nonce.hpp"
#include "http/support/ascii.hpp"
#include "http/support/digest.hpp"
#include "http/support/header_values.hpp"
#include "http/support/log_safe.hpp"
#include "platform/log.hpp"

namespace tamsel::http {

namespace {

std::shared_ptr<Response> challenge(const std::string& value) {
  auto response = Response::responseWithStatusCode(401);
  response->setValueForAdditionalHeader(value, "WWW-Authenticate");
  return response;
}

/// Compares a secret in a time that does not depend on where the texts first differ.
bool equalSecrets(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// HTTP dates carry whole seconds, and a client echoes back the "Last-Modified" we sent, so
// the comparison is made at that precision; otherwise a file modified at 10:00:00.5 would
// never be reported as unmodified.
Date toWholeSeconds(Date date) {
  return std::chrono::floor<std::chrono::seconds>(date);
}

}  // namespace

void Connection::startProcessingRequest() {
  inputComplete_ = true;
  enterStage(Stage::Answering);
  // The handler may complete on any thread, or throw before or after completing: whichever
  // comes first answers, and the rest of the connection runs on its executor. A handler that
  // answers at once, on this thread, is taken up when it returns, without a trip through the
  // executor's queue.
  processingThread_ = std::this_thread::get_id();
  processingInline_ = true;
  CompletionBlock completion = [self = shared_from_this()](std::shared_ptr<Response> response) {
    if (self->answered_.exchange(true)) {
      return;
    }
    if (self->processingInline_ && std::this_thread::get_id() == self->processingThread_) {
      self->inlineResponse_ = std::move(response);
      self->answeredInline_ = true;
      return;
    }
    asio::post(self->socket_.get_executor(), [self, response = std::move(response)]() mutable {
      self->finishProcessingRequest(std::move(response));
    });
  };
  const bool ran =
      guarded("the request handler", [&] { processRequest(request_, std::move(completion)); });
  processingInline_ = false;
  if (answeredInline_) {
    finishProcessingRequest(std::move(inlineResponse_));
  } else if (!ran && !answered_.exchange(true)) {
    abortRequest(request_, 500);
  }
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
  // The scheme's name is case-insensitive; the credentials follow after a space.
  constexpr std::string_view kScheme = "basic ";
  if (authorization && authorization->size() > kScheme.size() &&
      equalsIgnoringCase(std::string_view(*authorization).substr(0, kScheme.size()), kScheme)) {
    const std::string_view token =
        trimmedAscii(std::string_view(*authorization).substr(kScheme.size()));
    for (const auto& [user, expected] : accounts) {
      if (equalSecrets(token, expected)) {
        return nullptr;
      }
    }
  }
  const std::string realm = server_->authenticationRealm().value_or("");
  return challenge(platform::formatMessage("Basic realm=\"%s\"", realm.c_str()));
}

std::shared_ptr<Response> Connection::preflightDigest(
    const Request& request, const std::map<std::string, std::string>& accounts) {
  const std::string realm = server_->authenticationRealm().value_or("");
  bool stale = false;
  const auto authorization = request.headers().get("Authorization");
  const auto credentials =
      authorization ? DigestAuthorization::parse(*authorization) : std::nullopt;
  if (credentials && credentials->realm == realm) {
    const auto account = accounts.find(credentials->username);
    const std::optional<std::uint64_t> count = credentials->count();
    // The signature covers the method and target as they came on the wire (a HEAD stays a
    // HEAD even when it is served as GET), and the signed target must be this request's.
    if (account != accounts.end() && count && credentials->uri == headParser_->target() &&
        equalSecrets(credentials->response,
                     credentials->expectedResponse(account->second, headParser_->method()))) {
      switch (DigestNonces::shared().use(credentials->nonce, *count)) {
        case DigestNonces::Verdict::Accepted:
          return nullptr;
        case DigestNonces::Verdict::Stale:
          stale = true;
          break;
        case DigestNonces::Verdict::Replayed:
          TAMSEL_LOG(Warning, "Refused a replayed Digest authorization on socket %i", descriptor_);
          break;
      }
    }
  }
  const std::string nonce = DigestNonces::shared().issue();
  return challenge(
      platform::formatMessage("Digest realm=\"%s\", nonce=\"%s\", qop=\"auth\", algorithm=MD5%s",
                              realm.c_str(), nonce.c_str(), stale ? ", stale=TRUE" : ""));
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
  bool opened = false;
  const bool ok = guarded("the response", [&] {
    if (!response) {
      return;
    }
    response = overrideResponse(std::move(response), request_);
    if (!response || !response->hasBody()) {
      return;
    }
    response->prepareForReading();
    if (virtualHEAD_) {
      return;
    }
    Error error;
    if (!response->performOpen(&error)) {
      TAMSEL_LOG(Error, "Failed opening response body for socket %i: %s", descriptor_,
                 errorText(error).c_str());
      response.reset();
      return;
    }
    opened = true;
  });
  if (!ok || !response) {
    abortRequest(request_, 500);
    return;
  }
  responseOpened_ = opened;
  sendBody_ = opened;
  response_ = std::move(response);
  buildResponseHead();
  writeResponse();
}

void Connection::abortRequest(const std::shared_ptr<Request>&, int statusCode) {
  headBytes_ = startResponseHead(statusCode).serialize();
  writeViews_[0] = headBytes_;
  write(1, &Connection::afterAbortWrite);
}

void Connection::afterAbortWrite(bool ok) {
  closeAfterResponse(ok);
}

void Connection::logException(const char* what, const char* reason) const noexcept {
  try {
    TAMSEL_LOG(Error, "Exception in %s on socket %i: %s", what, descriptor_,
               logSafe(reason).c_str());
  } catch (...) {
    // Nothing can be logged when not even the line can be allocated.
  }
}

void Connection::close() {
  if (!platform::shouldLog(platform::LogLevel::Verbose)) {
    return;
  }
  const std::string local = localAddressString();
  const std::string remote = remoteAddressString();
  const auto read = static_cast<unsigned long>(totalBytesRead_);
  const auto written = static_cast<unsigned long>(totalBytesWritten_);
  if (request_) {
    const std::string method = logSafe(virtualHEAD_ ? std::string("HEAD") : request_->method());
    platform::logWrite(platform::LogLevel::Verbose,
                       platform::formatMessage("[%s] %s %i \"%s %s\" (%lu | %lu)", local.c_str(),
                                               remote.c_str(), statusCode_, method.c_str(),
                                               logSafe(request_->path()).c_str(), read, written));
  } else {
    platform::logWrite(
        platform::LogLevel::Verbose,
        platform::formatMessage("[%s] %s %i \"(invalid request)\" (%lu | %lu)", local.c_str(),
                                remote.c_str(), statusCode_, read, written));
  }
}

}  // namespace tamsel::http
