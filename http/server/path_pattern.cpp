#include "http/server/path_pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace tamsel::http {

struct PathPattern::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

std::optional<PathPattern> PathPattern::compile(const std::string& pattern) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  // Paths are UTF-8 text, but a percent-decoded path may hold any bytes: those simply never
  // match instead of failing the whole match.
  pcre2_code* compiled =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &errorCode,
                    &errorOffset, nullptr);
  if (compiled == nullptr) {
    return std::nullopt;
  }
  pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);  // an optimisation: matching works without
  auto code = std::make_shared<Code>();
  code->code = compiled;
  return PathPattern(std::move(code));
}

std::optional<std::vector<std::string>> PathPattern::capturesIn(const std::string& path) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code_->code, nullptr), &pcre2_match_data_free);
  if (!data) {
    return std::nullopt;
  }
  const auto subject = reinterpret_cast<PCRE2_SPTR>(path.data());
  std::optional<std::vector<std::string>> captures;
  PCRE2_SIZE start = 0;
  std::uint32_t flags = 0;
  while (start <= path.size()) {
    const int groups =
        pcre2_match(code_->code, subject, path.size(), start, flags, data.get(), nullptr);
    if (groups < 0) {
      if (groups == PCRE2_ERROR_NOMATCH && flags != 0) {
        // No non-empty match where the last empty one was: move on by one character.
        flags = 0;
        ++start;
        while (start < path.size() && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80) {
          ++start;
        }
        continue;
      }
      break;
    }
    if (!captures) {
      captures.emplace();
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
    for (std::uint32_t group = 1; group < pairs; ++group) {
      if (ovector[2 * group] != PCRE2_UNSET) {
        captures->emplace_back(path, ovector[2 * group],
                               ovector[2 * group + 1] - ovector[2 * group]);
      }
    }
    start = ovector[1];
    // After an empty match, look for a non-empty one at the same place before moving on.
    flags = ovector[0] == ovector[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
  }
  return captures;
}

}  // namespace tamsel::http
