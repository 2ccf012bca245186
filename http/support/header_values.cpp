#include "http/support/header_values.hpp"

#include <algorithm>

#include "http/support/ascii.hpp"
#include "platform/log.hpp"

namespace tamsel::http {
namespace {

bool isSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}

bool isWhiteSpaceOrLineBreak(char c) {
  return isSpaceOrTab(c) || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::size_t skipWhiteSpace(std::string_view text, std::size_t position) {
  while (position < text.size() && isWhiteSpaceOrLineBreak(text[position])) {
    ++position;
  }
  return position;
}

// The first case-insensitive occurrence of `key` in `text` at or after `from`, or npos.
std::size_t findIgnoringCase(std::string_view text, std::string_view key, std::size_t from) {
  if (key.size() > text.size()) {
    return std::string_view::npos;
  }
  for (std::size_t i = from; i + key.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < key.size() && toLowerAscii(text[i + k]) == toLowerAscii(key[k])) {
      ++k;
    }
    if (k == key.size()) {
      return i;
    }
  }
  return std::string_view::npos;
}

// A parameter name starts after ";" or "," (with optional white space between), or after white
// space ("Digest username=..."). Anything else means the key is the tail of a longer name, as
// "name=" is in "filename=".
bool startsParameter(std::string_view text, std::size_t keyPosition) {
  const char before = text[keyPosition - 1];
  return before == ';' || before == ',' || isWhiteSpaceOrLineBreak(before);
}

}  // namespace

std::optional<std::string> canonicalHeaderValue(std::optional<std::string_view> value) {
  if (!value) {
    return std::nullopt;
  }
  std::string result(*value);
  const std::size_t end = std::min(result.find(';'), result.size());
  for (std::size_t i = 0; i < end; ++i) {
    result[i] = toLowerAscii(result[i]);
  }
  return result;
}

std::optional<std::string> headerValueBeforeParameters(const std::optional<std::string>& value) {
  if (!value) {
    return std::nullopt;
  }
  return value->substr(0, value->find(';'));
}

std::optional<std::string> headerParameter(const std::optional<std::string>& value,
                                           std::string_view name) {
  if (!value) {
    return std::nullopt;
  }
  const std::string_view text = *value;
  const std::string key = std::string(name) + "=";
  // Something (the media type or auth scheme) must come before the first parameter.
  const std::size_t start = skipWhiteSpace(text, 0);
  std::size_t position = findIgnoringCase(text, key, start + 1);
  while (position != std::string_view::npos && !startsParameter(text, position)) {
    position = findIgnoringCase(text, key, position + 1);
  }
  if (position == std::string_view::npos) {
    return std::nullopt;
  }
  position = skipWhiteSpace(text, position + key.size());
  std::string_view result;
  if (position < text.size() && text[position] == '"') {
    const std::size_t begin = position + 1;
    const std::size_t end = std::min(text.find('"', begin), text.size());
    result = text.substr(begin, end - begin);
  } else {
    // A token ends at white space or at the separator of the next parameter or list item.
    std::size_t end = position;
    while (end < text.size() && !isSpaceOrTab(text[end]) && text[end] != ';' && text[end] != ',') {
      ++end;
    }
    result = text.substr(position, end - position);
  }
  if (result.empty()) {
    return std::nullopt;
  }
  return std::string(result);
}

bool isHeaderFieldSafe(std::string_view text) {
  // One pass over the text; find_first_of would search the three characters for each byte.
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

platform::Charset encodingForCharset(const std::optional<std::string>& charset) {
  if (!charset) {
    return platform::Charset::utf8();
  }
  return platform::Charset::forName(*charset).value_or(platform::Charset::utf8());
}

bool isTextualContentType(std::string_view type) {
  return type.starts_with("text/") || type.starts_with("application/json") ||
         type.starts_with("application/xml");
}

std::string bodyDescription(std::string_view data, std::string_view type) {
  if (isTextualContentType(type)) {
    const platform::Charset charset =
        encodingForCharset(headerParameter(std::string(type), "charset"));
    if (std::optional<std::string> text = charset.decode(data)) {
      return std::move(*text);
    }
  }
  return platform::formatMessage("<%zu bytes>", data.size());
}

namespace {

/// The tag without its weakness indicator.
std::string_view opaqueTag(std::string_view tag) {
  return tag.starts_with("W/") ? tag.substr(2) : tag;
}

}  // namespace

bool entityTagListContains(std::string_view list, std::string_view tag) {
  const std::string_view wanted = opaqueTag(tag);
  std::size_t position = 0;
  while (true) {
    position = list.find_first_not_of(" \t,", position);
    if (position == std::string_view::npos) {
      return false;
    }
    if (list.substr(position).starts_with("W/")) {
      position += 2;
    }
    // An opaque tag is quoted; its characters may include commas but never a quote.
    if (position >= list.size() || list[position] != '"') {
      return false;
    }
    const std::size_t close = list.find('"', position + 1);
    if (close == std::string_view::npos) {
      return false;
    }
    if (list.substr(position, close + 1 - position) == wanted) {
      return true;
    }
    position = close + 1;
  }
}

}  // namespace tamsel::http
