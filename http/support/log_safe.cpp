/*
 * Escapes wire text for one log line. Printable ASCII is copied with each backslash doubled,
 * well-formed UTF-8 sequences that are not C1 controls are copied whole, and every other byte
 * becomes \n, \r, \t or \xHH. printableSequence makes the UTF-8 decision from the lead byte's
 * range and a narrowed range for the second byte.
 */
#include "http/support/log_safe.hpp"

namespace tamsel::http {
namespace {

/// Length of the well-formed UTF-8 sequence at the start of `text` that is not a C1
/// control, or 0.
std::size_t printableSequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) {
      // "\xC2\x85" (U+0085) fails this bound and is written as "\xc2\x85".
      low = 0xA0;  // U+0080 to U+009F are the C1 controls
    }
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A lower bound of 0xA0 after 0xE0, or 0x90 after 0xF0, refuses overlong forms; 0xF4 capped at
    // 0x8F refuses code points above U+10FFFF.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text returns 0, so its bytes are escaped one by one.
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string logSafe(std::string_view value, std::size_t limit) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string result;
  result.reserve(std::min(value.size(), limit) + 8);
  std::size_t i = 0;
  // The limit counts input bytes: a multibyte sequence that starts before it is copied whole, even
  // past it.
  while (i < value.size() && i < limit) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '\\') {
        result.push_back('\\');
      }
      result.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (const std::size_t length = printableSequence(value.substr(i)); length != 0) {
        result.append(value.substr(i, length));
        i += length;
        continue;
      }
    }
    switch (c) {
      case '\n':
        result.append("\\n");
        break;
      case '\r':
        result.append("\\r");
        break;
      case '\t':
        result.append("\\t");
        break;
      default:
        result.append("\\x").push_back(kDigits[c >> 4]);
        result.push_back(kDigits[c & 0x0F]);
        break;
    }
    ++i;
  }
  // The dots appear only when input remains, so a value of exactly `limit` bytes gets none.
  if (i < value.size()) {
    result.append("...");
  }
  return result;
}

}  // namespace tamsel::http
