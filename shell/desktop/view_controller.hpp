#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "agent/agent_routes.hpp"
#include "shell/desktop/recent_prints.hpp"

namespace tamsel::shell {

/// The main window: the versions, the port field, the server's state and URL with the start
/// and stop buttons, the "Start at login" choice and the recent PRINT commands. It starts and stops the agent's server
/// and always shows the real outcome. Lives on the GUI thread.
class ViewController : public QWidget {
  Q_OBJECT

 public:
  /// Controls `server`, which must outlive the window; the port field starts with `port`.
  ViewController(agent::AgentServer& server, std::uint16_t port, QWidget* parent = nullptr);

  /// Starts a fresh server on the port in the field. The state label then reads "Server
  /// avviato" with the URL shown, or says why nothing is listening ("Porta N in uso", a field
  /// that is not a port, or the system's error), with Start usable again. True when it listens.
  bool AvviaServer();
  /// Stops the server: "Server spento", no URL, Start and the port field usable again.
  void FermaServer();
  /// Shows the window in front when it is hidden, hides it otherwise.
  void showHideForm();
  /// Hides the window if it is shown.
  void hideForm();
  /// Shows `sites` (the remembered sites) above the recent prints; the window takes it.
  void setSitesView(QWidget* sites);
  /// When true, closing the window hides it (the tray item brings it back); else it quits.
  void setHidesOnClose(bool hides) { hidesOnClose_ = hides; }

  /// The port in the field, when it is a number from 1 to 65535.
  std::optional<std::uint16_t> portFromField() const;

  // The controls, for the application and its tests.
  QLabel* lbVersioneApp;
  QLabel* lbVersioneSO;
  QLineEdit* edPorta;
  QPushButton* cmdAvvia;
  QPushButton* cmdFerma;
  QLabel* lbStato;
  QLabel* lbUrl;
  QCheckBox* chkStartAtLogin;
  RecentPrintsView* recentPrints;

 signals:
  /// The user switched "Start at login".
  void startAtLoginChanged(bool start);
  /// The window was closed while it does not hide on close.
  void closeRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void showStopped(const QString& state);

  agent::AgentServer& server_;
  QVBoxLayout* sections_;
  bool hidesOnClose_ = false;
};

}  // namespace tamsel::shell
