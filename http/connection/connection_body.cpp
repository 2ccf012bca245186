#include "http/connection/connection.hpp"
#include "http/requests/gzip_decoder.hpp"
#include "http/support/log.hpp"

namespace tamsel::http {

namespace {

const char* chunkFaultMessage(ChunkedDecoder::Fault fault) {
  switch (fault) {
    case ChunkedDecoder::Fault::InvalidSize:
      return "Invalid chunk length reading request body on socket %i";
    case ChunkedDecoder::Fault::MissingDataCRLF:
      return "Missing terminating CRLF sequence for chunk reading request body on socket %i";
    case ChunkedDecoder::Fault::BareLineEnd:
      return "Bare CR or LF in a chunk line reading request body on socket %i";
    case ChunkedDecoder::Fault::LineTooLong:
      return "Chunk line too long reading request body on socket %i";
    case ChunkedDecoder::Fault::InvalidExtension:
      return "Invalid chunk extension reading request body on socket %i";
    case ChunkedDecoder::Fault::TrailerTooLarge:
      return "Trailer section too large reading request body on socket %i";
    case ChunkedDecoder::Fault::None:
    case ChunkedDecoder::Fault::SinkFailed:
      break;
  }
  return nullptr;
}

}  // namespace

void Connection::beginBody(std::string_view initialBody) {
  Error error;
  if (!request_->performOpen(&error)) {
    TAMSEL_LOG(Error, "Failed opening request body for socket %i: %s", descriptor_,
               error.description.c_str());
    abortRequest(request_, 500);
    return;
  }
  if (request_->usesChunkedTransferEncoding()) {
    readChunkedBody(initialBody);
  } else {
    readFixedBody(initialBody);
  }
}

bool Connection::writeBodyPiece(std::string_view bytes) {
  Error error;
  if (!request_->performWriteData(bytes, &error)) {
    TAMSEL_LOG(Error, "Failed writing request body on socket %i: %s", descriptor_,
               error.description.c_str());
    if (error.domain == kWebServerErrorDomain && error.code == kErrorCodeInflatedBodyTooLarge) {
      bodyFailureStatus_ = 413;
    }
    return false;
  }
  return true;
}

void Connection::readFixedBody(std::string_view initialBody) {
  if (!initialBody.empty() && !writeBodyPiece(initialBody)) {
    endBodyReception(false);
    return;
  }
  bodyRemaining_ = request_->contentLength() - initialBody.size();
  if (bodyRemaining_ == 0) {
    endBodyReception(true);
    return;
  }
  readSome(static_cast<std::size_t>(std::min<std::uint64_t>(bodyRemaining_, kReadBufferSize)),
           &Connection::onFixedBodyBytes);
}

void Connection::onFixedBodyBytes(bool ok, std::string_view bytes) {
  // Reads never ask for more than the bytes still expected, so `bytes` cannot overrun.
  if (!ok || !writeBodyPiece(bytes)) {
    endBodyReception(false);
    return;
  }
  bodyRemaining_ -= bytes.size();
  if (bodyRemaining_ == 0) {
    endBodyReception(true);
    return;
  }
  readSome(static_cast<std::size_t>(std::min<std::uint64_t>(bodyRemaining_, kReadBufferSize)),
           &Connection::onFixedBodyBytes);
}

void Connection::readChunkedBody(std::string_view initialBody) {
  chunkedDecoder_ = std::make_unique<ChunkedDecoder>(server_->limits().maxChunkLineLength);
  onChunkedBodyBytes(true, initialBody);
}

void Connection::onChunkedBodyBytes(bool ok, std::string_view bytes) {
  if (!ok) {
    endBodyReception(false);
    return;
  }
  const auto status = chunkedDecoder_->decode(
      bytes, [this](std::string_view data) { return writeBodyPiece(data); });
  switch (status) {
    case ChunkedDecoder::Status::NeedMore:
      readSome(kReadBufferSize, &Connection::onChunkedBodyBytes);
      return;
    case ChunkedDecoder::Status::Done:
      // Bytes after the last chunk's empty line belong to no request and are ignored.
      endBodyReception(true);
      return;
    case ChunkedDecoder::Status::Error:
      if (const char* message = chunkFaultMessage(chunkedDecoder_->fault())) {
        TAMSEL_LOG(Error, message, descriptor_);
      }
      endBodyReception(false);
      return;
  }
}

void Connection::endBodyReception(bool ok) {
  Error error;
  if (!ok) {
    // A body that could not be received whole is never handed to a handler: the request
    // ends with 500 instead of being processed truncated.
    if (!request_->performClose(&error)) {
      TAMSEL_LOG(Error, "Failed closing request body for socket %i: %s", descriptor_,
                 error.description.c_str());
    }
    abortRequest(request_, bodyFailureStatus_);
    return;
  }
  if (!request_->performClose(&error)) {
    TAMSEL_LOG(Error, "Failed closing request body for socket %i: %s", descriptor_,
               error.description.c_str());
    abortRequest(request_, 500);
    return;
  }
  startProcessingRequest();
}

}  // namespace tamsel::http
