#pragma once

#include <string>
#include <string_view>

#include "http/support/error.hpp"

namespace tamsel::http {

/// A fresh path in the private temporary directory (empty when there is none, which then
/// fails to open); nothing is created yet.
std::string newTemporaryPath();

/// Creates `path` exclusively (never an existing file or link), write-only, mode 0644.
/// Returns the descriptor, or -1 with errno set.
int createTemporaryFile(const std::string& path);

/// The start of the name a stored file passes through on its way to its final name.
inline constexpr const char* kPassingUploadPrefix = ".tamsel-upload-";

/// Moves a complete temporary file to `destination` so that readers see either the file
/// that was there or the whole new one, never a part, and no failure (a full disk, a killed
/// process) damages or replaces what was there. The bytes are on disk (fsync) before the
/// name changes. Across file systems they are copied into a file without a name in the
/// destination's directory, which takes the final name in one rename once complete.
/// False, with `error` filled, on a failure; the temporary file is then left in place.
bool storeTemporaryFile(const std::string& temporaryPath, const std::string& destination,
                        Error* error);

/// Writes all of `data`, resuming after short writes and interruptions; false with errno set
/// when the system refuses.
bool writeFully(int file, std::string_view data);

}  // namespace tamsel::http
