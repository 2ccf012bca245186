#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

namespace tamsel::shell {

/// The agent's item in the desktop's tray, titled "QXJ", whose menu holds "Show/Hide" and
/// "Quit". Desktops with a StatusNotifierItem host show it there, others through the XEmbed
/// tray; where there is no tray at all it is simply not shown.
class TrayItem : public QObject {
  Q_OBJECT

 public:
  explicit TrayItem(QObject* parent = nullptr);

  /// Puts the item in the tray.
  void show() { icon_.show(); }

  QSystemTrayIcon& icon() { return icon_; }
  QAction* showHideAction() const { return showHide_; }
  QAction* quitAction() const { return quit_; }

 private:
  QMenu menu_;
  QSystemTrayIcon icon_;
  QAction* showHide_;
  QAction* quit_;
};

}  // namespace tamsel::shell
