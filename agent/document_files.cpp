/*
 * Saves PRINT documents to files of their own and removes them again. save() records each finished
 * path in kept_ under mutex_; remove() and removeAll() take paths out of kept_ before unlinking,
 * and the destructor calls removeAll().
 */
#include "agent/document_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "http/requests/temporary_file.hpp"
#include "platform/temporary_directory.hpp"

namespace tamsel::agent {

DocumentFiles::DocumentFiles(std::string directory) : directory_(std::move(directory)) {
  // Documents of an agent that was killed are nobody's any more.
  if (!directory_.empty()) {
    // Only names with the "document-" prefix are looked at, the prefix newPath() uses.
    platform::removeFilesOfEndedProcesses(directory_, "document-");
  }
}

DocumentFiles::~DocumentFiles() {
  removeAll();
}

std::string DocumentFiles::newPath() const {
  return directory_ + "/" + platform::processOwnedName("document-") + ".pdf";
}

std::optional<std::string> DocumentFiles::save(std::string_view bytes, http::Error* error) {
  if (directory_.empty()) {
    setError(error, http::Error::posix(ENOENT));
    return std::nullopt;
  }
  std::string path = newPath();
  // O_EXCL fails if the name exists, so no existing file is reused or overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    setError(error, http::Error::posix(errno));
    return std::nullopt;
  }
  int failure = http::writeFully(fd, bytes) ? 0 : errno;
  // A close() failure counts only when the write succeeded, so the first error is reported.
  if (::close(fd) != 0 && failure == 0) {
    failure = errno;
  }
  if (failure != 0) {
    ::unlink(path.c_str());
    setError(error, http::Error::posix(failure));
    return std::nullopt;
  }
  // The path is recorded only once the file is complete, so removeAll() never sees a half-written
  // one.
  const std::lock_guard lock(mutex_);
  kept_.insert(path);
  return path;
}

bool DocumentFiles::remove(const std::string& path) {
  {
    const std::lock_guard lock(mutex_);
    kept_.erase(path);
  }
  // A file already gone counts as removed.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

void DocumentFiles::removeAll() {
  std::set<std::string> kept;
  {
    const std::lock_guard lock(mutex_);
    // Swapping under the lock and unlinking outside it keeps file-system calls out of the critical
    // section.
    kept.swap(kept_);
  }
  for (const std::string& path : kept) {
    // A job may still be sending its file: it goes on reading it through its open descriptor.
    ::unlink(path.c_str());
  }
}

}  // namespace tamsel::agent
