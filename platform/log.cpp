#include "platform/log.hpp"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/standard_error.hpp"

namespace tamsel::platform {
namespace {

using Sink = std::function<void(LogLevel, std::string_view)>;

// The minimum level and the terminal flag are plain process-wide values; the flag may be
// computed by two threads at once, both storing the same answer.
std::atomic<int> minimumLevel{static_cast<int>(LogLevel::Info)};

enum class Terminal : int { Unknown, Yes, No };
std::atomic<Terminal> standardErrorIsTerminal{Terminal::Unknown};

std::atomic<std::shared_ptr<const Sink>>& testSink() {
  static std::atomic<std::shared_ptr<const Sink>> sink;
  return sink;
}

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Verbose:
      return "VERBOSE";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warning:
      return "WARNING";
    case LogLevel::Error:
      return "ERROR";
  }
  return "?";
}

bool writesToTerminal() {
  Terminal known = standardErrorIsTerminal.load(std::memory_order_relaxed);
  if (known == Terminal::Unknown) {
    known = isatty(STDERR_FILENO) == 1 ? Terminal::Yes : Terminal::No;
    standardErrorIsTerminal.store(known, std::memory_order_relaxed);
  }
  return known == Terminal::Yes;
}

// One message is one line wherever it goes.
std::string singleLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return line;
}

void writeToSystemLog(int priority, const std::string& line) {
  // Opened once per process; syslog keeps the ident pointer, which a literal outlives.
  static const bool opened = [] {
    openlog("tamsel", LOG_PID, LOG_USER);
    return true;
  }();
  (void)opened;
  syslog(priority, "%s", line.c_str());
}

// A service manager that collects standard error into the journal names that stream in
// JOURNAL_STREAM ("DEVICE:INODE"); standard error is the journal only while it is that very file.
bool standardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) {
    return false;
  }
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  struct stat status {};
  return std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) == 2 &&
         fstat(STDERR_FILENO, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

}  // namespace

void setLogLevel(int level) {
  minimumLevel.store(level, std::memory_order_relaxed);
}

int logLevel() {
  return minimumLevel.load(std::memory_order_relaxed);
}

void logWrite(LogLevel level, std::string_view message) {
  if (const std::shared_ptr<const Sink> sink = testSink().load()) {
    (*sink)(level, message);
    return;
  }
  const bool terminal = writesToTerminal();
  if (!terminal && level < LogLevel::Warning) {
    return;
  }
  std::string line;
  line.reserve(message.size() + 12);
  line.append("[").append(levelName(level)).append("] ").append(message);
  if (terminal) {
    line.push_back('\n');
    writeToStandardError(line);
  } else {
    writeToSystemLog(level == LogLevel::Error ? LOG_ERR : LOG_WARNING, singleLine(line));
  }
}

void appLog(std::string_view text) {
  std::string line = singleLine(text);
  writeToSystemLog(LOG_NOTICE, line);
  if (!standardErrorIsJournal()) {
    line.push_back('\n');
    writeToStandardError(line);
  }
}

std::string formatMessage(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string result = formatMessageV(format, arguments);
  va_end(arguments);
  return result;
}

std::string formatMessageV(const char* format, va_list arguments) {
  va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string result;
  if (length > 0) {
    result.resize(static_cast<std::size_t>(length));
    std::vsnprintf(result.data(), result.size() + 1, format, arguments);
  }
  return result;
}

void setLogSinkForTesting(std::function<void(LogLevel, std::string_view)> sink) {
  testSink().store(sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr);
}

}  // namespace tamsel::platform
