#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/charset.hpp"

namespace tamsel::http {

/// The value with its part before the first ";" in lower case and the rest unchanged; no
/// trimming. nullopt in, nullopt out.
std::optional<std::string> canonicalHeaderValue(std::optional<std::string_view> value);
/// The part before the first ";" (untrimmed, case kept), or the whole value.
std::optional<std::string> headerValueBeforeParameters(const std::optional<std::string>& value);
/// The value of parameter `name` ("name=value" or name="value"), its name matched whole and
/// case-insensitively after ";", "," or white space, never at the very start of the value. A
/// token ends at white space, ";" or ","; a quoted value at the next quote (or the end).
/// nullopt when the value or the parameter is absent, or the parameter's value is empty.
std::optional<std::string> headerParameter(const std::optional<std::string>& value,
                                           std::string_view name);
/// True when the comma-separated list of entity tags (an "If-None-Match" value) holds `tag`,
/// compared weakly: a "W/" prefix on either side is ignored. False for a list it cannot read.
bool entityTagListContains(std::string_view list, std::string_view tag);
/// True when the text can be written inside a header field: it holds no CR, LF or NUL, any
/// of which would end the field early and let the rest be read as another field or a body.
bool isHeaderFieldSafe(std::string_view text);
/// The encoding of a charset name; UTF-8 when absent or unknown.
platform::Charset encodingForCharset(const std::optional<std::string>& charset);
/// True for types beginning "text/", "application/json" or "application/xml" (case-sensitive).
bool isTextualContentType(std::string_view type);
/// The body decoded as text when the type is textual and decoding succeeds, else "<N bytes>".
std::string bodyDescription(std::string_view data, std::string_view type);

}  // namespace tamsel::http
