#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/responses/data_response.hpp"
#include "http/support/error.hpp"

namespace tamsel::http {

/// A small HTML page reporting an HTTP error: its title names the status code, its heading
/// the title and a printf-style message, and a second heading the underlying error (domain,
/// description, code) when one is given. Every text that reaches the page is HTML-escaped, so
/// a message that echoes request data cannot inject markup. The status code is used as given,
/// with no range check; the client and server families differ only in name.
class ErrorResponse : public DataResponse {
 public:
  /// The page for `statusCode` with an already formatted message and an optional error.
  ErrorResponse(std::int64_t statusCode, const Error* underlyingError, const std::string& message);

  static std::shared_ptr<ErrorResponse> responseWithClientError(std::int64_t statusCode,
                                                                const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  static std::shared_ptr<ErrorResponse> responseWithServerError(std::int64_t statusCode,
                                                                const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  static std::shared_ptr<ErrorResponse> responseWithClientError(std::int64_t statusCode,
                                                                const Error& underlyingError,
                                                                const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  static std::shared_ptr<ErrorResponse> responseWithServerError(std::int64_t statusCode,
                                                                const Error& underlyingError,
                                                                const char* format, ...)
      __attribute__((format(printf, 3, 4)));
};

}  // namespace tamsel::http
