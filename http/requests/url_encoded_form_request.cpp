#include "http/requests/url_encoded_form_request.hpp"

#include "http/support/escapes.hpp"
#include "http/support/header_values.hpp"

namespace tamsel::http {

bool URLEncodedFormRequest::close(Error* error) {
  if (!DataRequest::close(error)) {
    return false;
  }
  const auto charset = encodingForCharset(headerParameter(contentType(), "charset"));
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
