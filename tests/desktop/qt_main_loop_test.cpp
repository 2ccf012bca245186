/*
 * Tests QtMainLoop, which runs tasks on the Qt GUI thread. The slots cover posting from another
 * thread, delayed tasks that can be cancelled, waiting a bounded time for one task, and run ending
 * on stop. Each slot makes its own loop, and the QTRY macros keep Qt's event loop turning while
 * they poll.
 */
#include "shell/desktop/qt_main_loop.hpp"

#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/desktop/desktop_test.hpp"

namespace tamsel::shell {
namespace {

using namespace std::chrono_literals;

class QtMainLoopTest : public QObject {
  Q_OBJECT

 private slots:
  void tasksPostedFromAnyThreadRunOnTheGuiThreadInOrder() {
    QtMainLoop loop;
    std::vector<int> ran;
    // Stays true only if every task ran on the application's thread.
    std::atomic<bool> onGuiThread{true};
    std::thread poster([&] {
      for (int i = 0; i < 100; ++i) {
        loop.post([&, i] {
          onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
          ran.push_back(i);
        });
      }
    });
    // Joined before checking, so all 100 posts are queued and ran is touched only by tasks on this
    // thread.
    poster.join();
    QTRY_COMPARE_WITH_TIMEOUT(ran.size(), std::size_t{100}, 10000);
    for (int i = 0; i < 100; ++i) {
      QCOMPARE(ran[static_cast<std::size_t>(i)], i);
    }
    QVERIFY(onGuiThread);
  }

  void aTimerRunsOnceAfterItsDelayUnlessCancelled() {
    QtMainLoop loop;
    int fired = 0;
    int cancelledFired = 0;
    QElapsedTimer sincePosted;
    sincePosted.start();
    loop.postAfter(200ms, [&] { ++fired; });
    const auto cancelled = loop.postAfter(100ms, [&] { ++cancelledFired; });
    // Cancelled before its 100 ms elapse, so it must never run.
    cancelled->cancel();
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 10000);
    // 10 ms of slack under the 200 ms delay.
    QVERIFY(sincePosted.elapsed() >= 190);
    // A further wait shows the task does not repeat.
    QTest::qWait(200);
    QCOMPARE(fired, 1);
    QCOMPARE(cancelledFired, 0);
  }

  void runOneForWaitsForOneTaskWithinItsBound() {
    QtMainLoop loop;
    // With nothing queued and no wait allowed it returns false at once.
    QVERIFY(!loop.runOneFor(0ms));
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!loop.runOneFor(100ms));
    QVERIFY(waited.elapsed() >= 90);
    bool ran = false;
    std::thread poster([&] { loop.post([&] { ran = true; }); });
    // Joined first, so the task is queued before runOneFor starts waiting.
    poster.join();
    QVERIFY(loop.runOneFor(10000ms));
    QVERIFY(ran);
  }

  void runReturnsOnStop() {
    QtMainLoop loop;
    // Posted before run, so the first task run is the one that stops the loop.
    loop.post([&] { loop.stop(); });
    loop.run();  // would hang the test (and its CTest timeout) if stop did not end it
  }
};

TAMSEL_DESKTOP_TEST(QtMainLoopTest);

}  // namespace
}  // namespace tamsel::shell

#include "qt_main_loop_test.moc"
