#include "platform/unique_name.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace tamsel::platform {
namespace {

void fillRandom(std::uint8_t* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled == size) {
    return;
  }
  // getrandom is missing (an old kernel, or a sandbox that filters it): the device serves.
  std::ifstream device("/dev/urandom", std::ios::binary);
  if (!device.read(reinterpret_cast<char*>(bytes + filled),
                   static_cast<std::streamsize>(size - filled))) {
    // Without randomness no name can be promised unique; carrying on would risk two owners
    // of one temporary file.
    std::abort();
  }
}

}  // namespace

std::string uniqueName() {
  std::array<std::uint8_t, 16> bytes{};
  fillRandom(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      result.push_back('-');
    }
    result.push_back(kHexDigits[bytes[i] >> 4]);
    result.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return result;
}

}  // namespace tamsel::platform
