#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tamsel::platform {

class MainLoop;

/// A TCP port mapping asked of the network's gateway with NAT-PMP: the same internal and
/// requested external port, renewed at half its granted lifetime for as long as the object
/// lives, and deleted when it dies. The protocol runs on a thread of its own (the library's
/// descriptor watched, its retry times honoured); what the gateway answers is posted to the
/// main loop.
class PortMapper {
 public:
  /// A mapping the gateway granted.
  struct Mapping {
    std::string publicAddress;  ///< the gateway's external IPv4 address, as text
    std::uint16_t publicPort = 0;
    std::chrono::seconds lifetime{0};
  };
  /// Told on the main loop after each answer: the mapping granted (`error` 0), or nullopt and
  /// the error (a libnatpmp code, negative, including the gateway's refusals). After an error
  /// the mapper stays quiet until it is destroyed.
  using Update = std::function<void(const std::optional<Mapping>& mapping, int error)>;

  /// How long destruction waits for the gateway to confirm the deletion.
  static constexpr std::chrono::milliseconds kDeletionWait{1000};

  /// Asks for the mapping of `port`; null (with the libnatpmp error code in `*error`) when no
  /// request can be sent, such as when there is no default gateway.
  static std::unique_ptr<PortMapper> create(std::shared_ptr<MainLoop> mainLoop, std::uint16_t port,
                                            std::chrono::seconds lifetime, Update update,
                                            int* error);

  /// Deletes the mapping (waiting at most kDeletionWait for the gateway). Call it on the main
  /// loop's thread: no update is delivered after it.
  ~PortMapper();
  PortMapper(const PortMapper&) = delete;
  PortMapper& operator=(const PortMapper&) = delete;

 private:
  struct Impl;
  explicit PortMapper(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::platform
