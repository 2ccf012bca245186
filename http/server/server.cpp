/*
 * Reads the server's options into an immutable settings snapshot and publishes it so that
 * connections on any thread can read it without locking. readSettings builds a Settings value from
 * the options, and readLimits builds its connection limits, capping the connection count by the
 * process's descriptor limit. publishSettings swaps in a new snapshot and keeps every earlier one
 * alive, so a reference from settings() or any accessor here stays valid for the server's
 * lifetime. The constructor publishes default settings first, so the accessors work before any
 * start.
 */
#include "http/server/server.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>

#include "http/connection/default_connection_factory.hpp"
#include "http/server/server_options.hpp"
#include "http/server/server_state.hpp"
#include "http/support/digest.hpp"
#include "platform/descriptor_limit.hpp"

namespace tamsel::http {
namespace {

/// Descriptors kept free of connections for files, the printing system and the event loops.
constexpr std::uint64_t kReservedDescriptors = 256;

// Every 3 input bytes become 4 characters, with a partial last group padded to 4: 5 bytes give (5
// + 2) / 3 = 2 groups, so 8 characters.
std::string base64(const std::string& bytes) {
  std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  // Trims the string to the length the encoder reports having written.
  encoded.resize(static_cast<std::size_t>(length));
  return encoded;
}

std::chrono::milliseconds secondsOption(const Options& options, const std::string& key,
                                        std::chrono::milliseconds fallback) {
  // The fallback is passed in seconds, so an absent key round-trips: 60000 ms gives 60.0, which
  // comes back as 60000 ms.
  const double seconds = optionDouble(options, key, fallback.count() / 1000.0);
  // A limit of zero or less, or one beyond any useful time, means the default.
  if (!(seconds > 0) || seconds > 365.0 * 24 * 3600) {
    return fallback;
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

// Fields not assigned here, such as minimumBodyRate and the pressure settings, keep their
// ServerLimits defaults.
ServerLimits readLimits(const Options& options) {
  const ServerLimits defaults;
  ServerLimits limits;
  limits.maxHeadSize = optionUnsigned(options, "MaxRequestHeadSize", defaults.maxHeadSize);
  limits.maxHeaderCount = optionUnsigned(options, "MaxHeaderCount", defaults.maxHeaderCount);
  limits.maxRequestTargetLength =
      optionUnsigned(options, "MaxRequestTargetLength", defaults.maxRequestTargetLength);
  limits.maxChunkLineLength =
      optionUnsigned(options, "MaxChunkLineLength", defaults.maxChunkLineLength);
  limits.idleTimeout = secondsOption(options, "IdleTimeout", defaults.idleTimeout);
  limits.headTimeout = secondsOption(options, "RequestHeadTimeout", defaults.headTimeout);
  limits.maxInflatedBodySize =
      optionUnsigned(options, "MaxInflatedBodySize", defaults.maxInflatedBodySize);
  limits.maxBodySize = optionUnsigned(options, "MaxRequestBodySize", defaults.maxBodySize);
  limits.bodyTimeout = secondsOption(options, "BodyTimeout", defaults.bodyTimeout);
  // Each connection holds a descriptor; the files it serves or receives, the printing
  // system and the event loops need theirs too, so the cap stays well below the limit.
  const std::uint64_t descriptors = platform::raiseDescriptorLimit();
  // With 10240 descriptors the room is 10240 - 256 = 9984. With 400, which is not above 512, the
  // room is half, 200, so small limits still leave some descriptors for other uses.
  const std::uint64_t room =
      descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors : descriptors / 2;
  // The outer max keeps at least one connection even when the room works out to 0.
  limits.maxConnections = static_cast<std::size_t>(std::max<std::uint64_t>(
      1, std::min(optionUnsigned(options, "MaxConnections", defaults.maxConnections), room)));
  return limits;
}

}  // namespace

std::shared_ptr<Server> Server::create() {
  // The constructor is protected, so std::make_shared cannot reach it and the object is created
  // with new.
  return std::shared_ptr<Server>(new Server());
}

Server::Server() : state_(std::make_unique<State>()) {
  state_->mainLoop = platform::MainLoop::create();
  // Publishes defaults so settings() never dereferences null before the first start.
  publishSettings(std::make_unique<const Settings>());
}

Server::~Server() {
  // Nothing can be notified any more (no one holds the server), but the sockets must not
  // outlive it.
  if (state_->listener6) {
    state_->listener6->cancel();
  }
  if (state_->listener4) {
    state_->listener4->cancel();
  }
}

std::string Server::className() const {
  return "WebServer";
}

const Server::Settings& Server::settings() const {
  // Acquire pairs with the release store in publishSettings, so the snapshot's contents are fully
  // visible to the reader.
  return *state_->settings.load(std::memory_order_acquire);
}

void Server::publishSettings(std::unique_ptr<const Settings> settings) {
  const std::lock_guard lock(state_->settingsMutex);
  // The snapshot's address survives the move into the history, so the pointer just stored stays
  // valid. The history is never trimmed, which is why old references never dangle.
  state_->settings.store(settings.get(), std::memory_order_release);
  state_->settingsHistory.push_back(std::move(settings));
}

std::unique_ptr<const Server::Settings> Server::readSettings(const Options& options) const {
  auto settings = std::make_unique<Settings>();
  // With no "ServerName" option, the class name is used instead.
  settings->serverName = optionString(options, "ServerName").value_or(className());

  const std::optional<std::string> method = optionString(options, "AuthenticationMethod");
  // An absent option or any other method leaves every authentication field empty, so
  // authentication stays off.
  if (method == "Basic" || method == "DigestAccess") {
    const std::string realm =
        optionString(options, "AuthenticationRealm").value_or(*settings->serverName);
    settings->authenticationRealm = realm;
    std::map<std::string, std::string> accounts;
    for (const auto& [user, password] : optionMap(options, "AuthenticationAccounts")) {
      // Basic stores the Base64 of "user:password". Digest stores the MD5 hex of
      // "user:realm:password", so the plain password is not kept in either case.
      accounts[user] = method == "Basic" ? base64(user + ":" + password)
                                         : md5HexDigest(user + ":" + realm + ":" + password);
    }
    if (method == "Basic") {
      settings->authenticationBasicAccounts = std::move(accounts);
    } else {
      settings->authenticationDigestAccounts = std::move(accounts);
    }
  }

  settings->connectionFactory =
      optionConnectionFactory(options, "ConnectionClass").value_or(defaultConnectionFactory());
  settings->shouldAutomaticallyMapHEADToGET =
      optionBool(options, "AutomaticallyMapHEADToGET", true);
  settings->disconnectDelay = optionDouble(options, "ConnectedStateCoalescingInterval", 1.0);
  // The fallback is the Settings default for stopTimeout.
  settings->stopTimeout = secondsOption(options, "StopTimeout", settings->stopTimeout);
  settings->dispatchQueuePriority = optionInteger(options, "DispatchQueuePriority", 0);
  settings->limits = readLimits(options);
  return settings;
}

std::uint64_t Server::port() const {
  // An atomic load: the port is written when listening starts and stops, and may be read from any
  // thread.
  return state_->port.load();
}

const std::optional<std::string>& Server::serverName() const {
  return settings().serverName;
}

const std::optional<std::string>& Server::authenticationRealm() const {
  return settings().authenticationRealm;
}

const std::optional<std::map<std::string, std::string>>& Server::authenticationBasicAccounts()
    const {
  return settings().authenticationBasicAccounts;
}

const std::optional<std::map<std::string, std::string>>& Server::authenticationDigestAccounts()
    const {
  return settings().authenticationDigestAccounts;
}

bool Server::shouldAutomaticallyMapHEADToGET() const {
  return settings().shouldAutomaticallyMapHEADToGET;
}

std::int64_t Server::dispatchQueuePriority() const {
  return settings().dispatchQueuePriority;
}

const ServerLimits& Server::limits() const {
  return settings().limits;
}

}  // namespace tamsel::http
