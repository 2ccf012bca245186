/*
 * Finds or makes a per-user temporary directory and sweeps out files whose owning process has
 * ended. privateDirectoryUnder tries the fixed name "tamsel-<uid>" and accepts it only when lstat
 * shows a real directory of this user with mode exactly 0700. Otherwise it falls back to a fresh
 * directory from mkdtemp. temporaryDirectory chooses the base once ($TMPDIR, then /tmp) in
 * function-local statics, and its first call runs the sweep. processOwnedName puts the pid into
 * each name, which removeFilesOfEndedProcesses later parses back.
 */
#include "platform/temporary_directory.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/unique_name.hpp"

namespace tamsel::platform {
namespace {

// lstat, so a symlink planted under the name is refused instead of followed.
bool isOurPrivateDirectory(const std::string& path) {
  struct stat status {};
  // The 07777 mask includes the setuid, setgid and sticky bits, so any extra bit also fails the
  // check.
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == getuid() && (status.st_mode & 07777) == 0700;
}

std::optional<std::string> freshDirectoryUnder(const std::string& base) {
  std::string pattern = base + "/tamsel-" + std::to_string(getuid()) + "-XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    return std::nullopt;
  }
  return std::string(buffer.data());
}

}  // namespace

std::optional<std::string> privateDirectoryUnder(const std::string& base) {
  // An empty or relative base is refused.
  if (base.empty() || base.front() != '/') {
    return std::nullopt;
  }
  std::string path = base + "/tamsel-" + std::to_string(getuid());
  // On EEXIST the existing entry could be anything. The check below decides whether to use it.
  if (mkdir(path.c_str(), 0700) == 0) {
    // The umask may have narrowed the mode; owner access is what we need, nothing wider.
    if (chmod(path.c_str(), 0700) != 0) {
      return std::nullopt;
    }
  } else if (errno != EEXIST) {
    return std::nullopt;
  }
  if (isOurPrivateDirectory(path)) {
    return path;
  }
  return freshDirectoryUnder(base);
}

const std::string& temporaryDirectory() {
  static const std::string directory = [] {
    const char* environment = std::getenv("TMPDIR");
    if (environment != nullptr) {
      std::string base(environment);
      // Trailing slashes are trimmed but a lone "/" is kept, so "/tmp//" becomes "/tmp".
      while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
      }
      if (std::optional<std::string> path = privateDirectoryUnder(base)) {
        return *path;
      }
    }
    return privateDirectoryUnder("/tmp").value_or(std::string());
  }();
  // Static, so the sweep runs once, after the directory is known, and never on an empty path.
  static const std::size_t stale =
      directory.empty() ? 0 : removeFilesOfEndedProcesses(directory, "");
  static_cast<void>(stale);
  return directory;
}

std::string processOwnedName(std::string_view prefix) {
  return std::string(prefix) + std::to_string(::getpid()) + "-" + uniqueName();
}

std::size_t removeFilesOfEndedProcesses(const std::string& directory, std::string_view prefix) {
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(directory.c_str()), ::closedir);
  std::size_t removed = 0;
  // If opendir fails, stream is null, the loop never runs, and the result is 0.
  while (const dirent* entry = stream ? ::readdir(stream.get()) : nullptr) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) {
      continue;
    }
    const std::string_view rest = name.substr(prefix.size());
    const std::size_t digits = rest.find_first_not_of("0123456789");
    // With an empty prefix, "1234-AB12…" gives digits 4 and a '-' at rest[4], so the owner is
    // 1234. Names without a digit, without the dash, or with more than nine digits are skipped.
    if (digits == 0 || digits == std::string_view::npos || rest[digits] != '-' || digits > 9) {
      continue;
    }
    const pid_t owner = static_cast<pid_t>(std::stol(std::string(rest.substr(0, digits))));
    // A process that is gone cannot finish its file; one that lives (or that we may not
    // signal) still owns it.
    if (owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH &&
        ::unlinkat(::dirfd(stream.get()), entry->d_name, 0) == 0) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace tamsel::platform
