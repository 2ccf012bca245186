/*
 * Renders an error page and wraps it as an HTML data response, then replaces the default status
 * with the given code. The four factories format their printf-style arguments into a message and
 * pass either no underlying error or the given one to the constructor.
 */
#include "http/responses/error_response.hpp"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "http/support/html_escape.hpp"
#include "platform/log.hpp"

namespace tamsel::http {
namespace {

std::string renderPage(std::int64_t statusCode, const Error* underlyingError,
                       const std::string& message) {
  // The title is made only of digits and fixed text, so it is the one part of the page that is not
  // escaped.
  const std::string title = "HTTP Error " + std::to_string(statusCode);
  // Without an underlying error the second heading is empty ("<h3></h3>"); with one it reads
  // "[domain] description (code)".
  const std::string errorLine = underlyingError == nullptr
                                    ? std::string()
                                    : "[" + escapeHTML(underlyingError->domain) + "] " +
                                          escapeHTML(underlyingError->description) + " (" +
                                          std::to_string(underlyingError->code) + ")";
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body><h1>" + title + ": " + escapeHTML(message) + "</h1><h3>" +
         errorLine + "</h3></body></html>";
}

}  // namespace

ErrorResponse::ErrorResponse(std::int64_t statusCode, const Error* underlyingError,
                             const std::string& message)
    : DataResponse(renderPage(statusCode, underlyingError, message), kHTMLContentType) {
  // The base constructor gives a 200 status, so the code has to be set after it.
  setStatusCode(statusCode);
}

std::shared_ptr<ErrorResponse> ErrorResponse::responseWithClientError(std::int64_t statusCode,
                                                                      const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // formatMessageV consumes the va_list started here; va_end has to follow before the function
  // returns.
  std::string message = platform::formatMessageV(format, arguments);
  va_end(arguments);
  // A null error leaves the page's second heading empty.
  return std::make_shared<ErrorResponse>(statusCode, nullptr, message);
}

std::shared_ptr<ErrorResponse> ErrorResponse::responseWithServerError(std::int64_t statusCode,
                                                                      const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string message = platform::formatMessageV(format, arguments);
  va_end(arguments);
  return std::make_shared<ErrorResponse>(statusCode, nullptr, message);
}

std::shared_ptr<ErrorResponse> ErrorResponse::responseWithClientError(std::int64_t statusCode,
                                                                      const Error& underlyingError,
                                                                      const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string message = platform::formatMessageV(format, arguments);
  va_end(arguments);
  // The error is read only while the constructor renders the page, so its address does not need to
  // outlive this call.
  return std::make_shared<ErrorResponse>(statusCode, &underlyingError, message);
}

std::shared_ptr<ErrorResponse> ErrorResponse::responseWithServerError(std::int64_t statusCode,
                                                                      const Error& underlyingError,
                                                                      const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string message = platform::formatMessageV(format, arguments);
  va_end(arguments);
  return std::make_shared<ErrorResponse>(statusCode, &underlyingError, message);
}

}  // namespace tamsel::http
