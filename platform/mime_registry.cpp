/*
 * Turns a mime.types-style file into a map from extension to type, falling back to the built-in
 * list when the file cannot be opened; systemMimeTypeForExtension keeps one such map for the whole
 * process and answers every lookup from it.
 */
#include "platform/mime_registry.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tamsel::platform {
namespace {

// Used only when the system's table is missing: the types a web page most often links to.
constexpr std::pair<const char*, const char*> kFallbackTypes[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"txt", "text/plain"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"pdf", "application/pdf"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"mp4", "video/mp4"},
    {"wasm", "application/wasm"},
    {"ico", "image/vnd.microsoft.icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
};

}  // namespace

MimeRegistry MimeRegistry::load(const std::string& path) {
  MimeRegistry registry;
  std::ifstream file(path);
  if (!file) {
    // Only a failed open uses the fallback list; a readable but empty file gives an empty map.
    for (const auto& [extension, type] : kFallbackTypes) {
      registry.types_.emplace(extension, type);
    }
    return registry;
  }
  std::string line;
  while (std::getline(file, line)) {
    // Without a '#', find returns npos and min clamps it to the size, so nothing is erased.
    line.erase(std::min(line.find('#'), line.size()));
    std::istringstream words(line);
    std::string type;
    // Blank lines and lines whose first word has no '/' are skipped.
    if (!(words >> type) || type.find('/') == std::string::npos) {
      continue;
    }
    for (std::string extension; words >> extension;) {
      // emplace leaves an existing key alone, so for a repeated extension the earlier line's type
      // stays.
      registry.types_.emplace(std::move(extension), type);
    }
  }
  return registry;
}

std::optional<std::string> MimeRegistry::typeForExtension(std::string_view lowerExtension) const {
  // The std::less<> comparator lets the string_view be looked up without building a std::string.
  const auto it = types_.find(lowerExtension);
  if (it == types_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::optional<std::string> systemMimeTypeForExtension(std::string_view lowerExtension) {
  // A function-local static is initialised exactly once, also when threads race to it.
  static const MimeRegistry registry = MimeRegistry::load("/etc/mime.types");
  return registry.typeForExtension(lowerExtension);
}

}  // namespace tamsel::platform
