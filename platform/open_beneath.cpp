#include "platform/open_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace tamsel::platform {
namespace {

/// The path without leading, trailing and repeated "/" and without "." names; nullopt, with
/// errno EXDEV, when it holds a ".." name or a NUL byte.
std::optional<std::string> normalized(std::string_view relative) {
  std::string result;
  if (relative.find('\0') != std::string_view::npos) {
    errno = EXDEV;
    return std::nullopt;
  }
  while (!relative.empty()) {
    const auto slash = relative.find('/');
    const std::string_view name = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (name.empty() || name == ".") {
      continue;
    }
    if (name == "..") {
      errno = EXDEV;
      return std::nullopt;
    }
    if (!result.empty()) {
      result += '/';
    }
    result += name;
  }
  return result;
}

}  // namespace

FileDescriptor openBeneath(int directory, std::string_view relative, int flags) {
  const std::optional<std::string> path = normalized(relative);
  if (!path) {
    return FileDescriptor();
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const char* name = path->empty() ? "." : path->c_str();
  long fd;
  do {
    fd = ::syscall(SYS_openat2, directory, name, &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    // No openat2 here, or a seccomp filter that refuses system calls it does not know.
    return openBeneathByWalk(directory, relative, flags);
  }
  return FileDescriptor(static_cast<int>(fd));
}

FileDescriptor openBeneathByWalk(int directory, std::string_view relative, int flags) {
  const std::optional<std::string> path = normalized(relative);
  if (!path) {
    return FileDescriptor();
  }
  if (path->empty()) {
    return FileDescriptor(::openat(directory, ".", flags | O_CLOEXEC));
  }
  FileDescriptor current;
  int at = directory;
  std::string_view rest = *path;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    if (slash == std::string_view::npos) {
      return FileDescriptor(::openat(at, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW));
    }
    // O_NOFOLLOW with O_PATH opens a link itself; O_DIRECTORY then refuses it (ENOTDIR).
    FileDescriptor next(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.isOpen()) {
      return FileDescriptor();
    }
    current = std::move(next);
    at = current.get();
    rest = rest.substr(slash + 1);
  }
}

}  // namespace tamsel::platform
