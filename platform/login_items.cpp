#include "platform/login_items.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.hpp"
#include "platform/config_directory.hpp"

namespace tamsel::platform {
namespace {

/// `path` as one argument of an Exec line: quoted, with the characters that stay special
/// inside quotes escaped, the backslashes doubled once more for the key file's own escaping,
/// and % doubled so that it is not read as a field code.
std::string execArgument(const std::string& path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
    } else if (c == '\\') {
      quoted += "\\\\\\";
    } else if (c == '%') {
      quoted += '%';  // field codes start with %
    }
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

LoginItems::LoginItems(std::string autostartDirectory, std::string executable)
    : directory_(std::move(autostartDirectory)),
      executable_(std::move(executable)),
      entryPath_(directory_ + "/" + kEntryName) {}

std::string LoginItems::defaultDirectory() {
  return configHome() + "/autostart";
}

std::string LoginItems::entryText() const {
  return std::string(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Tamsel\n"
             "Comment=Lets web pages on this computer print and browse local files\n"
             "Exec=") +
         execArgument(executable_) +
         "\n"
         "Icon=tamsel\n"
         "Terminal=false\n"
         "NoDisplay=true\n" +
         kMarker + "\n";
}

LoginItems::EntryState LoginItems::entryState(std::string* problem) const {
  std::ifstream entry(entryPath_);
  if (!entry) {
    if (errno == ENOENT) {
      return EntryState::Missing;
    }
    *problem = "cannot read " + entryPath_ + ": " + std::strerror(errno);
    return EntryState::Unreadable;
  }
  for (std::string line; std::getline(entry, line);) {
    if (line == kMarker) {
      return EntryState::Ours;
    }
  }
  *problem = entryPath_ + " was not written by Tamsel; it is left as it is";
  return EntryState::Foreign;
}

bool LoginItems::launchOnLogin() const {
  std::string ignored;
  return entryState(&ignored) == EntryState::Ours;
}

bool LoginItems::setLaunchOnLogin(bool launch, std::string* problem) const {
  const EntryState state = entryState(problem);
  if (state == EntryState::Foreign || state == EntryState::Unreadable) {
    return false;
  }
  if (!launch) {
    if (state == EntryState::Ours && ::unlink(entryPath_.c_str()) != 0 && errno != ENOENT) {
      *problem = "cannot remove " + entryPath_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  // Written at every launch, so the entry follows the program when it moves.
  return makeDirectories(directory_, problem) &&
         writeFileAtomically(entryPath_, entryText(), problem);
}

}  // namespace tamsel::platform
