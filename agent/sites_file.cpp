/*
 * Keeps an in-memory copy of the origin decisions and re-reads the file only when its stamp
 * (device, inode, size, modification time) differs from the one last seen. Each reader locks the
 * mutex, calls reloadLocked, copies what it needs and unlocks before calling observers, so an
 * observer may call back into this object. Writers go through update: it takes an exclusive flock
 * on the file's directory, forces a fresh read, refuses a damaged file, applies the change to a
 * copy and replaces the file with an fsynced temporary renamed over it. A file that fails to read
 * or parse leaves no decisions in force and sets damaged_ until a later read succeeds.
 */
#include "agent/sites_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "agent/web_origin.hpp"
#include "http/requests/temporary_file.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/log.hpp"
#include "platform/whole_file.hpp"

namespace tamsel::agent {
namespace {

// The directory part of a path: "/a/b/sites.json" gives "/a/b", "sites.json" gives "." and
// "/sites.json" gives "/".
std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

/// The decisions a file's text holds, or the reason it is refused.
std::optional<SitesFile::Decisions> parse(const std::string& text, std::string& reason) {
  SitesFile::Decisions decisions;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    return decisions;  // an empty file remembers nothing
  }
  // The non-throwing parse: invalid JSON yields a discarded value instead of an exception.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    reason = "it is not a JSON object";
    return std::nullopt;
  }
  for (const auto& [origin, value] : document.items()) {
    if (canonicalOrigin(origin) != origin) {
      reason = "\"" + printableExcerpt(origin) + "\" is not an origin such as https://site.example";
      return std::nullopt;
    }
    // A value that is not a string compares unequal to both words and falls to the refusal below.
    if (value == "allow") {
      decisions[origin] = SiteDecision::Allow;
    } else if (value == "block") {
      decisions[origin] = SiteDecision::Block;
    } else {
      reason = "the value for " + origin + " is neither \"allow\" nor \"block\"";
      return std::nullopt;
    }
  }
  return decisions;
}

// The map iterates in key order, so the same decisions always give the same text, origins sorted.
std::string serialize(const SitesFile::Decisions& decisions) {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [origin, decision] : decisions) {
    document[origin] = siteDecisionName(decision);
  }
  return document.dump(2) + "\n";
}

}  // namespace

const char* siteDecisionName(SiteDecision decision) {
  return decision == SiteDecision::Allow ? "allow" : "block";
}

// Size and nanosecond modification time catch edits in place; device and inode catch a file
// renamed over the old one.
bool SitesFile::Stamp::operator==(const Stamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::string SitesFile::defaultPath() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // The XDG rules ignore a relative value.
  if (configHome != nullptr && configHome[0] == '/') {
    base = configHome;
  } else {
    const char* home = std::getenv("HOME");
    // When HOME is unset too, the base becomes "/.config".
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/tamsel/sites.json";
}

SitesFile::SitesFile(std::string path) : path_(std::move(path)) {}

bool SitesFile::reloadLocked() {
  // Asked for every request that carries an origin: one stat when nothing changed.
  struct stat current {};
  // Fast path: a successful stat matching the stored stamp means nothing to read; a first call or
  // a failed stat falls through.
  if (stamp_ && ::stat(path_.c_str(), &current) == 0 &&
      *stamp_ == Stamp{current.st_dev, current.st_ino, current.st_size, current.st_mtim}) {
    return false;
  }
  const platform::FileDescriptor file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  const int openError = file.get() < 0 ? errno : 0;
  Stamp stamp;
  struct stat info {};
  // The stamp comes from the open descriptor, not the path, so it describes the very file whose
  // bytes are read.
  if (file.get() >= 0 && ::fstat(file.get(), &info) == 0) {
    stamp = {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
  }
  // Also covers a file still missing: a failed open leaves the all-zero stamp, equal to the one
  // stored after the previous failure, so the error is logged once rather than on every request.
  if (stamp_ && *stamp_ == stamp) {
    return false;
  }
  const bool hadFile = stamp_.has_value();
  stamp_ = stamp;
  const Decisions previous = std::exchange(decisions_, Decisions());
  const bool wasDamaged = std::exchange(damaged_, false);
  if (file.get() < 0) {
    if (openError != ENOENT) {
      platform::appLog("Cannot read the sites file " + path_ + ": " + std::strerror(openError) +
                       "; no site is allowed or blocked by it");
    }
    // Losing the file counts as a change only when it held decisions or was damaged; a first look
    // at a missing file reports none.
    return hadFile && (!previous.empty() || wasDamaged);
  }
  std::string reason;
  std::optional<Decisions> decisions;
  int readError = 0;
  if (const std::optional<std::string> text = platform::readToEnd(file.get(), 0, &readError)) {
    decisions = parse(*text, reason);
  } else {
    reason = std::strerror(readError);
  }
  // A read or parse failure leaves decisions_ empty, as cleared above, rather than keeping the
  // previous decisions.
  if (!decisions) {
    damaged_ = true;
    platform::appLog("Ignoring the damaged sites file " + path_ + ": " + reason +
                     "; no site is allowed or blocked by it until it is repaired");
  } else {
    decisions_ = std::move(*decisions);
  }
  // Example: a file that was empty and becomes damaged keeps empty decisions, but damaged_ flips,
  // so observers still hear of it.
  return decisions_ != previous || damaged_ != wasDamaged;
}

std::optional<SiteDecision> SitesFile::decisionFor(const std::string& origin) {
  std::optional<SiteDecision> decision;
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    changed = reloadLocked();
    const auto found = decisions_.find(origin);
    if (found != decisions_.end()) {
      decision = found->second;
    }
  }
  // Called after the lock is released, as in every caller of notifyObservers.
  if (changed) {
    notifyObservers();
  }
  return decision;
}

SitesFile::Decisions SitesFile::list() {
  Decisions decisions;
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    changed = reloadLocked();
    decisions = decisions_;
  }
  if (changed) {
    notifyObservers();
  }
  return decisions;
}

