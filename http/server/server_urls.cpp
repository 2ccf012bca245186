#include "http/server/server.hpp"
#include "http/server/server_state.hpp"
#include "http/support/address.hpp"
#include "http/support/log.hpp"

namespace tamsel::http {

std::optional<std::string> Server::serverURL() const {
  if (!state_->listening) {
    return std::nullopt;
  }
  std::optional<std::string> host =
      state_->bindToLocalhost ? std::optional<std::string>("localhost") : primaryAddress(false);
  if (!host) {
    return std::nullopt;
  }
  const std::uint64_t port = state_->port;
  if (port == 80) {
    return "http://" + *host + "/";
  }
  return formatMessage("http://%s:%i/", host->c_str(), static_cast<int>(port));
}

}  // namespace tamsel::http
