#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "shell/desktop/app_delegate.hpp"
#include "tests/desktop/desktop_test.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::shell {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

/// Sends ECHO from `origin` on another thread, answers the dialog that opens with `click`
/// (given the dialog), and returns what the request got.
template <typename Click>
std::string echoAnswering(AppDelegate& delegate, std::uint16_t port, const std::string& origin,
                        Click click) {
  std::string reply;
  std::thread page([&] { reply = test::echo(port, origin); });
  const bool opened = QTest::qWaitFor(
      [&] { return delegate.sitePrompt().dialogFor(origin) != nullptr; }, 20000);
  if (opened) {
    click(*delegate.sitePrompt().dialogFor(origin));
  } else {
    // The request would wait out the prompt's bound; the answer ends the wait at once.
    delegate.sitePrompt().ask(origin, [](agent::SiteDecision, bool) {});
  }
  page.join();
  return opened ? reply : "no dialog opened";
}

/// The desktop agent's own decisions about sites: the prompt in front of a real request, and
/// the list in the window, both over the sites file the headless agent reads.
class SitesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> config_;
  std::uint16_t port_ = 0;

  std::filesystem::path sitesPath() const { return config_->path() / "tamsel/sites.json"; }

  std::unique_ptr<AppDelegate> launch() {
    return test::launchDesktop(port_, config_->path());
  }

 private slots:
  void init() {
    config_ = std::make_unique<test::TempDir>();
    port_ = test::closedPort();
  }
  void cleanup() { config_.reset(); }

  void allowingInThePromptLetsTheRequestThroughAndIsRemembered() {
    const auto delegate = launch();
    const std::string reply =
        echoAnswering(*delegate, port_, "https://shop.example", [](SitePromptDialog& dialog) {
          QTest::mouseClick(dialog.allow, Qt::LeftButton);
        });
    QCOMPARE(reply, std::string("ECHO:OK"));
    QVERIFY(readFile(sitesPath()).find("\"https://shop.example\": \"allow\"") !=
            std::string::npos);
    // Remembered: the next request goes through without asking.
    QCOMPARE(test::echo(port_, "https://shop.example"), std::string("ECHO:OK"));
    QTRY_COMPARE_WITH_TIMEOUT(delegate->window().findChild<SitesView*>()->table->rowCount(), 1,
                              10000);
  }

  void blockingWithoutRememberingRefusesOnlyThisTime() {
    const auto delegate = launch();
    const std::string reply =
        echoAnswering(*delegate, port_, "https://ads.example", [](SitePromptDialog& dialog) {
          dialog.remember->setChecked(false);
          QTest::mouseClick(dialog.block, Qt::LeftButton);
        });
    QCOMPARE(reply, std::string("HTTP/1.1 403 Forbidden"));
    QVERIFY(readFile(sitesPath()).find("ads.example") == std::string::npos);
  }

  void theWindowChangesAndRemovesRememberedSites() {
    config_->writeFile("tamsel/sites.json",
                       "{\"https://a.example\": \"allow\", \"https://b.example\": \"block\"}");
    const auto delegate = launch();
    SitesView* view = delegate->window().findChild<SitesView*>();
    QVERIFY(view != nullptr);
    QCOMPARE(view->table->rowCount(), 2);
    QCOMPARE(view->table->item(0, 0)->text(), QStringLiteral("https://a.example"));
    QCOMPARE(view->table->item(0, 1)->text(), QStringLiteral("Allowed"));
    QCOMPARE(view->table->item(1, 1)->text(), QStringLiteral("Blocked"));
    QVERIFY(!view->remove->isEnabled());

    view->table->selectRow(1);
    QTest::mouseClick(view->allow, Qt::LeftButton);
    QCOMPARE(view->table->item(1, 1)->text(), QStringLiteral("Allowed"));
    QCOMPARE(test::echo(port_, "https://b.example"), std::string("ECHO:OK"));

    view->table->selectRow(0);
    QTest::mouseClick(view->block, Qt::LeftButton);
    QCOMPARE(test::echo(port_, "https://a.example"), std::string("HTTP/1.1 403 Forbidden"));
    QTest::mouseClick(view->remove, Qt::LeftButton);
    QCOMPARE(view->table->rowCount(), 1);
    const std::string saved = readFile(sitesPath());
    QVERIFY(saved.find("a.example") == std::string::npos);
    QVERIFY(saved.find("\"https://b.example\": \"allow\"") != std::string::npos);
  }

  void aChangeMadeElsewhereShowsUpInTheWindow() {
    const auto delegate = launch();
    SitesView* view = delegate->window().findChild<SitesView*>();
    QCOMPARE(view->table->rowCount(), 0);
    // As "tamsel sites allow" in another process would: the file changes on disk.
    agent::SitesFile other(sitesPath().string());
    QVERIFY(other.setDecision("https://cli.example", agent::SiteDecision::Allow));
    // The desktop notices at its next look at the file: the next request.
    QCOMPARE(test::echo(port_, "https://cli.example"), std::string("ECHO:OK"));
    QTRY_COMPARE_WITH_TIMEOUT(view->table->rowCount(), 1, 10000);
  }
};

TAMSEL_DESKTOP_TEST(SitesTest);

}  // namespace
}  // namespace tamsel::shell

#include "sites_test.moc"
