#pragma once

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/temporary_directory.hpp"

namespace tamsel::http::test {

/// Gives this test process a temporary directory of its own (TMPDIR set before the engine
/// first asks for its private directory), so that tests running in parallel processes never
/// see each other's files; removed when the process ends.
class PrivateTemporaryRoot {
 public:
  PrivateTemporaryRoot() {
    char pattern[] = "/tmp/tamsel-test-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) {
      root_ = pattern;
      ::setenv("TMPDIR", pattern, 1);
    }
  }
  ~PrivateTemporaryRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::string root_;
};

inline PrivateTemporaryRoot privateTemporaryRoot;

/// The names now in the private temporary directory, to show that a request left nothing
/// behind.
inline std::set<std::string> temporaryFiles() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(platform::temporaryDirectory())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace tamsel::http::test
