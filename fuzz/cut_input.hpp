#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsel::fuzz {

/// A fuzz input read as bytes to feed whole and in two pieces: the bytes after the first
/// one, and where to cut them (the first byte modulo their length plus one).
struct CutInput {
  std::string_view bytes;
  std::size_t cut;
};

/// The input cut as above; nullopt for an empty input.
inline std::optional<CutInput> cutInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return std::nullopt;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  return CutInput{bytes, bytes.empty() ? 0 : data[0] % (bytes.size() + 1)};
}

}  // namespace tamsel::fuzz
