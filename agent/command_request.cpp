/*
 * Builds the request class of the command route and turns a finished request into its form fields.
 * A URL-encoded form's own argument map is used in place, while multipart text parts are copied
 * into ownFields_ and the first PrintFile file part gives the document's path and a cleaned job
 * name. Holding request_ keeps that map alive.
 */
#include "agent/command_request.hpp"

#include "http/requests/multipart_form_request.hpp"
#include "http/requests/url_encoded_form_request.hpp"
#include "http/support/ascii.hpp"

namespace tamsel::agent {

namespace {

bool isMultipartForm(const http::HeaderMap& headers) {
  const std::optional<std::string_view> value = headers.find("Content-Type");
  if (!value) {
    return false;
  }
  // Only the media type before any parameters is compared, without trailing spaces and tabs:
  // "multipart/form-data ; boundary=x" gives "multipart/form-data".
  std::string_view type = value->substr(0, value->find(';'));
  const std::size_t end = type.find_last_not_of(" \t");
  type = type.substr(0, end == std::string_view::npos ? 0 : end + 1);
  return http::equalsIgnoringCase(type, http::MultiPartFormRequest::mimeType());
}

/// The job name a file name gives, or nullopt for none worth showing.
std::optional<std::string> documentName(const std::string& fileName) {
  // Some browsers send the whole path the file was picked from.
  const std::size_t slash = fileName.find_last_of("/\\");
  std::string name;
  for (const char c : fileName.substr(slash == std::string::npos ? 0 : slash + 1)) {
    // Control characters and DEL are dropped; bytes from 0x80 up are kept, so UTF-8 names survive.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
      name += c;
    }
  }
  // The longest name a print job may have; cut where no UTF-8 sequence is split.
  constexpr std::size_t kLongestName = 255;
  if (name.size() > kLongestName) {
    std::size_t end = kLongestName;
    // Steps back over continuation bytes (10xxxxxx) so the cut falls before a lead byte: a
    // two-byte character at bytes 254 and 255 makes end 254, keeping 254 bytes.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
      --end;
    }
    name.resize(end);
  }
  if (name.empty() || name == "blob") {
    return std::nullopt;
  }
  return name;
}

}  // namespace

http::RequestFactory commandRequestClass() {
  return [multipart = http::requestClass<http::MultiPartFormRequest>(),
          form = http::requestClass<http::URLEncodedFormRequest>()](
             const std::string& method, const http::Url& url, const http::HeaderMap& headers,
             const std::string& path, const http::QueryMap& query) {
    if (isMultipartForm(headers)) {
      return multipart(method, url, headers, path, query);
    }
    std::shared_ptr<http::Request> request = form(method, url, headers, path, query);
    if (request) {
      // Only URL-encoded requests get this cap, since their fields are held in memory.
      request->setMaxBodySize(kMaxURLEncodedCommandSize);
    }
    return request;
  };
}

CommandFields::CommandFields(http::QueryMap fields, std::optional<std::string> printFilePath)
    : ownFields_(std::move(fields)),
      fields_(&ownFields_),
      printFilePath_(std::move(printFilePath)) {}

CommandFields::CommandFields(std::shared_ptr<http::Request> request)
    : request_(std::move(request)), fields_(&ownFields_) {
  if (const auto* form = dynamic_cast<const http::URLEncodedFormRequest*>(request_.get())) {
    // Points into the request's own map, which lives as long as request_.
    fields_ = &form->arguments();
    return;
  }
  const auto* multipart = dynamic_cast<const http::MultiPartFormRequest*>(request_.get());
  if (multipart == nullptr) {
    return;
  }
  for (const auto& argument : multipart->arguments()) {
    // Text parts only: a field in another type or charset is not a form value.
    if (argument->controlName() && argument->string()) {
      // emplace keeps the first value of a repeated name.
      ownFields_.emplace(*argument->controlName(), *argument->string());
    }
  }
  if (const http::MultiPartFile* document = multipart->firstFileForControlName("PrintFile")) {
    printFilePath_ = document->temporaryPath();
    printFileName_ = documentName(document->fileName());
  }
}

std::string CommandFields::site() const {
  // Empty when built from bare fields or when no Origin header came.
  return request_ ? request_->headers().get("Origin").value_or("") : "";
}

}  // namespace tamsel::agent
