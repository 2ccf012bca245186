/*
 * Writes a file atomically and creates directories with plain POSIX calls, reporting failure as
 * false plus a message. The bytes go to a uniquely named sibling from mkostemp, are written in
 * full, synced and closed, then renamed over the target; on any failure the sibling is unlinked.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tamsel::platform {
namespace {

// Loops because write may accept fewer bytes than offered. An interrupted call is retried; an
// error or a zero-byte write returns false.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string* problem) {
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    *problem = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  // mkostemp makes the file 0600; a configuration file is readable like any other.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The umask can only be read by setting it, so it is swapped out and back; 022 gives 0644, and
  // 077 gives 0600.
  bool ok = ::fchmod(fd, 0644 & ~mask) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
  // errno is saved before close can overwrite it.
  int failure = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) {
    return true;
  }
  *problem = "cannot write " + path + ": " + std::strerror(ok ? errno : failure);
  ::unlink(temporary.c_str());
  return false;
}

bool makeDirectories(const std::string& path, std::string* problem) {
  // The search starts at 1 so a leading "/" yields no empty prefix. For "/a/b" it makes "/a", then
  // "/a/b" when slash is npos.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      *problem = "cannot create " + prefix + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) {
      return true;
    }
  }
}

}  // namespace tamsel::platform
