#include "platform/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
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
  if (!writesToTerminal()) {
    return;
  }
  std::string line;
  line.reserve(message.size() + 12);
  line.append("[").append(levelName(level)).append("] ").append(message).append("\n");
  writeToStandardError(line);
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
