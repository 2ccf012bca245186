#pragma once

#include <string>
#include <string_view>

namespace tamsel::agent {

/// Decides whether a request's Host names this computer, so that a page whose own name was
/// made to resolve to this computer (DNS rebinding) is not served. Loopback names are always
/// accepted: "localhost", "127.0.0.1" and "[::1]", with any port or none. On the local network
/// ("LAN mode") the computer's host name, NAME.local and the addresses of its interfaces are
/// accepted too, as they are when the request arrives.
class HostCheck {
 public:
  explicit HostCheck(bool localNetwork) : localNetwork_(localNetwork) {}

  /// True when `authority` ("host[:port]", as a Host header carries it) names this computer.
  bool accepts(std::string_view authority) const;
  /// The host part of an authority, in lower case: "[::1]:80" gives "[::1]".
  static std::string hostOf(std::string_view authority);

 private:
  bool localNetwork_;
};

}  // namespace tamsel::agent
