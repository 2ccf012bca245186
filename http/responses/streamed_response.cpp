/*
 * Builds responses whose body comes from a callback. Both factories refuse an empty callback, and
 * the immediate kind is wrapped into the asynchronous kind, so asyncReadData always hands each
 * completion to one asynchronous block.
 */
#include "http/responses/streamed_response.hpp"

#include <utility>

namespace tamsel::http {

StreamedResponse::StreamedResponse(std::string contentType, AsyncStreamBlock block)
    : block_(std::move(block)) {
  setContentType(std::move(contentType));
}

std::shared_ptr<StreamedResponse> StreamedResponse::responseWithContentType(std::string contentType,
                                                                            StreamBlock block) {
  if (!block) {
    return nullptr;
  }
  return responseWithContentTypeAsyncStreamBlock(
      std::move(contentType), [block = std::move(block)](ReadCompletion completion) {
        // The wrapper answers before it returns: data, including the empty buffer that ends the
        // body, goes on with no error; nullopt goes on with the error the block set.
        Error error;
        auto data = block(&error);
        if (data) {
          completion(std::move(data), std::nullopt);
        } else {
          completion(std::nullopt, std::move(error));
        }
      });
}

std::shared_ptr<StreamedResponse> StreamedResponse::responseWithContentTypeAsyncStreamBlock(
    std::string contentType, AsyncStreamBlock block) {
  if (!block) {
    return nullptr;
  }
  return std::make_shared<StreamedResponse>(std::move(contentType), std::move(block));
}

void StreamedResponse::asyncReadData(ReadCompletion completion) {
  block_(std::move(completion));
}

std::string StreamedResponse::description() const {
  return Response::description() + "\n\n<STREAM>";
}

}  // namespace tamsel::http
