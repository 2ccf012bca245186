#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/responses/response.hpp"

namespace tamsel::agent {

/// The reply text of GETFS for a path where nothing exists.
inline constexpr const char* kPathNotFoundMessage = "Percorso non trovato";
/// The reply text of GETFS for a path outside what it may show.
inline constexpr const char* kPathNotAllowedMessage = "Percorso non permesso";

/// The directories GETFS shows when none are chosen: the user's home directory.
std::vector<std::string> defaultFileSystemRoots();

/// The absolute, normalised form of a directory given on the command line (no "." or ".."
/// names, no trailing "/" except for "/" itself).
std::string fileSystemRoot(const std::string& directory);

/// GETFS within `roots` (absolute, normalised directories). For a directory, a JSON listing of
/// its entries that are neither hidden nor symbolic links ({"Data":{"FS":[{"Name","Path",
/// "Type"}...] or ""},"Msg":"","Code":"0"}); for a regular file, the file as an attachment
/// with "QVTHeader" naming it ("filename=NAME; filename*=UTF-8''" and the percent-encoded
/// UTF-8 name); for a missing path (or none), the JSON error with "Code" "1".
/// "..." lists the roots (the only root "/" lists "/" itself). A path outside the roots, with
/// a hidden name (one starting with ".") below its root, or reached through a symbolic link
/// answers {"Code":"1","Msg":"Percorso non permesso","Data":{"FS":""}}. Everything is opened
/// beneath the root's descriptor and read from what was opened, so no link swapped in while
/// the command runs leads outside. Null when the file cannot be sent.
std::shared_ptr<http::Response> fileSystemQuery(const std::optional<std::string>& path,
                                                const std::vector<std::string>& roots);

}  // namespace tamsel::agent
