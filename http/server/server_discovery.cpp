/*
 * Starts and stops DNS service discovery publication and NAT port mapping for a running server,
 * and records what they report for the URL accessors and the delegate. startDiscovery raises the
 * discovery generation and binds each platform event to a server method through toServer. toServer
 * holds only a weak pointer and the generation of that start. stopDiscovery raises the generation
 * again, so events still in flight from an earlier start fail the generation check in every
 * handler and are dropped. A successful registration leads to a resolution request, and its result
 * sets the resolved host before the delegate hears of completion. Every field update happens under
 * the discovery mutex.
 */
#include <chrono>
#include <mutex>

#include "http/server/server.hpp"
#include "http/server/server_options.hpp"
#include "http/server/server_state.hpp"
#include "platform/log.hpp"

namespace tamsel::http {
namespace {

constexpr std::chrono::milliseconds kResolutionTimeout{5000};
// Used when "NATPortMappingLifetime" is absent.
constexpr std::uint64_t kDefaultMappingLifetime = 7200;  // seconds
// A larger requested lifetime is clamped down to this value.
constexpr std::uint64_t kMaxMappingLifetime = 0xFFFFFFFF;

/// Binds a discovery event to the server's handler for it: the event reaches the server only
/// while it exists (the platform objects must not keep it alive) and carries the start it
/// belongs to.
template <typename Handler>
auto toServer(std::weak_ptr<Server> weak, std::uint64_t generation, Handler handler) {
  // The server's handler receives the generation before the event's own arguments. An event that
  // arrives after the server is destroyed is dropped silently.
  return [weak = std::move(weak), generation, handler](const auto&... args) {
    if (const std::shared_ptr<Server> server = weak.lock()) {
      ((*server).*handler)(generation, args...);
    }
  };
}

}  // namespace

void Server::startDiscovery(const Options& options, std::uint16_t port) {
  ServerDiscovery& discovery = state_->discovery;
  const std::lock_guard lock(discovery.mutex);
  // Events bound below carry this value, and any later stop or start makes them stale.
  const std::uint64_t generation = ++discovery.generation;

  if (const std::optional<std::string> bonjourName = optionString(options, "BonjourName")) {
    platform::ServiceDiscovery::Service service;
    // An empty "BonjourName" means the server name, or the class name when the server has none.
    service.name = bonjourName->empty() ? serverName().value_or(className()) : *bonjourName;
    service.type = optionString(options, "BonjourType").value_or("_http._tcp");
    service.domain = "local.";
    service.port = port;
    // A server that listens on the loopback interface only is announced there only.
    service.loopbackOnly = state_->bindToLocalhost;
    platform::ServiceDiscoveryEvents events;
    events.didRegister = toServer(weak_from_this(), generation, &Server::bonjourDidRegister);
    events.didRename = toServer(weak_from_this(), generation, &Server::bonjourDidRename);
    events.didFailRegistration =
        toServer(weak_from_this(), generation, &Server::bonjourDidFailRegistration);
    events.didResolve = toServer(weak_from_this(), generation, &Server::bonjourDidResolve);
    events.didFailResolution =
        toServer(weak_from_this(), generation, &Server::bonjourDidFailResolution);
    // Recorded before publishing, because the service is moved into publish. A later rename or
    // registration replaces the name.
    discovery.name = service.name;
    discovery.type = service.type;
    int error = 0;
    discovery.publication = platform::ServiceDiscovery::publish(mainLoop(), std::move(service),
                                                                std::move(events), &error);
    if (!discovery.publication) {
      TAMSEL_LOG(Error, "Failed creating CFNetService for registration");
    }
  }

  // The mapping uses the port actually bound, which may have been chosen by the system when "Port"
  // was 0.
  if (optionBool(options, "RequestNATPortMapping", false)) {
    const std::uint64_t lifetime =
        std::min(optionUnsigned(options, "NATPortMappingLifetime", kDefaultMappingLifetime),
                 kMaxMappingLifetime);
    int error = 0;
    discovery.portMapper = platform::PortMapper::create(
        mainLoop(), port, std::chrono::seconds(lifetime),
        toServer(weak_from_this(), generation, &Server::portMappingDidUpdate), &error);
    if (!discovery.portMapper) {
      TAMSEL_LOG(Error, "Failed creating NAT port mapping (%i)", error);
      // Whoever waits for the mapping learns that there will be none.
      notifyDelegate(&ServerDelegate::webServerDidUpdateNATPortMapping);
    }
  }
}

void Server::stopDiscovery() {
  ServerDiscovery& discovery = state_->discovery;
  std::unique_ptr<platform::PortMapper> portMapper;
  std::unique_ptr<platform::ServiceDiscovery> publication;
  {
    const std::lock_guard lock(discovery.mutex);
    // Any event still in flight from the start being stopped now fails the generation check.
    ++discovery.generation;
    portMapper = std::move(discovery.portMapper);
    discovery.publicAddress.clear();
    discovery.publicPort = 0;
    publication = std::move(discovery.publication);
    discovery.name.clear();
    discovery.type.clear();
    discovery.resolvedHost.clear();
  }
  // Outside the lock: both wait for their threads, which may be delivering events.
  portMapper.reset();
  publication.reset();
}

void Server::bonjourDidRegister(std::uint64_t generation, const std::string& name) {
  ServerDiscovery& discovery = state_->discovery;
  const std::lock_guard lock(discovery.mutex);
  // Also checks the publication, because resolve is called on it below.
  if (generation != discovery.generation || !discovery.publication) {
    return;
  }
  discovery.name = name;
  TAMSEL_LOG(Verbose, "Bonjour registration complete for %s", className().c_str());
  // The outcome arrives later through bonjourDidResolve or bonjourDidFailResolution, bound to this
  // same generation.
  if (!discovery.publication->resolve(kResolutionTimeout)) {
    TAMSEL_LOG(Error, "Failed starting Bonjour resolution");
  }
}

void Server::bonjourDidRename(std::uint64_t generation, const std::string& takenName,
                              const std::string& newName) {
  ServerDiscovery& discovery = state_->discovery;
  const std::lock_guard lock(discovery.mutex);
  if (generation != discovery.generation) {
    return;
  }
  discovery.name = newName;
  TAMSEL_LOG(Warning, "Bonjour name \"%s\" is already taken: publishing as \"%s\"",
             takenName.c_str(), newName.c_str());
}

void Server::bonjourDidFailRegistration(std::uint64_t generation, int code) {
  ServerDiscovery& discovery = state_->discovery;
  const std::lock_guard lock(discovery.mutex);
  if (generation != discovery.generation) {
    return;
  }
  // Whatever was resolved before is no longer announced.
  discovery.resolvedHost.clear();
  TAMSEL_LOG(Error, "Bonjour registration error %i (domain %i)", code,
             platform::kServiceDiscoveryErrorDomain);
}

void Server::bonjourDidResolve(std::uint64_t generation, const std::string& hostName) {
  {
    ServerDiscovery& discovery = state_->discovery;
    const std::lock_guard lock(discovery.mutex);
    if (generation != discovery.generation) {
      return;
    }
    // The lock is released before the URL is built and the delegate is called. The URL accessor
    // reads these fields under the same non-recursive mutex, and the delegate may call it too.
    discovery.resolvedHost = hostName;
  }
  if (platform::shouldLog(platform::LogLevel::Info)) {
    const std::optional<std::string> url = bonjourServerURL();
    TAMSEL_LOG(Info, "%s now locally reachable at %s", className().c_str(),
               url ? url->c_str() : "(null)");
  }
  // Sent directly, since discovery events already arrive on the main loop.
  sendToDelegate(&ServerDelegate::webServerDidCompleteBonjourRegistration);
}

void Server::bonjourDidFailResolution(std::uint64_t generation, int code) {
  const std::lock_guard lock(state_->discovery.mutex);
  if (generation == state_->discovery.generation) {
    TAMSEL_LOG(Error, "Bonjour resolution error %i (domain %i)", code,
               platform::kServiceDiscoveryErrorDomain);
  }
}

void Server::portMappingDidUpdate(std::uint64_t generation,
                                  const std::optional<platform::PortMapper::Mapping>& mapping,
                                  int error) {
  {
    ServerDiscovery& discovery = state_->discovery;
    const std::lock_guard lock(discovery.mutex);
    if (generation != discovery.generation) {
      return;
    }
    // A missing mapping clears the address and port, so publicServerURL returns nullopt.
    discovery.publicAddress = mapping ? mapping->publicAddress : std::string();
    discovery.publicPort = mapping ? mapping->publicPort : 0;
  }
  if (!mapping) {
    TAMSEL_LOG(Error, "DNS service error %i", error);
  } else if (platform::shouldLog(platform::LogLevel::Info)) {
    const std::optional<std::string> url = publicServerURL();
    TAMSEL_LOG(Info, "%s now publicly reachable at %s", className().c_str(),
               url ? url->c_str() : "(null)");
  }
  // The delegate is told whether the mapping succeeded or failed, so a caller waiting on it always
  // hears back.
  sendToDelegate(&ServerDelegate::webServerDidUpdateNATPortMapping);
}

}  // namespace tamsel::http
