#pragma once

#include <QPointer>
#include <QTableWidget>
#include <memory>

#include "agent/print_activity.hpp"
#include "platform/main_loop.hpp"

namespace tamsel::shell {

/// The last PRINT commands, newest first: time, site, printer, copies and outcome.
class RecentPrintsView : public QTableWidget {
  Q_OBJECT

 public:
  /// How many commands the view keeps.
  static constexpr int kKept = 20;

  explicit RecentPrintsView(QWidget* parent = nullptr);

  /// Puts `record` on top, dropping the oldest past kKept. GUI thread only.
  void addRecord(const agent::PrintJobRecord& record);
};

/// Carries each record from the thread that printed to the view, through the main loop. A
/// record that arrives after the view is gone is dropped.
class RecentPrintsFeed : public agent::PrintActivity {
 public:
  RecentPrintsFeed(std::shared_ptr<platform::MainLoop> mainLoop, RecentPrintsView* view)
      : mainLoop_(std::move(mainLoop)), view_(view) {}

  void printJobEnded(const agent::PrintJobRecord& record) override;

 private:
  std::shared_ptr<platform::MainLoop> mainLoop_;
  QPointer<RecentPrintsView> view_;
};

}  // namespace tamsel::shell
