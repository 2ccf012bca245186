#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "http/responses/response.hpp"

namespace tamsel::http {

/// A response whose whole body is a buffer in memory, handed out in one piece. Its content
/// length is the buffer's length. The factories return null for "no response".
class DataResponse : public Response {
 public:
  static constexpr const char* kTextContentType = "text/plain; charset=utf-8";
  static constexpr const char* kHTMLContentType = "text/html; charset=utf-8";
  static constexpr const char* kJSONContentType = "application/json";

  /// A 200 response with the given body and content type.
  DataResponse(Bytes data, std::string contentType);

  /// The body with the given content type.
  static std::shared_ptr<DataResponse> responseWithData(Bytes data, std::string contentType);
  /// The UTF-8 text as "text/plain; charset=utf-8"; null when there is no text.
  static std::shared_ptr<DataResponse> responseWithText(std::optional<std::string> text);
  /// The UTF-8 HTML as "text/html; charset=utf-8"; null when there is no HTML.
  static std::shared_ptr<DataResponse> responseWithHTML(std::optional<std::string> html);
  /// The UTF-8 template file with every "%name%" replaced by its value, one variable after the
  /// other in the map's order and without escaping; null when the file cannot be read as UTF-8.
  static std::shared_ptr<DataResponse> responseWithHTMLTemplate(
      const std::string& path, const std::map<std::string, std::string>& variables);
  /// The value serialised as compact JSON with the given type; null when it cannot be
  /// serialised (a discarded value, or strings that are not UTF-8).
  static std::shared_ptr<DataResponse> responseWithJSONObject(
      const nlohmann::json& object, std::string contentType = kJSONContentType);

  /// The whole body.
  const Bytes& data() const { return data_; }

  /// The whole body on the first call, then the end of the body.
  std::optional<Bytes> readData(Error* error) override;

  /// The response's description, then the body (as text when textual, else its size).
  std::string description() const override;

 private:
  Bytes data_;
  bool done_ = false;
};

}  // namespace tamsel::http
