/*
 * Routes the engine's log sink into a mutex-guarded list for the object's lifetime, and hands the
 * sink nullptr again on destruction.
 */
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.hpp"

namespace tamsel::test {

/// Collects the engine's log lines (whatever standard error is) while it lives.
class LogCapture {
 public:
  LogCapture() {
    // Each line is appended under mutex_ so lines() can copy the list while logging goes on.
    // Copying is deleted because the sink captures this.
    platform::setLogSinkForTesting([this](platform::LogLevel, std::string_view line) {
      const std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { platform::setLogSinkForTesting(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tamsel::test
