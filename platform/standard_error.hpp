#pragma once

#include <string_view>

namespace tamsel::platform {

/// Writes `line` to standard error with one write(2), so lines written by different threads
/// at once stay whole; continues after a short or interrupted write. Errors are ignored: a
/// log line that cannot be written is dropped.
void writeToStandardError(std::string_view line);

}  // namespace tamsel::platform
