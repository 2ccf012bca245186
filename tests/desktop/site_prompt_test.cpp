/*
 * Tests DesktopSitePrompt, which asks the user through a SitePromptDialog whether an origin may
 * print and read files, and passes the decision to the callback given with ask. Answers records
 * every callback call under a mutex, since answers can arrive on any thread. The slots cover
 * allowing, the ways of refusing without remembering, the time bound, one dialog shared by the
 * requests for one origin, plain-text display of the origin, and refusal of requests still open
 * when the prompt is destroyed.
 */
#include "shell/desktop/site_prompt_dialog.hpp"

#include <QSignalSpy>
#include <QTest>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/desktop/desktop_test.hpp"

namespace tamsel::shell {
namespace {

using agent::SiteDecision;
using namespace std::chrono_literals;

/// The answers one request received, from whichever thread gave them.
struct Answers {
  struct Given {
    std::string origin;
    SiteDecision decision;
    bool remember;
  };
  agent::SitePrompt::Answer forOrigin(const std::string& origin) {
    // Captures origin by value so each record names the origin it answers, even when several
    // origins share one Answers.
    return [this, origin](SiteDecision decision, bool remember) {
      // Answers can come from another thread, so both the writer and count take the lock.
      const std::lock_guard lock(mutex);
      given.push_back({origin, decision, remember});
    };
  }
  std::size_t count() {
    const std::lock_guard lock(mutex);
    return given.size();
  }
  std::mutex mutex;
  std::vector<Given> given;
};

class SitePromptTest : public QObject {
  Q_OBJECT

 private slots:
  void theDialogAsksAboutTheOriginAndAllows() {
    Answers answers;  // outlives the prompt, which answers whatever still waits
    DesktopSitePrompt prompt;
    prompt.ask("https://shop.example", answers.forOrigin("https://shop.example"));
    // The dialog opens asynchronously, so the test polls with the event loop running.
    QTRY_VERIFY_WITH_TIMEOUT(prompt.dialogFor("https://shop.example") != nullptr, 10000);
    SitePromptDialog* dialog = prompt.dialogFor("https://shop.example");
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Tamsel: allow this site?"));
    QCOMPARE(dialog->question->text(),
             QStringLiteral("https://shop.example wants to use Tamsel to print and to read your files"));
    // Remember starts checked.
    QVERIFY(dialog->remember->isChecked());
    // Nothing is answered until the user acts.
    QCOMPARE(answers.count(), 0u);

    QTest::mouseClick(dialog->allow, Qt::LeftButton);
    QCOMPARE(answers.count(), 1u);
    QCOMPARE(answers.given[0].decision, SiteDecision::Allow);
    QVERIFY(answers.given[0].remember);
    // Once answered, the dialog is gone from the prompt.
    QVERIFY(prompt.dialogFor("https://shop.example") == nullptr);
  }

  void refusalsThatAreNotRememberedBlockOnce_data() {
    QTest::addColumn<QString>("how");
    // Three ways of refusing, all of which must answer Block without remembering.
    QTest::newRow("Block with Remember unchecked") << "block";
    QTest::newRow("closing the dialog") << "close";
    QTest::newRow("Escape") << "escape";
  }
  void refusalsThatAreNotRememberedBlockOnce() {
    QFETCH(QString, how);
    Answers answers;  // outlives the prompt, which answers whatever still waits
    DesktopSitePrompt prompt;
    prompt.ask("https://ads.example", answers.forOrigin("https://ads.example"));
    QTRY_VERIFY_WITH_TIMEOUT(prompt.dialogFor("https://ads.example") != nullptr, 10000);
    SitePromptDialog* dialog = prompt.dialogFor("https://ads.example");
    if (how == "block") {
      // Unchecked first, because Remember starts checked.
      dialog->remember->click();
      QVERIFY(!dialog->remember->isChecked());
      QTest::mouseClick(dialog->block, Qt::LeftButton);
    } else if (how == "close") {
      dialog->close();
    } else {
      QTest::keyClick(dialog, Qt::Key_Escape);
    }
    QCOMPARE(answers.count(), 1u);
    QCOMPARE(answers.given[0].decision, SiteDecision::Block);
    QVERIFY(!answers.given[0].remember);
    QVERIFY(prompt.dialogFor("https://ads.example") == nullptr);
  }

