/*
 * Builds in-memory responses from raw bytes, text, HTML, templates and JSON. Every factory ends in
 * responseWithData, whose constructor fixes the content type and length. The body then leaves
 * through readData in a single piece, and the end of the body follows.
 */
#include "http/responses/data_response.hpp"

#include <utility>

#include "http/support/header_values.hpp"
#include "platform/charset.hpp"
#include "platform/whole_file.hpp"

namespace tamsel::http {
namespace {

/// The whole file as text; nullopt when it is not a readable regular file or not UTF-8.
std::optional<std::string> readUTF8File(const std::string& path) {
  const std::optional<std::string> bytes = platform::readWholeFile(path);
  // The file must be read whole and be valid UTF-8; a failure at either step gives nullopt, which
  // responseWithHTML turns into null.
  return bytes ? platform::Charset::utf8().decode(*bytes) : std::nullopt;
}

/// Replaces every occurrence of `placeholder`, scanning on after each inserted value.
void replaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

DataResponse::DataResponse(Bytes data, std::string contentType) : data_(std::move(data)) {
  setContentType(std::move(contentType));
  // The length comes from the member, because `data` has already been moved into it.
  setContentLength(data_.size());
}

std::shared_ptr<DataResponse> DataResponse::responseWithData(Bytes data, std::string contentType) {
  return std::make_shared<DataResponse>(std::move(data), std::move(contentType));
}

std::shared_ptr<DataResponse> DataResponse::responseWithText(std::optional<std::string> text) {
  if (!text) {
    return nullptr;
  }
  return responseWithData(std::move(*text), kTextContentType);
}

std::shared_ptr<DataResponse> DataResponse::responseWithHTML(std::optional<std::string> html) {
  if (!html) {
    return nullptr;
  }
  return responseWithData(std::move(*html), kHTMLContentType);
}

std::shared_ptr<DataResponse> DataResponse::responseWithHTMLTemplate(
    const std::string& path, const std::map<std::string, std::string>& variables) {
  auto html = readUTF8File(path);
  if (html) {
    for (const auto& [name, value] : variables) {
      // A value that contains a later variable's placeholder is replaced in turn when that
      // variable comes up, since each pass scans the whole text.
      replaceAll(*html, "%" + name + "%", value);
    }
  }
  return responseWithHTML(std::move(html));
}

std::shared_ptr<DataResponse> DataResponse::responseWithJSONObject(const nlohmann::json& object,
                                                                   std::string contentType) {
  if (object.is_discarded()) {
    return nullptr;
  }
  try {
    return responseWithData(object.dump(), std::move(contentType));
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
}

std::optional<Bytes> DataResponse::readData(Error*) {
  // done_ makes every call after the first return the empty end-of-body buffer.
  if (done_) {
    return Bytes();
  }
  done_ = true;
  // A response is read once: its data leaves with its only piece rather than being copied.
  return std::move(data_);
}

std::string DataResponse::description() const {
  return Response::description() + "\n\n" + bodyDescription(data_, contentType().value_or(""));
}

}  // namespace tamsel::http
