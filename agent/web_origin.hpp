#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::agent {

/// The canonical text of a web origin ("scheme://host[:port]"): scheme and host in lower
/// case, the scheme's default port (80 for http, 443 for https) left out, one trailing "/"
/// forgiven. Nullopt for anything else: "null", a path, a query, user information, characters
/// outside printable ASCII, an empty host or a port that is not a number up to 65535.
std::optional<std::string> canonicalOrigin(std::string_view text);

/// The text with every byte outside printable ASCII replaced by '?' and cut to `limit` bytes
/// (then "..." is appended): a value from the wire made fit for a log line or a message.
std::string printableExcerpt(std::string_view text, std::size_t limit = 200);

}  // namespace tamsel::agent
