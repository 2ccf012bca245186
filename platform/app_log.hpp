#pragma once

#include <string_view>

namespace tamsel::platform {

/// Writes one line of the application's own log, without a level, to standard error and to
/// the system log (ident "tamsel"). Line breaks inside the text become spaces so that one
/// message is always one line. Safe from any thread.
void appLog(std::string_view text);

}  // namespace tamsel::platform
