/*
 * Builds the URLs and names the server reports. The local URL uses "localhost" or the primary
 * interface's IPv4 address, the Bonjour URL uses the host resolved by discovery, and the public
 * URL uses the port mapper's address and port. The three URL methods return nullopt until the
 * `listening` atomic is set, and read discovery fields only under `discovery.mutex`.
 */
#include <mutex>

#include "http/server/server.hpp"
#include "http/server/server_state.hpp"
#include "http/support/address.hpp"
#include "platform/log.hpp"

namespace tamsel::http {
namespace {

/// "http://host/" for port 80, "http://host:port/" otherwise.
std::string urlText(const std::string& host, std::uint64_t port) {
  if (port == 80) {
    return "http://" + host + "/";
  }
  return platform::formatMessage("http://%s:%i/", host.c_str(), static_cast<int>(port));
}

/// A value of the publication, or nullopt when nothing is published or the value is empty.
std::optional<std::string> publishedValue(const ServerDiscovery& discovery,
                                          const std::string& value) {
  if (!discovery.publication || value.empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::string> Server::serverURL() const {
  if (!state_->listening) {
    return std::nullopt;
  }
  std::optional<std::string> host =
      state_->bindToLocalhost ? std::optional<std::string>("localhost") : primaryAddress(false);
  if (!host) {
    return std::nullopt;
  }
  return urlText(*host, state_->port);
}

std::optional<std::string> Server::bonjourServerURL() const {
  if (!state_->listening) {
    return std::nullopt;
  }
  const ServerDiscovery& discovery = state_->discovery;
  const std::lock_guard lock(discovery.mutex);
  // Copied so the trailing dot can be removed without touching the shared field.
  std::string host = discovery.resolvedHost;
  // A fully qualified name may end with the root's dot, which has no place in a URL.
  if (!host.empty() && host.back() == '.') {
    host.pop_back();
  }
  // Tested after trimming, so a host that was only "." counts as empty.
  if (!discovery.publication || host.empty()) {
    return std::nullopt;
  }
  return urlText(host, state_->port);
}

std::optional<std::string> Server::publicServerURL() const {
  if (!state_->listening) {
    return std::nullopt;
  }
  const ServerDiscovery& discovery = state_->discovery;
  const std::lock_guard lock(discovery.mutex);
  // Even with a mapper present, an empty public address or a zero port yields no URL.
  if (!discovery.portMapper || discovery.publicAddress.empty() || discovery.publicPort == 0) {
    return std::nullopt;
  }
  return urlText(discovery.publicAddress, discovery.publicPort);
}

std::optional<std::string> Server::bonjourName() const {
  const ServerDiscovery& discovery = state_->discovery;
  const std::lock_guard lock(discovery.mutex);
  // Name and type are reported whether or not the server is listening, as long as a publication
  // exists.
  return publishedValue(discovery, discovery.name);
}

std::optional<std::string> Server::bonjourType() const {
  const ServerDiscovery& discovery = state_->discovery;
  const std::lock_guard lock(discovery.mutex);
  return publishedValue(discovery, discovery.type);
}

}  // namespace tamsel::http
