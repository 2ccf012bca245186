#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tamsel::http {

/// The nonces of Digest authentication challenges. Each challenge gets a fresh random nonce
/// that is good for a limited time, and every request signed with it must carry a nonce
/// count above the last one accepted, so a recorded Authorization header cannot be sent
/// again. Thread-safe.
class DigestNonces {
 public:
  using Clock = std::chrono::steady_clock;

  /// The process-wide store: nonces live five minutes.
  static DigestNonces& shared();

  /// `now` stands in for the clock in tests; `capacity` bounds the nonces remembered (the
  /// oldest is forgotten first; its client is then asked again).
  explicit DigestNonces(std::chrono::seconds lifetime, std::size_t capacity = 10'000,
                        std::function<Clock::time_point()> now = Clock::now);

  /// A new nonce: the MD5 hex digest of 16 random bytes.
  std::string issue();

  enum class Verdict {
    Accepted,  ///< known, unexpired, and the count is above every earlier one
    Stale,     ///< unknown or expired: the client should sign again with a fresh nonce
    Replayed,  ///< the count is not above one already accepted
  };
  /// Checks `nonce` with `count` and, when accepted, records the count.
  Verdict use(const std::string& nonce, std::uint64_t count);

 private:
  struct Entry {
    Clock::time_point issued;
    std::uint64_t lastCount = 0;
  };
  /// Forgets expired nonces and, past the capacity, the oldest ones. Under the lock.
  void prune(Clock::time_point now);

  std::chrono::seconds lifetime_;
  std::size_t capacity_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> nonces_;
  std::deque<std::string> order_;  ///< in the order issued
};

}  // namespace tamsel::http
