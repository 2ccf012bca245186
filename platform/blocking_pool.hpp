#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace tamsel::platform {

/// A small pool of threads for work that may block for long (calls to another service, the
/// disk), kept off the event loops. A fixed number of threads take tasks from a queue of
/// bounded length; a task offered to a full queue is refused at once instead of waiting
/// without bound.
///
/// abandon() (and destruction) stop the pool without waiting for anything: queued tasks are
/// dropped, and a thread still running a task lets it finish on its own, drops its result
/// and exits. Nothing ever waits for a blocked task.
class BlockingPool {
 public:
  struct Limits {
    /// Threads running tasks (at least 1).
    std::size_t threads = 4;
    /// Tasks that may wait for a thread; more are refused.
    std::size_t queueLength = 64;
  };

  /// The blocking part of a task. It returns what delivers its result (or nothing), which
  /// the pool calls on the same thread unless the pool was abandoned meanwhile.
  using Work = std::function<std::function<void()>()>;

  explicit BlockingPool(Limits limits);
  /// Abandons the pool.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  /// Queues `work` for a thread; false, with `work` untouched, when the queue is full or the
  /// pool was abandoned. Callable from any thread.
  bool trySubmit(Work& work);
  /// Stops the pool at once: drops the queued tasks and the results of running ones, and
  /// logs how many were abandoned. Later submissions are refused. Callable more than once.
  void abandon();

 private:
  struct Shared;
  /// A thread's life: takes tasks until the pool is abandoned.
  static void serve(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace tamsel::platform
