#include "shell/desktop/desktop.hpp"

#include <QApplication>
#include <QSystemTrayIcon>
#include <filesystem>

#include "platform/config_directory.hpp"
#include "shell/desktop/app_delegate.hpp"
#include "shell/desktop/app_icon.hpp"

namespace tamsel::shell {

int runDesktop(int& argc, char** argv, const CommandLine& commandLine) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tamsel"));
  QApplication::setDesktopFileName(QStringLiteral("tamsel"));
  QApplication::setWindowIcon(appIcon());
  // The tray item keeps the application alive while its window is hidden.
  QApplication::setQuitOnLastWindowClosed(false);

  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  DesktopOptions options;
  options.port = commandLine.port;
  options.configHome = platform::configHome();
  options.executable = error ? std::string(argv[0]) : executable.string();
  options.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  AppDelegate delegate(std::move(options));
  delegate.applicationDidFinishLaunching();
  return QApplication::exec();
}

}  // namespace tamsel::shell
