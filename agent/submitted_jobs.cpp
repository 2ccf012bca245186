/*
 * Remembers job ids in a bounded first-in, first-out window: the set answers lookups, the deque
 * keeps arrival order for eviction.
 */
#include "agent/submitted_jobs.hpp"

namespace tamsel::agent {

void SubmittedJobs::add(int jobId) {
  std::lock_guard lock(mutex_);
  // A repeated id is ignored and keeps its original place in the eviction order.
  if (!ids_.insert(jobId).second) {
    return;
  }
  order_.push_back(jobId);
  if (order_.size() > kCapacity) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
}

bool SubmittedJobs::contains(int jobId) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(jobId);
}

}  // namespace tamsel::agent
