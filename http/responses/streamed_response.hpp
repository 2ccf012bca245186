#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/responses/response.hpp"

namespace tamsel::http {

/// A response whose body is produced piece by piece by a callback while it is sent. It never
/// has a content length, so it is sent with chunked transfer coding.
class StreamedResponse : public Response {
 public:
  /// Returns the next piece at once: non-empty data, an empty buffer at the end of the body,
  /// or nullopt with `error` set on failure.
  using StreamBlock = std::function<std::optional<Bytes>(Error* error)>;
  /// Delivers the next piece to the completion exactly once, now or later on any thread,
  /// with the same three kinds of result.
  using AsyncStreamBlock = std::function<void(ReadCompletion completion)>;

  /// The response reading its body from `block` (not empty).
  StreamedResponse(std::string contentType, AsyncStreamBlock block);

  /// Null when `block` is empty.
  static std::shared_ptr<StreamedResponse> responseWithContentType(std::string contentType,
                                                                   StreamBlock block);
  /// Null when `block` is empty.
  static std::shared_ptr<StreamedResponse> responseWithContentTypeAsyncStreamBlock(
      std::string contentType, AsyncStreamBlock block);

  bool readsAsynchronously() const override { return true; }
  /// Asks the block for the next piece.
  void asyncReadData(ReadCompletion completion) override;

  /// The response's description followed by a stream marker.
  std::string description() const override;

 private:
  AsyncStreamBlock block_;
};

}  // namespace tamsel::http
