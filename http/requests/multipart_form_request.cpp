/*
 * Feeds a form-data body into a MIMEStreamParser, which fills this request's argument and file
 * lists, and turns parser failures into request errors. open creates the parser from the content
 * type's boundary, each writeData passes bytes on, and close releases the parser and succeeds only
 * if the closing delimiter was reached. Lookups by field name scan the lists in body order.
 */
#include "http/requests/multipart_form_request.hpp"

#include "http/support/header_values.hpp"

namespace tamsel::http {
namespace {

// The return type is the element's raw pointer type, so the template yields a const argument or
// file pointer. A nameless part never matches, because an empty optional compares unequal to any
// string.
template <class Parts>
auto firstForControlName(const Parts& parts, const std::string& name)
    -> decltype(parts.front().get()) {
  for (const auto& part : parts) {
    if (part->controlName() == name) {
      return part.get();
    }
  }
  return nullptr;
}

}  // namespace

const std::string& MultiPartFormRequest::mimeType() {
  static const std::string type = "multipart/form-data";
  return type;
}

MultiPartFormRequest::MultiPartFormRequest(std::string method, Url url, HeaderMap headers,
                                           std::string path, QueryMap query)
    : Request(std::move(method), std::move(url), std::move(headers), std::move(path),
              std::move(query)) {}

// The parser must go before the lists it fills.
MultiPartFormRequest::~MultiPartFormRequest() {
  parser_.reset();
}

const MultiPartArgument* MultiPartFormRequest::firstArgumentForControlName(
    const std::string& name) const {
  return firstForControlName(arguments_, name);
}

const MultiPartFile* MultiPartFormRequest::firstFileForControlName(const std::string& name) const {
  return firstForControlName(files_, name);
}

bool MultiPartFormRequest::open(Error* error) {
  // A top-level form has no default control name; a missing or empty boundary parameter makes
  // create return null, which is reported below.
  parser_ = MIMEStreamParser::create(headerParameter(contentType(), "boundary"), std::nullopt,
                                     arguments_, files_);
  if (!parser_) {
    setError(error, Error::webServer("Failed starting to parse multipart form data"));
    return false;
  }
  return true;
}

bool MultiPartFormRequest::writeData(std::string_view data, Error* error) {
  if (!parser_ || !parser_->appendBytes(data)) {
    // A limit failure gets the content-too-large code so that it can be told apart from malformed
    // data; a missing parser (open not called or failed) gets the generic error.
    if (parser_ && parser_->exceededLimit()) {
      setError(error, Error{kWebServerErrorDomain, kErrorCodeContentTooLarge,
                            "Multipart form data beyond the limits of its parts"});
    } else {
      setError(error, Error::webServer("Failed continuing to parse multipart form data"));
    }
    return false;
  }
  return true;
}

bool MultiPartFormRequest::close(Error* error) {
  const bool atEnd = parser_ && parser_->isAtEnd();
  // The parser is released even when the end was not reached, which discards an unfinished
  // temporary file; parts already completed stay in the lists.
  parser_.reset();
  if (!atEnd) {
    setError(error, Error::webServer("Failed finishing to parse multipart form data"));
    return false;
  }
  return true;
}

std::string MultiPartFormRequest::description() const {
  // Built with append: g++ 12 at -O3 warns falsely about operator+ chains of literals.
  std::string text = Request::description();
  if (!arguments_.empty()) {
    text.append("\n");
    for (const auto& argument : arguments_) {
      text.append("\n")
          .append(argument->controlName().value_or(""))
          .append(" (")
          .append(argument->contentType())
          .append(")\n")
          .append(bodyDescription(argument->data(), argument->contentType()));
    }
  }
  if (!files_.empty()) {
    text.append("\n");
    for (const auto& file : files_) {
      text.append("\n")
          .append(file->controlName().value_or(""))
          .append(" (")
          .append(file->contentType())
          .append("): ")
          .append(file->fileName())
          .append("\n{")
          .append(file->temporaryPath())
          .append("}");
    }
  }
  return text;
}

}  // namespace tamsel::http
