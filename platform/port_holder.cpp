/*
 * Finds the process listening on a TCP port by first collecting, from the kernel's IPv4 and IPv6
 * TCP tables, the inodes of listening sockets on that port, then scanning each /proc process's
 * descriptors for a socket link naming one of them. The first match is reported with its comm name
 * and the service unit read from its cgroup file. Processes whose descriptors cannot be read are
 * passed over.
 */
#include "platform/port_holder.hpp"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/whole_file.hpp"

namespace tamsel::platform {
namespace {

constexpr std::string_view kListenState = "0A";

/// The inodes of the sockets listening on `port` in one of the kernel's TCP tables.
void collectListeningInodes(const std::string& table, std::uint16_t port,
                            std::set<std::string>& inodes) {
  // An unreadable table gives empty text and adds no inodes.
  std::istringstream lines(readWholeFile(table).value_or(""));
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // Only rows whose state column equals kListenState are kept.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode) ||
        state != kListenState) {
      continue;
    }
    // The port follows the last ':' in hexadecimal, so port 8080 appears as "1F90".
    const auto colon = local.rfind(':');
    unsigned value = 0;
    if (colon == std::string::npos ||
        std::from_chars(local.data() + colon + 1, local.data() + local.size(), value, 16).ec !=
            std::errc() ||
        value != port) {
      continue;
    }
    inodes.insert(inode);
  }
}

/// True when one of the process's descriptors is a socket with one of `inodes`.
bool holdsSocket(const std::filesystem::path& process, const std::set<std::string>& inodes) {
  std::error_code error;
  for (std::filesystem::directory_iterator descriptor(process / "fd", error), end;
       !error && descriptor != end; descriptor.increment(error)) {
    const std::string target = std::filesystem::read_symlink(descriptor->path(), error).string();
    // A socket's link reads "socket:[INODE]"; the substring drops the 8-character prefix and the
    // closing bracket.
    if (!error && target.starts_with("socket:[") && target.ends_with(']') &&
        inodes.contains(target.substr(8, target.size() - 9))) {
      return true;
    }
    // Clearing the error skips one unreadable link while the loop condition still checks the
    // iterator's own error.
    error.clear();
  }
  return false;
}

}  // namespace

std::optional<std::string> serviceUnitOfControlGroup(std::string_view controlGroup) {
  std::istringstream lines{std::string(controlGroup)};
  std::string line;
  while (std::getline(lines, line)) {
    // "hierarchy-ID:controllers:path"; the unified hierarchy's line is "0::path".
    if (!line.starts_with("0::")) {
      continue;
    }
    const std::string_view path = std::string_view(line).substr(3);
    // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is taken.
    const std::string_view last = path.substr(path.rfind('/') + 1);
    // The length check refuses a bare ".service" with nothing before it.
    if (last.size() > 8 && last.ends_with(".service")) {
      return std::string(last);
    }
  }
  return std::nullopt;
}

std::optional<PortHolder> findPortHolder(std::uint16_t port) {
  std::set<std::string> inodes;
  collectListeningInodes("/proc/net/tcp", port, inodes);
  collectListeningInodes("/proc/net/tcp6", port, inodes);
  // A listed inode of "0" is dropped so it can never be matched.
  inodes.erase("0");
  if (inodes.empty()) {
    return std::nullopt;
  }
  std::error_code error;
  for (std::filesystem::directory_iterator process("/proc", error), end;
       !error && process != end; process.increment(error)) {
    const std::string name = process->path().filename().string();
    int pid = 0;
    // Only entries whose whole name parses as a number are processes; others, such as "self", are
    // skipped.
    const auto [last, failure] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (failure != std::errc() || last != name.data() + name.size() ||
        !holdsSocket(process->path(), inodes)) {
      continue;
    }
    PortHolder holder;
    holder.pid = pid;
    // comm ends in a newline, which is removed below.
    holder.name = readWholeFile(process->path() / "comm").value_or("");
    if (holder.name.ends_with('\n')) {
      holder.name.pop_back();
    }
    holder.serviceUnit =
        serviceUnitOfControlGroup(readWholeFile(process->path() / "cgroup").value_or(""));
    return holder;
  }
  return std::nullopt;
}

}  // namespace tamsel::platform
