#include "platform/app_log.hpp"

#include <syslog.h>

#include <string>

#include "platform/standard_error.hpp"

namespace tamsel::platform {

void appLog(std::string_view text) {
  // Opened once per process; syslog keeps the ident pointer, which a literal outlives.
  static const bool opened = [] {
    openlog("tamsel", LOG_PID, LOG_USER);
    return true;
  }();
  (void)opened;

  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  syslog(LOG_NOTICE, "%s", line.c_str());

  line.push_back('\n');
  writeToStandardError(line);
}

}  // namespace tamsel::platform
