#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform {

/// A process that listens on a TCP port.
struct PortHolder {
  int pid = 0;
  /// The program's name as the kernel knows it ("tamsel").
  std::string name;
  /// The service manager's unit that runs it ("tamsel.service"), when a unit does.
  std::optional<std::string> serviceUnit;
};

/// The process that listens on TCP `port` on any local address, when it is one whose
/// descriptors this process may look at (the same user's, or any for root).
std::optional<PortHolder> findPortHolder(std::uint16_t port);

/// The service unit named by a process's control-group text (the contents of
/// /proc/PID/cgroup): the last component of its path when that ends in ".service".
std::optional<std::string> serviceUnitOfControlGroup(std::string_view controlGroup);

}  // namespace tamsel::platform
