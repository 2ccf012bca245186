#pragma once

#include <string>

namespace tamsel::platform {

/// The user's list of programs started at login, as the desktop's autostart directory holds
/// it: this program is in the list while "<autostart>/tamsel.desktop" exists and is ours.
/// A file of that name that we did not write (it lacks our marker key) is never replaced or
/// removed.
class LoginItems {
 public:
  /// The entry's file name inside the autostart directory.
  static constexpr const char* kEntryName = "tamsel.desktop";
  /// The key that marks an entry as written by this program.
  static constexpr const char* kMarker = "X-Tamsel-Autostart=true";

  /// Manages the entry in `autostartDirectory` that starts `executable` (an absolute path).
  LoginItems(std::string autostartDirectory, std::string executable);

  /// "<configHome()>/autostart", where desktops look for autostart entries.
  static std::string defaultDirectory();

  /// True when our entry is there.
  bool launchOnLogin() const;
  /// True writes our entry (atomically, creating the directory when missing); false removes
  /// it. False, with the reason in `problem`, when that could not be done.
  bool setLaunchOnLogin(bool launch, std::string* problem) const;

  /// The full path of the entry.
  const std::string& entryPath() const { return entryPath_; }
  /// The entry's text for the executable.
  std::string entryText() const;

 private:
  enum class EntryState { Missing, Ours, Foreign, Unreadable };
  EntryState entryState(std::string* problem) const;

  std::string directory_;
  std::string executable_;
  std::string entryPath_;
};

}  // namespace tamsel::platform
