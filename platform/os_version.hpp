#pragma once

#include <string>

namespace tamsel::platform {

/// The operating system as a person names it: the distribution's PRETTY_NAME from
/// /etc/os-release (else /usr/lib/os-release) and the kernel release, such as
/// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64".
std::string operatingSystemVersion();

}  // namespace tamsel::platform
