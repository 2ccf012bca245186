#include "agent/base64.hpp"

#include <array>
#include <cstdint>

namespace tamsel::agent {

namespace {

constexpr std::int8_t kInvalid = -1;
constexpr std::int8_t kSpace = -2;
constexpr std::int8_t kPadding = -3;

constexpr std::array<std::int8_t, 256> makeDecodingTable() {
  std::array<std::int8_t, 256> table{};
  table.fill(kInvalid);
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::int8_t i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = i;
  }
  for (const char space : {' ', '\t', '\n', '\r', '\f', '\v'}) {
    table[static_cast<unsigned char>(space)] = kSpace;
  }
  table['='] = kPadding;
  return table;
}

constexpr std::array<std::int8_t, 256> kDecodingTable = makeDecodingTable();

std::optional<std::string> fail(std::size_t position, std::size_t* errorPosition) {
  if (errorPosition != nullptr) {
    *errorPosition = position + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text, std::size_t* errorPosition) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  // Letters of the current group of four (0 to 3), and "=" seen since the letters ended.
  std::size_t letters = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::int8_t value = kDecodingTable[static_cast<unsigned char>(text[i])];
    if (value == kSpace) {
      continue;
    }
    // Padding completes the last group of two or three letters; nothing but more padding
    // (up to four in all) and white space may follow it.
    if (value == kPadding) {
      if (letters < 2 || letters + padding >= 4) {
        return fail(i, errorPosition);
      }
      ++padding;
      continue;
    }
    if (value == kInvalid || padding > 0) {
      return fail(i, errorPosition);
    }
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++letters == 4) {
      bytes += static_cast<char>(group >> 16);
      bytes += static_cast<char>(group >> 8);
      bytes += static_cast<char>(group);
      group = 0;
      letters = 0;
    }
  }
  // The last group holds 2 letters (one byte) or 3 letters (two bytes); one letter alone
  // cannot make a byte.
  if (letters == 1) {
    return fail(text.size(), errorPosition);
  }
  if (letters == 2) {
    bytes += static_cast<char>(group >> 4);
  } else if (letters == 3) {
    bytes += static_cast<char>(group >> 10);
    bytes += static_cast<char>(group >> 2);
  }
  return bytes;
}

}  // namespace tamsel::agent
