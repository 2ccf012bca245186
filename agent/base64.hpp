#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::agent {

/// The bytes of strict Base64 text: only the 64 letters of the standard alphabet in groups of
/// four, the last group padded with "=" as needed. Anything else (white space and line breaks
/// included) gives nullopt. The empty text is the empty document.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace tamsel::agent
