#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

/// The whole fuzz target of a parser fed in pieces: runs `run(bytes, cut)` on the input whole
/// and cut in two, and aborts (a finding) unless `agree(whole, split)` accepts the two
/// verdicts. An empty input is skipped.
template <typename Run, typename Agree>
int checkCutAgrees(const std::uint8_t* data, std::size_t size, Run run, Agree agree) {
  if (const std::optional<CutInput> input = cutInput(data, size)) {
    if (!agree(run(input->bytes, input->bytes.size()), run(input->bytes, input->cut))) {
      std::abort();
    }
  }
  return 0;
}

}  // namespace tamsel::fuzz
