// Parses arbitrary Authorization values as Digest credentials and, when they parse, reads
// their nonce count and computes the response they should carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/connection/digest_authorization.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto credentials = tamsel::http::DigestAuthorization::parse(input);
  if (!credentials) {
    return 0;
  }
  if (credentials->username.empty() || credentials->nonce.empty() || credentials->uri.empty() ||
      credentials->response.empty()) {
    std::abort();  // the required fields are present and not empty
  }
  if (credentials->count()) {
    if (credentials->expectedResponse("0123456789abcdef0123456789abcdef", "GET").size() != 32) {
      std::abort();
    }
  }
  return 0;
}
