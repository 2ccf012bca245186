#pragma once

#include <zlib.h>

#include <memory>
#include <optional>
#include <string_view>

#include "http/responses/body_encoder.hpp"

namespace tamsel::http {

/// Compresses a response body into one gzip member while the connection reads it. Creating
/// it makes the response's length unknown and adds "Content-Encoding: gzip", so a response
/// with a content type is sent chunked. It reads its source the way the source delivers: an
/// asynchronous source (a streamed response) is read through asyncReadData.
class GZipEncoder : public BodyEncoder {
 public:
  /// Output buffers start at this size and double when one read compresses to more.
  static constexpr std::size_t kOutputBufferSize = 256 * 1024;

  GZipEncoder(Response& response, BodyReader* reader);
  ~GZipEncoder() override;

  /// Starts the deflate stream (default level, gzip wrapper), then opens the next reader.
  bool open(Error* error) override;
  /// The next compressed piece; empty once the gzip trailer has been returned.
  std::optional<Bytes> readData(Error* error) override;
  /// Releases the deflate stream, then closes the next reader.
  void close() override;

  /// Reads the source asynchronously until compressed output or the end is available.
  void asyncReadData(ReadCompletion completion) override;

 private:
  enum class Step { NeedMore, Done, Failed };

  /// Compresses one plain piece (empty: the end of the body) into pending_.
  Step consume(const std::optional<Bytes>& piece, Error* error);
  /// Delivers the outcome of consume to an asynchronous reader; true when more input is
  /// needed before anything can be delivered.
  bool deliver(const std::optional<Bytes>& piece, std::optional<Error> sourceError,
               const ReadCompletion& completion);
  void readSourceAsynchronously(ReadCompletion completion);
  void endStream();

  z_stream stream_{};
  bool streamOpen_ = false;
  bool finished_ = false;
  Bytes pending_;
};

}  // namespace tamsel::http
