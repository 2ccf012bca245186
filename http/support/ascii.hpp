#pragma once

#include <string>
#include <string_view>

namespace tamsel::http {

// ASCII-only character helpers. Protocol text is compared and case-folded byte by byte,
// independent of the C locale that <cctype> would consult.

/// The letter in lower case; every other byte unchanged.
constexpr char toLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/// The letter in upper case; every other byte unchanged.
constexpr char toUpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

/// The text with its ASCII letters in lower case.
inline std::string toLowerAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    c = toLowerAscii(c);
  }
  return result;
}

/// The text with its ASCII letters in upper case.
inline std::string toUpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    c = toUpperAscii(c);
  }
  return result;
}

/// The text without the spaces and tabs at its two ends.
constexpr std::string_view trimmedAscii(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

/// True when the texts are equal but for the letter case of ASCII letters.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) {
      return false;
    }
  }
  return true;
}

/// The value of a hexadecimal digit (either case), or -1 for any other byte.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace tamsel::http
