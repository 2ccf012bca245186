#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/main_loop.hpp"

namespace tamsel::shell {

/// The application's main loop over Qt's event loop: tasks posted from any thread run on the
/// thread of the QApplication, between the window's own events, in the order they were posted.
/// Create it on that thread, after the QApplication.
class QtMainLoop : public platform::MainLoop {
 public:
  QtMainLoop();
  ~QtMainLoop() override;

  void post(std::function<void()> task) override;
  std::shared_ptr<platform::MainLoopTimer> postAfter(std::chrono::milliseconds delay,
                                                     std::function<void()> task) override;
  /// Runs Qt's event loop (QCoreApplication::exec) until stop() or the application quits.
  void run() override;
  bool runOneFor(std::chrono::milliseconds timeout) override;
  /// Ends run() (QCoreApplication::quit).
  void stop() override;

 private:
  void runTask(const std::function<void()>& task);

  // Posted tasks are queued calls on this object, so they belong to its thread and are
  // dropped if it is gone.
  std::unique_ptr<QObject> context_;
  // Tasks run so far, to let runOneFor tell whether one ran; only touched on the loop's thread.
  std::uint64_t tasksRun_ = 0;
};

}  // namespace tamsel::shell
