/*
 * Reads Digest credentials from an Authorization header and recomputes their signature. parse
 * fills the struct from the header text. count then says whether the qop, algorithm and nonce
 * count form a signature the server can check. expectedResponse rebuilds the MD5 response from the
 * account's HA1, to be compared with the client's.
 */
#include "http/connection/digest_authorization.hpp"

#include <charconv>

#include "http/support/ascii.hpp"
#include "http/support/digest.hpp"
#include "http/support/header_values.hpp"

namespace tamsel::http {

std::optional<DigestAuthorization> DigestAuthorization::parse(std::string_view value) {
  constexpr std::string_view kScheme = "digest ";
  if (value.size() <= kScheme.size() ||
      !equalsIgnoringCase(value.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  // Every parameter lookup searches the whole value, scheme included, through this one copy.
  const std::optional<std::string> text{std::string(value)};
  DigestAuthorization result;
  // These are the five fields every Digest signature needs, so one missing field rejects the whole
  // header.
  for (auto [field, name] : {std::pair{&result.username, "username"},
                             {&result.realm, "realm"},
                             {&result.nonce, "nonce"},
                             {&result.uri, "uri"},
                             {&result.response, "response"}}) {
    std::optional<std::string> parameter = headerParameter(text, name);
    if (!parameter) {
      return std::nullopt;
    }
    *field = std::move(*parameter);
  }
  result.qop = headerParameter(text, "qop");
  result.nonceCount = headerParameter(text, "nc");
  result.clientNonce = headerParameter(text, "cnonce");
  result.algorithm = headerParameter(text, "algorithm");
  return result;
}

std::optional<std::uint64_t> DigestAuthorization::count() const {
  if (algorithm && !equalsIgnoringCase(*algorithm, "MD5")) {
    return std::nullopt;
  }
  if (!qop) {
    return 1;
  }
  // With qop, only auth is checked, and nc must be exactly eight characters; for example, 0000000a
  // reads as 10.
  if (*qop != "auth" || !clientNonce || !nonceCount || nonceCount->size() != 8) {
    return std::nullopt;
  }
  std::uint64_t count = 0;
  const char* end = nonceCount->data() + nonceCount->size();
  const auto [stop, error] = std::from_chars(nonceCount->data(), end, count, 16);
  // Stopping short of the end rejects text such as 0000001g, where parsing halts at the g.
  if (error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return count;
}

std::string DigestAuthorization::expectedResponse(const std::string& ha1,
                                                  std::string_view method) const {
  const std::string ha2 = md5HexDigest(std::string(method) + ":" + uri);
  if (!qop) {
    return md5HexDigest(ha1 + ":" + nonce + ":" + ha2);
  }
  return md5HexDigest(ha1 + ":" + nonce + ":" + nonceCount.value_or("") + ":" +
                      clientNonce.value_or("") + ":" + *qop + ":" + ha2);
}

}  // namespace tamsel::http
