#include "http/connection/connection.hpp"
#include "platform/log.hpp"

namespace tamsel::http {

namespace {

const char* chunkFaultMessage(ChunkedDecoder::Fault fault) {
  switch (fault) {
    case ChunkedDecoder::Fault::InvalidSize:
      return "Invalid chunk length reading request body on socket %i";
    case ChunkedDecoder::Fault::ChunkTooLarge:
      return "Chunk larger than the body limit reading request body on socket %i";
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
  enterStage(Stage::Body);
  Error error;
  bool opened = false;
  if (!guarded("opening the request body", [&] { opened = request_->performOpen(&error); })) {
    abortRequest(request_, 500);
    return;
  }
  if (!opened) {
    TAMSEL_LOG(Error, "Failed opening request body for socket %i: %s", descriptor_,
               errorText(error).c_str());
    abortRequest(request_, 500);
    return;
  }
  requestBodyOpen_ = true;
  if (request_->usesChunkedTransferEncoding()) {
    readChunkedBody(initialBody);
  } else {
    readFixedBody(initialBody);
  }
}

bool Connection::writeBodyPiece(std::string_view bytes) {
  bodyReceived_ += bytes.size();
  if (bodyReceived_ > maxBodySize_) {
    TAMSEL_LOG(Error, "Request body grew larger than %llu bytes on socket %i",
               static_cast<unsigned long long>(maxBodySize_), descriptor_);
    bodyFailureStatus_ = 413;
    return false;
  }
  Error error;
  bool written = false;
  if (!guarded("the request body writer",
               [&] { written = request_->performWriteData(bytes, &error); })) {
    return false;
  }
  if (!written) {
    TAMSEL_LOG(Error, "Failed writing request body on socket %i: %s", descriptor_,
               errorText(error).c_str());
    if (error.domain == kWebServerErrorDomain && error.code == kErrorCodeContentTooLarge) {
      bodyFailureStatus_ = 413;
    }
    return false;
  }
  return true;
}

void Connection::readFixedBody(std::string_view initialBody) {
  // The bytes that came with the head are the body's first: they count for its rate.
  bodyBytes_.fetch_add(initialBody.size(), std::memory_order_relaxed);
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
  bodyBytes_.fetch_add(bytes.size(), std::memory_order_relaxed);
  if (!ok) {
    // The peer went away or the read failed: there is no one left to answer. The body is
    // closed as the connection ends.
    end();
    return;
  }
  // Reads never ask for more than the bytes still expected, so `bytes` cannot overrun.
  if (!writeBodyPiece(bytes)) {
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
  // A chunk is held whole until its framing is checked; no chunk can be larger than the body
  // may be, so that bounds what is held.
  chunkedDecoder_ =
      std::make_unique<ChunkedDecoder>(server_->limits().maxChunkLineLength, maxBodySize_);
  onChunkedBodyBytes(true, initialBody);
}

void Connection::onChunkedBodyBytes(bool ok, std::string_view bytes) {
  bodyBytes_.fetch_add(bytes.size(), std::memory_order_relaxed);
  if (!ok) {
    end();  // as for a fixed-length body: no one is left to answer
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
        // Broken framing is the client's fault; a refusal by the sink has its own status.
        bodyFailureStatus_ =
            chunkedDecoder_->fault() == ChunkedDecoder::Fault::ChunkTooLarge ? 413 : 400;
      }
      endBodyReception(false);
      return;
  }
}

bool Connection::closeRequestBody() {
  requestBodyOpen_ = false;
  Error error;
  bool closed = false;
  if (!guarded("closing the request body", [&] { closed = request_->performClose(&error); })) {
    return false;
  }
  if (!closed) {
    TAMSEL_LOG(Error, "Failed closing request body for socket %i: %s", descriptor_,
               errorText(error).c_str());
  }
  return closed;
}

void Connection::endBodyReception(bool ok) {
  const bool closed = closeRequestBody();
  if (!ok || !closed) {
    // A body that could not be received whole is never handed to a handler: the request
    // ends with an error instead of being processed truncated.
    abortRequest(request_, ok ? 500 : bodyFailureStatus_);
    return;
  }
  startProcessingRequest();
}

}  // namespace tamsel::http
