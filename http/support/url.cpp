#include "http/support/url.hpp"

namespace tamsel::http {
namespace {

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    return true;
  }
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  Url url;
  std::string_view rest = text.substr(0, text.find('#'));
  url.text_ = std::string(rest);
  if (rest == "*") {
    url.path_ = url.text_;  // the whole server, as OPTIONS asks about it
    return url;
  }

  if (!rest.starts_with('/')) {
    const auto colon = rest.find("://");
    if (colon == std::string_view::npos || colon == 0) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < colon; ++i) {
      if (!isSchemeChar(rest[i], i == 0)) {
        return std::nullopt;
      }
    }
    url.scheme_ = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 3);
    const auto authorityEnd = rest.find_first_of("/?");
    url.authority_ = std::string(rest.substr(0, authorityEnd));
    rest = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  }

  const auto question = rest.find('?');
  url.path_ = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) {
    url.query_ = std::string(rest.substr(question + 1));
  }
  return url;
}

}  // namespace tamsel::http
