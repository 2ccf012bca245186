#include <strings.h>

#include <algorithm>

#include "http/connection/connection.hpp"
#include "http/support/escapes.hpp"
#include "platform/log.hpp"

namespace tamsel::http {

namespace {

// The interim response sent before the body of a request that expects it.
constexpr std::string_view kContinueMessage = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

void Connection::readHead() {
  const auto& limits = server_->limits();
  headParser_.emplace(RequestHeadParser::Limits{
      limits.maxHeadSize, limits.maxHeaderCount, limits.maxRequestTargetLength});
  readSome(kReadBufferSize, &Connection::onHeadBytes);
}

void Connection::onHeadBytes(bool ok, std::string_view bytes) {
  if (!ok) {
    abortRequest(nullptr, 500);
    return;
  }
  if (!headDeadline_) {
    // The whole head must arrive within its own deadline from its first byte, however
    // slowly the bytes trickle in (each read alone would satisfy the idle deadline).
    headDeadline_ = std::chrono::steady_clock::now() + server_->limits().headTimeout;
  }
  std::size_t consumed = 0;
  switch (headParser_->feed(bytes, consumed)) {
    case RequestHeadParser::Status::NeedMore:
      readSome(kReadBufferSize, &Connection::onHeadBytes);
      return;
    case RequestHeadParser::Status::Error:
      TAMSEL_LOG(Error, "Refused request head from socket %i: %s (%i)", descriptor_,
                 headParser_->errorReason(), headParser_->errorStatus());
      abortRequest(nullptr, headParser_->errorStatus());
      return;
    case RequestHeadParser::Status::Done:
      headDeadline_.reset();
      interpretHead(bytes.substr(consumed));
      return;
  }
}

void Connection::interpretHead(std::string_view initialBody) {
  std::string method = headParser_->method();
  if (server_->shouldAutomaticallyMapHEADToGET() && method == "HEAD") {
    method = "GET";
    virtualHEAD_ = true;
  }
  const HeaderMap& headers = headParser_->headers();
  std::optional<Url> url = Url::parse(headParser_->target());
  if (url) {
    url = rewriteRequestURL(*url, method, headers);
  }
  const std::optional<std::string> path =
      percentUnescape(url && !url->path().empty() ? std::string_view(url->path()) : "/");
  if (!url || !path) {
    TAMSEL_LOG(Error, "Invalid request target on socket %i", descriptor_);
    abortRequest(nullptr, 400);
    return;
  }
  const QueryMap query = url->query() ? decodeURLEncodedForm(*url->query()) : QueryMap();

  const std::shared_ptr<const HandlerList> handlers = server_->handlers();
  const bool matched = guarded("matching a handler", [&] {
    for (const auto& handler : *handlers) {
      handler_ = handler;
      request_ = handler->matchBlock()(method, *url, headers, *path, query);
      if (request_) {
        break;
      }
    }
  });
  if (!matched) {
    request_.reset();
    handler_.reset();
    abortRequest(nullptr, 500);
    return;
  }
  if (!request_) {
    handler_.reset();
    request_ = std::make_shared<Request>(method, *url, headers, *path, query);
    abortRequest(request_, 501);
    return;
  }
  request_->setLocalAddressData(localAddress_);
  request_->setRemoteAddressData(remoteAddress_);
  inputComplete_ = !request_->hasBody();
  // Credentials are checked before any body byte is read: a client that is refused cannot
  // make the server receive, decode or store a body. The body then stays unread, which the
  // close after the response deals with.
  std::shared_ptr<Response> refusal;
  if (!guarded("checking credentials", [&] { refusal = preflightRequest(request_); })) {
    abortRequest(request_, 500);
    return;
  }
  if (refusal) {
    enterStage(Stage::Answering);
    finishProcessingRequest(std::move(refusal));
    return;
  }
  if (!request_->hasBody()) {
    startProcessingRequest();
    return;
  }
  const ServerLimits& limits = server_->limits();
  maxBodySize_ = std::min(limits.maxBodySize, request_->maxBodySize());
  if (!request_->usesChunkedTransferEncoding() && request_->contentLength() > maxBodySize_) {
    TAMSEL_LOG(Error, "Request body of %llu bytes is larger than %llu on socket %i",
               static_cast<unsigned long long>(request_->contentLength()),
               static_cast<unsigned long long>(maxBodySize_), descriptor_);
    abortRequest(request_, 413);
    return;
  }
  // A coded body is bounded as it inflates, by the smaller of both limits.
  request_->prepareForWriting(std::min(limits.maxInflatedBodySize, maxBodySize_));
  if (!request_->usesChunkedTransferEncoding() && initialBody.size() > request_->contentLength()) {
    // The connection serves one request: whatever follows the body belongs to none and is
    // ignored, however it was cut into segments.
    initialBody = initialBody.substr(0, static_cast<std::size_t>(request_->contentLength()));
  }
  if (const auto expect = headers.get("Expect")) {
    if (::strcasecmp(expect->c_str(), "100-continue") != 0) {
      TAMSEL_LOG(Error, "Unsupported 'Expect' / 'Content-Length' header combination on socket %i",
                 descriptor_);
      abortRequest(request_, 417);
      return;
    }
    // The bytes after the head stay in the read buffer: no read happens before the body.
    pendingBody_ = initialBody;
    writeViews_[0] = kContinueMessage;
    write(1, &Connection::afterContinueWrite);
    return;
  }
  beginBody(initialBody);
}

void Connection::afterContinueWrite(bool ok) {
  if (!ok) {
    end();
    return;
  }
  beginBody(pendingBody_);
}

}  // namespace tamsel::http
