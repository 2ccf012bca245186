/*
 * Runner for the desktop widget tests, plus the helpers they share. Test classes register into
 * desktopTests during static initialisation; main builds one QApplication and runs each registered
 * class, or only the one named by the first argument, through QTest, failing if any class had
 * failures. launchDesktop starts an AppDelegate as at login, and echo checks the server over a raw
 * socket.
 */
#include <QApplication>
#include <QTest>
#include <cstdio>
#include <memory>

#include "tests/desktop/desktop_test.hpp"
#include "tests/support/raw_client.hpp"

namespace tamsel::test {

std::map<std::string, std::function<QObject*()>>& desktopTests() {
  // A function-local static is created on first call, so registrations from other files' static
  // initialisers find it built whatever order those files initialise in.
  static std::map<std::string, std::function<QObject*()>> tests;
  return tests;
}

std::unique_ptr<shell::AppDelegate> launchDesktop(std::uint16_t port,
                                                  const std::filesystem::path& configHome,
                                                  std::chrono::milliseconds hideDelay,
                                                  bool trayAvailable) {
  shell::DesktopOptions options;
  options.port = port;
  options.hideDelay = hideDelay;
  options.configHome = configHome.string();
  // The path contains a space, which the autostart entry must quote in its Exec line.
  options.executable = "/opt/tamsel 1.0/bin/tamsel";
  options.trayAvailable = trayAvailable;
  auto delegate = std::make_unique<shell::AppDelegate>(std::move(options));
  // Runs the launch step here, so the window and server exist when this returns.
  delegate->applicationDidFinishLaunching();
  return delegate;
}


std::string echo(std::uint16_t port, const std::string& origin) {
  RawClient client(port);
  if (!client.isConnected()) {
    return {};
  }
  const std::string body = "command=ECHO";
  // A hand-built POST with Content-Length counted from the body; the Origin header is sent only
  // when one is given.
  client.send("POST /QVTPrinterServer HTTP/1.1\r\nHost: localhost\r\n" +
              (origin.empty() ? "" : "Origin: " + origin + "\r\n") +
              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
  // Waits up to 30 s for the reply.
  const std::string reply = client.readAll(std::chrono::seconds(30));
  const std::size_t end = reply.find("\r\n\r\n");
  // No blank line ending the headers means no complete reply, treated as no answer.
  if (end == std::string::npos) {
    return {};
  }
  if (!reply.starts_with("HTTP/1.1 200 ")) {
    // For any status but 200 only the first line is returned, so a test can compare it.
    return reply.substr(0, reply.find("\r\n"));
  }
  return reply.substr(end + 4);
}

}  // namespace tamsel::test

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Hiding or closing the last window must not end the loop; the quit test expects exec to end
  // only through Quit.
  QApplication::setQuitOnLastWindowClosed(false);
  int failures = 0;
  const std::string only = argc > 1 ? argv[1] : "";
  for (const auto& [name, make] : tamsel::test::desktopTests()) {
    // A name that matches no class runs nothing and still returns 0.
    if (!only.empty() && name != only) {
      continue;
    }
    // One instance per class, deleted after its run; passing argv + 1 puts the class name where
    // QTest expects the program name.
    const std::unique_ptr<QObject> test(make());
    // QTest's own options follow the class name.
    failures += QTest::qExec(test.get(), argc > 1 ? argc - 1 : argc, argc > 1 ? argv + 1 : argv);
  }
  // Any failure in any class gives exit code 1.
  return failures == 0 ? 0 : 1;
}
