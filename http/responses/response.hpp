#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/responses/body_reader.hpp"
#include "http/support/types.hpp"

namespace tamsel::http {

class BodyEncoder;
class Url;

/// The base of every response: status, entity metadata, extra header fields and the chain of
/// body readers the connection pulls the body through. A bare response has no body.
class Response : public BodyReader, public std::enable_shared_from_this<Response> {
 public:
  Response();
  ~Response() override;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  /// A bare 200 response.
  static std::shared_ptr<Response> response();
  /// A bare response with the given status.
  static std::shared_ptr<Response> responseWithStatusCode(std::int64_t statusCode);
  /// 301 (permanent) or 307 with "Location" set to the URL's text.
  static std::shared_ptr<Response> responseWithRedirect(const Url& location, bool permanent);

  const std::optional<std::string>& contentType() const { return contentType_; }
  void setContentType(std::optional<std::string> contentType);
  std::uint64_t contentLength() const { return contentLength_; }
  void setContentLength(std::uint64_t contentLength) { contentLength_ = contentLength; }
  std::int64_t statusCode() const { return statusCode_; }
  void setStatusCode(std::int64_t statusCode) { statusCode_ = statusCode; }
  /// Cache lifetime in seconds; 0 means "no-cache".
  std::uint64_t cacheControlMaxAge() const { return cacheControlMaxAge_; }
  void setCacheControlMaxAge(std::uint64_t seconds) { cacheControlMaxAge_ = seconds; }
  const std::optional<Date>& lastModifiedDate() const { return lastModifiedDate_; }
  void setLastModifiedDate(std::optional<Date> date) { lastModifiedDate_ = date; }
  const std::optional<std::string>& eTag() const { return eTag_; }
  void setETag(std::optional<std::string> eTag) { eTag_ = std::move(eTag); }
  bool isGZipContentEncodingEnabled() const { return gzipContentEncodingEnabled_; }
  void setGZipContentEncodingEnabled(bool enabled) { gzipContentEncodingEnabled_ = enabled; }

  /// Extra header fields, written verbatim after the standard ones, in name order.
  const std::map<std::string, std::string>& additionalHeaders() const { return additionalHeaders_; }
  /// Sets an extra header field (name kept exactly as given); nullopt removes it. A name or
  /// value holding CR, LF or NUL is refused (logged, false) and nothing changes.
  bool setValueForAdditionalHeader(std::optional<std::string> value, const std::string& name);

  /// True when the response has a content type.
  bool hasBody() const { return contentType_.has_value(); }
  /// True when it has a body of unknown length, sent with chunked transfer coding.
  bool usesChunkedTransferEncoding() const {
    return contentType_.has_value() && contentLength_ == kUnknownLength;
  }

  /// The base reader: an empty body.
  bool open(Error* error) override;
  std::optional<Bytes> readData(Error* error) override;
  void close() override;

  /// Builds the reader chain (gzip encoder in front when enabled). Called once, only when the
  /// response has a body, before the head is written.
  void prepareForReading();
  /// Opens the chain; false without an error when it was opened before.
  bool performOpen(Error* error);
  /// Reads the next piece from the head of the chain.
  void performReadData(ReadCompletion completion);
  /// True when the head of the chain delivers its pieces later, through performReadData's
  /// completion; false when performReadDataNow produces each at once. (Not the reader hook
  /// readsAsynchronously: this asks the whole chain.)
  bool readsBodyAsynchronously() const { return reader_->readsAsynchronously(); }
  /// The next piece from the head of the chain, produced at once: non-empty data, empty at
  /// the end, nullopt on failure with `error` set. Only when !readsBodyAsynchronously().
  std::optional<Bytes> performReadDataNow(Error* error) { return reader_->readData(error); }
  void performClose();

  /// A multi-line text for logs; subclasses append to it.
  virtual std::string description() const;

 private:
  bool opened_ = false;
  std::vector<std::unique_ptr<BodyEncoder>> encoders_;
  BodyReader* reader_ = nullptr;
  bool gzipContentEncodingEnabled_ = false;
  std::optional<std::string> contentType_;
  std::uint64_t contentLength_ = kUnknownLength;
  std::int64_t statusCode_ = 200;
  std::uint64_t cacheControlMaxAge_ = 0;
  std::optional<Date> lastModifiedDate_;
  std::optional<std::string> eTag_;
  std::map<std::string, std::string> additionalHeaders_;
};

}  // namespace tamsel::http
