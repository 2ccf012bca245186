/*
 * Maps a resource name and type to a file path and reads it. resourcePath checks both parts with
 * isPlainName, joins them as "name.type", and returns the first regular file found under two fixed
 * directories. readResource hands that path to readWholeFile.
 */
#include "platform/resources.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "platform/whole_file.hpp"

namespace tamsel::platform {
namespace {

// The directory holding the running binary, read from /proc/self/exe; empty when unknown.
std::string executableDirectory() {
  std::array<char, 4096> buffer{};
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  // readlink does not add a terminating NUL, so the string below is built from the returned
  // length.
  if (length <= 0) {
    return {};
  }
  const std::string path(buffer.data(), static_cast<std::size_t>(length));
  // Keeps everything before the last slash, so "/usr/bin/tamsel" gives "/usr/bin".
  return path.substr(0, path.rfind('/'));
}

bool isRegularFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A resource name is a plain file name: no directory separators, no NUL, not "." or "..".
bool isPlainName(std::string_view text) {
  // With no slash in either part, the joined name cannot point into a subdirectory or outside the
  // searched directories.
  return text.find('/') == std::string_view::npos && text.find('\0') == std::string_view::npos &&
         text != "." && text != "..";
}

}  // namespace

std::optional<std::string> resourcePath(std::string_view name, std::string_view type) {
  // An empty type passes isPlainName and means no extension. For example, ("index", "html")
  // becomes "index.html".
  if (name.empty() || !isPlainName(name) || !isPlainName(type)) {
    return std::nullopt;
  }
  std::string fileName(name);
  if (!type.empty()) {
    fileName.append(".").append(type);
  }
  // Built once, on the first call, and then reused for every later lookup. The directory beside
  // the binary comes first, so it wins when both directories hold the file.
  static const std::array<std::string, 2> kDirectories{
      executableDirectory() + "/../share/tamsel",
      TAMSEL_RESOURCE_DIR,
  };
  for (const std::string& directory : kDirectories) {
    std::string path = directory + "/" + fileName;
    if (isRegularFile(path)) {
      return path;
    }
  }
  return std::nullopt;
}

std::optional<std::string> readResource(std::string_view name, std::string_view type) {
  const std::optional<std::string> path = resourcePath(name, type);
  if (!path) {
    return std::nullopt;
  }
  return readWholeFile(*path);
}

const std::string& bundleVersion() {
  static const std::string version = TAMSEL_VERSION;
  return version;
}

}  // namespace tamsel::platform
