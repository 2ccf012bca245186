#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "agent/site_prompt.hpp"

namespace tamsel::agent {

/// The user's remembered decisions about web origins, kept in a JSON file that maps each
/// canonical origin to "allow" or "block":
///
///   {"https://shop.example": "allow", "http://intranet.lan:8080": "block"}
///
/// The file is re-read whenever it changed on disk since the last look, so edits by another
/// process (the command line, the desktop window) take effect at the next request. A damaged
/// file is refused with one log line and treated as empty, and is never overwritten. Writes
/// replace the file atomically (temporary file, then rename). Safe from any thread.
class SitesFile {
 public:
  using Decisions = std::map<std::string, SiteDecision>;
  /// Called after the decisions changed, by this object's writes or on disk; from the thread
  /// that noticed the change, without any lock of this object held.
  using Observer = std::function<void()>;

  /// $XDG_CONFIG_HOME/tamsel/sites.json, or ~/.config/tamsel/sites.json when it is not set.
  static std::string defaultPath();

  /// A store over `path`; nothing is read before the first question.
  explicit SitesFile(std::string path);
  SitesFile(const SitesFile&) = delete;
  SitesFile& operator=(const SitesFile&) = delete;

  const std::string& path() const { return path_; }

  /// The remembered decision for a canonical origin, if any.
  std::optional<SiteDecision> decisionFor(const std::string& origin);
  /// Every remembered decision.
  Decisions list();
  /// Remembers a decision for a canonical origin. False, with `error` filled, when the file
  /// could not be written or is damaged.
  bool setDecision(const std::string& origin, SiteDecision decision, std::string* error = nullptr);
  /// Forgets an origin; true also when it was not listed. False, with `error` filled, when the
  /// file could not be written or is damaged.
  bool forget(const std::string& origin, std::string* error = nullptr);
  /// Registers an observer of changes; returns its token for removeObserver.
  int addObserver(Observer observer);
  void removeObserver(int token);
  /// Re-reads the file now when it changed on disk; observers hear of it.
  void refresh();

 private:
  /// What identifies one version of the file on disk; all zero when there is no file.
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const Stamp& other) const;
  };

  /// Re-reads under the lock when the stamp changed; true when the decisions changed.
  bool reloadLocked();
  /// Applies `change` to the current decisions and writes them, under an exclusive lock of a
  /// file beside the store so that two processes do not lose each other's change.
  bool update(const std::function<void(Decisions&)>& change, std::string* error);
  void notifyObservers();

  std::string path_;
  std::mutex mutex_;
  Decisions decisions_;
  bool damaged_ = false;
  std::optional<Stamp> stamp_;
  std::map<int, Observer> observers_;
  int nextToken_ = 0;
};

/// "allow" or "block".
const char* siteDecisionName(SiteDecision decision);

}  // namespace tamsel::agent
