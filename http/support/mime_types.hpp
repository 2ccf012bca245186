#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tamsel::http {

/// The MIME type of a file-name extension: the caller's overrides (lower-case keys) first,
/// then the built-in table, then the system registry; "application/octet-stream" otherwise.
std::string mimeTypeForExtension(std::string_view extension,
                                 const std::map<std::string, std::string>* overrides = nullptr);

}  // namespace tamsel::http
