/*
 * Starts the desktop agent: it refuses early when no display is configured, sets up the
 * QApplication, turns the parsed command line into DesktopOptions and hands them to an
 * AppDelegate, whose launch runs before Qt's event loop takes over until the user quits.
 */
#include "shell/desktop/desktop.hpp"

#include <QApplication>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/config_directory.hpp"
#include "shell/desktop/app_delegate.hpp"
#include "shell/desktop/app_icon.hpp"

namespace tamsel::shell {

namespace {

// An empty value counts as unset.
bool isSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0';
}

}  // namespace

int runDesktop(int& argc, char** argv, const CommandLine& commandLine) {
  // Qt would abort without a display to connect to; say what to do instead.
  if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) {
    std::fprintf(stderr,
                 "tamsel: no desktop session to show the window in (DISPLAY and WAYLAND_DISPLAY "
                 "are unset); run it with --headless to serve without one (see --help)\n");
    // 2 is also the status a wrong command line ends with.
    return 2;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tamsel"));
  QApplication::setDesktopFileName(QStringLiteral("tamsel"));
  QApplication::setWindowIcon(appIcon());
  // The tray item keeps the application alive while its window is hidden.
  QApplication::setQuitOnLastWindowClosed(false);

  std::error_code error;
  // On failure error is set and argv[0] is used as the program for the autostart entry instead.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  DesktopOptions options;
  options.port = commandLine.port;
  options.localNetwork = commandLine.lan;
  const auto milliseconds = [](double seconds) {
    // Truncates to whole milliseconds: 0.01 s gives 10, 2.5 s gives 2500.
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
  };
  options.printTimeouts = {milliseconds(commandLine.printConnectTimeout),
                           milliseconds(commandLine.printRequestTimeout)};
  options.fileSystemRoots = commandLine.fileSystemRoots;
  options.commandLimits = {commandLine.commandThreads, commandLine.commandQueue};
  options.allowedOrigins = {commandLine.allowedOrigins.begin(), commandLine.allowedOrigins.end()};
  options.configHome = platform::configHome();
  options.executable = error ? std::string(argv[0]) : executable.string();
  options.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  // The delegate lives in this stack frame, so it outlives exec() and is destroyed only when
  // runDesktop returns.
  AppDelegate delegate(std::move(options));
  delegate.applicationDidFinishLaunching();
  return QApplication::exec();
}

}  // namespace tamsel::shell
