#pragma once

#include <string>

namespace tamsel::shell {

/// The desktop agent's own choices, kept as JSON in "<configHome()>/tamsel/settings.json".
struct DesktopSettings {
  /// Whether the agent registers itself to start at login ("startAtLogin").
  bool startAtLogin = true;

  /// "<configHome()>/tamsel/settings.json".
  static std::string defaultPath();
  /// The settings in the file at `path`; the defaults for a missing file, and for anything
  /// the file does not hold or holds in the wrong type (the problem is then in `problem`).
  static DesktopSettings load(const std::string& path, std::string* problem);
  /// Replaces the file at `path` atomically, creating its directory when missing. Keys that
  /// this version does not know are kept. False, with the reason in `problem`, on failure.
  bool save(const std::string& path, std::string* problem) const;
};

}  // namespace tamsel::shell
