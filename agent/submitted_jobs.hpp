#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <unordered_set>

namespace tamsel::agent {

/// The ids of the jobs this agent queued, so that pages may follow and cancel those jobs and
/// no others. Keeps the most recent kCapacity ids; safe from any thread.
class SubmittedJobs {
 public:
  static constexpr std::size_t kCapacity = 4096;

  /// Remembers a job this agent queued.
  void add(int jobId);
  /// True when this agent queued the job (and it is among the most recent kCapacity).
  bool contains(int jobId) const;

 private:
  mutable std::mutex mutex_;
  std::deque<int> order_;
  std::unordered_set<int> ids_;
};

}  // namespace tamsel::agent