void SitesFile::refresh() {
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    changed = reloadLocked();
  }
  if (changed) {
    notifyObservers();
  }
}

bool SitesFile::setDecision(const std::string& origin, SiteDecision decision, std::string* error) {
  return update([&](Decisions& decisions) { decisions[origin] = decision; }, error);
}

bool SitesFile::forget(const std::string& origin, std::string* error) {
  return update([&](Decisions& decisions) { decisions.erase(origin); }, error);
}

bool SitesFile::update(const std::function<void(Decisions&)>& change, std::string* error) {
  const auto fail = [&](const std::string& message) {
    if (error != nullptr) {
      *error = message;
    }
    return false;
  };
  const std::string directory = parentOf(path_);
  // The directory must exist before it can be locked and before a temporary can be created in it.
  if (std::string problem; !platform::makeDirectories(directory, &problem)) {
    return fail(problem);
  }
  // The directory's lock orders writers in every process; the rename keeps readers, which
  // take no lock, from ever seeing half a file.
  const platform::FileDescriptor directoryLock(
      ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // flock waits until any other holder releases; the lock lasts until directoryLock is closed when
  // this method returns.
  if (directoryLock.get() < 0 || ::flock(directoryLock.get(), LOCK_EX) != 0) {
    return fail("cannot lock " + directory + ": " + std::strerror(errno));
  }
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    // The read happens under the directory lock, so the change is applied to the last writer's
    // result, not to an older copy.
    stamp_.reset();  // read what is on disk now, whatever was seen before
    reloadLocked();
    if (damaged_) {
      return fail("the sites file " + path_ + " is damaged; repair or remove it first");
    }
    Decisions decisions = decisions_;
    change(decisions);
    // No change means no write and no notification, e.g. forgetting an origin that was not listed;
    // the result is still true.
    if (decisions != decisions_) {
      // The temporary sits beside the file, so the rename stays within one filesystem; mkostemp
      // replaces the six X's.
      std::string temporary = path_ + ".XXXXXX";
      const platform::FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
      if (file.get() < 0) {
        return fail("cannot create a file in " + directory + ": " + std::strerror(errno));
      }
      // fsync before rename, so the final name is not made to point at data still unwritten.
      const bool written =
          http::writeFully(file.get(), serialize(decisions)) && ::fsync(file.get()) == 0;
      // errno is saved before unlink, which may change it.
      if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
        const int errorNumber = errno;
        ::unlink(temporary.c_str());
        return fail("cannot write " + path_ + ": " + std::strerror(errorNumber));
      }
      // Records the new stamp, so the next reader does not read back this object's own write.
      reloadLocked();
      changed = true;
    }
  }
  if (changed) {
    notifyObservers();
  }
  return true;
}

// Tokens count up from zero and are not reused.
int SitesFile::addObserver(Observer observer) {
  const std::lock_guard lock(mutex_);
  observers_[nextToken_] = std::move(observer);
  return nextToken_++;
}

void SitesFile::removeObserver(int token) {
  const std::lock_guard lock(mutex_);
  observers_.erase(token);
}

// Observers are copied under the lock and called outside it; one removed meanwhile may still be
// called in this round.
void SitesFile::notifyObservers() {
  std::vector<Observer> observers;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [token, observer] : observers_) {
      observers.push_back(observer);
    }
  }
  for (const auto& observer : observers) {
    observer();
  }
}

}  // namespace tamsel::agent
