/*
 * Builds an HTTP/1.1 response head directly as text: the constructor writes the status line, and
 * each set call either appends a "name: value" line or rewrites the value of an earlier line whose
 * name matches without regard to case. One Field record per line holds its offset and lengths in
 * text_. Records live in a fixed array of sixteen, and from the seventeenth field on in a vector
 * that then holds all of them. serialize adds the closing empty line, either copying the buffer or
 * moving it out of a head that is expiring.
 */
#include "http/connection/response_head.hpp"

#include <strings.h>

#include <charconv>

#include "http/support/header_values.hpp"
#include "http/support/log_safe.hpp"
#include "platform/log.hpp"

namespace tamsel::http {

const char* reasonPhrase(int statusCode) {
  switch (statusCode) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    // Codes with no case here, such as 299 or 600, still get a well-formed status line.
    default:
      return "Unknown";
  }
}

namespace {

// Room for a usual head without growing.
constexpr std::size_t kUsualHeadSize = 512;
// The value's offset in set is derived as offset plus name length plus this separator's size, so
// every field line must be written with exactly these bytes.
constexpr std::string_view kSeparator = ": ";
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

// Reserving up front lets a usual head be built by appends without reallocating.
ResponseHead::ResponseHead(int statusCode) : statusCode_(statusCode) {
  text_.reserve(kUsualHeadSize);
  char code[16];
  // std::to_chars writes no terminator, so the length comes from the returned end pointer; sixteen
  // chars hold any int, and 404 takes three.
  char* const codeEnd = std::to_chars(code, code + sizeof code, statusCode).ptr;
  // For 404 this writes "HTTP/1.1 404 Not Found\r\n".
  text_.append("HTTP/1.1 ")
      .append(code, static_cast<std::size_t>(codeEnd - code))
      .append(" ")
      .append(reasonPhrase(statusCode))
      .append(kLineEnd);
}

bool ResponseHead::set(std::string_view name, std::string_view value) {
  // An empty name is refused along with unsafe bytes, so no line can start with the separator.
  if (name.empty() || !isHeaderFieldSafe(name) || !isHeaderFieldSafe(value)) {
    TAMSEL_LOG(Error, "Leaving out header \"%s\": its name or value holds CR, LF or NUL",
               logSafe(name).c_str());
    return false;
  }
  // The span views whichever store is in use, so its records are edited in place.
  const std::span<Field> fields = this->fields();
  for (auto field = fields.begin(); field != fields.end(); ++field) {
    // The length test comes first, so strncasecmp compares whole names; "Host" never matches
    // "Hostname".
    if (field->nameLength == name.size() &&
        ::strncasecmp(text_.data() + field->offset, name.data(), name.size()) == 0) {
      // The value is replaced where it stands; the fields after it move by the difference.
      text_.replace(field->offset + field->nameLength + kSeparator.size(), field->valueLength,
                    value);
      const std::size_t oldLength = field->valueLength;
      field->valueLength = value.size();
      for (auto later = field + 1; later != fields.end(); ++later) {
        // Offsets of later lines shift by the new length minus the old one. The addition comes
        // first, and each later offset lies past the replaced value, so the unsigned result stays
        // correct. Replacing "text/plain" with "application/json" moves each later line by 6.
        later->offset = later->offset + value.size() - oldLength;
      }
      return true;
    }
  }
  // The record is taken before appending, because the line's offset is the buffer's current end.
  addField({text_.size(), name.size(), value.size()});
  text_.append(name).append(kSeparator).append(value).append(kLineEnd);
  return true;
}

std::string ResponseHead::serialize() const& {
  std::string head;
  head.reserve(text_.size() + kLineEnd.size());
  // Every line in text_ already ends in CR LF, so one more CR LF forms the empty line that ends
  // the head.
  head.append(text_).append(kLineEnd);
  return head;
}

std::string ResponseHead::serialize() && {
  text_.append(kLineEnd);
  // The records are dropped so that none still points into the buffer being taken.
  fieldCount_ = 0;
  moreFields_.clear();
  return std::move(text_);
}

std::span<ResponseHead::Field> ResponseHead::fields() {
  // A non-empty vector means the fields have moved there, and it holds all of them.
  if (moreFields_.empty()) {
    return std::span(fewFields_.data(), fieldCount_);
  }
  return moreFields_;
}

void ResponseHead::addField(Field field) {
  if (moreFields_.empty() && fieldCount_ < fewFields_.size()) {
    fewFields_[fieldCount_++] = field;
    return;
  }
  // On the seventeenth field the array's 16 records are copied first, then the new one is
  // appended, so the vector holds all 17 in order; later fields go straight to it.
  if (moreFields_.empty()) {
    moreFields_.assign(fewFields_.begin(), fewFields_.end());
  }
  moreFields_.push_back(field);
}

}  // namespace tamsel::http
