/*
 * Implements the base response: factories that set the status and "Location", extra header fields
 * that refuse CR, LF and NUL, and the chain of body readers. prepareForReading makes the response
 * itself the head of the chain and, with gzip enabled, puts a GZipEncoder wrapping it in front.
 * performOpen, performReadData and performClose all act on that head, so they must come after
 * prepareForReading. The response as a reader yields an empty body at once.
 */
#include "http/responses/response.hpp"

#include <cinttypes>
#include <utility>

#include "http/responses/body_encoder.hpp"
#include "http/responses/gzip_encoder.hpp"
#include "http/support/dates.hpp"
#include "http/support/header_values.hpp"
#include "http/support/log_safe.hpp"
#include "http/support/url.hpp"
#include "platform/log.hpp"

namespace tamsel::http {

// The chain starts at the response itself, so a response whose chain was never prepared
// still reads its own body.
Response::Response() : reader_(this) {}

Response::~Response() = default;

std::shared_ptr<Response> Response::response() {
  return std::make_shared<Response>();
}

std::shared_ptr<Response> Response::responseWithStatusCode(std::int64_t statusCode) {
  auto response = std::make_shared<Response>();
  response->setStatusCode(statusCode);
  return response;
}

std::shared_ptr<Response> Response::responseWithRedirect(const Url& location, bool permanent) {
  auto response = responseWithStatusCode(permanent ? 301 : 307);
  response->setValueForAdditionalHeader(location.string(), "Location");
  return response;
}

void Response::setContentType(std::optional<std::string> contentType) {
  contentType_ = std::move(contentType);
}

bool Response::setValueForAdditionalHeader(std::optional<std::string> value,
                                           const std::string& name) {
  // An empty name is refused as well; the value is checked only when present, so a removal needs
  // only a safe name.
  if (name.empty() || !isHeaderFieldSafe(name) || (value && !isHeaderFieldSafe(*value))) {
    TAMSEL_LOG(Error, "Refusing header \"%s\": its name or value holds CR, LF or NUL",
               logSafe(name).c_str());
    return false;
  }
  if (value) {
    // The map compares names exactly, so a repeated name replaces the earlier value, while "X-A"
    // and "x-a" stay two fields.
    additionalHeaders_.insert_or_assign(name, std::move(*value));
  } else {
    additionalHeaders_.erase(name);
  }
  return true;
}

bool Response::open(Error*) {
  return true;
}

std::optional<Bytes> Response::readData(Error*) {
  return Bytes();
}

void Response::close() {}

void Response::prepareForReading() {
  reader_ = this;
  if (gzipContentEncodingEnabled_) {
    // Creating the encoder makes the length unknown and adds "Content-Encoding: gzip", which is
    // why this must run before the head is written.
    encoders_.push_back(std::make_unique<GZipEncoder>(*this, reader_));
    reader_ = encoders_.back().get();
  }
}

bool Response::performOpen(Error* error) {
  // A second call returns false, leaves `error` untouched and does not open the chain again.
  if (opened_) {
    return false;
  }
  opened_ = true;
  return reader_->open(error);
}

void Response::performReadData(ReadCompletion completion) {
  readNextPiece(*reader_, std::move(completion));
}

void Response::performClose() {
  reader_->close();
}

std::string Response::description() const {
  std::string text = platform::formatMessage("Status Code = %" PRId64, statusCode_);
  if (contentType_) {
    text.append("\nContent Type = ").append(*contentType_);
  }
  // An unknown length is left out of the text, while the cache age below is always printed, 0
  // included.
  if (contentLength_ != kUnknownLength) {
    text.append(platform::formatMessage("\nContent Length = %" PRIu64, contentLength_));
  }
  text.append(platform::formatMessage("\nCache Control Max Age = %" PRIu64, cacheControlMaxAge_));
  if (lastModifiedDate_) {
    text.append("\nLast Modified Date = ").append(rfc822FromDate(*lastModifiedDate_));
  }
  if (eTag_) {
    text.append("\nETag = ").append(*eTag_);
  }
  if (!additionalHeaders_.empty()) {
    // A blank line sets the extra fields apart from the standard values.
    text.append("\n");
    for (const auto& [name, value] : additionalHeaders_) {
      text.append("\n").append(name).append(": ").append(value);
    }
  }
  return text;
}

}  // namespace tamsel::http
