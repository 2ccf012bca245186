/*
 * Reads a whole file into a string. readWholeFile opens the path without blocking, confirms with
 * fstat that it is a regular file, and passes the descriptor and its size to readToEnd. readToEnd
 * reads in 64 KiB chunks until end of file, retrying on EINTR. Each failure returns nullopt and,
 * when asked, stores an errno value.
 */
#include "platform/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_descriptor.hpp"

namespace tamsel::platform {

std::optional<std::string> readWholeFile(const std::string& path, int* errorNumber) {
  const auto fail = [errorNumber](int reason) -> std::optional<std::string> {
    if (errorNumber) {
      *errorNumber = reason;
    }
    return std::nullopt;
  };
  // O_NONBLOCK: a FIFO put in the file's place must not hold the caller until a writer comes.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.isOpen()) {
    return fail(errno);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    return fail(errno);
  }
  // A directory reports EISDIR. Any other non-regular file, such as a FIFO or device, reports
  // EINVAL.
  if (!S_ISREG(info.st_mode)) {
    return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }
  // st_size only sizes the reservation. Reading continues to end of file, so a file that grew is
  // still read whole.
  return readToEnd(file.get(), static_cast<std::size_t>(info.st_size), errorNumber);
}

std::optional<std::string> readToEnd(int fd, std::size_t sizeHint, int* errorNumber) {
  std::string contents;
  contents.reserve(sizeHint);
  // Bytes are appended chunk by chunk, so one read never needs the whole file at once.
  char buffer[64 * 1024];
  while (true) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      if (errorNumber) {
        *errorNumber = errno;
      }
      return std::nullopt;
    }
    if (count == 0) {
      return contents;
    }
    contents.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace tamsel::platform
