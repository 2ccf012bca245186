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
  std::string_view scheme() const { return part(0, schemeEnd_); }
  /// Host and optional port, or empty.
  std::string_view authority() const { return part(authorityStart_, pathStart_); }
  /// The path with its escapes in place; empty when the URL has none.
  std::string_view path() const { return part(pathStart_, pathEnd_); }
  /// The text after "?", or nullopt when there is no "?".
  std::optional<std::string_view> query() const {
    if (pathEnd_ == text_.size()) {
      return std::nullopt;
    }
    return part(pathEnd_ + 1, text_.size());
  }

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

 private:
  std::string_view part(std::size_t start, std::size_t end) const {
    return std::string_view(text_).substr(start, end - start);
  }

  // The parts are ranges of the one text: scheme [0, schemeEnd_), authority
  // [authorityStart_, pathStart_), path [pathStart_, pathEnd_), and the query after the "?"
  // at pathEnd_ when pathEnd_ is inside the text.
  std::string text_;
  std::size_t schemeEnd_ = 0;
  std::size_t authorityStart_ = 0;
  std::size_t pathStart_ = 0;
  std::size_t pathEnd_ = 0;
};

}  // namespace tamsel::http
