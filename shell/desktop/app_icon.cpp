#include "shell/desktop/app_icon.hpp"

namespace tamsel::shell {

QIcon appIcon() {
  QIcon icon;
  // The sizes rendered at build (shell/CMakeLists.txt), compiled in as Qt resources.
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/tamsel/icons/tamsel-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace tamsel::shell
