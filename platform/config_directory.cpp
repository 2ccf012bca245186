#include "platform/config_directory.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tamsel::platform {
namespace {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return home;
  }
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

}  // namespace

std::string configHome() {
  // The XDG rules: a relative value is invalid and must be ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return config;
  }
  return homeDirectory() + "/.config";
}

}  // namespace tamsel::platform
