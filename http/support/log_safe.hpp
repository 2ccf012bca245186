#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamsel::http {

/// A value that came from the wire (a path, a form value, a header), made fit for one log
/// line: control characters, C1 controls, bytes that are not UTF-8 and backslashes written
/// as escapes ("\n", "\x1b", "\\"), so a client can neither end the line, forge another nor
/// send codes to a terminal; cut after `limit` bytes of the value with "..." appended.
std::string logSafe(std::string_view value, std::size_t limit = 200);

}  // namespace tamsel::http
