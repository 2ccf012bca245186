/*
 * Judges a Host header against this computer's names. accepts() splits off the port with hostOf()
 * and checks its digits, then accepts loopback names; other names are compared, only in LAN mode,
 * with the host name and with each interface address, both looked up anew on every call.
 */
#include "agent/host_check.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <memory>

#include "http/support/ascii.hpp"

namespace tamsel::agent {
namespace {

bool isPort(std::string_view digits) {
  unsigned port = 0;
  // from_chars takes no sign and stops at a non-digit, and end must reach the text's end, so ""
  // and "80x" fail; "65536" parses but exceeds 65535.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return !digits.empty() && error == std::errc() && end == digits.data() + digits.size() &&
         port <= 65535;
}

bool isLoopbackName(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

/// The computer's host name and its ".local" name, in lower case.
bool isOwnName(std::string_view host) {
  std::array<char, 256> name{};
  // One byte is held back so the name stays terminated even if gethostname truncates it.
  if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') {
    return false;
  }
  const std::string hostName = http::toLowerAscii(name.data());
  // The first label gives the .local name: "pc.example" is accepted as itself or as "pc.local".
  const std::string label = hostName.substr(0, hostName.find('.'));
  return host == hostName || host == label + ".local";
}

/// An address of one of the computer's interfaces, as a Host carries it ("[...]" for IPv6).
bool isOwnAddress(std::string_view host) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return false;
  }
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) {
      continue;
    }
    std::array<char, INET6_ADDRSTRLEN> text{};
    std::string candidate;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      if (::inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size()) != nullptr) {
        candidate = text.data();
      }
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (::inet_ntop(AF_INET6, &address->sin6_addr, text.data(), text.size()) != nullptr) {
        // Brackets match the form hostOf leaves IPv6 hosts in, such as "[fe80::1]".
        candidate = "[" + std::string(text.data()) + "]";
      }
    }
    if (!candidate.empty() && host == candidate) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string HostCheck::hostOf(std::string_view authority) {
  const auto closing = authority.rfind(']');
  const auto colon = authority.rfind(':');
  // A colon counts as the port separator only after any closing bracket, so "[::1]" keeps its
  // colons while "[::1]:80" and "pc:80" lose the port.
  const bool hasPort =
      colon != std::string_view::npos && (closing == std::string_view::npos || colon > closing);
  return http::toLowerAscii(authority.substr(0, hasPort ? colon : authority.size()));
}

bool HostCheck::accepts(std::string_view authority) const {
  const std::string host = hostOf(authority);
  // When a port was cut off, the rest must be a port: "localhost:" and "localhost:abc" are
  // refused.
  if (host.size() < authority.size() && !isPort(authority.substr(host.size() + 1))) {
    return false;
  }
  // An authority such as ":80" leaves no host.
  if (host.empty()) {
    return false;
  }
  if (isLoopbackName(host)) {
    return true;
  }
  // An IPv6 address is compared in the form inet_ntop gives; a client that writes it
  // differently is refused, which is the safe side.
  return localNetwork_ && (isOwnName(host) || isOwnAddress(host));
}

}  // namespace tamsel::agent
