/*
 * Interprets an HTTP request head once, at construction, and routes the body through a chain of
 * writers. The constructor decides from Content-Length, Transfer-Encoding and Content-Type whether
 * there is a body, and parses the conditional, range and encoding headers. prepareForWriting then
 * puts a gzip decoder in front of the request itself when the body is gzip-coded, and the perform
 * methods forward to whichever writer heads the chain. Attributes are kept in a map of std::any
 * keyed by string.
 */
#include "http/requests/request.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "http/requests/body_decoder.hpp"
#include "http/requests/gzip_decoder.hpp"
#include "http/support/address.hpp"
#include "http/support/ascii.hpp"
#include "http/support/dates.hpp"
#include "http/support/header_values.hpp"
#include "http/support/log_safe.hpp"
#include "platform/log.hpp"

namespace tamsel::http {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

bool isLeadingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/// Reads a decimal integer the lenient way header values are read: leading white space and
/// one sign are skipped, digits are taken up to the first other character, and no digits read
/// as 0. nullopt when the value does not fit in a signed 64-bit integer: a length or offset
/// that large is refused rather than wrapped.
std::optional<std::int64_t> readInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isLeadingSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude as unsigned so that the most negative value still fits.
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  // A negative value may reach 2^63 in magnitude, one more than the largest positive value.
  const std::uint64_t limit = negative ? kMaxPositive + 1 : kMaxPositive;
  std::uint64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // The check runs before multiplying: magnitude * 10 + digit stays within limit exactly when
    // magnitude <= (limit - digit) / 10 in integer division. With the positive limit
    // 9,223,372,036,854,775,807, magnitude 922,337,203,685,477,580 and digit 8 give (…799) / 10 =
    // …579, so it is refused; digit 7 gives …580 and is accepted as the maximum.
    if (magnitude > (limit - digit) / 10) {
      return std::nullopt;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    // Negating magnitude - 1 keeps 2^63 from being converted to int64 directly:
    // "-9223372036854775808" becomes -(2^63 - 1) - 1, and "-0" becomes 0.
    return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
  }
  return static_cast<std::int64_t>(magnitude);
}

/// The single range of a canonical "bytes=a-b", "bytes=a-" or "bytes=-n" value; the "no
/// range" value for anything else (several ranges, other units, unreadable numbers).
ByteRange parseByteRange(std::string_view value) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!value.starts_with(kPrefix)) {
    return {};
  }
  const std::string_view range = value.substr(kPrefix.size());
  if (range.find(',') != std::string_view::npos) {
    return {};
  }
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos || range.find('-', dash + 1) != std::string_view::npos) {
    return {};
  }
  const std::string_view startText = range.substr(0, dash);
  const std::string_view endText = range.substr(dash + 1);
  const auto start = readInteger(startText);
  const auto end = readInteger(endText);
  if (!start || !end) {
    return {};
  }
  // An empty side reads as 0, so the branches test the text and not the value: "bytes=5-9" gives
  // offset 5 and length 9 - 5 + 1 = 5, "bytes=5-" gives offset 5 to the end, and "bytes=-3" gives
  // the last 3 bytes.
  if (!startText.empty() && *start >= 0 && !endText.empty()) {
    if (*end < *start) {
      return {};  // a last position before the first makes the whole header invalid
    }
    return {static_cast<std::uint64_t>(*start), static_cast<std::uint64_t>(*end - *start) + 1};
  }
  if (!startText.empty() && *start >= 0) {
    return {static_cast<std::uint64_t>(*start), kNotFound};
  }
  // A suffix of zero or an empty "bytes=-" falls through to no range.
  if (!endText.empty() && *end > 0) {
    return {kNotFound, static_cast<std::uint64_t>(*end)};
  }
  return {};
}

}  // namespace

