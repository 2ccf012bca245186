/*
 * Checks launch at login end to end: the autostart desktop entry and the settings.json that
 * AppDelegate, LoginItems and DesktopSettings keep under a configuration directory made fresh for
 * each slot. Most slots launch through launchDesktop, then inspect the files, the Start at login
 * checkbox and LoginItems. The data-driven slots load and save DesktopSettings directly, and the
 * last formats an entry for an executable path full of characters the entry format treats as
 * special.
 */
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/login_items.hpp"
#include "shell/desktop/app_delegate.hpp"
#include "shell/desktop/desktop_settings.hpp"
#include "tests/desktop/desktop_test.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::shell {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class LaunchAtLoginTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> config_;

  // Both paths sit under the configuration home passed to launchDesktop.
  std::filesystem::path entry() const { return config_->path() / "autostart/tamsel.desktop"; }
  std::filesystem::path settings() const { return config_->path() / "tamsel/settings.json"; }

  std::unique_ptr<AppDelegate> launch() {
    return test::launchDesktop(test::closedPort(), config_->path());
  }

 private slots:
  void init() { config_ = std::make_unique<test::TempDir>(); }
  void cleanup() { config_.reset(); }

  void everyLaunchWritesTheEntry() {
    const auto delegate = launch();
    // On by default: a first launch checks the box and writes the entry.
    QVERIFY(delegate->window().chkStartAtLogin->isChecked());
    QVERIFY(delegate->loginItems().launchOnLogin());
    const std::string text = readFile(entry());
    QVERIFY(text.starts_with("[Desktop Entry]\n"));
    // The executable path holds a space, so Exec carries it in quotes.
    QVERIFY(text.find("\nExec=\"/opt/tamsel 1.0/bin/tamsel\"\n") != std::string::npos);
    // An entry changed since is written again at the next launch.
    std::ofstream(entry()) << "[Desktop Entry]\nX-Tamsel-Autostart=true\n";
    // The rewritten entry matches the first byte for byte, so the changed entry, holding only the
    // X-Tamsel-Autostart line, was replaced rather than kept.
    const auto again = launch();
    QCOMPARE(readFile(entry()), text);
  }

  void switchingItOffRemovesTheEntryAndIsHonouredNextTime() {
    {
      const auto delegate = launch();
      QVERIFY(std::filesystem::exists(entry()));
      // Unchecking removes the entry at once and records false in settings.json.
      delegate->window().chkStartAtLogin->click();
      QVERIFY(!delegate->window().chkStartAtLogin->isChecked());
      QVERIFY(!std::filesystem::exists(entry()));
      // The space after the colon is part of what is checked.
      QVERIFY(readFile(settings()).find("\"startAtLogin\": false") != std::string::npos);
    }
    {
      const auto delegate = launch();
      // The saved false is honoured: this launch neither checks the box nor writes the entry.
      QVERIFY(!delegate->window().chkStartAtLogin->isChecked());
      QVERIFY(!std::filesystem::exists(entry()));
      delegate->window().chkStartAtLogin->click();
      QVERIFY(std::filesystem::exists(entry()));
    }
    std::string problem;
    // Turning it back on saved true, and it reads back with no problem reported.
    QVERIFY(DesktopSettings::load(settings().string(), &problem).startAtLogin);
    QCOMPARE(problem, std::string());
  }

  void anEntryThatIsNotOursIsKept() {
    const std::string foreign = "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n";
    // Lacks the X-Tamsel-Autostart line that this program's entries carry in the test above.
    config_->writeFile("autostart/tamsel.desktop", foreign);
    const auto delegate = launch();
    QCOMPARE(readFile(entry()), foreign);
    // A foreign entry being present does not count as enabled.
    QVERIFY(!delegate->loginItems().launchOnLogin());
    // Launching went on all the same.
    QCOMPARE(delegate->window().lbStato->text(), QStringLiteral("Server avviato"));
    delegate->window().chkStartAtLogin->click();
    // Clicking the box still leaves the foreign entry untouched.
    QCOMPARE(readFile(entry()), foreign);
  }

  void anAutostartDirectoryThatCannotBeMadeDoesNotStopTheLaunch() {
    // A file where the directory should be: refused whoever runs the test, root included.
    config_->writeFile("autostart", "not a directory");
    const auto delegate = launch();
    QCOMPARE(delegate->window().lbStato->text(), QStringLiteral("Server avviato"));
    std::string problem;
    // Only an explicit request reports the failure through problem; the launch itself went on.
    QVERIFY(!delegate->loginItems().setLaunchOnLogin(true, &problem));
    QVERIFY(!problem.empty());
  }

  // Extra keys leave startAtLogin at its default of true without complaint; text that is not a
  // JSON object, or a non-boolean value, also gives true but sets problem.
  void settingsThatCannotBeReadFallBackToTheDefaults_data() {
    QTest::addColumn<QString>("contents");
    QTest::addColumn<bool>("startAtLogin");
    QTest::addColumn<bool>("complains");
    QTest::newRow("off") << R"({"startAtLogin": false})" << false << false;
    QTest::newRow("other keys") << R"({"future": 1})" << true << false;
    QTest::newRow("not JSON") << "startAtLogin=false" << true << true;
    QTest::newRow("an array") << "[false]" << true << true;
    QTest::newRow("a string") << R"({"startAtLogin": "no"})" << true << true;
  }
  void settingsThatCannotBeReadFallBackToTheDefaults() {
    QFETCH(QString, contents);
    QFETCH(bool, startAtLogin);
    QFETCH(bool, complains);
    config_->writeFile("tamsel/settings.json", contents.toStdString());
    std::string problem;
    QCOMPARE(DesktopSettings::load(settings().string(), &problem).startAtLogin, startAtLogin);
    QCOMPARE(!problem.empty(), complains);
  }

  void savingKeepsKeysItDoesNotKnow() {
    config_->writeFile("tamsel/settings.json", R"({"future": [1, 2]})");
    std::string problem;
    // DesktopSettings{false} saves startAtLogin as false, as the load below confirms, and the
    // unknown key survives the save.
    QVERIFY(DesktopSettings{false}.save(settings().string(), &problem));
    const std::string saved = readFile(settings());
    QVERIFY(saved.find("\"future\"") != std::string::npos);
    QVERIFY(!DesktopSettings::load(settings().string(), &problem).startAtLogin);
  }

  void theExecLineQuotesWhatTheEntryFormatMakesSpecial() {
    const platform::LoginItems items("/nowhere", "/opt/a \"b\" $c `d` \\e 100%/tamsel");
    const std::string text = items.entryText();
    // Each quote, dollar, backtick and backslash gets a backslash, then every backslash is doubled
    // and % becomes %%: one quote ends as two backslashes and the quote, one backslash as four.
    const std::string expected = R"(Exec="/opt/a \\"b\\" \\$c \\`d\\` \\\\e 100%%/tamsel")";
    QVERIFY2(text.find("\n" + expected + "\n") != std::string::npos, text.c_str());
  }
};

// Registers the class by name with the desktop test runner.
TAMSEL_DESKTOP_TEST(LaunchAtLoginTest);

}  // namespace
}  // namespace tamsel::shell

#include "launch_at_login_test.moc"
