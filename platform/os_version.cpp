/*
 * Joins the distribution's pretty name, from /etc/os-release or else /usr/lib/os-release when the
 * first has no PRETTY_NAME line, with the kernel name and release from uname, dropping whichever
 * part is unavailable.
 */
#include "platform/os_version.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <optional>

namespace tamsel::platform {
namespace {

/// The value of PRETTY_NAME in an os-release file, without its quotes.
std::optional<std::string> prettyName(const char* path) {
  std::ifstream file(path);
  constexpr std::string_view key = "PRETTY_NAME=";
  for (std::string line; std::getline(file, line);) {
    if (!line.starts_with(key)) {
      continue;
    }
    std::string value = line.substr(key.size());
    // Quotes are stripped only when the value starts and ends with the same quote character.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::string operatingSystemVersion() {
  std::optional<std::string> name = prettyName("/etc/os-release");
  if (!name) {
    name = prettyName("/usr/lib/os-release");
  }
  utsname system{};
  const std::string kernel =
      ::uname(&system) == 0 ? std::string(system.sysname) + " " + system.release : "";
  // An empty PRETTY_NAME counts as none; if uname also failed, the result is empty.
  if (!name || name->empty()) {
    return kernel;
  }
  return kernel.empty() ? *name : *name + ", " + kernel;
}

}  // namespace tamsel::platform
