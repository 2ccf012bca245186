/*
 * Shows the remembered sites and their decisions in a two-column table and edits them through the
 * shared SitesFile. Each button hands an edit function to change(), which applies it to the
 * selected origin, reports a failure, then reloads. Change notices from the file may come from any
 * thread; they are posted to the main loop and reload the table only while alive_ still exists.
 * reload() rebuilds every row from the file and puts the selection back on the same origin.
 */
#include "shell/desktop/sites_view.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>

#include "platform/log.hpp"

namespace tamsel::shell {

SitesView::SitesView(std::shared_ptr<agent::SitesFile> sites,
                     std::shared_ptr<platform::MainLoop> mainLoop, QWidget* parent)
    : QWidget(parent),
      table(new QTableWidget(0, 2)),
      allow(new QPushButton(tr("Allow"))),
      block(new QPushButton(tr("Block"))),
      remove(new QPushButton(tr("Remove"))),
      sites_(std::move(sites)),
      mainLoop_(std::move(mainLoop)),
      alive_(std::make_shared<bool>(true)) {
  table->setHorizontalHeaderLabels({tr("Site"), tr("Decision")});
  // Read-only cells and single-row selection: selectedOrigin() relies on at most one selected row.
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  table->setMinimumHeight(90);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(allow);
  buttons->addWidget(block);
  buttons->addWidget(remove);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(table);
  layout->addLayout(buttons);

  // The buttons follow the selection: enabled only while a row is selected.
  connect(table, &QTableWidget::itemSelectionChanged, this, &SitesView::updateButtons);
  connect(allow, &QPushButton::clicked, this, [this] {
    change([this](const std::string& origin, std::string* error) {
      return sites_->setDecision(origin, agent::SiteDecision::Allow, error);
    });
  });
  connect(block, &QPushButton::clicked, this, [this] {
    change([this](const std::string& origin, std::string* error) {
      return sites_->setDecision(origin, agent::SiteDecision::Block, error);
    });
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    change([this](const std::string& origin, std::string* error) {
      return sites_->forget(origin, error);
    });
  });
  // Notices come from whichever thread saw the change; the view is touched on its own.
  observer_ = sites_->addObserver([loop = mainLoop_, alive = std::weak_ptr<bool>(alive_), this] {
    loop->post([alive, this] {
      if (alive.lock()) {
        reload();
      }
    });
  });
  // The first fill; the observer covers every change after this one.
  reload();
}

SitesView::~SitesView() {
  // Stops new notices; tasks already posted are held back by alive_.
  sites_->removeObserver(observer_);
}

void SitesView::reload() {
  // Taken before the rows are cleared, since setRowCount(0) drops the selection.
  const std::string selected = selectedOrigin();
  const agent::SitesFile::Decisions decisions = sites_->list();
  table->setRowCount(0);
  for (const auto& [origin, decision] : decisions) {
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(origin)));
    table->setItem(row, 1, new QTableWidgetItem(decision == agent::SiteDecision::Allow
                                                    ? tr("Allowed")
                                                    : tr("Blocked")));
    // Selection is matched by origin text; if the origin was forgotten, no row is selected and
    // updateButtons disables all three buttons.
    if (origin == selected) {
      table->selectRow(row);
    }
  }
  updateButtons();
}

std::string SitesView::selectedOrigin() const {
  // A selected row gives both of its cells; only the column 0 cell holds the origin.
  const QList<QTableWidgetItem*> items = table->selectedItems();
  for (const QTableWidgetItem* item : items) {
    if (item->column() == 0) {
      return item->text().toStdString();
    }
  }
  return {};
}

void SitesView::change(const std::function<bool(const std::string&, std::string*)>& edit) {
  const std::string origin = selectedOrigin();
  // Nothing selected, nothing to change.
  if (origin.empty()) {
    return;
  }
  std::string error;
  // A failed edit is logged and shown; the table is reloaded either way, so it shows what the file
  // really holds.
  if (!edit(origin, &error)) {
    platform::appLog("The sites file was not changed: " + error);
    QMessageBox::warning(this, tr("Tamsel"),
                         tr("The sites file was not changed: %1").arg(QString::fromStdString(error)));
  }
  reload();
}

void SitesView::updateButtons() {
  const bool any = !selectedOrigin().empty();
  allow->setEnabled(any);
  block->setEnabled(any);
  remove->setEnabled(any);
}

}  // namespace tamsel::shell
