#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tamsel::platform {

/// The whole contents of the regular file at `path`. nullopt, with `errorNumber` (when given)
/// set to the reason, when it cannot be opened, is not a regular file (a directory, a FIFO, a
/// device) or a read fails. Never blocks on a FIFO and never throws for an unreadable file.
std::optional<std::string> readWholeFile(const std::string& path, int* errorNumber = nullptr);

/// Everything `fd` reads from where it stands to its end. nullopt, with `errorNumber` (when
/// given) set to the reason, when a read fails. `sizeHint` is the size to expect, if known.
std::optional<std::string> readToEnd(int fd, std::size_t sizeHint = 0, int* errorNumber = nullptr);

}  // namespace tamsel::platform
