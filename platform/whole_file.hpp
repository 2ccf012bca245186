#pragma once

#include <optional>
#include <string>

namespace tamsel::platform {

/// The whole contents of the regular file at `path`. nullopt, with `errorNumber` (when given)
/// set to the reason, when it cannot be opened, is not a regular file (a directory, a FIFO, a
/// device) or a read fails. Never blocks on a FIFO and never throws for an unreadable file.
std::optional<std::string> readWholeFile(const std::string& path, int* errorNumber = nullptr);

}  // namespace tamsel::platform
