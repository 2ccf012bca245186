#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "platform/temporary_directory.hpp"

namespace tamsel::http::test {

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
