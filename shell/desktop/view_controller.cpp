/*
 * Builds the main window and drives the agent's server from it. The constructor lays out a form
 * (versions, port field with start and stop buttons, state, URL, "Start at login") and a "Recent
 * prints" group inside sections_, where setSitesView later inserts the remembered sites between
 * the two. AvviaServer reads the port, starts the server, and on success locks the port field and
 * shows the URL; on failure it stops the server and explains why. Every stopped state, whether a
 * bad port, a failed start or a stop, goes through showStopped. closeEvent either hides the window
 * or emits closeRequested, as set by setHidesOnClose.
 */
#include "shell/desktop/view_controller.hpp"

#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cerrno>

#include "http/support/error.hpp"
#include "platform/log.hpp"
#include "platform/os_version.hpp"
#include "platform/port_holder.hpp"
#include "platform/resources.hpp"

namespace tamsel::shell {
namespace {

/// Says that `port` is taken, and by what: the user's agent service must be stopped before
/// the desktop agent can serve the same port.
QString portInUse(std::uint16_t port) {
  // Three cases: the port is held by the user's tamsel.service unit (the message gives the
  // systemctl command), by another known process (name and pid), or by nothing that can be found
  // (only the port).
  const std::optional<platform::PortHolder> holder = platform::findPortHolder(port);
  if (holder && holder->serviceUnit == "tamsel.service") {
    return QObject::tr("Porta %1 in uso dal servizio tamsel: fermalo con "
                       "\"systemctl --user stop tamsel\"")
        .arg(port);
  }
  if (holder) {
    return QObject::tr("Porta %1 in uso da %2 (pid %3)")
        .arg(port)
        .arg(QString::fromStdString(holder->name))
        .arg(holder->pid);
  }
  return QObject::tr("Porta %1 in uso").arg(port);
}

}  // namespace

ViewController::ViewController(agent::AgentServer& server, std::uint16_t port, QWidget* parent)
    : QWidget(parent),
      lbVersioneApp(new QLabel(QString::fromStdString(platform::bundleVersion()))),
      lbVersioneSO(new QLabel(QString::fromStdString(platform::operatingSystemVersion()))),
      edPorta(new QLineEdit(QString::number(port))),
      cmdAvvia(new QPushButton(tr("Avvia"))),
      cmdFerma(new QPushButton(tr("Ferma"))),
      lbStato(new QLabel),
      lbUrl(new QLabel),
      chkStartAtLogin(new QCheckBox(tr("Start at login"))),
      recentPrints(new RecentPrintsView),
      server_(server),
      sections_(new QVBoxLayout(this)) {
  setWindowTitle(QStringLiteral("Tamsel"));
  // Texts that come from outside (the URL, error messages) are never read as markup.
  for (QLabel* label : {lbVersioneApp, lbVersioneSO, lbStato, lbUrl}) {
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  lbVersioneSO->setWordWrap(true);
  // Five characters are enough for the largest port, 65535.
  edPorta->setMaxLength(5);
  setMinimumWidth(560);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(edPorta);
  buttons->addWidget(cmdAvvia);
  buttons->addWidget(cmdFerma);
  auto* form = new QFormLayout;
  form->addRow(tr("Versione"), lbVersioneApp);
  form->addRow(tr("Sistema"), lbVersioneSO);
  form->addRow(tr("Porta"), buttons);
  form->addRow(tr("Stato"), lbStato);
  form->addRow(tr("URL"), lbUrl);
  form->addRow(QString(), chkStartAtLogin);
  sections_->addLayout(form);
  auto* prints = new QGroupBox(tr("Recent prints"));
  (new QVBoxLayout(prints))->addWidget(recentPrints);
  sections_->addWidget(prints);

  connect(cmdAvvia, &QPushButton::clicked, this, [this] { AvviaServer(); });
  connect(cmdFerma, &QPushButton::clicked, this, [this] { FermaServer(); });
  connect(edPorta, &QLineEdit::returnPressed, this, [this] {
    // Enter starts the server only while Start is usable, that is, while no server is running.
    if (cmdAvvia->isEnabled()) {
      AvviaServer();
    }
  });
  connect(chkStartAtLogin, &QCheckBox::toggled, this, &ViewController::startAtLoginChanged);
}

std::optional<std::uint16_t> ViewController::portFromField() const {
  bool isNumber = false;
  // Trimmed and read in base 10: " 8080 " gives 8080, while "0", "70000" or "abc" give nullopt.
  const uint port = edPorta->text().trimmed().toUInt(&isNumber, 10);
  if (!isNumber || port < 1 || port > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

bool ViewController::AvviaServer() {
  const std::optional<std::uint16_t> port = portFromField();
  if (!port) {
    showStopped(tr("Porta non valida: scrivi un numero da 1 a 65535"));
    return false;
  }
  platform::appLog("Avvio server");
  http::Error error;
  if (!server_.AvviaWebServer(*port, &error)) {
    // The failed server is not kept: Start makes a fresh one.
    server_.FermaWebServer();
    // Only EADDRINUSE in the POSIX domain gets the port-holder explanation; every other error
    // shows its own description.
    const bool inUse = error.domain == http::kPOSIXErrorDomain && error.code == EADDRINUSE;
    const QString state = inUse ? portInUse(*port) : QString::fromStdString(error.description);
    platform::appLog("Server not started: " + state.toStdString());
    showStopped(state);
    return false;
  }
  // The running state: Start and the port field are locked, Stop is enabled.
  cmdAvvia->setEnabled(false);
  cmdFerma->setEnabled(true);
  edPorta->setEnabled(false);
  lbStato->setText(tr("Server avviato"));
  // An empty URL is shown if the server reports none.
  lbUrl->setText(QString::fromStdString(server_.currentServer()->serverURL().value_or("")));
  return true;
}

void ViewController::FermaServer() {
  platform::appLog("Ferma server");
  server_.FermaWebServer();
  showStopped(tr("Server spento"));
}

void ViewController::setSitesView(QWidget* sites) {
  // The group takes `sites` through its layout; index 1 in sections_ is right after the form.
  auto* group = new QGroupBox(tr("Remembered sites"));
  (new QVBoxLayout(group))->addWidget(sites);
  // Between the server's controls and the recent prints.
  sections_->insertWidget(1, group);
}

// The one stopped state, shared by a bad port, a failed start and a stop: Start and the field
// become usable again and the URL is cleared.
void ViewController::showStopped(const QString& state) {
  cmdAvvia->setEnabled(true);
  cmdFerma->setEnabled(false);
  edPorta->setEnabled(true);
  lbStato->setText(state);
  lbUrl->clear();
}

void ViewController::showHideForm() {
  // Raised and activated as well, so the window comes to the front rather than opening behind
  // others.
  if (isHidden()) {
    show();
    raise();
    activateWindow();
  } else {
    hide();
  }
}

void ViewController::hideForm() {
  if (!isHidden()) {
    hide();
  }
}

void ViewController::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window alive; it is only hidden.
  if (hidesOnClose_) {
    event->ignore();
    hide();
    return;
  }
  event->accept();
  emit closeRequested();
}

}  // namespace tamsel::shell
