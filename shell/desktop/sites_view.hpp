#pragma once

#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <memory>

#include "agent/sites_file.hpp"
#include "platform/main_loop.hpp"

namespace tamsel::shell {

/// The remembered sites with their decision, kept in step with the sites file (changes made
/// by the prompt, the command line or another process show up), with buttons that allow,
/// block or forget the selected site.
class SitesView : public QWidget {
  Q_OBJECT

 public:
  /// Shows `sites`; its change notices reach the view through `mainLoop`.
  SitesView(std::shared_ptr<agent::SitesFile> sites, std::shared_ptr<platform::MainLoop> mainLoop,
            QWidget* parent = nullptr);
  ~SitesView() override;

  /// Reads the decisions again and shows them, keeping the selection where it can.
  void reload();

  QTableWidget* table;
  QPushButton* allow;
  QPushButton* block;
  QPushButton* remove;

 private:
  /// The origin of the selected row, or empty.
  std::string selectedOrigin() const;
  void change(const std::function<bool(const std::string&, std::string*)>& edit);
  void updateButtons();

  std::shared_ptr<agent::SitesFile> sites_;
  std::shared_ptr<platform::MainLoop> mainLoop_;
  // Tells the observer, which may run after the view is gone, not to touch it.
  std::shared_ptr<bool> alive_;
  int observer_;
};

}  // namespace tamsel::shell
