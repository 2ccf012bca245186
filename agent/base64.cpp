#include "agent/base64.hpp"

#include <array>
#include <cstdint>

namespace tamsel::agent {

namespace {

constexpr std::int8_t kInvalid = -1;

constexpr std::array<std::int8_t, 256> makeDecodingTable() {
  std::array<std::int8_t, 256> table{};
  table.fill(kInvalid);
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::int8_t i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = i;
  }
  return table;
}

constexpr std::array<std::int8_t, 256> kDecodingTable = makeDecodingTable();

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  const std::size_t letters = text.size() - padding;
  for (std::size_t i = 0; i < letters; ++i) {
    const std::int8_t value = kDecodingTable[static_cast<unsigned char>(text[i])];
    if (value == kInvalid) {
      return std::nullopt;
    }
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      bytes += static_cast<char>(group >> 16);
      bytes += static_cast<char>(group >> 8);
      bytes += static_cast<char>(group);
      group = 0;
    }
  }
  // The last group holds 2 letters (one byte) or 3 letters (two bytes) before its padding.
  if (padding == 2) {
    bytes += static_cast<char>(group >> 4);
  } else if (padding == 1) {
    bytes += static_cast<char>(group >> 10);
    bytes += static_cast<char>(group >> 2);
  }
  return bytes;
}

}  // namespace tamsel::agent
