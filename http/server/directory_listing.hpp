#pragma once

#include <memory>
#include <string>

#include "http/responses/data_response.hpp"
#include "platform/file_descriptor.hpp"

namespace tamsel::http {

/// An HTML page listing the entries of one directory that are not hidden: files as links,
/// subdirectories as links ending in "/", in the order the file system gives them. Names are
/// escaped for the link's URL and for the page. Null when the directory cannot be read.
std::shared_ptr<DataResponse> responseWithContentsOfDirectory(platform::FileDescriptor directory);

}  // namespace tamsel::http
