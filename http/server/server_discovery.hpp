#pragma once

// The server's service publication and port mapping state, part of its private state. Not
// part of the engine's interface.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/port_mapper.hpp"
#include "platform/service_discovery.hpp"

namespace tamsel::http {

struct ServerDiscovery {
  /// Guards everything below. The handles are made and dropped by start and stop; the values
  /// are written by the discovery events on the main loop and read by the URL accessors.
  mutable std::mutex mutex;
  /// Counts starts: an event that was posted for an earlier start is ignored.
  std::uint64_t generation = 0;

  std::unique_ptr<platform::ServiceDiscovery> publication;
  std::string
      name;  ///< the name published now (the wanted one, or the one taken after a collision)
  std::string type;
  std::string resolvedHost;  ///< the host name our own record resolved to; empty until then

  std::unique_ptr<platform::PortMapper> portMapper;
  std::string publicAddress;  ///< empty unless the gateway granted the mapping
  std::uint16_t publicPort = 0;
};

}  // namespace tamsel::http
