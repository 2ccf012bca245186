#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tamsel::platform {

class MainLoop;

/// The error domain of ServiceDiscovery's codes: those of the discovery daemon's client
/// library (Avahi), all negative.
inline constexpr int kServiceDiscoveryErrorDomain = 1;

/// What happens to a published service, told on the publisher's main loop, one at a time.
struct ServiceDiscoveryEvents {
  /// The daemon announced the service under `name` (a new name after a collision).
  std::function<void(const std::string& name)> didRegister;
  /// `takenName` is in use on the network: the service is announced again as `newName`.
  std::function<void(const std::string& takenName, const std::string& newName)> didRename;
  /// Announcing failed or stopped (daemon absent, stopped or restarting). When the daemon comes
  /// back, the service is announced again by itself and didRegister follows.
  std::function<void(int code)> didFailRegistration;
  /// resolve() found the service's record: `hostName` is the host others reach it at.
  std::function<void(const std::string& hostName)> didResolve;
  /// resolve() failed; a resolution that only ran out of time reports nothing.
  std::function<void(int code)> didFailResolution;
};

/// One service announced by DNS service discovery on the local network through the system's
/// discovery daemon (Avahi), and the resolution of its own record. The daemon's client runs
/// on a thread of its own; everything it reports is posted to the main loop.
class ServiceDiscovery {
 public:
  struct Service {
    std::string name;
    std::string type;    ///< e.g. "_http._tcp"
    std::string domain;  ///< e.g. "local."
    std::uint16_t port = 0;
    /// Announce on the loopback interface only (for a server that listens there only).
    bool loopbackOnly = false;
  };

  /// Starts announcing `service`; null (with the library's error code in `*error`) when the
  /// daemon's client cannot be made. An absent daemon is not an error here: didFailRegistration
  /// reports it and the service is announced once the daemon appears.
  static std::unique_ptr<ServiceDiscovery> publish(std::shared_ptr<MainLoop> mainLoop,
                                                   Service service, ServiceDiscoveryEvents events,
                                                   int* error);

  /// Withdraws the service. Call it on the main loop's thread: no event is delivered after it.
  ~ServiceDiscovery();
  ServiceDiscovery(const ServiceDiscovery&) = delete;
  ServiceDiscovery& operator=(const ServiceDiscovery&) = delete;

  /// Starts resolving the announced record, replacing a resolution in progress; didResolve or
  /// didFailResolution follows, or nothing when `timeout` passes first. False when it cannot
  /// start (the daemon is not connected).
  bool resolve(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  explicit ServiceDiscovery(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::platform
