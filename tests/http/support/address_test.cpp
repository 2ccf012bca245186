/*
 * Checks the numeric text that addressString makes from socket addresses, and checks that
 * primaryAddress names an address this machine can bind. The two helpers turn text into IPv4 or
 * IPv6 SocketAddress values through inet_pton and SocketAddress::from. The tests compare the text
 * with and without the port, expect empty text for addresses that cannot be converted, and bind a
 * real socket to the primary address.
 */
#include "http/support/address.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tamsel::http {
namespace {

// Builds an IPv4 address with the port in network byte order; the struct is value-initialised, so
// text inet_pton cannot read leaves sin_addr as 0.0.0.0.
SocketAddress ipv4(const char* host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, host, &address.sin_addr);
  return SocketAddress::from(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

SocketAddress ipv6(const char* host, std::uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  inet_pton(AF_INET6, host, &address.sin6_addr);
  return SocketAddress::from(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// The port follows a plain colon even for IPv6, with no brackets, so "::1" at port 8080 reads
// "::1:8080", and the mapped form keeps its dotted tail.
TEST(AddressString, WritesNumericHostAndPort) {
  struct Case {
    SocketAddress address;
    const char* withPort;
    const char* withoutPort;
  };
  const Case cases[] = {
      {ipv4("192.168.1.20", 80), "192.168.1.20:80", "192.168.1.20"},
      {ipv4("127.0.0.1", 47838), "127.0.0.1:47838", "127.0.0.1"},
      {ipv4("0.0.0.0", 0), "0.0.0.0:0", "0.0.0.0"},
      {ipv6("::1", 8080), "::1:8080", "::1"},
      {ipv6("fe80::1:2", 443), "fe80::1:2:443", "fe80::1:2"},
      {ipv6("::ffff:10.0.0.1", 1), "::ffff:10.0.0.1:1", "::ffff:10.0.0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(addressString(c.address, true), c.withPort);
    EXPECT_EQ(addressString(c.address, false), c.withoutPort);
  }
}

TEST(AddressString, IsEmptyForAddressesItCannotConvert) {
  SocketAddress truncated = ipv6("::1", 80);
  // Keeps the IPv6 family but claims only the length of a sockaddr_in, which is too short for a
  // sockaddr_in6, so conversion must give empty text.
  truncated.length = sizeof(sockaddr_in);
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  std::strcpy(local.sun_path, "/tmp/x");
  const SocketAddress cases[] = {
      SocketAddress{},
      truncated,
      SocketAddress::from(reinterpret_cast<const sockaddr*>(&local), sizeof local),
  };
  for (const SocketAddress& address : cases) {
    EXPECT_EQ(addressString(address, true), "");
    EXPECT_EQ(addressString(address, false), "");
  }
}

// The primary address must be one of this machine's own: a socket can be bound to it.
void expectBindable(const std::string& text, int family) {
  // Port 0 lets bind take any free port, so only the address decides whether binding works; the
  // round trip through addressString also catches text that is not numeric.
  SocketAddress address = family == AF_INET ? ipv4(text.c_str(), 0) : ipv6(text.c_str(), 0);
  EXPECT_EQ(addressString(address, false), text) << "not a numeric address";
  const int socketFd = socket(family, SOCK_STREAM, 0);
  ASSERT_GE(socketFd, 0);
  EXPECT_EQ(bind(socketFd, address.get(), address.length), 0) << text << ": " << strerror(errno);
  close(socketFd);
}

TEST(PrimaryAddress, IsAnAddressOfThisMachine) {
  const std::optional<std::string> v4 = primaryAddress(false);
  ASSERT_TRUE(v4.has_value()) << "the default-route interface (or lo) has no IPv4 address";
  expectBindable(*v4, AF_INET);
  // Link-local IPv6 addresses need their interface to bind; only global ones are checked.
  const std::optional<std::string> v6 = primaryAddress(true);
  // A '%' marks the zone suffix that link-local text carries, so its presence is what skips the
  // check.
  if (v6 && v6->find('%') == std::string::npos) {
    expectBindable(*v6, AF_INET6);
  }
}

}  // namespace
}  // namespace tamsel::http
