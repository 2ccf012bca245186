// Decodes arbitrary bytes as a URL-encoded form and writes them as a log value, checking that
// the log value is one line of bounded length whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/support/escapes.hpp"
#include "http/support/log_safe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const tamsel::http::QueryMap form = tamsel::http::decodeURLEncodedForm(input);
  for (const auto& [name, value] : form) {
    if (name.empty()) {
      std::abort();  // a pair without a name is skipped, never stored
    }
  }
  const std::string line = tamsel::http::logSafe(input, 64);
  if (line.size() > 4 * 64 + 3) {
    std::abort();
  }
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      std::abort();
    }
  }
  return 0;
}