Request::Request(std::string method, Url url, HeaderMap headers, std::string path, QueryMap query)
    : method_(std::move(method)),
      url_(std::move(url)),
      headers_(std::move(headers)),
      path_(std::move(path)),
      query_(std::move(query)),
      writer_(this) {
  // The canonical Content-Type decides hasBody(): the branches below set it or clear it to match
  // the framing headers.
  contentType_ = canonicalHeaderValue(headers_.find("Content-Type"));
  const std::optional<std::string_view> transferEncoding = headers_.find("Transfer-Encoding");
  usesChunkedTransferEncoding_ =
      transferEncoding && equalsIgnoringCase(*transferEncoding, "chunked");

  if (const auto lengthHeader = headers_.find("Content-Length")) {
    const auto length = readInteger(*lengthHeader);
    // A length together with chunked coding counts as contradictory. Returning early leaves the
    // fields that follow at their defaults, so the request is simply not valid.
    if (!length || *length < 0 || usesChunkedTransferEncoding_) {
      TAMSEL_LOG(Warning, "Invalid 'Content-Length' header '%s' for '%s' request on \"%s\"",
                 logSafe(*lengthHeader).c_str(), logSafe(method_).c_str(),
                 logSafe(url_.string()).c_str());
      valid_ = false;
      return;
    }
    contentLength_ = static_cast<std::uint64_t>(*length);
    // A declared length means a body is present, so an untyped body is taken as an octet stream.
    if (!contentType_) {
      contentType_ = std::string(kOctetStream);
    }
  } else {
    if (usesChunkedTransferEncoding_) {
      if (!contentType_) {
        contentType_ = std::string(kOctetStream);
      }
    } else if (contentType_) {
      TAMSEL_LOG(Warning, "Ignoring 'Content-Type' header for '%s' request on \"%s\"",
                 logSafe(method_).c_str(), logSafe(url_.string()).c_str());
      contentType_.reset();
    }
    contentLength_ = kUnknownLength;
  }

  if (const auto modifiedSince = headers_.find("If-Modified-Since")) {
    ifModifiedSince_ = dateFromRFC822(*modifiedSince);
  }
  ifNoneMatch_ = headers_.get("If-None-Match");

  // Range is canonicalised before parsing, and a value parseByteRange refuses leaves the unset
  // range in place besides the warning.
  if (const auto range = canonicalHeaderValue(headers_.find("Range"))) {
    byteRange_ = parseByteRange(*range);
    if (!byteRange_.isSet()) {
      TAMSEL_LOG(Warning, "Failed to parse 'Range' header \"%s\" for url: %s",
                 logSafe(*range).c_str(), logSafe(url_.string()).c_str());
    }
  }

  const auto acceptEncoding = headers_.find("Accept-Encoding");
  // A plain substring test: any occurrence of "gzip" in the value counts.
  acceptsGzipContentEncoding_ = acceptEncoding && acceptEncoding->find("gzip") != std::string_view::npos;
}

Request::~Request() = default;

void Request::setLocalAddressData(std::optional<SocketAddress> address) {
  localAddress_ = address;
}

void Request::setRemoteAddressData(std::optional<SocketAddress> address) {
  remoteAddress_ = address;
}

std::string Request::localAddressString() const {
  return localAddress_ ? addressString(*localAddress_, true) : std::string();
}

std::string Request::remoteAddressString() const {
  return remoteAddress_ ? addressString(*remoteAddress_, true) : std::string();
}

std::any Request::attributeForKey(const std::string& key) const {
  const auto it = attributes_.find(key);
  return it == attributes_.end() ? std::any() : it->second;
}

void Request::setAttribute(std::any value, const std::string& key) {
  if (value.has_value()) {
    attributes_.insert_or_assign(key, std::move(value));
  } else {
    attributes_.erase(key);
  }
}

bool Request::open(Error*) {
  return true;
}

bool Request::writeData(std::string_view, Error*) {
  return true;
}

bool Request::close(Error*) {
  return true;
}

void Request::prepareForWriting(std::uint64_t maxInflatedBodySize) {
  // Starting from this makes the request the last writer in the chain; the decoder is built with
  // the current head and then becomes the head itself.
  writer_ = this;
  // Only gzip is recognised; any other coding leaves the body as it arrives.
  if (canonicalHeaderValue(headers_.find("Content-Encoding")) == "gzip") {
    decoders_.push_back(std::make_unique<GZipDecoder>(*this, writer_, maxInflatedBodySize));
    writer_ = decoders_.back().get();
  }
}

bool Request::performOpen(Error* error) {
  // A second call fails, so the chain's open runs at most once.
  if (opened_) {
    return false;
  }
  opened_ = true;
  return writer_->open(error);
}

bool Request::performWriteData(std::string_view data, Error* error) {
  return writer_->writeData(data, error);
}

bool Request::performClose(Error* error) {
  return writer_->close(error);
}

std::string Request::description() const {
  std::string text = method_ + " " + path_;
  for (const auto& [key, value] : query_) {
    text.append("\n  ").append(key).append(" = ").append(value);
  }
  text.append("\n");
  // Header names in plain byte order, as every other description lists its names.
  std::vector<std::pair<std::string_view, std::string_view>> fields(headers_.begin(),
                                                                    headers_.end());
  std::sort(fields.begin(), fields.end());
  for (const auto& [name, value] : fields) {
    text.append("\n").append(name).append(": ").append(value);
  }
  return text;
}

}  // namespace tamsel::http
