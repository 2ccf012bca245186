#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/site_prompt.hpp"

namespace tamsel::shell {

/// The question about one site: "<origin> wants to use Tamsel to print and to read your
/// files", with Allow, Block and "Remember my decision" (checked). Without an answer within
/// its bound it decides Block, not remembered. Closing it is Block, not remembered.
class SitePromptDialog : public QDialog {
  Q_OBJECT

 public:
  SitePromptDialog(const QString& origin, std::chrono::milliseconds bound,
                   QWidget* parent = nullptr);

  QLabel* question;
  QCheckBox* remember;
  QPushButton* allow;
  QPushButton* block;

 signals:
  /// Emitted once, with the decision and whether to remember it.
  void decided(tamsel::agent::SiteDecision decision, bool remember);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void decide(agent::SiteDecision decision, bool remember);

  QTimer bound_;
  bool decided_ = false;
};

/// Asks the person at the desktop about new sites, one dialog per origin: every request that
/// asks about an origin whose dialog is open waits for that same answer. Asked from any thread;
/// the dialogs live on the GUI thread, where the object must be made.
class DesktopSitePrompt : public QObject, public agent::SitePrompt {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDefaultBound = std::chrono::seconds(60);

  /// Dialogs give up after `bound`.
  explicit DesktopSitePrompt(std::chrono::milliseconds bound = kDefaultBound,
                             QObject* parent = nullptr);
  /// Answers whatever still waits: Block, not remembered.
  ~DesktopSitePrompt() override;

  void ask(const std::string& origin, Answer answer) override;

  /// The dialog open for `origin`, or null; for tests and the GUI thread only.
  SitePromptDialog* dialogFor(const std::string& origin) const;

 signals:
  /// A dialog was opened for `origin`.
  void dialogOpened(const QString& origin);

 private:
  struct Pending {
    SitePromptDialog* dialog;
    std::vector<Answer> answers;
  };
  void open(const std::string& origin, Answer answer);
  void answerAll(const std::string& origin, agent::SiteDecision decision, bool remember);

  const std::chrono::milliseconds bound_;
  std::map<std::string, Pending> pending_;  // GUI thread only
};

}  // namespace tamsel::shell
