#include "http/connection/request_head_parser.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "http/support/ascii.hpp"

namespace tamsel::http {

namespace {

// RFC 9110 tchar: the characters of methods and field names.
bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') {
    return true;
  }
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
    return true;
  }
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return isTokenChar(static_cast<unsigned char>(c));
  });
}

// Field values: visible characters, obs-text, space and tab; never NUL, CR, LF, DEL or any
// other control character.
bool isFieldValueChar(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c != 0x7F);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool isWhitespace(char c) {
  return c == ' ' || c == '\t';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// RFC 3986 unreserved and sub-delims: the characters a host name may hold besides escapes.
bool isHostNameChar(char c) {
  if (isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
    return true;
  }
  return std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// A registered name or IPv4 address: unreserved, sub-delims and %-escapes (possibly empty).
bool isHostName(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%') {
      if (i + 2 >= name.size() || hexDigitValue(name[i + 1]) < 0 ||
          hexDigitValue(name[i + 2]) < 0) {
        return false;
      }
      i += 2;
    } else if (!isHostNameChar(name[i])) {
      return false;
    }
  }
  return true;
}

// The inside of "[...]": an IPv6 address, or a future address form ("v1.x").
bool isIPLiteral(std::string_view inside) {
  if (!inside.empty() && (inside.front() == 'v' || inside.front() == 'V')) {
    const std::size_t dot = inside.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == inside.size()) {
      return false;
    }
    const std::string_view version = inside.substr(1, dot - 1);
    const std::string_view address = inside.substr(dot + 1);
    return std::all_of(version.begin(), version.end(),
                       [](char c) { return hexDigitValue(c) >= 0; }) &&
           std::all_of(address.begin(), address.end(),
                       [](char c) { return c == ':' || isHostNameChar(c); });
  }
  in6_addr address{};
  return ::inet_pton(AF_INET6, std::string(inside).c_str(), &address) == 1;
}

// A Host field value: uri-host [":" port], the port being any run of digits.
bool isHostField(std::string_view value) {
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    const std::size_t closing = value.find(']');
    if (closing == std::string_view::npos || !isIPLiteral(value.substr(1, closing - 1))) {
      return false;
    }
    const std::string_view rest = value.substr(closing + 1);
    if (!rest.empty() && rest.front() != ':') {
      return false;
    }
    port = rest.substr(std::min<std::size_t>(1, rest.size()));
  } else {
    const std::size_t colon = value.find(':');
    if (!isHostName(value.substr(0, colon))) {
      return false;
    }
    if (colon != std::string_view::npos) {
      port = value.substr(colon + 1);
    }
  }
  return std::all_of(port.begin(), port.end(), isDigit);
}

// Room the method and version may take beside the target on the request line. A longer line
// is answered 414 as soon as that many bytes of it are seen, before anything else about it is
// checked, so that the answer does not depend on how the line was cut into reads.
constexpr std::size_t kRequestLineOverhead = 64;

}  // namespace

RequestHeadParser::RequestHeadParser(Limits limits) : limits_(limits) {}

std::size_t RequestHeadParser::maxRequestLineLength() const {
  return limits_.maxTargetLength + kRequestLineOverhead;
}

RequestHeadParser::Status RequestHeadParser::fail(int status, const char* reason) {
  errorStatus_ = status;
  errorReason_ = reason;
  return Status::Error;
}

RequestHeadParser::Status RequestHeadParser::feed(std::string_view data, std::size_t& consumed) {
  consumed = 0;
  if (errorStatus_ != 0) {
    return Status::Error;
  }
  if (finished_) {
    return Status::Done;
  }
  const std::size_t taken = std::min(data.size(), limits_.maxHeadSize - headSize_);
  // Lines are read where they lie; only a line cut by the end of a read is copied, to be
  // completed by the next one. So a head that arrives in one read is never copied whole.
  const std::size_t carried = partialLine_.size();
  std::string_view input = data.substr(0, taken);
  if (carried > 0) {
    partialLine_.append(input);
    input = partialLine_;
  }
  std::size_t lineStart = 0;
  std::size_t searchFrom = carried;
  while (true) {
    const std::size_t lineFeed = input.find('\n', searchFrom);
    if (lineFeed == std::string_view::npos) {
      break;
    }
    if (!sawRequestLine_ && lineFeed - lineStart > maxRequestLineLength()) {
      return fail(414, "request target too long");
    }
    if (lineFeed == lineStart || input[lineFeed - 1] != '\r') {
      return fail(400, "bare LF in the request head");
    }
    const Status status = parseLine(input.substr(lineStart, lineFeed - 1 - lineStart));
    lineStart = lineFeed + 1;
    searchFrom = lineStart;
    if (status == Status::Error) {
      return status;
    }
    if (finished_) {
      consumed = lineStart - carried;
      headSize_ += consumed;
      partialLine_ = std::string();
      return checkFraming();
    }
  }
  if (!sawRequestLine_ && input.size() - lineStart > maxRequestLineLength()) {
    return fail(414, "request target too long");
  }
  if (taken < data.size()) {
    return fail(431, "request head too large");
  }
  if (carried > 0) {
    partialLine_.erase(0, lineStart);
  } else {
    partialLine_.assign(input.substr(lineStart));
  }
  consumed = taken;
  headSize_ += taken;
  return Status::NeedMore;
}

