#pragma once

#include <string>
#include <string_view>

namespace tamsel::http {

/// The text with "&", "<", ">", '"' and "'" replaced by character references, safe inside
/// HTML element content and quoted attribute values.
std::string escapeHTML(std::string_view text);

}  // namespace tamsel::http
