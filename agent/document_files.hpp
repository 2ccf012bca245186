#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "http/support/error.hpp"

namespace tamsel::agent {

/// The documents PRINT saves before handing them to the print service. Each lives in a file
/// of its own in a private directory, created exclusively with mode 0600 under a random
/// name, so no two jobs, and no two agent processes, ever share one. A file stays until it
/// is removed or the object ends (or removeAll()). Safe from several threads at once.
class DocumentFiles {
 public:
  /// Files go into `directory`, which must be a private one of this user (empty: none can be
  /// saved).
  explicit DocumentFiles(std::string directory);
  /// Removes every file still kept.
  ~DocumentFiles();
  DocumentFiles(const DocumentFiles&) = delete;
  DocumentFiles& operator=(const DocumentFiles&) = delete;

  /// A new file holding `bytes`; its path, or nullopt with `error` filled (nothing is left
  /// behind then).
  std::optional<std::string> save(std::string_view bytes, http::Error* error);
  /// Removes the file saved at `path`; false (errno set) when it could not be removed.
  bool remove(const std::string& path);
  /// Removes every file still kept.
  void removeAll();

 private:
  std::string newPath() const;

  const std::string directory_;
  std::mutex mutex_;
  std::set<std::string> kept_;
};

}  // namespace tamsel::agent
