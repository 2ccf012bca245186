#pragma once

#include <string>

namespace tamsel::test {

/// An exclusive lock on a file (created when missing), held while the object lives: tests in
/// different processes that share a service take it to run one at a time.
class FileLock {
 public:
  /// Waits until no other process holds the lock on `path`.
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace tamsel::test
