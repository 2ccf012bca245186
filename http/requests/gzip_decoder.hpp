#pragma once

#include <zlib.h>

#include <cstdint>
#include <string_view>

#include "http/requests/body_decoder.hpp"
#include "http/support/error.hpp"
#include "http/support/types.hpp"

namespace tamsel::http {

/// The code, in the engine's error domain, of a request body that inflates past the server's
/// "MaxInflatedBodySize"; the connection answers it with 413 instead of 500.
inline constexpr std::int64_t kErrorCodeInflatedBodyTooLarge = kErrorCodeContentTooLarge;

/// The error a body writer gives when the inflated body exceeds the server's limit.
Error inflatedBodyTooLargeError();

/// Inflates a gzip-coded request body on its way to the next writer. Output is handed on in
/// pieces of at most 256 KiB however well one input piece compresses, and the whole inflated
/// body is limited, so a small compressed body cannot make the server allocate without bound.
class GZipDecoder : public BodyDecoder {
 public:
  /// Largest piece handed to the next writer.
  static constexpr std::size_t kOutputPieceSize = 256 * 1024;

  /// `maxInflatedSize` bounds the bytes the body may inflate to in total.
  GZipDecoder(Request& request, BodyWriter* writer, std::uint64_t maxInflatedSize);
  ~GZipDecoder() override;

  /// Starts the inflate stream (gzip wrapper only), then opens the next writer.
  bool open(Error* error) override;
  /// Inflates one piece; errors of zlib come in its domain with the zlib return code.
  bool writeData(std::string_view data, Error* error) override;
  /// Fails when the body ended inside the gzip stream; otherwise closes the next writer.
  bool close(Error* error) override;

 private:
  void endStream();

  z_stream stream_{};
  bool streamOpen_ = false;
  bool streamEnded_ = false;
  bool receivedInput_ = false;
  std::uint64_t maxInflatedSize_;
  std::uint64_t inflatedSize_ = 0;
  /// Where each piece is inflated before it is handed on; allocated by the first write.
  Bytes output_;
};

}  // namespace tamsel::http
