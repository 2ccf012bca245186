#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/file_lock.hpp"

namespace tamsel::test {

/// The private cupsd that scripts/test.sh starts (scripts/cupsd-rig.sh): CUPS_SERVER points
/// at it and TAMSEL_CUPS_RIG names its directory. Its queues are "colour" (three input slots
/// Upper, Lower, Manual), "mono" (no slots) and "png-only" (no PDF); "colour" and "mono"
/// print the document unchanged to DIR/out/<queue>, and the scheduler keeps each job's
/// document in DIR/spool. Each queue's location is "Rig shelf <queue>".
class CupsRig {
 public:
  /// Holds the rig for one test. Tests that print take it first and so run one at a time, even
  /// in parallel test processes: the jobs and printed bytes they read back are their own.
  class Lock : public FileLock {
   public:
    /// Waits until no other test holds the rig.
    Lock();
  };

  /// Why tests that need the rig cannot run (no CUPS_SERVER or TAMSEL_CUPS_RIG, or the
  /// scheduler does not answer), or nullopt when it is there.
  static std::optional<std::string> unavailableReason();

  /// A job as the scheduler reports it over IPP: each attribute's values joined by ",".
  struct Job {
    int id = 0;
    std::map<std::string, std::string> attributes;

    /// The attribute's text, or "" when the job has no such attribute.
    std::string attribute(const std::string& name) const;
  };

  /// The highest job id the scheduler has given out so far (0 when none).
  static int lastJobId();
  /// The jobs with an id above `jobId`, oldest first, with all their attributes.
  static std::vector<Job> jobsAfter(int jobId);
  /// Waits until the job is completed, aborted or cancelled; its final state, or nullopt when
  /// it is still pending or processing at the deadline.
  static std::optional<std::string> waitUntilJobEnds(
      int jobId, std::chrono::milliseconds deadline = std::chrono::seconds(20));

  /// Keeps a queue stopped (its jobs wait, its state is "stopped" for "paused") for the
  /// object's life; the queue prints again however the test ends.
  class PausedQueue {
   public:
    explicit PausedQueue(std::string queue);
    ~PausedQueue();
    PausedQueue(const PausedQueue&) = delete;
    PausedQueue& operator=(const PausedQueue&) = delete;

    /// True when the scheduler stopped the queue.
    bool paused() const { return paused_; }

   private:
    std::string queue_;
    bool paused_;
  };

  /// Holds a job that has not started printing until it is released; true when held.
  static bool holdJob(int jobId);

  /// What the queue's device holds: the output of the last job printed on it.
  static std::string printedBytes(const std::string& queue);
  /// The document the scheduler received for the job.
  static std::string jobDocument(int jobId);
};

}  // namespace tamsel::test
