#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/requests/request.hpp"

namespace tamsel::test {

/// Writes a body through the request's writer chain as the connection does: open, each piece
/// in order, close. prepareForWriting must have been called. The error of the first step
/// that failed (empty where the step gave none), or nullopt when every step succeeded.
std::optional<http::Error> writeBody(http::Request& request,
                                     const std::vector<std::string>& pieces);
/// The same with `body` cut into pieces of `pieceSize` bytes.
std::optional<http::Error> writeBody(http::Request& request, std::string_view body,
                                     std::size_t pieceSize);

}  // namespace tamsel::test
