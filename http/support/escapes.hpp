#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/support/header_map.hpp"

namespace tamsel::http {

/// Every UTF-8 byte as "%XX" (upper-case hex) except ASCII letters, digits and -_.!~*'();$,
std::string percentEscape(std::string_view text);
/// A header parameter's extended value for UTF-8 text ("UTF-8''" and the text with every byte
/// but ASCII letters, digits and !#$&+-.^_`|~ as "%XX"), as in filename*=; the text must be
/// UTF-8.
std::string extendedParameterValue(std::string_view text);
/// Decodes "%XX" escapes (as UTF-8); nullopt when an escape is malformed or the result is not
/// valid UTF-8. "+" stays "+".
std::optional<std::string> percentUnescape(std::string_view text);
/// Decodes application/x-www-form-urlencoded text: "&"-separated name=value pairs, "+" as
/// space, escapes as UTF-8, a later duplicate replacing an earlier one. A piece without "=",
/// with an empty name, or whose escapes do not decode (logged as a warning) is skipped alone.
QueryMap decodeURLEncodedForm(std::string_view form);

}  // namespace tamsel::http
