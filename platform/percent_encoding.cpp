/*
 * Percent-encodes byte by byte, appending each byte keep accepts and three characters for every
 * other byte.
 */
#include "platform/percent_encoding.hpp"

#include <utility>

namespace tamsel::platform {

std::string percentEncode(std::string_view text, bool (*keep)(char), std::string prefix) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string result = std::move(prefix);
  result.reserve(result.size() + text.size());
  for (const char c : text) {
    if (keep(c)) {
      result.push_back(c);
    } else {
      // The cast keeps bytes above 0x7F positive, so UTF-8 byte 0xC3 becomes "%C3".
      const auto byte = static_cast<unsigned char>(c);
      result.push_back('%');
      result.push_back(kHexDigits[byte >> 4]);
      result.push_back(kHexDigits[byte & 0x0F]);
    }
  }
  return result;
}

}  // namespace tamsel::platform
