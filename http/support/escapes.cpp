#include "http/support/escapes.hpp"

#include <algorithm>
#include <utility>

#include "http/support/ascii.hpp"
#include "http/support/log_safe.hpp"
#include "platform/charset.hpp"
#include "platform/log.hpp"
#include "platform/percent_encoding.hpp"

namespace tamsel::http {
namespace {

bool isUnreserved(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
    case ';':
    case '$':
    case ',':
      return true;
    default:
      return false;
  }
}

/// The text with each "+" read as a space, as a form means it.
std::string plusToSpace(std::string_view text) {
  std::string result(text);
  std::replace(result.begin(), result.end(), '+', ' ');
  return result;
}

/// The bytes of `text` with each "%XX" escape decoded (and, in a form, each "+" read as a
/// space), in one pass and one buffer; nullopt for a bad escape or bytes that are not UTF-8.
std::optional<std::string> unescape(std::string_view text, bool plusIsSpace) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes.push_back(plusIsSpace && text[i] == '+' ? ' ' : text[i]);
      continue;
    }
    if (text.size() - i < 3) {
      return std::nullopt;
    }
    const int high = hexDigitValue(text[i + 1]);
    const int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!platform::isValidUtf8(bytes)) {
    return std::nullopt;
  }
  return bytes;
}

/// A character an extended parameter value may carry as it is (an attr-char).
bool isAttributeCharacter(char c) {
  static constexpr std::string_view kMarks = "!#$&+-.^_`|~";
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         kMarks.find(c) != std::string_view::npos;
}

}  // namespace

std::string percentEscape(std::string_view text) {
  return platform::percentEncode(text, isUnreserved);
}

std::string extendedParameterValue(std::string_view text) {
  return platform::percentEncode(text, isAttributeCharacter, "UTF-8''");
}

std::optional<std::string> percentUnescape(std::string_view text) {
  return unescape(text, false);
}

// Each "&"-separated piece is one "name=value" pair, split at its first "=". A piece without
// "=" or with an empty name is skipped on its own: it neither ends the form nor swallows the
// next pair's name, so the fields after it are kept.
QueryMap decodeURLEncodedForm(std::string_view form) {
  QueryMap result;
  std::size_t position = 0;
  while (position < form.size()) {
    const std::size_t end = std::min(form.find('&', position), form.size());
    const std::string_view pair = form.substr(position, end - position);
    position = end + 1;
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      continue;
    }
    // Each piece is decoded straight from the form: a large value costs one copy, its own.
    const std::string_view key = pair.substr(0, equals);
    const std::string_view value = pair.substr(equals + 1);
    std::optional<std::string> unescapedKey = unescape(key, true);
    std::optional<std::string> unescapedValue = unescapedKey ? unescape(value, true) : std::nullopt;
    if (unescapedKey && unescapedValue) {
      result.insert_or_assign(std::move(*unescapedKey), std::move(*unescapedValue));
    } else {
      TAMSEL_LOG(Warning, "Failed parsing URL encoded form for key \"%s\" and value \"%s\"",
                 logSafe(plusToSpace(key)).c_str(), logSafe(plusToSpace(value)).c_str());
    }
  }
  return result;
}

}  // namespace tamsel::http
