#pragma once

#include <cstdint>

namespace tamsel::platform {

/// Raises the soft limit on open descriptors (RLIMIT_NOFILE) to the hard limit, once per
/// process, and returns the soft limit then in force. A desktop session often starts
/// programs with a soft limit of 1,024 that a server reaches with idle sockets alone; the
/// hard limit is what the administrator allows. When the limit cannot be read, returns 1,024.
std::uint64_t raiseDescriptorLimit();

}  // namespace tamsel::platform
