/*
 * Drives a request's body writer the way a connection does: performOpen, then performWriteData for
 * each piece, then performClose. It stops at the first failing step and returns that step's error.
 */
#include "tests/support/request_body.hpp"

namespace tamsel::test {
namespace {

template <class Pieces>
std::optional<http::Error> writePieces(http::Request& request, const Pieces& pieces) {
  http::Error error;
  if (!request.performOpen(&error)) {
    return error;
  }
  for (const auto& piece : pieces) {
    if (!request.performWriteData(piece, &error)) {
      return error;
    }
  }
  if (!request.performClose(&error)) {
    return error;
  }
  return std::nullopt;
}

}  // namespace

std::optional<http::Error> writeBody(http::Request& request,
                                     const std::vector<std::string>& pieces) {
  return writePieces(request, pieces);
}

std::optional<http::Error> writeBody(http::Request& request, std::string_view body,
                                     std::size_t pieceSize) {
  std::vector<std::string_view> pieces;
  // The body is cut into pieceSize slices with a shorter last one; 10 bytes with pieceSize 4 give
  // 4, 4 and 2. An empty body gives no pieces, so only open and close run.
  for (std::size_t at = 0; at < body.size(); at += pieceSize) {
    pieces.push_back(body.substr(at, pieceSize));
  }
  return writePieces(request, pieces);
}

}  // namespace tamsel::test
