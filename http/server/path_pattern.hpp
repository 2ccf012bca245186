#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::http {

/// A compiled case-insensitive regular expression for matching request paths. Immutable and
/// safe to use from many threads at once.
class PathPattern {
 public:
  /// The compiled pattern, or nullopt when it does not compile.
  static std::optional<PathPattern> compile(const std::string& pattern);

  /// Nullopt when the pattern matches nowhere in `path`. Otherwise the captures of every
  /// match, in order of position, groups from 1 upwards; a group that took no part in its
  /// match is left out.
  std::optional<std::vector<std::string>> capturesIn(const std::string& path) const;

 private:
  struct Code;
  explicit PathPattern(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

}  // namespace tamsel::http
