#include "http/connection/digest_nonce.hpp"

#include <openssl/rand.h>

#include <array>
#include <random>
#include <string_view>

#include "http/support/digest.hpp"

namespace tamsel::http {

namespace {

std::string randomNonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::random_device device;
    for (auto& byte : bytes) {
      byte = static_cast<unsigned char>(device());
    }
  }
  // md5HexDigest stops at a NUL byte: hash the bytes in hex so every one counts.
  std::string hex;
  hex.reserve(2 * bytes.size());
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (const unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return md5HexDigest(hex);
}

}  // namespace

DigestNonces& DigestNonces::shared() {
  static DigestNonces nonces(std::chrono::minutes(5));
  return nonces;
}

DigestNonces::DigestNonces(std::chrono::seconds lifetime, std::size_t capacity,
                           std::function<Clock::time_point()> now)
    : lifetime_(lifetime), capacity_(capacity), now_(std::move(now)) {}

std::string DigestNonces::issue() {
  std::string nonce = randomNonce();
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
  if (count <= entry->second.lastCount) {
    return Verdict::Replayed;
  }
  entry->second.lastCount = count;
  return Verdict::Accepted;
}

void DigestNonces::prune(Clock::time_point now) {
  while (!order_.empty()) {
    const auto entry = nonces_.find(order_.front());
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
