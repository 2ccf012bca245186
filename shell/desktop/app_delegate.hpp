#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>
#include <string>

#include "agent/agent_operations.hpp"
#include "agent/agent_routes.hpp"
#include "agent/sites_file.hpp"
#include "platform/blocking_pool.hpp"
#include "platform/login_items.hpp"
#include "platform/printing/print_system.hpp"
#include "shell/desktop/qt_main_loop.hpp"
#include "shell/desktop/recent_prints.hpp"
#include "shell/desktop/site_prompt_dialog.hpp"
#include "shell/desktop/sites_view.hpp"
#include "shell/desktop/tray_item.hpp"
#include "shell/desktop/view_controller.hpp"

namespace tamsel::shell {

/// What the desktop agent is started with.
struct DesktopOptions {
  /// The port field's first value.
  std::uint16_t port = 47838;
  /// How long after a successful launch the window hides.
  std::chrono::milliseconds hideDelay = std::chrono::seconds(2);
  /// How long a site prompt waits for an answer.
  std::chrono::milliseconds promptBound = DesktopSitePrompt::kDefaultBound;
  /// The user's configuration directory (settings.json and sites.json in tamsel/, the
  /// autostart entry).
  std::string configHome;
  /// The program the autostart entry starts.
  std::string executable;
  /// Listen on every interface instead of the loopback addresses only.
  bool localNetwork = false;
  /// Canonical origins allowed for this run, beside the remembered ones.
  std::set<std::string> allowedOrigins;
  /// How long calls to the print service may wait.
  platform::PrintServiceTimeouts printTimeouts;
  /// What GETFS may show; empty: the default roots.
  std::vector<std::string> fileSystemRoots;
  /// The threads and queue of the commands that wait on the print service or the disk.
  platform::BlockingPool::Limits commandLimits;
  /// Whether the desktop has a tray to bring the window back from; without one the window
  /// never hides itself.
  bool trayAvailable = false;
  /// Ends the application; QCoreApplication::quit when not given.
  std::function<void()> quit;
};

/// The desktop agent: its window, tray item, site prompt and record of recent prints, over
/// one agent server whose notifications run on Qt's event loop. Made on the GUI thread after
/// the QApplication.
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  explicit AppDelegate(DesktopOptions options);
  /// Stops the server before the window and the prompt go.
  ~AppDelegate() override;

  /// Launch: shows the window, starts the server, hides the window after the delay once the
  /// server listens (and a tray can bring it back), and registers or unregisters the
  /// autostart entry as the user chose.
  void applicationDidFinishLaunching();
  /// Quit: stops the server ("Ferma server") and ends the application.
  void closeApplication();

  /// Writes (true) or removes (false) the autostart entry and keeps the choice for the next
  /// launch. Failures are logged; they never stop the application.
  void setLaunchOnLogin(bool launch);

  ViewController& window() { return *window_; }
  TrayItem& tray() { return tray_; }
  DesktopSitePrompt& sitePrompt() { return sitePrompt_; }
  agent::SitesFile& sites() { return *sites_; }
  agent::AgentServer& server() { return server_; }
  const platform::LoginItems& loginItems() const { return loginItems_; }
  const std::string& settingsPath() const { return settingsPath_; }

 private:
  /// Who may reach the server: the options' network and origins, the sites file, the prompt.
  agent::AgentAccess access();

  DesktopOptions options_;
  std::string settingsPath_;
  platform::LoginItems loginItems_;
  std::shared_ptr<QtMainLoop> mainLoop_;
  std::shared_ptr<agent::SitesFile> sites_;
  // The prompt and the window are made before the server, which asks the one and reports its
  // prints into the other, and go after it.
  DesktopSitePrompt sitePrompt_;
  std::unique_ptr<ViewController> window_;
  RecentPrintsFeed printFeed_;
  std::shared_ptr<agent::AgentOperations> operations_;
  agent::AgentServer server_;
  TrayItem tray_;
  QTimer hideTimer_;
};

}  // namespace tamsel::shell
