#pragma once

#include <string>

namespace tamsel::http {

/// The nonce of Digest authentication challenges: the MD5 hex digest of a random UUID made
/// once per process. Requests signed with a nonce of an earlier run are answered as stale.
const std::string& digestNonce();

}  // namespace tamsel::http