  void noAnswerWithinTheBoundBlocksWithoutRemembering() {
    Answers answers;
    // A 300 ms bound: with no click, the request is answered when it runs out.
    DesktopSitePrompt prompt(300ms);
    QElapsedTimer sinceAsked;
    sinceAsked.start();
    prompt.ask("https://slow.example", answers.forOrigin("https://slow.example"));
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1u, 20000);
    // 10 ms of slack under the bound.
    QVERIFY(sinceAsked.elapsed() >= 290);
    QCOMPARE(answers.given[0].decision, SiteDecision::Block);
    QVERIFY(!answers.given[0].remember);
    QVERIFY(prompt.dialogFor("https://slow.example") == nullptr);
  }

  void requestsWaitingOnOneOriginShareOneDialogAndItsAnswer() {
    Answers answers;
    DesktopSitePrompt prompt;
    QSignalSpy opened(&prompt, &DesktopSitePrompt::dialogOpened);
    // Asked from the engine's threads, as the origin policy does.
    std::vector<std::thread> askers;
    for (int i = 0; i < 2; ++i) {
      askers.emplace_back([&] {
        prompt.ask("https://shop.example", answers.forOrigin("https://shop.example"));
      });
    }
    askers.emplace_back(
        [&] { prompt.ask("https://other.example", answers.forOrigin("https://other.example")); });
    for (std::thread& asker : askers) {
      asker.join();
    }
    // Two dialogs, one per origin, although shop.example was asked twice.
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 2, 10000);
    QTest::qWait(50);  // a third dialog would have opened by now
    QCOMPARE(opened.count(), 2);

    // One click answers both shop.example requests with Allow.
    QTest::mouseClick(prompt.dialogFor("https://shop.example")->allow, Qt::LeftButton);
    QCOMPARE(answers.count(), 2u);
    for (const Answers::Given& given : answers.given) {
      QCOMPARE(given.origin, std::string("https://shop.example"));
      QCOMPARE(given.decision, SiteDecision::Allow);
    }
    // The other origin still waits for its own answer.
    QVERIFY(prompt.dialogFor("https://other.example") != nullptr);
  }

  void anOriginIsShownAsTextNeverAsMarkup() {
    Answers answers;  // outlives the prompt, which answers whatever still waits
    DesktopSitePrompt prompt;
    // The host holds markup; with the label in PlainText the tags appear as typed instead of
    // styling the text.
    const std::string origin = "https://<b>bank</b>.example";
    prompt.ask(origin, answers.forOrigin(origin));
    QTRY_VERIFY_WITH_TIMEOUT(prompt.dialogFor(origin) != nullptr, 10000);
    QCOMPARE(prompt.dialogFor(origin)->question->textFormat(), Qt::PlainText);
  }

  void requestsStillWaitingWhenThePromptGoesAreRefused() {
    Answers answers;
    {
      // Leaving this scope destroys the prompt while its dialog is still open; answers is declared
      // outside so it survives.
      DesktopSitePrompt prompt;
      prompt.ask("https://late.example", answers.forOrigin("https://late.example"));
      QTRY_VERIFY_WITH_TIMEOUT(prompt.dialogFor("https://late.example") != nullptr, 10000);
    }
    // The destructor answered the open request with Block, not remembered.
    QCOMPARE(answers.count(), 1u);
    QCOMPARE(answers.given[0].decision, SiteDecision::Block);
    QVERIFY(!answers.given[0].remember);
  }
};

// Registers the class by name with the desktop test runner.
TAMSEL_DESKTOP_TEST(SitePromptTest);

}  // namespace
}  // namespace tamsel::shell

#include "site_prompt_test.moc"
