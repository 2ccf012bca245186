#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::test {

/// A print service that has hung: it listens on a loopback port and accepts every connection,
/// but never reads a request nor answers one. With `accepting` false it never accepts
/// either, and its one-place backlog is filled at once, so new connections are not even
/// completed.
class SilentService {
 public:
  explicit SilentService(bool accepting = true);
  /// Closes every connection and the listening socket.
  ~SilentService();
  SilentService(const SilentService&) = delete;
  SilentService& operator=(const SilentService&) = delete;

  std::uint16_t port() const { return port_; }
  /// "127.0.0.1:PORT", as CUPS_SERVER names it.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  /// Waits until `count` connections in all were accepted; false at the deadline.
  bool waitForConnections(std::size_t count, std::chrono::milliseconds deadline);

 private:
  void acceptLoop();

  int listener_ = -1;
  int wakeUp_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::vector<int> held_;  // the backlog fillers, or the accepted connections
  std::mutex mutex_;
  std::condition_variable accepted_;
  std::thread thread_;
};

}  // namespace tamsel::test
