#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform {

/// The path of the resource file "<name>.<type>" (just "<name>" when `type` is empty): first
/// in share/tamsel/ beside the installed binary, then in the source tree's resources/; nullopt
/// when neither has it, or when the name or type would leave those directories.
std::optional<std::string> resourcePath(std::string_view name, std::string_view type);

/// The bytes of the resource file "<name>.<type>" (see resourcePath); nullopt when it is
/// missing or cannot be read.
std::optional<std::string> readResource(std::string_view name, std::string_view type);

/// The application's version, as the build declares it ("1.0.0").
const std::string& bundleVersion();

}  // namespace tamsel::platform
