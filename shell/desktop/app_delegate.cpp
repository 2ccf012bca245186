#include "shell/desktop/app_delegate.hpp"

#include <QCoreApplication>

#include "agent/agent_operations.hpp"
#include "platform/log.hpp"
#include "shell/desktop/desktop_settings.hpp"

namespace tamsel::shell {
namespace {

/// A failure about the login item is told in the three lines of an exception report, and the
/// application goes on.
void logLoginItemFailure(const std::string& reason) {
  platform::appLog("NSException caught");
  platform::appLog("Name: LoginItemError");
  platform::appLog("Reason: " + reason);
}

}  // namespace

AppDelegate::AppDelegate(DesktopOptions options)
    : options_(std::move(options)),
      settingsPath_(options_.configHome + "/tamsel/settings.json"),
      loginItems_(options_.configHome + "/autostart", options_.executable),
      mainLoop_(std::make_shared<QtMainLoop>()),
      sites_(std::make_shared<agent::SitesFile>(options_.configHome + "/tamsel/sites.json")),
      sitePrompt_(options_.promptBound),
      window_(std::make_unique<ViewController>(server_, options_.port)),
      printFeed_(mainLoop_, window_->recentPrints),
      operations_(std::make_shared<agent::AgentOperations>(
          options_.printTimeouts,
          options_.fileSystemRoots.empty() ? agent::defaultFileSystemRoots()
                                           : options_.fileSystemRoots,
          &printFeed_)),
      server_(operations_, mainLoop_, access(), options_.commandLimits) {
  window_->setSitesView(new SitesView(sites_, mainLoop_));
  if (!options_.quit) {
    options_.quit = [] { QCoreApplication::quit(); };
  }
  window_->setHidesOnClose(options_.trayAvailable);
  hideTimer_.setSingleShot(true);
  connect(&hideTimer_, &QTimer::timeout, window_.get(), &ViewController::hideForm);
  connect(tray_.showHideAction(), &QAction::triggered, this, [this] {
    hideTimer_.stop();
    window_->showHideForm();
  });
  connect(tray_.quitAction(), &QAction::triggered, this, &AppDelegate::closeApplication);
  connect(window_.get(), &ViewController::closeRequested, this, &AppDelegate::closeApplication);
  connect(window_.get(), &ViewController::startAtLoginChanged, this,
          &AppDelegate::setLaunchOnLogin);
}

agent::AgentAccess AppDelegate::access() {
  agent::AgentAccess access;
  access.localNetwork = options_.localNetwork;
  access.allowedOrigins = options_.allowedOrigins;
  access.sites = sites_;
  // The prompt is a member, made before the server and gone after it: the policy borrows it.
  access.prompt = std::shared_ptr<agent::SitePrompt>(std::shared_ptr<void>(), &sitePrompt_);
  return access;
}

AppDelegate::~AppDelegate() {
  server_.FermaWebServer();
  // Commands abandoned by the stop may still hold the operations; their documents go now.
  operations_->removeDocuments();
}

void AppDelegate::applicationDidFinishLaunching() {
  std::string problem;
  const DesktopSettings settings = DesktopSettings::load(settingsPath_, &problem);
  if (!problem.empty()) {
    platform::appLog(problem);
  }
  {
    // Showing the kept choice is not a new choice.
    const QSignalBlocker quiet(window_->chkStartAtLogin);
    window_->chkStartAtLogin->setChecked(settings.startAtLogin);
  }
  window_->show();
  tray_.show();
  if (window_->AvviaServer()) {
    if (options_.trayAvailable) {
      hideTimer_.start(options_.hideDelay);
    } else {
      platform::appLog("No system tray to bring the window back from: it stays open");
    }
  }
  // Written at every launch, so that the entry follows the program when it moves; removed
  // again if the user switched it off.
  if (!loginItems_.setLaunchOnLogin(settings.startAtLogin, &problem)) {
    logLoginItemFailure(problem);
  }
}

void AppDelegate::closeApplication() {
  window_->FermaServer();
  options_.quit();
}

void AppDelegate::setLaunchOnLogin(bool launch) {
  std::string problem;
  if (!loginItems_.setLaunchOnLogin(launch, &problem)) {
    logLoginItemFailure(problem);
  }
  DesktopSettings settings = DesktopSettings::load(settingsPath_, &problem);
  settings.startAtLogin = launch;
  if (!settings.save(settingsPath_, &problem)) {
    platform::appLog("The start-at-login choice is not kept: " + problem);
  }
}

}  // namespace tamsel::shell
