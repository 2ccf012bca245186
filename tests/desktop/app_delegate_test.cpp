/*
 * Drives the desktop AppDelegate as a user would: launch on a fresh port, check the window's
 * labels and buttons, use the tray's Show/Hide and Quit actions, stop and start the server, and
 * confirm each change by posting ECHO to the port. QTest runs init before and cleanup after each
 * private slot, so each test has its own configuration directory and port, and its delegate lives
 * only for that slot. PortBlocker occupies the port to make a start fail.
 */
#include "shell/desktop/app_delegate.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <memory>

#include "tests/desktop/desktop_test.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::shell {
namespace {

using namespace std::chrono_literals;

/// Holds a port by listening on it from all IPv4 addresses, as another program would.
class PortBlocker {
 public:
  // The zero-filled address is INADDR_ANY, so the socket takes the port on every IPv4 address; if
  // bind fails, listen is not attempted and listening_ stays false.
  explicit PortBlocker(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 1) == 0;
  }
  ~PortBlocker() { ::close(fd_); }
  bool listening() const { return listening_; }

 private:
  int fd_;
  bool listening_ = false;
};

class AppDelegateTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> config_;
  // Zero until init sets it before each test.
  std::uint16_t port_ = 0;

  // The defaults match a launch at login: hide after two seconds, tray present.
  std::unique_ptr<AppDelegate> launch(std::chrono::milliseconds hideDelay = 2s,
                                      bool trayAvailable = true) {
    return test::launchDesktop(port_, config_->path(), hideDelay, trayAvailable);
  }

 private slots:
  void init() {
    config_ = std::make_unique<test::TempDir>();
    port_ = test::closedPort();
  }
  void cleanup() { config_.reset(); }

  void launchStartsTheServerAndHidesTheWindowAfterTwoSeconds() {
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    const auto delegate = launch();
    ViewController& window = delegate->window();
    QCOMPARE(window.windowTitle(), QStringLiteral("Tamsel"));
    QCOMPARE(window.edPorta->text(), QString::number(port_));
    QCOMPARE(window.lbStato->text(), QStringLiteral("Server avviato"));
    // Only the end is checked, since the host part of the URL is not fixed by the test.
    QVERIFY(window.lbUrl->text().endsWith(QStringLiteral(":%1/").arg(port_)));
    QVERIFY(!window.lbVersioneApp->text().isEmpty());
    QVERIFY(!window.lbVersioneSO->text().isEmpty());
    QVERIFY(!window.cmdAvvia->isEnabled());
    QVERIFY(window.cmdFerma->isEnabled());
    QVERIFY(window.cmdFerma->isVisible());
    QVERIFY(!window.edPorta->isEnabled());
    QVERIFY(window.isVisible());
    // The server already answers while the window is up.
    QCOMPARE(test::echo(port_), std::string("ECHO:OK"));
    QCOMPARE(delegate->tray().icon().toolTip(), QStringLiteral("QXJ"));
    const QList<QAction*> items = delegate->tray().icon().contextMenu()->actions();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0]->text(), QStringLiteral("Show/Hide"));
    QCOMPARE(items[1]->text(), QStringLiteral("Quit"));

    // Polls while running the event loop, which lets the hide timer fire.
    QTRY_VERIFY_WITH_TIMEOUT(window.isHidden(), 20000);
    // 100 ms of slack below two seconds for timer and clock granularity.
    QVERIFY2(sinceLaunch.elapsed() >= 1900, "hidden before two seconds");
    // Hidden is not stopped.
    QCOMPARE(test::echo(port_), std::string("ECHO:OK"));
  }

  void showHideTogglesTheWindowEachTime() {
    // A 10 ms delay so the window hides almost at once and the toggles start from hidden.
    const auto delegate = launch(10ms);
    ViewController& window = delegate->window();
    QTRY_VERIFY_WITH_TIMEOUT(window.isHidden(), 20000);
    QAction* showHide = delegate->tray().showHideAction();
    showHide->trigger();
    QVERIFY(window.isVisible());
    showHide->trigger();
    QVERIFY(window.isHidden());
    showHide->trigger();
    QVERIFY(window.isVisible());
    showHide->trigger();
    QVERIFY(window.isHidden());
  }

  void showingBeforeTheDelayKeepsTheWindowShown() {
    const auto delegate = launch(300ms);
    ViewController& window = delegate->window();
    // Show/Hide while shown hides; asked again, the user wants the window: the launch
    // timer must not take it away afterwards.
    delegate->tray().showHideAction()->trigger();
    delegate->tray().showHideAction()->trigger();
    QVERIFY(window.isVisible());
    // Waits well past the 300 ms delay; a launch timer still pending would have hidden the window
    // by now.
    QTest::qWait(1000);
    QVERIFY(window.isVisible());
  }

  void quitStopsTheServerAndEndsTheApplication() {
    const auto launched = launch();
    AppDelegate& delegate = *launched;
    QCOMPARE(test::echo(port_), std::string("ECHO:OK"));
    // Posted with zero delay so the trigger runs inside exec below, after the loop has started.
    QTimer::singleShot(0, delegate.tray().quitAction(), &QAction::trigger);
    // Quit ends the event loop; a loop still running after 20 s fails the test instead.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // Exit code 7 makes the QCOMPARE below fail instead of hanging.
    connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    giveUp.start(20000);
    QCOMPARE(QCoreApplication::exec(), 0);
    // After Quit no server object remains and the port no longer answers.
    QVERIFY(delegate.server().currentServer() == nullptr);
    QCOMPARE(delegate.window().lbStato->text(), QStringLiteral("Server spento"));
    QCOMPARE(test::echo(port_), std::string());
  }

  void stopThenStartServesAgain() {
    const auto delegate = launch();
    ViewController& window = delegate->window();
    // Stopping clears the URL, enables Avvia and the port field, and the port stops answering.
    QTest::mouseClick(window.cmdFerma, Qt::LeftButton);
    QCOMPARE(window.lbStato->text(), QStringLiteral("Server spento"));
    QCOMPARE(window.lbUrl->text(), QString());
    QVERIFY(window.cmdAvvia->isEnabled() && window.cmdAvvia->isVisible());
    QVERIFY(!window.cmdFerma->isEnabled());
    QVERIFY(window.edPorta->isEnabled());
    QCOMPARE(test::echo(port_), std::string());

    // Starting again on the same port serves again.
    QTest::mouseClick(window.cmdAvvia, Qt::LeftButton);
    QCOMPARE(window.lbStato->text(), QStringLiteral("Server avviato"));
    QVERIFY(!window.lbUrl->text().isEmpty());
    QVERIFY(window.cmdFerma->isEnabled() && window.cmdFerma->isVisible());
    QCOMPARE(test::echo(port_), std::string("ECHO:OK"));
  }

  void aPortInUseIsToldAndTheWindowStays() {
    const PortBlocker blocker(port_);
    QVERIFY(blocker.listening());
    const auto delegate = launch(100ms);
    ViewController& window = delegate->window();
    // The holder is this test process: the label names it.
    const QString state = window.lbStato->text();
    // The label names the port and ends with the holder's pid, which here is this process.
    QVERIFY2(state.startsWith(QStringLiteral("Porta %1 in uso da ").arg(port_)), qPrintable(state));
    QVERIFY2(state.endsWith(QStringLiteral("(pid %1)").arg(::getpid())), qPrintable(state));
    QCOMPARE(window.lbUrl->text(), QString());
    QVERIFY(window.cmdAvvia->isEnabled());
    QVERIFY(!window.cmdFerma->isEnabled());
    QVERIFY(window.edPorta->isEnabled());
    QVERIFY(delegate->server().currentServer() == nullptr);
    // Longer than the 100 ms hide delay: a failed start leaves the window shown.
    QTest::qWait(600);
    QVERIFY(window.isVisible());
  }

  // Zero, above 65535, letters, trailing letters, a minus sign and empty text are all refused.
  void aFieldThatIsNotAPortStartsNothing_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("zero") << "0";
    QTest::newRow("too large") << "65536";
    QTest::newRow("letters") << "port";
    QTest::newRow("trailing letters") << "8080x";
    QTest::newRow("negative") << "-1";
    QTest::newRow("empty") << "";
  }
  void aFieldThatIsNotAPortStartsNothing() {
    QFETCH(QString, field);
    const auto delegate = launch();
    ViewController& window = delegate->window();
    // Stopping first frees the port field and the Avvia button for the new value.
    QTest::mouseClick(window.cmdFerma, Qt::LeftButton);
    window.edPorta->setText(field);
    QTest::mouseClick(window.cmdAvvia, Qt::LeftButton);
    QVERIFY(window.lbStato->text().startsWith(QStringLiteral("Porta non valida")));
    QVERIFY(delegate->server().currentServer() == nullptr);
    QVERIFY(window.cmdAvvia->isEnabled());
    QVERIFY(window.edPorta->isEnabled());
  }

  void withoutATrayTheWindowStaysOpen() {
    // Without a tray the window stays visible past the 100 ms delay and the server still answers.
    const auto delegate = launch(100ms, false);
    QTest::qWait(600);
    QVERIFY(delegate->window().isVisible());
    QCOMPARE(test::echo(port_), std::string("ECHO:OK"));
  }
};

// Registers the class by name with the desktop test runner.
TAMSEL_DESKTOP_TEST(AppDelegateTest);

}  // namespace
}  // namespace tamsel::shell

#include "app_delegate_test.moc"
