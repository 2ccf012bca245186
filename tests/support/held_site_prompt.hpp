#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/site_prompt.hpp"

namespace tamsel::test {

/// A site prompt whose questions stay open until the test answers them, as a user who has
/// not clicked yet.
class HeldSitePrompt : public agent::SitePrompt {
 public:
  void ask(const std::string& origin, Answer answer) override {
    const std::lock_guard lock(mutex_);
    asked_.push_back(origin);
    open_.emplace(origin, std::move(answer));
    changed_.notify_all();
  }

  /// Answers the open question about `origin` (which must be open).
  void answer(const std::string& origin, agent::SiteDecision decision, bool remember) {
    Answer answer;
    {
      const std::lock_guard lock(mutex_);
      answer = std::move(open_.at(origin));
      open_.erase(origin);
    }
    answer(decision, remember);
  }

  /// Every origin asked about so far, in order.
  std::vector<std::string> asked() {
    const std::lock_guard lock(mutex_);
    return asked_;
  }

  /// Waits until at least `count` questions were asked, or the deadline passes.
  bool waitUntilAsked(std::size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return asked_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> asked_;
  std::map<std::string, Answer> open_;
};

}  // namespace tamsel::test
