#pragma once

#include <cstdint>
#include <string>

namespace tamsel::http {

inline constexpr const char* kWebServerErrorDomain = "WebServerErrorDomain";
inline constexpr const char* kPOSIXErrorDomain = "POSIXErrorDomain";
inline constexpr const char* kZlibErrorDomain = "ZlibErrorDomain";

/// The code, in the engine's domain, of a body writer's error when the body (or a part of
/// it) is larger than the server accepts; the connection answers it with 413.
inline constexpr std::int64_t kErrorCodeContentTooLarge = 413;

/// An error value: a domain, an integer code and a description. Operations that can fail
/// return bool (or a null pointer) and fill an optional Error* out-parameter; nothing throws.
struct Error {
  std::string domain;
  std::int64_t code = 0;
  std::string description;

  /// An error of the POSIX domain for a system error number, described by strerror.
  static Error posix(int errorNumber);
  /// An error of the engine's own domain (code -1) with a fixed description.
  static Error webServer(std::string description);
  /// An error of the zlib domain carrying a zlib return code.
  static Error zlib(int code);

  friend bool operator==(const Error&, const Error&) = default;
};

/// The error for a log line: its description (made safe for the log) followed by its domain
/// and code, "invalid data (ZlibErrorDomain -3)", so that an error without a description
/// still says what it was.
std::string errorText(const Error& error);

/// Stores `value` into `out` when the caller asked for an error.
inline void setError(Error* out, Error value) {
  if (out != nullptr) {
    *out = std::move(value);
  }
}

}  // namespace tamsel::http
