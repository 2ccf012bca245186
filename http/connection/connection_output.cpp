/*
 * Builds the response head and writes it with the response body, one piece at a time. The head is
 * serialized once into headBytes_; with a body it waits for the first piece so both leave in one
 * gather write. Pieces come from the response's reader, either at once or through a completion
 * that may run on any thread. A completion made inside performReadData on the same thread is kept
 * and handled after that call returns; one from elsewhere is posted to the socket's executor. Each
 * piece is written, framed as a chunk when chunked, and the next is asked for only after that
 * write completes, until an empty piece ends the body.
 */
#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "http/connection/connection.hpp"
#include "http/support/dates.hpp"
#include "http/support/header_values.hpp"
#include "platform/log.hpp"

namespace tamsel::http {

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace

ResponseHead Connection::startResponseHead(int statusCode) {
  // Recorded here so statusCode() also reports the bare heads that abortRequest sends.
  statusCode_ = statusCode;
  ResponseHead head(statusCode);
  head.set("Connection", "Close");
  if (const auto& name = server_->serverName()) {
    head.set("Server", *name);
  }
  head.set("Date", rfc822Now());
  return head;
}

void Connection::buildResponseHead() {
  const Response& response = *response_;
  ResponseHead head = startResponseHead(static_cast<int>(response.statusCode()));
  if (const auto& date = response.lastModifiedDate()) {
    head.set("Last-Modified", rfc822FromDate(*date));
  }
  if (const auto& tag = response.eTag()) {
    head.set("ETag", *tag);
  }
  // Only 2xx responses carry Cache-Control: for example, a max age of 3000000000 is sent as
  // 2147483648, and 0 as no-cache.
  if (response.statusCode() >= 200 && response.statusCode() <= 299) {
    // Caches read at most 2^31 seconds; a longer age is sent as that.
    constexpr std::uint64_t kLongestMaxAge = 2147483648ULL;
    const auto maxAge = std::min(response.cacheControlMaxAge(), kLongestMaxAge);
    head.set("Cache-Control", maxAge > 0
                                  ? platform::formatMessage("max-age=%llu, public",
                                                            static_cast<unsigned long long>(maxAge))
                                  : std::string("no-cache"));
  }
  if (const auto type = canonicalHeaderValue(response.contentType())) {
    head.set("Content-Type", *type);
  }
  if (response.contentLength() != kUnknownLength) {
    head.set("Content-Length", std::to_string(response.contentLength()));
  }
  if (response.usesChunkedTransferEncoding()) {
    head.set("Transfer-Encoding", "chunked");
  }
  for (const auto& [name, value] : response.additionalHeaders()) {
    head.set(name, value);
  }
  // A member, because the asynchronous write refers to these bytes until it completes.
  headBytes_ = std::move(head).serialize();
}

void Connection::writeResponse() {
  if (!sendBody_) {
    writeViews_[0] = headBytes_;
    write(1, &Connection::finishResponse);
    return;
  }
  // The head waits for the first body piece so that both leave in one gather write.
  headPending_ = true;
  writeNextBodyPiece();
}

void Connection::writeNextBodyPiece() {
  if (!response_->readsBodyAsynchronously()) {
    // A reader that produces its pieces at once needs no completion, nor anything to guard
    // against one called twice.
    Error error;
    std::optional<Bytes> piece;
    std::optional<Error> failure;
    if (!guarded("the response body reader",
                 [&] { piece = response_->performReadDataNow(&error); })) {
      piece.reset();
      failure = Error::webServer("The response body reader failed");
    } else if (!piece) {
      failure = std::move(error);
    }
    onBodyPiece(std::move(piece), failure);
    return;
  }
  // These two let the completion tell whether it runs inside performReadData on this same thread.
  readingThread_ = std::this_thread::get_id();
  readingInline_ = true;
  // Shared with the completion, which may outlive this call: the first delivery wins, and a second
  // call or one after the reader threw is dropped.
  auto delivered = std::make_shared<std::atomic<bool>>(false);
  const bool ok = guarded("the response body reader", [&] {
    response_->performReadData([this, self = shared_from_this(), delivered](
                                   std::optional<Bytes> piece, std::optional<Error> error) {
      if (delivered->exchange(true)) {
        return;  // after the reader threw, or called twice
      }
      if (readingInline_ && std::this_thread::get_id() == readingThread_) {
        inlinePiece_.emplace(std::move(piece));
        inlineError_ = std::move(error);
        return;
      }
      asio::post(socket_.get_executor(),
                 [self, piece = std::move(piece), error = std::move(error)]() mutable {
                   self->onBodyPiece(std::move(piece), error);
                 });
    });
  });
  readingInline_ = false;
  // A reader that threw before delivering anything is treated as a failed read; if it had already
  // delivered, that result stands.
  if (!ok && !delivered->exchange(true)) {
    inlinePiece_.emplace(std::nullopt);
    inlineError_ = Error::webServer("The response body reader failed");
  }
  // Handled only after performReadData has returned, so onBodyPiece and the next write never run
  // nested inside the reader.
  if (inlinePiece_) {
    std::optional<Bytes> piece = std::move(*inlinePiece_);
    inlinePiece_.reset();
    onBodyPiece(std::move(piece), inlineError_);
  }
}

void Connection::onBodyPiece(std::optional<Bytes> piece, const std::optional<Error>& error) {
  if (!piece) {
    TAMSEL_LOG(Error, "Failed reading response body for socket %i: %s", descriptor_,
               error ? errorText(*error).c_str() : "");
    // The head has not left yet, so the response is closed and a 500 head goes out in its place.
    if (headPending_) {
      // Nothing has been sent yet, so the client can still be told the truth.
      headPending_ = false;
      response_->performClose();
      responseOpened_ = false;
      abortRequest(request_, 500);
      return;
    }
    finishResponse(false);
    return;
  }
  std::size_t count = 0;
  if (headPending_) {
    writeViews_[count++] = headBytes_;
  }
  const bool chunked = response_->usesChunkedTransferEncoding();
  // An empty piece ends the body. An empty body still sends the pending head, plus the last chunk
  // when chunked. With nothing left to write, the response is finished at once.
  if (piece->empty()) {
    if (chunked) {
      writeViews_[count++] = kLastChunk;
    }
    if (count == 0) {
      finishResponse(true);
      return;
    }
    headPending_ = false;
    write(count, &Connection::finishResponse);
    return;
  }
  bodyPiece_ = std::move(*piece);
  if (chunked) {
    // For a piece of 300 bytes the line is "12c\r\n". At most four views are used (head, size
    // line, piece, CRLF), which is exactly writeViews_'s capacity.
    const int length =
        std::snprintf(chunkSizeLine_.data(), chunkSizeLine_.size(), "%zx\r\n", bodyPiece_.size());
    writeViews_[count++] =
        std::string_view(chunkSizeLine_.data(), static_cast<std::size_t>(length));
    writeViews_[count++] = bodyPiece_;
    writeViews_[count++] = kCRLF;
  } else {
    writeViews_[count++] = bodyPiece_;
  }
  headPending_ = false;
  write(count, &Connection::afterBodyPieceWrite);
}

void Connection::afterBodyPieceWrite(bool ok) {
  if (!ok) {
    finishResponse(false);
    return;
  }
  writeNextBodyPiece();
}

void Connection::finishResponse(bool ok) {
  // Cleared before closing, so the response is closed at most once however the connection ends.
  if (responseOpened_) {
    responseOpened_ = false;
    response_->performClose();
  }
  closeAfterResponse(ok);
}

}  // namespace tamsel::http
