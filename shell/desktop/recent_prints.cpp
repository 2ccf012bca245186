/*
 * Shows finished print jobs in a read-only table, newest first, and feeds it from any thread by
 * posting each record to the main loop, the only place the table is touched.
 */
#include "shell/desktop/recent_prints.hpp"

#include <QDateTime>
#include <QHeaderView>

namespace tamsel::shell {

RecentPrintsView::RecentPrintsView(QWidget* parent) : QTableWidget(0, 5, parent) {
  setHorizontalHeaderLabels({tr("Time"), tr("Site"), tr("Printer"), tr("Copies"), tr("Outcome")});
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  verticalHeader()->hide();
  horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  horizontalHeader()->setStretchLastSection(true);
  setMinimumHeight(120);
}

void RecentPrintsView::addRecord(const agent::PrintJobRecord& record) {
  insertRow(0);
  // The time goes through milliseconds since the epoch, so anything finer than a millisecond is
  // dropped.
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(record.time.time_since_epoch())
          .count());
  const QString site = record.site.empty() ? tr("(this computer)")
                                           : QString::fromStdString(record.site);
  const QStringList cells = {time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), site,
                             QString::fromStdString(record.printer),
                             QString::number(record.copies),
                             QString::fromStdString(record.outcome)};
  for (int column = 0; column < cells.size(); ++column) {
    auto* item = new QTableWidgetItem(cells[column]);
    item->setToolTip(cells[column]);
    setItem(0, column, item);
  }
  // New rows go in at row 0, so the rows past kKept removed from the bottom are the oldest.
  while (rowCount() > kKept) {
    removeRow(rowCount() - 1);
  }
}

void RecentPrintsFeed::printJobEnded(const agent::PrintJobRecord& record) {
  // The record is copied into the task, and the view gets it only if it still tests true when the
  // task runs.
  mainLoop_->post([view = view_, record] {
    if (view) {
      view->addRecord(record);
    }
  });
}

}  // namespace tamsel::shell
