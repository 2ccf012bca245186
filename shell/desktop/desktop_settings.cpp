/*
 * Reads and writes the desktop settings as one JSON object in a file: load and save both go
 * through readObject, which turns a missing, unreadable or non-object file into an empty object.
 * Only startAtLogin is read; saving rewrites the whole object with that key set, so keys it does
 * not know survive.
 */
#include "shell/desktop/desktop_settings.hpp"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/atomic_file.hpp"
#include "platform/config_directory.hpp"
#include "platform/whole_file.hpp"

namespace tamsel::shell {
namespace {

constexpr const char* kStartAtLogin = "startAtLogin";

/// The JSON object in the file, or an empty one (with the problem told) when there is none.
nlohmann::json readObject(const std::string& path, std::string* problem) {
  int readError = 0;
  const std::optional<std::string> text = platform::readWholeFile(path, &readError);
  if (!text) {
    // A missing file is the normal first run and leaves problem untouched.
    if (readError != ENOENT) {
      *problem = "cannot read " + path + ": " + std::strerror(readError);
    }
    return nlohmann::json::object();
  }
  // With exceptions off, bad JSON yields a discarded value, which is not an object and so falls
  // back to the defaults.
  nlohmann::json object = nlohmann::json::parse(*text, nullptr, false);
  if (!object.is_object()) {
    *problem = path + " does not hold a JSON object; the defaults are used";
    return nlohmann::json::object();
  }
  return object;
}

}  // namespace

std::string DesktopSettings::defaultPath() {
  return platform::configHome() + "/tamsel/settings.json";
}

DesktopSettings DesktopSettings::load(const std::string& path, std::string* problem) {
  DesktopSettings settings;
  const nlohmann::json object = readObject(path, problem);
  if (const auto it = object.find(kStartAtLogin); it != object.end()) {
    if (it->is_boolean()) {
      settings.startAtLogin = it->get<bool>();
    } else {
      *problem = std::string(kStartAtLogin) + " in " + path + " is not true or false";
    }
  }
  return settings;
}

bool DesktopSettings::save(const std::string& path, std::string* problem) const {
  std::string ignored;
  nlohmann::json object = readObject(path, &ignored);
  object[kStartAtLogin] = startAtLogin;
  // The directory is the part before the last '/'; if making it fails, the file is not written at
  // all.
  return platform::makeDirectories(path.substr(0, path.rfind('/')), problem) &&
         platform::writeFileAtomically(path, object.dump(2) + "\n", problem);
}

}  // namespace tamsel::shell
