#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tamsel::platform {

/// A one-shot task scheduled on a MainLoop for a later time.
class MainLoopTimer {
 public:
  virtual ~MainLoopTimer() = default;
  /// Makes sure the task does not run if it has not run yet. Call on the loop's thread.
  virtual void cancel() = 0;
};

/// The application's main loop: the tasks posted to it run one at a time, in the order they
/// were posted, on the thread that runs it. Delegate notifications and the server's
/// disconnect timer live here. A desktop shell may supply its own over its event loop.
class MainLoop {
 public:
  /// A loop of our own, run by whichever thread calls run() or runOneFor().
  static std::shared_ptr<MainLoop> create();

  virtual ~MainLoop() = default;

  /// Queues `task`; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  /// Runs `task` once, `delay` from now, unless the timer is cancelled first. Callable from
  /// any thread; the task keeps the loop's ordering guarantees.
  virtual std::shared_ptr<MainLoopTimer> postAfter(std::chrono::milliseconds delay,
                                                   std::function<void()> task) = 0;
  /// Runs tasks on the calling thread until stop() is called, even while none are queued.
  virtual void run() = 0;
  /// Runs at most one task, waiting at most `timeout` for one to become ready (0: do not
  /// wait). True when a task ran.
  virtual bool runOneFor(std::chrono::milliseconds timeout) = 0;
  /// Makes the current (or the next) run() return; queued tasks stay queued.
  virtual void stop() = 0;
};

}  // namespace tamsel::platform
