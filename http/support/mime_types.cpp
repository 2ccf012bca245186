/*
 * Maps a file-name extension to a MIME type after lower-casing it, so "CSS" and "css" match:
 * caller overrides first, then the fixed css entry, then the system registry.
 */
#include "http/support/mime_types.hpp"

#include "http/support/ascii.hpp"
#include "platform/mime_registry.hpp"

namespace tamsel::http {
namespace {

constexpr const char* kDefaultType = "application/octet-stream";

}  // namespace

std::string mimeTypeForExtension(std::string_view extension,
                                 const std::map<std::string, std::string>* overrides) {
  const std::string lower = toLowerAscii(extension);
  if (lower.empty()) {
    // An empty extension never reaches the overrides or the registry.
    return kDefaultType;
  }
  if (overrides != nullptr) {
    // Override keys must be lower case, because the lookup uses the lower-cased extension.
    if (const auto it = overrides->find(lower); it != overrides->end()) {
      return it->second;
    }
  }
  // The one type the engine fixes itself, whatever the system's table says.
  if (lower == "css") {
    return "text/css";
  }
  return platform::systemMimeTypeForExtension(lower).value_or(kDefaultType);
}

}  // namespace tamsel::http
