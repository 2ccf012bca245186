#include "http/support/error.hpp"

#include <cstring>

#include "http/support/log_safe.hpp"

namespace tamsel::http {

Error Error::posix(int errorNumber) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
  return Error{kPOSIXErrorDomain, errorNumber, text};
}

Error Error::webServer(std::string description) {
  return Error{kWebServerErrorDomain, -1, std::move(description)};
}

Error Error::zlib(int code) { return Error{kZlibErrorDomain, code, {}}; }

std::string errorText(const Error& error) {
  std::string text = logSafe(error.description);
  if (!text.empty()) {
    text += ' ';
  }
  return text + "(" + logSafe(error.domain) + " " + std::to_string(error.code) + ")";
}

}  // namespace tamsel::http
