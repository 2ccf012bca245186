#include "http/support/digest.hpp"

#include <openssl/evp.h>

namespace tamsel::http {

std::string md5HexDigest(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  const std::string_view bytes = text.substr(0, text.find('\0'));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Only a crypto library that refuses MD5 (a FIPS-only configuration) fails here; the empty
  // result then matches no digest a client can send.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    return {};
  }
  std::string result;
  result.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    result.push_back(kHexDigits[digest[i] >> 4]);
    result.push_back(kHexDigits[digest[i] & 0x0F]);
  }
  return result;
}

}  // namespace tamsel::http
