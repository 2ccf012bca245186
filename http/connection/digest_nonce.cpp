/*
 * Keeps the issued Digest nonces, each with its issue time and last accepted count, under one
 * mutex. issue and use both prune expired entries first. order_ lists the nonces in issue order,
 * so pruning and capacity eviction start from the oldest.
 */
#include "http/connection/digest_nonce.hpp"

#include "http/support/digest.hpp"
#include "platform/unique_name.hpp"

namespace tamsel::http {

DigestNonces& DigestNonces::shared() {
  static DigestNonces nonces(std::chrono::minutes(5));
  return nonces;
}

DigestNonces::DigestNonces(std::chrono::seconds lifetime, std::size_t capacity,
                           std::function<Clock::time_point()> now)
    : lifetime_(lifetime), capacity_(capacity), now_(std::move(now)) {}

std::string DigestNonces::issue() {
  std::string nonce = md5HexDigest(platform::uniqueName());
  const std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  prune(now);
  while (nonces_.size() >= capacity_ && !order_.empty()) {
    nonces_.erase(order_.front());
    order_.pop_front();
  }
  nonces_.insert_or_assign(nonce, Entry{now, 0});
  order_.push_back(nonce);
  return nonce;
}

DigestNonces::Verdict DigestNonces::use(const std::string& nonce, std::uint64_t count) {
  const std::lock_guard lock(mutex_);
  prune(now_());
  const auto entry = nonces_.find(nonce);
  if (entry == nonces_.end()) {
    return Verdict::Stale;
  }
  // A fresh nonce has lastCount 0, so counts start at 1. After 3 is accepted, a second 3 is
  // Replayed and 4 is Accepted.
  if (count <= entry->second.lastCount) {
    return Verdict::Replayed;
  }
  entry->second.lastCount = count;
  return Verdict::Accepted;
}

void DigestNonces::prune(Clock::time_point now) {
  while (!order_.empty()) {
    const auto entry = nonces_.find(order_.front());
    // With one lifetime for all nonces, the first unexpired nonce in issue order ends the scan; at
    // exactly the lifetime, for example 300 seconds, a nonce is already expired.
    if (entry != nonces_.end() && now - entry->second.issued < lifetime_) {
      break;
    }
    if (entry != nonces_.end()) {
      nonces_.erase(entry);
    }
    order_.pop_front();
  }
}

}  // namespace tamsel::http
