#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform {

/// The process's private directory for temporary files: "tamsel-<uid>" under $TMPDIR (or
/// /tmp), a real directory owned by this user with mode 0700, created on first use from any
/// thread. When that name is taken by anything else, a fresh directory made by mkdtemp is used
/// instead. Empty only when no private directory could be made at all. The first use removes
/// the temporary files (processOwnedName("")) of processes that have ended.
const std::string& temporaryDirectory();

/// The private directory "tamsel-<uid>" under `base`, created when missing; when the name is
/// taken by something that is not our own 0700 directory (a symlink, another owner, wider
/// permissions), a fresh "tamsel-<uid>-XXXXXX" from mkdtemp. nullopt when neither works.
std::optional<std::string> privateDirectoryUnder(const std::string& base);

/// A name for a temporary file of this process: `prefix`, its pid, "-" and a new UUID. The pid
/// tells a later process whether the owner is gone (removeFilesOfEndedProcesses).
std::string processOwnedName(std::string_view prefix);

/// Removes the files in `directory` named by processOwnedName(prefix) whose process has
/// ended: what a killed process left behind. Returns how many were removed.
std::size_t removeFilesOfEndedProcesses(const std::string& directory, std::string_view prefix);

}  // namespace tamsel::platform
