#pragma once

#include <string>
#include <string_view>

namespace tamsel::http {

/// The MD5 digest of the text's bytes up to its first NUL, as 32 lower-case hex digits; empty
/// only when the crypto library refuses MD5.
std::string md5HexDigest(std::string_view text);

}  // namespace tamsel::http
