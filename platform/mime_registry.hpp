#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform {

/// The system's table of file-name extensions and their MIME types, in the format of
/// /etc/mime.types: one "type ext ext..." entry per line, "#" starting a comment.
class MimeRegistry {
 public:
  /// Reads the table at `path`; when the file cannot be read, a built-in table of common web
  /// types stands in for it. The first entry that names an extension wins.
  static MimeRegistry load(const std::string& path);

  /// The type registered for a lower-case extension, or nullopt.
  std::optional<std::string> typeForExtension(std::string_view lowerExtension) const;

 private:
  std::map<std::string, std::string, std::less<>> types_;
};

/// The MIME type of a lower-case extension in /etc/mime.types (read once, on first use, from
/// any thread), or nullopt.
std::optional<std::string> systemMimeTypeForExtension(std::string_view lowerExtension);

}  // namespace tamsel::platform
