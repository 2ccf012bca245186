#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tamsel::test {

/// Checks `condition` every 100 ms until it holds (true) or `deadline` passes (false), for
/// state that another process changes without telling.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace tamsel::test
