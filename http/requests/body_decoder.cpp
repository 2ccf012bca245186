/*
 * Passes open, writeData and close straight to the next writer, returning its result and error.
 */
#include "http/requests/body_decoder.hpp"

namespace tamsel::http {

bool BodyDecoder::open(Error* error) {
  return writer_->open(error);
}

bool BodyDecoder::writeData(std::string_view data, Error* error) {
  return writer_->writeData(data, error);
}

bool BodyDecoder::close(Error* error) {
  return writer_->close(error);
}

}  // namespace tamsel::http
