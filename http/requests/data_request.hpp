#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/requests/request.hpp"

namespace tamsel::http {

/// A request whose whole body is collected in memory, offered as bytes, as text (for "text/"
/// types) and as JSON (for JSON types). Its handler runs once the complete body is there.
class DataRequest : public Request {
 public:
  using Request::Request;

  /// Creates the empty body buffer; false with "Failed allocating memory" when it cannot be.
  bool open(Error* error) override;
  /// Appends the piece; false with "Failed allocating memory" when the buffer cannot grow.
  bool writeData(std::string_view data, Error* error) override;
  bool close(Error* error) override;

  /// The body received so far; empty before open and for an empty body.
  const Bytes& data() const;
  /// Replaces the body (and forgets the text and JSON read from the old one).
  void setData(Bytes data);

  /// The body decoded in the charset of a "text/" content type (UTF-8 when none or unknown);
  /// nullopt for other types or bytes invalid in the charset. Decoded once, then cached.
  const std::optional<std::string>& text() const;
  /// The body parsed as JSON when the media type is "application/json", "text/json" or
  /// "text/javascript"; null for other types or invalid JSON. Parsed once, then cached.
  const nlohmann::json* jsonObject() const;

  /// The request's description, then the body (as text when textual, else its size).
  std::string description() const override;

 private:
  // The text and JSON caches are filled lazily by the const accessors; a request is used by
  // one thread at a time, so no lock guards them.
  mutable std::optional<std::string> text_;
  mutable std::optional<nlohmann::json> jsonObject_;
  std::optional<Bytes> data_;
};

}  // namespace tamsel::http