RequestHeadParser::Status RequestHeadParser::parseLine(std::string_view line) {
  if (line.find('\r') != std::string_view::npos) {
    return fail(400, "bare CR in the request head");
  }
  if (!sawRequestLine_) {
    // An empty line before the request line is tolerated (a client's stray CRLF).
    return line.empty() ? Status::NeedMore : parseRequestLine(line);
  }
  if (line.empty()) {
    finished_ = true;
    return Status::Done;
  }
  return parseFieldLine(line);
}

RequestHeadParser::Status RequestHeadParser::parseRequestLine(std::string_view line) {
  sawRequestLine_ = true;
  const std::size_t firstSpace = line.find(' ');
  const std::size_t lastSpace = line.rfind(' ');
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace) {
    return fail(400, "malformed request line");
  }
  const std::string_view method = line.substr(0, firstSpace);
  const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  const std::string_view version = line.substr(lastSpace + 1);
  if (!isToken(method)) {
    return fail(400, "invalid method");
  }
  if (target.size() > limits_.maxTargetLength) {
    return fail(414, "request target too long");
  }
  const bool visible = std::all_of(target.begin(), target.end(), [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
  const bool knownForm = (!target.empty() && target.front() == '/') || target == "*" ||
                         startsWithIgnoringCase(target, "http://") ||
                         startsWithIgnoringCase(target, "https://");
  if (!visible || !knownForm) {
    return fail(400, "invalid request target");
  }
  if (target == "*" && method != "OPTIONS") {
    return fail(400, "asterisk target outside OPTIONS");
  }
  if (version == "HTTP/1.1") {
    versionMinor_ = 1;
  } else if (version == "HTTP/1.0") {
    versionMinor_ = 0;
  } else {
    return fail(400, "unsupported HTTP version");
  }
  method_.assign(method);
  target_.assign(target);
  return Status::NeedMore;
}

RequestHeadParser::Status RequestHeadParser::parseFieldLine(std::string_view line) {
  if (isWhitespace(line.front())) {
    return fail(400, "obsolete line folding");
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    return fail(400, "header field without a colon");
  }
  const std::string_view name = line.substr(0, colon);
  if (!name.empty() && isWhitespace(name.back())) {
    return fail(400, "whitespace before the colon of a header field");
  }
  if (!isToken(name)) {
    return fail(400, "invalid header field name");
  }
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && isWhitespace(value.front())) {
    value.remove_prefix(1);
  }
  while (!value.empty() && isWhitespace(value.back())) {
    value.remove_suffix(1);
  }
  if (!std::all_of(value.begin(), value.end(),
                   [](char c) { return isFieldValueChar(static_cast<unsigned char>(c)); })) {
    return fail(400, "invalid character in a header field value");
  }
  if (++fieldCount_ > limits_.maxHeaderCount) {
    return fail(431, "too many header fields");
  }
  if (equalsIgnoringCase(name, "Host")) {
    ++hostCount_;
  } else if (equalsIgnoringCase(name, "Content-Length")) {
    ++contentLengthCount_;
  }
  headers_.append(std::string(name), value);
  return Status::NeedMore;
}

RequestHeadParser::Status RequestHeadParser::checkFraming() {
  if (hostCount_ > 1 || (versionMinor_ == 1 && hostCount_ == 0)) {
    return fail(400, "missing or repeated Host header field");
  }
  if (const auto host = headers_.get("Host"); host && !isHostField(*host)) {
    return fail(400, "invalid Host header field");
  }
  const auto contentLength = headers_.get("Content-Length");
  if (contentLength) {
    if (contentLengthCount_ > 1) {
      return fail(400, "repeated Content-Length header field");
    }
    // At most 18 digits keeps the value below 2^63 without any overflow arithmetic.
    const bool digits = !contentLength->empty() && contentLength->size() <= 18 &&
                        std::all_of(contentLength->begin(), contentLength->end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
      return fail(400, "invalid Content-Length header field");
    }
  }
  const auto transferEncoding = headers_.get("Transfer-Encoding");
  if (transferEncoding) {
    if (versionMinor_ == 0) {
      return fail(400, "Transfer-Encoding in an HTTP/1.0 request");
    }
    if (contentLength) {
      return fail(400, "Content-Length together with Transfer-Encoding");
    }
    // Only chunked is supported, and only alone. Chunked anywhere but last leaves the end of
    // the body undeterminable, which is a framing fault rather than an unknown coding.
    const std::string_view codings = *transferEncoding;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = codings.find(',', start);
      const std::string_view coding = trimmedAscii(codings.substr(start, comma - start));
      const bool last = comma == std::string_view::npos;
      if (!last && equalsIgnoringCase(coding.substr(0, coding.find(';')), "chunked")) {
        return fail(400, "chunked is not the final Transfer-Encoding");
      }
      if (last) {
        break;
      }
      start = comma + 1;
    }
    if (!equalsIgnoringCase(codings, "chunked")) {
      return fail(501, "unsupported Transfer-Encoding");
    }
  }
  return Status::Done;
}

}  // namespace tamsel::http
