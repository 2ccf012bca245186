#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace tamsel::test {

/// A fresh private directory (mode 0700) under the system temporary directory, removed with
/// everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  /// Writes a file (creating parent directories) under the directory; returns its full path.
  std::filesystem::path writeFile(const std::filesystem::path& relative,
                                  const std::string& contents) const;

 private:
  std::filesystem::path path_;
};

/// The whole contents of the file at `path` (empty when it cannot be read).
std::string fileContents(const std::filesystem::path& path);

/// Every file below `directory`, as paths relative to it.
std::set<std::string> filesBelow(const std::filesystem::path& directory);

}  // namespace tamsel::test
