/*
 * Forwards each reader call to the next link unchanged. The asynchronous read goes through
 * readNextPiece, so a next reader that reads synchronously still answers the completion at once.
 */
#include "http/responses/body_encoder.hpp"

#include <utility>

namespace tamsel::http {

bool BodyEncoder::open(Error* error) {
  return reader_->open(error);
}

std::optional<Bytes> BodyEncoder::readData(Error* error) {
  return reader_->readData(error);
}

void BodyEncoder::close() {
  reader_->close();
}

bool BodyEncoder::readsAsynchronously() const {
  return reader_->readsAsynchronously();
}

void BodyEncoder::asyncReadData(ReadCompletion completion) {
  readNextPiece(*reader_, std::move(completion));
}

}  // namespace tamsel::http
