#pragma once

#include <optional>
#include <string>

#include "http/support/socket_address.hpp"

namespace tamsel::http {

/// The numeric host, joined to the port by ":" when `includePort` (IPv6 without brackets:
/// "::1:8080"); empty when the address cannot be converted.
std::string addressString(const SocketAddress& address, bool includePort);
/// The address of the interface carrying the default route (loopback when there is none), in
/// the requested family; nullopt when the interface has no such address.
std::optional<std::string> primaryAddress(bool useIPv6);

}  // namespace tamsel::http
