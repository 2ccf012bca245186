#pragma once

#include <memory>
#include <optional>
#include <string>

#include "http/responses/response.hpp"

namespace tamsel::agent {

/// The reply text of GETFS for a path where nothing exists.
inline constexpr const char* kPathNotFoundMessage = "Percorso non trovato";

/// GETFS: for a directory, a JSON listing of its entries that are not hidden ({"Data":{"FS":
/// [{"Name","Path","Type"}...] or ""},"Msg":"","Code":"0"}); for anything else that exists,
/// the file as an attachment with "QVTHeader" naming it; for a missing path (or none), the
/// JSON error with "Code" "1". "..." stands for "/". Null when the file cannot be sent.
std::shared_ptr<http::Response> fileSystemQuery(const std::optional<std::string>& path);

}  // namespace tamsel::agent
