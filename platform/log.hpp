#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace tamsel::platform {

/// Log levels, lowest first; a message is written when its level is at least the minimum.
enum class LogLevel : int { Debug = 0, Verbose = 1, Info = 2, Warning = 3, Error = 4 };

/// Sets the process-wide minimum level (default Info); 5 or more silences everything.
void setLogLevel(int level);
/// The process-wide minimum level.
int logLevel();
/// True when a message of `level` passes the minimum; call sites test it before formatting.
inline bool shouldLog(LogLevel level) {
  return static_cast<int>(level) >= logLevel();
}

/// Writes one levelled line where someone will read it. On a terminal (tested once per
/// process): "[LEVEL] message\n" to standard error in one write. Otherwise (a service manager's
/// journal, a pipe, a file): WARNING and ERROR lines go to the system log (ident "tamsel") with
/// the matching priority, and lower levels are dropped. Does not test the level: callers do.
void logWrite(LogLevel level, std::string_view message);

/// Writes one line of the application's own log, without a level, to the system log (ident
/// "tamsel") and to standard error, unless standard error is the journal's own stream, where
/// the system log's copy already lands. Line breaks inside the text become spaces so that one
/// message is always one line. Not subject to the minimum level. Safe from any thread.
void appLog(std::string_view text);

/// printf-style formatting into a std::string.
std::string formatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// formatMessage over an argument list already started by the caller.
std::string formatMessageV(const char* format, va_list arguments)
    __attribute__((format(printf, 1, 0)));

/// Replaces where levelled lines go, for tests that read them; nullptr restores the writer's
/// own destinations. The sink receives every line that passes the level test, wherever
/// standard error leads. The application log is not redirected.
void setLogSinkForTesting(std::function<void(LogLevel, std::string_view)> sink);

}  // namespace tamsel::platform

/// Formats and writes a message only when its level passes: TAMSEL_LOG(Info, "x %d", 1).
#define TAMSEL_LOG(level, ...)                                                      \
  do {                                                                              \
    if (::tamsel::platform::shouldLog(::tamsel::platform::LogLevel::level)) {       \
      ::tamsel::platform::logWrite(::tamsel::platform::LogLevel::level,             \
                                   ::tamsel::platform::formatMessage(__VA_ARGS__)); \
    }                                                                               \
  } while (false)
