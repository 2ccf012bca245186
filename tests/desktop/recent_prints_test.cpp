/*
 * Tests the recent prints table: RecentPrintsFeed takes job records from any thread and passes
 * them through a QtMainLoop to RecentPrintsView, which keeps only the newest rows. The second slot
 * deletes the view while a record is still queued.
 */
#include "shell/desktop/recent_prints.hpp"

#include <QTest>
#include <thread>
#include <vector>

#include "shell/desktop/qt_main_loop.hpp"
#include "tests/desktop/desktop_test.hpp"

namespace tamsel::shell {
namespace {

class RecentPrintsTest : public QObject {
  Q_OBJECT

 private slots:
  void theLastTwentyCommandsAreShownNewestFirst() {
    RecentPrintsView view;
    RecentPrintsFeed feed(std::make_shared<QtMainLoop>(), &view);
    // Reported from the threads that printed, one after the other.
    for (int i = 1; i <= 25; ++i) {
      // Each thread is joined before the next starts, so records arrive in order from 1 to 25.
      std::thread([&, i] {
        // Odd numbers report OK, even numbers an error text.
        feed.printJobEnded({std::chrono::system_clock::now(), "https://shop.example", "Office", i,
                            i % 2 ? "OK" : "No printer named \"Office\""});
      }).join();
    }
    // Waits until the newest record, 25, reaches the top row; column 3 holds the number.
    QTRY_COMPARE_WITH_TIMEOUT(view.item(0, 3) ? view.item(0, 3)->text() : QString(),
                              QStringLiteral("25"), 10000);
    QCOMPARE(view.rowCount(), RecentPrintsView::kKept);
    // Rows 25 down to 6 are kept, 25 - 6 + 1 = 20, so the bottom row holds 6.
    QCOMPARE(view.item(RecentPrintsView::kKept - 1, 3)->text(), QStringLiteral("6"));
    QCOMPARE(view.item(0, 1)->text(), QStringLiteral("https://shop.example"));
    QCOMPARE(view.item(0, 2)->text(), QStringLiteral("Office"));
    QCOMPARE(view.item(0, 4)->text(), QStringLiteral("OK"));
    // Row 1 holds record 24, an even number, hence the error text.
    QCOMPARE(view.item(1, 4)->text(), QStringLiteral("No printer named \"Office\""));
  }

  void aRecordAfterTheViewIsGoneIsDropped() {
    auto loop = std::make_shared<QtMainLoop>();
    auto* view = new RecentPrintsView;
    RecentPrintsFeed feed(loop, view);
    feed.printJobEnded({std::chrono::system_clock::now(), "", "Office", 1, "OK"});
    // Deleted while the record's task is still queued on the loop.
    delete view;
    bool drained = false;
    // Tasks run in the order posted, so once this one runs the record's task has already run
    // against the deleted view.
    loop->post([&] { drained = true; });
    QTRY_VERIFY_WITH_TIMEOUT(drained, 10000);
  }
};

TAMSEL_DESKTOP_TEST(RecentPrintsTest);

}  // namespace
}  // namespace tamsel::shell

#include "recent_prints_test.moc"
