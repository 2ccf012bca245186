/*
 * Tests findPortHolder, which maps a listening TCP port to the pid and name of the process holding
 * it. It also tests serviceUnitOfControlGroup, which takes a systemd service unit name out of
 * cgroup text. Listener supplies a real socket on a port the kernel picks.
 */
#include "platform/port_holder.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/file_descriptor.hpp"

namespace tamsel::platform {
namespace {

/// A socket of this process listening on a port the system chose, on IPv4 or IPv6 loopback.
struct Listener {
  // Binding to port 0 lets the system choose a free port, and getsockname reads back which one. If
  // any step fails, port stays 0, which the tests assert against.
  explicit Listener(bool ipv6) : socket(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    sockaddr_in address4{};
    address4.sin_family = AF_INET;
    address4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto* address = ipv6 ? reinterpret_cast<sockaddr*>(&address6)
                         : reinterpret_cast<sockaddr*>(&address4);
    // length is in/out: bind reads it and getsockname overwrites it with the size it filled.
    socklen_t length = ipv6 ? sizeof address6 : sizeof address4;
    if (::bind(socket.get(), address, length) == 0 && ::listen(socket.get(), 1) == 0 &&
        ::getsockname(socket.get(), address, &length) == 0) {
      // The port comes back in network byte order.
      port = ntohs(ipv6 ? address6.sin6_port : address4.sin_port);
    }
  }
  FileDescriptor socket;
  std::uint16_t port = 0;
};

TEST(PortHolderTest, FindsTheProcessListeningOnEitherFamily) {
  for (const bool ipv6 : {false, true}) {
    const Listener listener(ipv6);
    // Both IPv4 and IPv6 loopback listeners must be found, so the lookup has to cover both
    // families.
    ASSERT_NE(listener.port, 0) << "ipv6 " << ipv6;
    const std::optional<PortHolder> holder = findPortHolder(listener.port);
    ASSERT_TRUE(holder) << "ipv6 " << ipv6;
    EXPECT_EQ(holder->pid, ::getpid());
    EXPECT_FALSE(holder->name.empty());
    EXPECT_FALSE(holder->name.ends_with('\n'));
  }
}

TEST(PortHolderTest, NobodyHoldsAClosedPort) {
  std::uint16_t port = 0;
  {
    // The listener is destroyed at the end of this block, which closes its socket, so nothing
    // holds the port at the lookup.
    const Listener listener(false);
    port = listener.port;
  }
  ASSERT_NE(port, 0);
  EXPECT_EQ(findPortHolder(port), std::nullopt);
}

TEST(PortHolderTest, ReadsTheServiceUnitFromTheControlGroup) {
  // Only the last path component of the unified "0::" line counts, and only when it ends in
  // ".service" with a non-empty stem before it. A scope, a bare ".service" or empty text yields
  // nullopt.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/tamsel.service\n",
       "tamsel.service"},
      {"0::/system.slice/cups.service\n", "cups.service"},
      {"0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
      // Only the unified hierarchy's line counts; a v1 line naming a service does not.
      {"1:name=systemd:/system.slice/other.service\n0::/init.scope\n", std::nullopt},
      {"0::/.service\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, unit] : cases) {
    EXPECT_EQ(serviceUnitOfControlGroup(text), unit) << text;
  }
}

}  // namespace
}  // namespace tamsel::platform
