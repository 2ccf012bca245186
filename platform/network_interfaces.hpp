#pragma once

#include <istream>
#include <optional>
#include <string>

namespace tamsel::platform {

/// The interface of the default IPv4 route in a table in the format of /proc/net/route: the
/// up route to 0.0.0.0/0 with the lowest metric (the first of equals); nullopt when none.
std::optional<std::string> defaultRouteInterface(std::istream& routeTable);

/// The name of the interface carrying the default IPv4 route, "lo" when there is none.
std::string primaryInterface();

}  // namespace tamsel::platform
