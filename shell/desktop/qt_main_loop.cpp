#include "shell/desktop/qt_main_loop.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QTimer>

namespace tamsel::shell {
namespace {

/// Cancellation reaches the timer through a flag, since the QTimer itself is only made on the
/// loop's thread, after postAfter has returned.
class QtTimer : public platform::MainLoopTimer {
 public:
  void cancel() override { cancelled.store(true); }
  std::atomic<bool> cancelled{false};
};

}  // namespace

QtMainLoop::QtMainLoop() : context_(std::make_unique<QObject>()) {}

QtMainLoop::~QtMainLoop() = default;

void QtMainLoop::post(std::function<void()> task) {
  QMetaObject::invokeMethod(
      context_.get(), [this, task = std::move(task)] { runTask(task); }, Qt::QueuedConnection);
}

std::shared_ptr<platform::MainLoopTimer> QtMainLoop::postAfter(std::chrono::milliseconds delay,
                                                               std::function<void()> task) {
  auto timer = std::make_shared<QtTimer>();
  post([this, delay, timer, task = std::move(task)] {
    QTimer::singleShot(delay, Qt::PreciseTimer, context_.get(), [this, timer, task] {
      if (!timer->cancelled.load()) {
        runTask(task);
      }
    });
  });
  return timer;
}

void QtMainLoop::run() {
  QCoreApplication::exec();
}

bool QtMainLoop::runOneFor(std::chrono::milliseconds timeout) {
  const std::uint64_t before = tasksRun_;
  if (timeout.count() <= 0) {
    QCoreApplication::processEvents();
    return tasksRun_ != before;
  }
  // Waiting for events has no time limit of its own: a timer event ends the wait in time. A
  // timer may fire a little early, so it is armed again for whatever time is left.
  const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
  QTimer wakeUp;
  wakeUp.setSingleShot(true);
  wakeUp.setTimerType(Qt::PreciseTimer);
  while (tasksRun_ == before && !deadline.hasExpired()) {
    if (!wakeUp.isActive()) {
      wakeUp.start(std::max<qint64>(deadline.remainingTime(), 1));
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return tasksRun_ != before;
}

void QtMainLoop::stop() {
  QCoreApplication::quit();
}

void QtMainLoop::runTask(const std::function<void()>& task) {
  ++tasksRun_;
  task();
}

}  // namespace tamsel::shell
