#pragma once

#include <sys/socket.h>

#include <cstring>

namespace tamsel::http {

/// A raw socket address (IPv4 or IPv6) as the socket layer delivers it, with its length.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  /// Copies `length` bytes of `address`.
  static SocketAddress from(const sockaddr* address, socklen_t length) {
    SocketAddress result;
    result.length = length > sizeof result.storage ? sizeof result.storage : length;
    std::memcpy(&result.storage, address, result.length);
    return result;
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
};

}  // namespace tamsel::http
