#pragma once

#include <string>
#include <string_view>

namespace tamsel::platform {

/// Replaces the file at `path` with `bytes` so that a reader sees either the old file or the
/// whole new one, never a part: the bytes go to a new file in the same directory, which is
/// flushed and then renamed over `path`. The new file has mode 0644 less the process's umask.
/// False, with the reason in `problem`, when any step fails; `path` is then left as it was.
bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string* problem);

/// Creates the directory `path` and its missing parents, each with mode 0700 as a
/// user's own configuration wants. False, with the reason in `problem`, on failure.
bool makeDirectories(const std::string& path, std::string* problem);

}  // namespace tamsel::platform
