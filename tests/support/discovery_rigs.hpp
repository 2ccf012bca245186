#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/command.hpp"
#include "tests/support/file_lock.hpp"

namespace tamsel::test {

/// True under CI=true, where a test whose service is missing must fail rather than skip.
bool runningInCI();

/// Skips the test with `reason` when a service it needs is missing, or fails it under CI.
#define TAMSEL_REQUIRE_SERVICE(reason)                   \
  if (const std::optional<std::string> why = (reason)) { \
    if (::tamsel::test::runningInCI()) {                 \
      FAIL() << *why;                                    \
    }                                                    \
    GTEST_SKIP() << *why;                                \
  }

/// The private D-Bus system bus and avahi-daemon that scripts/test.sh starts
/// (scripts/avahi-rig.sh): DBUS_SYSTEM_BUS_ADDRESS points at the bus and TAMSEL_AVAHI_RIG names
/// the rig's directory. The daemon's host name is "tamsel-rig".
class AvahiRig {
 public:
  /// Holds the rig for one test, so that a test stopping the daemon never disturbs another
  /// test process.
  class Lock : public FileLock {
   public:
    Lock();
  };

  /// A resolved service as avahi-browse prints it.
  struct Record {
    std::string interfaceName;
    std::string protocol;  ///< "IPv4" or "IPv6"
    std::string name;
    std::string type;
    std::string domain;
    std::string hostName;
    std::string address;
    int port = 0;
    std::string txt;
  };

  /// Why tests that need the rig cannot run, or nullopt when it is there.
  static std::optional<std::string> unavailableReason();
  /// The services of `type` that avahi-browse resolves now, names unescaped.
  static std::vector<Record> browse(const std::string& type);
  /// Stops or starts the daemon (the bus stays); true when it worked.
  static bool stopDaemon();
  static bool startDaemon();
};

/// The NAT-PMP gateway that scripts/test.sh starts (scripts/natpmp-rig.sh); TAMSEL_NATPMP_RIG
/// names its directory. Programs run in its "lan" namespace reach miniupnpd at 10.47.0.1,
/// whose public address is 192.0.3.1; programs in its "isolated" namespace have no gateway.
class NatPmpRig {
 public:
  static std::optional<std::string> unavailableReason();
  /// The command that runs `argv` in the namespace "lan" or "isolated".
  static std::vector<std::string> inNamespace(const std::string& name,
                                              std::vector<std::string> argv);
  /// The gateway's leases: one "TCP:EXTERNALPORT:ADDRESS:INTERNALPORT:EXPIRY:DESCRIPTION" each.
  static std::vector<std::string> leases();
};

}  // namespace tamsel::test
