/*
 * Writes a line to standard error in a loop until every byte is written, retrying on EINTR and
 * dropping the rest when write fails or writes nothing.
 */
#include "platform/standard_error.hpp"

#include <unistd.h>

#include <cerrno>

namespace tamsel::platform {

void writeToStandardError(std::string_view line) {
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace tamsel::platform
