#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::http {

/// The fields of a Digest "Authorization" header value that the server checks.
struct DigestAuthorization {
  std::string username;
  std::string realm;
  std::string nonce;
  std::string uri;
  std::string response;
  std::optional<std::string> qop;
  std::optional<std::string> nonceCount;   ///< "nc", 8 hex digits when qop is given
  std::optional<std::string> clientNonce;  ///< "cnonce"
  std::optional<std::string> algorithm;

  /// The fields of a value whose scheme is "Digest" (any letter case); nullopt for another
  /// scheme or when username, realm, nonce, uri or response is missing.
  static std::optional<DigestAuthorization> parse(std::string_view value);

  /// The nonce count this authorization claims: "nc" read as hexadecimal with qop "auth";
  /// 1 without qop (such a nonce then serves one request). nullopt when the fields do not
  /// make a signature the server can check (another qop or algorithm, a bad count).
  std::optional<std::uint64_t> count() const;

  /// The response a client knowing the account's HA1 computes for `method`.
  std::string expectedResponse(const std::string& ha1, std::string_view method) const;
};

}  // namespace tamsel::http
