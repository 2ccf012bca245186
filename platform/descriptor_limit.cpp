/*
 * Raises the open-file soft limit to the hard limit on first use and caches the resulting value,
 * so later calls do no system calls and log nothing again.
 */
#include "platform/descriptor_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/log.hpp"

namespace tamsel::platform {
namespace {

constexpr std::uint64_t kAssumedLimit = 1024;

std::uint64_t raiseOnce() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    appLog(std::string("Cannot read the open-file limit: ") + std::strerror(errno));
    return kAssumedLimit;
  }
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t previous = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      appLog(std::string("Cannot raise the open-file limit: ") + std::strerror(errno));
      limit.rlim_cur = previous;
    }
  }
  // An unlimited soft limit is reported as UINT64_MAX; after a failed raise, the earlier soft
  // limit is returned.
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

std::uint64_t raiseDescriptorLimit() {
  static std::once_flag once;
  static std::uint64_t soft = kAssumedLimit;
  std::call_once(once, [] { soft = raiseOnce(); });
  return soft;
}

}  // namespace tamsel::platform
