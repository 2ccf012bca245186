/*
 * Decodes a completed form body into fields. The base request first collects the body; then the
 * charset parameter of the content type decides how the bytes are read as text, and arguments_
 * keeps the result that description lists.
 */
#include "http/requests/url_encoded_form_request.hpp"

#include "http/support/escapes.hpp"
#include "http/support/header_values.hpp"
#include "platform/charset.hpp"

namespace tamsel::http {

bool URLEncodedFormRequest::close(Error* error) {
  if (!DataRequest::close(error)) {
    return false;
  }
  const auto charset = encodingForCharset(headerParameter(contentType(), "charset"));
  // A UTF-8 form (nearly every one) is decoded where it lies, not from a converted copy.
  if (charset == platform::Charset::utf8()) {
    // Invalid UTF-8 leaves the fields empty rather than decoding part of the body.
    arguments_ = platform::isValidUtf8(data()) ? decodeURLEncodedForm(data()) : QueryMap();
    return true;
  }
  // decode gives nullopt when the bytes are invalid in that charset, and the form then has no
  // fields.
  const auto form = charset.decode(data());
  arguments_ = form ? decodeURLEncodedForm(*form) : QueryMap();
  return true;
}

std::string URLEncodedFormRequest::description() const {
  std::string text = DataRequest::description();
  text.append("\n");
  for (const auto& [name, value] : arguments_) {
    text.append("\n").append(name).append(" = ").append(value);
  }
  return text;
}

}  // namespace tamsel::http
