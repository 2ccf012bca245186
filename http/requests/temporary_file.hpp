#pragma once

#include <string>
#include <string_view>

namespace tamsel::http {

/// A fresh path in the private temporary directory (empty when there is none, which then
/// fails to open); nothing is created yet.
std::string newTemporaryPath();

/// Creates `path` exclusively (never an existing file or link), write-only, mode 0644.
/// Returns the descriptor, or -1 with errno set.
int createTemporaryFile(const std::string& path);

/// Writes all of `data`, resuming after short writes and interruptions; false with errno set
/// when the system refuses.
bool writeFully(int file, std::string_view data);

}  // namespace tamsel::http
