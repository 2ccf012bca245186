#include "http/requests/temporary_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/temporary_directory.hpp"

namespace tamsel::http {

std::string newTemporaryPath() {
  const std::string& directory = platform::temporaryDirectory();
  // Without a private directory there is no safe place: an empty path fails to open.
  return directory.empty() ? std::string() : directory + "/" + platform::uniqueName();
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

}  // namespace tamsel::http
