/*
 * Turns socket addresses into numeric host text and finds the address of the primary interface.
 * Both paths go through `numericString`, which passes the length `lengthForFamily` gives for IPv4
 * or IPv6 to `getnameinfo`; any other family gives empty text.
 */
#include "http/support/address.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <memory>

#include "platform/network_interfaces.hpp"

namespace tamsel::http {
namespace {

// The length the family needs; a shorter address is malformed and not converted.
socklen_t lengthForFamily(int family) {
  switch (family) {
    case AF_INET:
      return sizeof(sockaddr_in);
    case AF_INET6:
      return sizeof(sockaddr_in6);
    default:
      return 0;
  }
}

std::string numericString(const sockaddr* address, bool includePort) {
  const socklen_t length = lengthForFamily(address->sa_family);
  if (length == 0) {
    return {};
  }
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  // Numeric forms only: no name lookup ever happens here.
  if (getnameinfo(address, length, host, sizeof host, service, sizeof service,
                  NI_NOFQDN | NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return {};
  }
  std::string result(host);
  if (includePort) {
    result.append(":").append(service);
  }
  return result;
}

}  // namespace

std::string addressString(const SocketAddress& address, bool includePort) {
  // Checked here because `numericString` passes the family's full length to `getnameinfo`
  // regardless of the stored length.
  if (address.length < lengthForFamily(address.family())) {
    return {};
  }
  return numericString(address.get(), includePort);
}

std::optional<std::string> primaryAddress(bool useIPv6) {
  // The default IPv4 route names the interface for both families.
  const std::string interface = platform::primaryInterface();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return std::nullopt;
  }
  // Frees the list on every return, including the one from inside the loop.
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  const int family = useIPv6 ? AF_INET6 : AF_INET;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An entry may have no address; entries that are down, of another family or on another
    // interface are skipped, and the first match wins.
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr || interface != entry->ifa_name ||
        (entry->ifa_flags & IFF_UP) == 0 || entry->ifa_addr->sa_family != family) {
      continue;
    }
    // A failed conversion gives an empty string here rather than nullopt.
    return numericString(entry->ifa_addr, false);
  }
  return std::nullopt;
}

}  // namespace tamsel::http
