#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/support/header_map.hpp"

namespace tamsel::http {

/// An incremental, strict parser of one HTTP/1.x request head (request line, header fields,
/// empty line). It is the boundary between untrusted bytes and the engine: it reads lines where
/// they arrive (copying only a line cut between two reads), enforces the size limits while bytes
/// arrive, and refuses anything that a lenient reading could interpret in two ways (bare CR or LF,
/// NUL, obsolete line folding, whitespace before a colon, conflicting framing fields).
class RequestHeadParser {
 public:
  enum class Status { NeedMore, Done, Error };

  struct Limits {
    std::size_t maxHeadSize = 64 * 1024;
    std::size_t maxHeaderCount = 100;
    std::size_t maxTargetLength = 16 * 1024;
  };

  explicit RequestHeadParser(Limits limits);

  /// Takes the next bytes of the connection. Returns Done once the empty line ending the head
  /// has been taken; `consumed` then tells how many bytes of `data` belonged to the head (the
  /// rest is the start of the body). Error is final: errorStatus() and errorReason() say why.
  Status feed(std::string_view data, std::size_t& consumed);

  /// The status to answer a refused head with: 400, 414, 431 or 501.
  int errorStatus() const { return errorStatus_; }
  /// A short English text naming the fault, for the log.
  const char* errorReason() const { return errorReason_; }

  /// Valid once feed returned Done.
  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  /// 0 for HTTP/1.0, 1 for HTTP/1.1.
  int versionMinor() const { return versionMinor_; }
  const HeaderMap& headers() const { return headers_; }
  /// Total bytes of the head, request line to empty line included.
  std::size_t headSize() const { return headSize_; }

 private:
  Status fail(int status, const char* reason);
  std::size_t maxRequestLineLength() const;
  Status parseLine(std::string_view line);
  Status parseRequestLine(std::string_view line);
  Status parseFieldLine(std::string_view line);
  Status checkFraming();

  Limits limits_;
  /// The start of a line whose end has not arrived yet.
  std::string partialLine_;
  /// Bytes of the head taken so far.
  std::size_t headSize_ = 0;
  bool sawRequestLine_ = false;
  bool finished_ = false;
  int errorStatus_ = 0;
  const char* errorReason_ = "";
  std::string method_;
  std::string target_;
  int versionMinor_ = 1;
  HeaderMap headers_;
  std::size_t fieldCount_ = 0;
  std::size_t hostCount_ = 0;
  std::size_t contentLengthCount_ = 0;
};

}  // namespace tamsel::http
