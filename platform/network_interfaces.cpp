/*
 * Picks the interface of the IPv4 default route from route-table text, taking the up route with
 * zero destination and mask and the lowest metric; primaryInterface applies it to /proc/net/route.
 */
#include "platform/network_interfaces.hpp"

#include <net/route.h>

#include <fstream>
#include <limits>
#include <sstream>

namespace tamsel::platform {

std::optional<std::string> defaultRouteInterface(std::istream& routeTable) {
  std::optional<std::string> best;
  unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
  std::string line;
  std::getline(routeTable, line);  // column titles
  while (std::getline(routeTable, line)) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT; addresses and
    // flags in hexadecimal.
    std::istringstream fields(line);
    std::string name;
    std::string destination;
    std::string gateway;
    unsigned long flags = 0;
    unsigned long referenceCount = 0;
    unsigned long use = 0;
    unsigned long metric = 0;
    std::string mask;
    // Flags are read in hexadecimal and std::dec is restored for the counters; a line with too few
    // fields is skipped.
    if (!(fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >>
          referenceCount >> use >> metric >> mask)) {
      continue;
    }
    if (destination != "00000000" || mask != "00000000" || (flags & RTF_UP) == 0) {
      continue;
    }
    // Strict less-than keeps the first of equal metrics; metrics 600 then 100 give the second
    // line's interface.
    if (!best || metric < bestMetric) {
      best = name;
      bestMetric = metric;
    }
  }
  return best;
}

std::string primaryInterface() {
  std::ifstream routeTable("/proc/net/route");
  // A file that cannot be opened yields no lines, so the result is then also "lo".
  return defaultRouteInterface(routeTable).value_or("lo");
}

}  // namespace tamsel::platform
