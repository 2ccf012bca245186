/*
 * Shows one question dialog per site and collects the requests that wait for its answer. ask() may
 * be called from any thread; it queues open() onto this object's thread, where a second request
 * for an origin whose dialog is open joins that entry's answers instead of opening another dialog.
 * The dialog emits decided exactly once, whichever comes first of a button, its timer, closing or
 * Escape. That signal reaches answerAll, which removes the entry and calls every waiting answer
 * with the same decision. Whatever still waits when the prompt is destroyed is answered Block, not
 * remembered.
 */
#include "shell/desktop/site_prompt_dialog.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMetaObject>
#include <QVBoxLayout>

#include "shell/desktop/app_icon.hpp"

namespace tamsel::shell {

SitePromptDialog::SitePromptDialog(const QString& origin, std::chrono::milliseconds bound,
                                   QWidget* parent)
    : QDialog(parent),
      question(new QLabel(tr("%1 wants to use Tamsel to print and to read your files").arg(origin))),
      remember(new QCheckBox(tr("Remember my decision"))),
      allow(new QPushButton(tr("Allow"))),
      block(new QPushButton(tr("Block"))) {
  setWindowTitle(tr("Tamsel: allow this site?"));
  setWindowIcon(appIcon());
  // The origin comes from a web page: plain text, so that it cannot style or link anything.
  question->setTextFormat(Qt::PlainText);
  question->setWordWrap(true);
  // Remembering is the preset choice; the timeout, closing and Escape all ignore this box and pass
  // false.
  remember->setChecked(true);
  // Nothing is the default: Enter must not allow a site by accident.
  allow->setAutoDefault(false);
  block->setAutoDefault(false);
  // The same order on every desktop, Allow last, so that a habit learnt once stays right.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(block);
  buttons->addWidget(allow);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(question);
  layout->addWidget(remember);
  layout->addLayout(buttons);
  setMinimumWidth(420);
  setWindowFlag(Qt::WindowStaysOnTopHint);

  connect(allow, &QPushButton::clicked, this,
          [this] { decide(agent::SiteDecision::Allow, remember->isChecked()); });
  connect(block, &QPushButton::clicked, this,
          [this] { decide(agent::SiteDecision::Block, remember->isChecked()); });
  // The bound counts from construction, and open() shows the dialog right after making it; a
  // timeout is a refusal that is not remembered.
  bound_.setSingleShot(true);
  connect(&bound_, &QTimer::timeout, this, [this] { decide(agent::SiteDecision::Block, false); });
  bound_.start(bound);
}

void SitePromptDialog::decide(agent::SiteDecision decision, bool rememberIt) {
  // The first of click, timeout, close or Escape wins; every later one returns here, so decided is
  // never emitted twice.
  if (decided_) {
    return;
  }
  decided_ = true;
  bound_.stop();
  // Hidden before the signal, because answerAll deletes the dialog later, once this emission is
  // over.
  hide();
  emit decided(decision, rememberIt);
}

void SitePromptDialog::closeEvent(QCloseEvent* event) {
  decide(agent::SiteDecision::Block, false);
  event->accept();
}

void SitePromptDialog::keyPressEvent(QKeyEvent* event) {
  // Escape is a refusal that is not remembered, like closing the window.
  if (event->key() == Qt::Key_Escape) {
    decide(agent::SiteDecision::Block, false);
    return;
  }
  // Escape has already been handled above, so QDialog's own handling only ever sees the other
  // keys.
  QDialog::keyPressEvent(event);
}

DesktopSitePrompt::DesktopSitePrompt(std::chrono::milliseconds bound, QObject* parent)
    : QObject(parent), bound_(bound) {}

DesktopSitePrompt::~DesktopSitePrompt() {
  // Dialogs are deleted at once here, with no event loop run to follow; a decided signal that
  // never came is answered as Block, not remembered.
  for (auto& [origin, pending] : pending_) {
    for (const Answer& answer : pending.answers) {
      answer(agent::SiteDecision::Block, false);
    }
    delete pending.dialog;
  }
}

void DesktopSitePrompt::ask(const std::string& origin, Answer answer) {
  // The origin and answer are captured by value, because open() runs later on this object's
  // thread, after the caller's arguments may be gone.
  QMetaObject::invokeMethod(
      this, [this, origin, answer = std::move(answer)]() mutable { open(origin, std::move(answer)); },
      Qt::QueuedConnection);
}

SitePromptDialog* DesktopSitePrompt::dialogFor(const std::string& origin) const {
  const auto it = pending_.find(origin);
  return it == pending_.end() ? nullptr : it->second.dialog;
}

void DesktopSitePrompt::open(const std::string& origin, Answer answer) {
  // A duplicate origin only adds its answer: for example, three asks for one site give one dialog
  // and a list of three answers.
  if (const auto it = pending_.find(origin); it != pending_.end()) {
    it->second.answers.push_back(std::move(answer));
    return;
  }
  auto* dialog = new SitePromptDialog(QString::fromStdString(origin), bound_);
  // The entry exists before the dialog is shown, so any ask queued meanwhile finds it.
  pending_.emplace(origin, Pending{dialog, {std::move(answer)}});
  connect(dialog, &SitePromptDialog::decided, this,
          [this, origin](agent::SiteDecision decision, bool remember) {
            answerAll(origin, decision, remember);
          });
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  emit dialogOpened(QString::fromStdString(origin));
}

void DesktopSitePrompt::answerAll(const std::string& origin, agent::SiteDecision decision,
                                  bool remember) {
  const auto it = pending_.find(origin);
  if (it == pending_.end()) {
    return;
  }
  // The entry is taken out before any answer runs, so a later ask for this origin opens a fresh
  // dialog rather than joining a finished one.
  Pending pending = std::move(it->second);
  pending_.erase(it);
  // deleteLater, not delete: this runs inside the dialog's own decided emission.
  pending.dialog->deleteLater();
  for (const Answer& answer : pending.answers) {
    answer(decision, remember);
  }
}

}  // namespace tamsel::shell
