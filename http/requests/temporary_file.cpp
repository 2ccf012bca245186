#include "http/requests/temporary_file.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_descriptor.hpp"
#include "platform/temporary_directory.hpp"

namespace tamsel::http {

std::string newTemporaryPath() {
  const std::string& directory = platform::temporaryDirectory();
  // Without a private directory there is no safe place: an empty path fails to open.
  return directory.empty() ? std::string() : directory + "/" + platform::processOwnedName("");
}

int createTemporaryFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0644);
}

bool writeFully(int file, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(file, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

namespace {

/// Copies all of `in` to `out`; false with errno set on a failure (ENOSPC for a full disk).
bool copyAll(int in, int out) {
  for (;;) {
    const ssize_t copied = ::sendfile(out, in, nullptr, 1 << 30);
    if (copied == 0) {
      return true;
    }
    if (copied < 0 && errno != EINTR) {
      return false;
    }
  }
}

/// The directory part of `path` ("." for a bare name).
std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool storeTemporaryFile(const std::string& temporaryPath, const std::string& destination,
                        Error* error) {
  const auto fail = [error] {
    setError(error, Error::posix(errno));
    return false;
  };
  const platform::FileDescriptor in(::open(temporaryPath.c_str(), O_RDONLY | O_CLOEXEC));
  const std::string directoryPath = directoryOf(destination);
  const platform::FileDescriptor directory(
      ::open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!in.isOpen() || !directory.isOpen()) {
    return fail();
  }
  // On the same file system the finished file itself takes the name, once it is on disk.
  if (::fsync(in.get()) != 0) {
    return fail();
  }
  if (::rename(temporaryPath.c_str(), destination.c_str()) == 0) {
    return ::fsync(directory.get()) == 0 || fail();
  }
  if (errno != EXDEV) {
    return fail();
  }
  // Elsewhere the bytes go to a file without a name in the destination's directory, which
  // vanishes by itself when anything fails (a full disk, a killed process) ...
  const platform::FileDescriptor out(
      ::open(directoryPath.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (!out.isOpen() || !copyAll(in.get(), out.get()) || ::fsync(out.get()) != 0) {
    return fail();
  }
  // ... and only the complete copy is given a name, then the final one in one step. The
  // passing name carries our pid, so that a later start can remove it if we die between.
  const std::string passing = platform::processOwnedName(kPassingUploadPrefix) + ".part";
  const std::string self = "/proc/self/fd/" + std::to_string(out.get());
  if (::linkat(AT_FDCWD, self.c_str(), directory.get(), passing.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return fail();
  }
  const std::string finalName = destination.substr(destination.find_last_of('/') + 1);
  if (::renameat(directory.get(), passing.c_str(), directory.get(), finalName.c_str()) != 0) {
    const int renameError = errno;
    ::unlinkat(directory.get(), passing.c_str(), 0);
    errno = renameError;
    return fail();
  }
  return ::fsync(directory.get()) == 0 || fail();
}

}  // namespace tamsel::http
