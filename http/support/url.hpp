#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::http {

/// A URL as the engine uses it: an absolute "scheme://authority/path?query" text with its
/// path and query still percent-escaped. Origin-form request targets ("/path?query") are
/// accepted too and keep an empty scheme and authority, and so is the asterisk-form "*" of
/// OPTIONS, whose path is "*".
class Url {
 public:
  /// Parses an absolute URL or an origin-form target; nullopt when it is neither. A fragment
  /// ("#...") is dropped.
  static std::optional<Url> parse(std::string_view text);

  /// The URL's full text as given (without fragment).
  const std::string& string() const { return text_; }
  /// "http", "https", or empty for an origin-form target.
  const std::string& scheme() const { return scheme_; }
  /// Host and optional port, or empty.
  const std::string& authority() const { return authority_; }
  /// The path with its escapes in place; empty when the URL has none.
  const std::string& path() const { return path_; }
  /// The text after "?", or nullopt when there is no "?".
  const std::optional<std::string>& query() const { return query_; }

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string authority_;
  std::string path_;
  std::optional<std::string> query_;
};

}  // namespace tamsel::http
