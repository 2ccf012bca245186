/*
 * Builds the parts that a multipart parser records. Each part derives its parameter-free MIME type
 * from its content type. A field decodes "text/" content into a string with its charset parameter,
 * and a file part removes its temporary file when destroyed. description() gives each part a
 * one-line form for logs.
 */
#include "http/requests/multipart.hpp"

#include <unistd.h>

#include "http/support/header_values.hpp"
#include "platform/log.hpp"

namespace tamsel::http {

MultiPart::MultiPart(std::optional<std::string> controlName, std::string contentType)
    : controlName_(std::move(controlName)),
      contentType_(std::move(contentType)),
      mimeType_(headerValueBeforeParameters(contentType_).value_or(std::string())) {}

MultiPartArgument::MultiPartArgument(std::optional<std::string> controlName,
                                     std::string contentType, Bytes data)
    : MultiPart(std::move(controlName), std::move(contentType)), data_(std::move(data)) {
  // The parameters were moved into the members, so the accessor and data_ must be read here, not
  // contentType or data; types outside "text/" leave string_ absent.
  if (this->contentType().starts_with("text/")) {
    string_ = encodingForCharset(headerParameter(this->contentType(), "charset")).decode(data_);
  }
}

std::string MultiPartArgument::description() const {
  return platform::formatMessage("<MultiPartArgument | '%s' | %zu bytes>", mimeType().c_str(),
                                 data_.size());
}

MultiPartFile::MultiPartFile(std::optional<std::string> controlName, std::string contentType,
                             std::string fileName, std::string temporaryPath)
    : MultiPart(std::move(controlName), std::move(contentType)),
      fileName_(std::move(fileName)),
      temporaryPath_(std::move(temporaryPath)) {}

// The result of unlink is ignored, so a file that was already moved or removed raises nothing.
MultiPartFile::~MultiPartFile() {
  ::unlink(temporaryPath_.c_str());
}

std::string MultiPartFile::description() const {
  return platform::formatMessage("<MultiPartFile | '%s' | '%s'>", mimeType().c_str(),
                                 fileName_.c_str());
}

}  // namespace tamsel::http
