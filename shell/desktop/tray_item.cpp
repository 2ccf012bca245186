#include "shell/desktop/tray_item.hpp"

#include "shell/desktop/app_icon.hpp"

namespace tamsel::shell {

TrayItem::TrayItem(QObject* parent)
    : QObject(parent),
      menu_(QString()),
      icon_(appIcon()),
      showHide_(menu_.addAction(QStringLiteral("Show/Hide"))),
      quit_(menu_.addAction(QStringLiteral("Quit"))) {
  icon_.setToolTip(QStringLiteral("QXJ"));
  icon_.setContextMenu(&menu_);
  // A click on the item itself toggles the window too, as on most trays.
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger) {
      showHide_->trigger();
    }
  });
}

}  // namespace tamsel::shell
