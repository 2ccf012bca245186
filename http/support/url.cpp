/*
 * Splits a request target into offsets into one stored text. A fragment is cut off first, "*" is
 * kept whole as its path, and an absolute URL must have a scheme of valid characters before "://".
 */
#include "http/support/url.hpp"

#include <algorithm>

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
  const std::string_view rest = text.substr(0, text.find('#'));
  url.text_ = std::string(rest);
  if (rest == "*") {
    url.pathEnd_ = rest.size();  // the whole server, as OPTIONS asks about it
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
    url.schemeEnd_ = colon;
    url.authorityStart_ = colon + 3;
    url.pathStart_ = std::min(rest.find_first_of("/?", url.authorityStart_), rest.size());
  }

  url.pathEnd_ = std::min(rest.find('?', url.pathStart_), rest.size());
  return url;
}

}  // namespace tamsel::http
