#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/requests/body_writer.hpp"
#include "http/support/header_map.hpp"
#include "http/support/socket_address.hpp"
#include "http/support/types.hpp"
#include "http/support/url.hpp"

namespace tamsel::http {

class BodyDecoder;

/// The default bound on the size a gzip-coded request body may inflate to (1 GiB).
inline constexpr std::uint64_t kDefaultMaxInflatedBodySize = 1ULL << 30;

/// The key under which a path-pattern handler stores its captures (std::vector<std::string>).
inline constexpr const char* kRequestAttributeRegexCaptures =
    "WebServerRequestAttribute_RegexCaptures";

/// The parsed head of one HTTP request and the chain of body writers that receives its body.
/// The constructor interprets the headers once; a request whose headers contradict each
/// other is not valid (see valid()) and request factories then produce no request. The base
/// class discards the body; subclasses keep it.
class Request : public BodyWriter {
 public:
  Request(std::string method, Url url, HeaderMap headers, std::string path, QueryMap query);
  ~Request() override;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  /// False when construction found contradictory or negative framing headers.
  bool valid() const { return valid_; }

  const std::string& method() const { return method_; }
  const Url& url() const { return url_; }
  const HeaderMap& headers() const { return headers_; }
  /// The percent-decoded URL path.
  const std::string& path() const { return path_; }
  const QueryMap& query() const { return query_; }
  /// Canonical "Content-Type" of the body; absent means the request has no body.
  const std::optional<std::string>& contentType() const { return contentType_; }
  bool usesChunkedTransferEncoding() const { return usesChunkedTransferEncoding_; }
  /// Declared body length, kUnknownLength when none was declared.
  std::uint64_t contentLength() const { return contentLength_; }
  const std::optional<Date>& ifModifiedSince() const { return ifModifiedSince_; }
  const std::optional<std::string>& ifNoneMatch() const { return ifNoneMatch_; }
  ByteRange byteRange() const { return byteRange_; }
  bool acceptsGzipContentEncoding() const { return acceptsGzipContentEncoding_; }

  bool hasBody() const { return contentType_.has_value(); }
  bool hasByteRange() const { return byteRange_.isSet(); }

  /// The largest body this request accepts, below the server's own limit: a larger declared
  /// length is refused (413) before any body byte is read, a larger body as it arrives.
  /// kUnknownLength (the default) leaves the server's limit alone.
  std::uint64_t maxBodySize() const { return maxBodySize_; }
  void setMaxBodySize(std::uint64_t size) { maxBodySize_ = size; }

  const std::optional<SocketAddress>& localAddressData() const { return localAddress_; }
  const std::optional<SocketAddress>& remoteAddressData() const { return remoteAddress_; }
  void setLocalAddressData(std::optional<SocketAddress> address);
  void setRemoteAddressData(std::optional<SocketAddress> address);
  /// "host:port" of the local address, or empty.
  std::string localAddressString() const;
  /// "host:port" of the peer's address, or empty.
  std::string remoteAddressString() const;

  /// The attribute stored under `key`, or an empty std::any.
  std::any attributeForKey(const std::string& key) const;
  /// Stores an attribute; an empty std::any removes the key.
  void setAttribute(std::any value, const std::string& key);

  /// The base sink: accepts and drops everything.
  bool open(Error* error) override;
  bool writeData(std::string_view data, Error* error) override;
  bool close(Error* error) override;

  /// Builds the writer chain (gzip decoder in front when the body is gzip-coded; the body may
  /// then inflate to at most `maxInflatedBodySize` bytes). Called once, only for a request
  /// with a body, before performOpen.
  void prepareForWriting(std::uint64_t maxInflatedBodySize = kDefaultMaxInflatedBodySize);
  /// Opens the chain; false without an error when it was opened before.
  bool performOpen(Error* error);
  bool performWriteData(std::string_view data, Error* error);
  bool performClose(Error* error);

  /// A multi-line text for logs; subclasses append to it.
  virtual std::string description() const;

 private:
  std::string method_;
  Url url_;
  HeaderMap headers_;
  std::string path_;
  QueryMap query_;
  std::optional<std::string> contentType_;
  bool usesChunkedTransferEncoding_ = false;
  std::uint64_t contentLength_ = kUnknownLength;
  std::uint64_t maxBodySize_ = kUnknownLength;
  std::optional<Date> ifModifiedSince_;
  std::optional<std::string> ifNoneMatch_;
  ByteRange byteRange_;
  bool acceptsGzipContentEncoding_ = false;
  std::optional<SocketAddress> localAddress_;
  std::optional<SocketAddress> remoteAddress_;
  std::vector<std::unique_ptr<BodyDecoder>> decoders_;
  BodyWriter* writer_ = nullptr;
  std::map<std::string, std::any> attributes_;
  bool opened_ = false;
  bool valid_ = true;
};

/// Creates the request of a matched handler from the parts of a request head; returns null
/// when the request class refuses the head.
using RequestFactory = std::function<std::shared_ptr<Request>(
    const std::string& method, const Url& url, const HeaderMap& headers, const std::string& path,
    const QueryMap& query)>;

/// The factory of a request class: requestClass<DataRequest>().
template <class T>
RequestFactory requestClass() {
  static_assert(std::is_base_of_v<Request, T>);
  return [](const std::string& method, const Url& url, const HeaderMap& headers,
            const std::string& path, const QueryMap& query) -> std::shared_ptr<Request> {
    auto request = std::make_shared<T>(method, url, headers, path, query);
    if (!request->valid()) {
      return nullptr;
    }
    return request;
  };
}

}  // namespace tamsel::http
