#include "http/requests/gzip_decoder.hpp"

#include <algorithm>
#include <limits>

namespace tamsel::http {

Error inflatedBodyTooLargeError() {
  return Error{kWebServerErrorDomain, kErrorCodeInflatedBodyTooLarge,
               "Request body inflates past the server's limit"};
}

GZipDecoder::GZipDecoder(Request& request, BodyWriter* writer, std::uint64_t maxInflatedSize)
    : BodyDecoder(request, writer), maxInflatedSize_(maxInflatedSize) {}

GZipDecoder::~GZipDecoder() {
  endStream();
}

void GZipDecoder::endStream() {
  if (streamOpen_) {
    inflateEnd(&stream_);
    streamOpen_ = false;
  }
}

bool GZipDecoder::open(Error* error) {
  // 15 window bits plus 16: a 32 KiB window and the gzip wrapper only, so a raw deflate or
  // zlib stream is refused by the first inflate.
  const int result = inflateInit2(&stream_, 15 + 16);
  if (result != Z_OK) {
    setError(error, Error::zlib(result));
    return false;
  }
  streamOpen_ = true;
  if (!BodyDecoder::open(error)) {
    endStream();
    return false;
  }
  return true;
}

bool GZipDecoder::writeData(std::string_view data, Error* error) {
  if (data.empty()) {
    return true;
  }
  receivedInput_ = true;
  if (streamEnded_) {
    return true;  // Bytes after the first gzip member are ignored.
  }
  if (!streamOpen_) {
    setError(error, Error::zlib(Z_STREAM_ERROR));
    return false;
  }
  // One buffer for the whole body: a fresh zero-filled 256 KiB per input piece cost far more
  // than inflating a small piece.
  if (output_.empty()) {
    output_.resize(kOutputPieceSize);
  }
  while (!data.empty()) {
    const std::size_t inputSize =
        std::min<std::size_t>(data.size(), std::numeric_limits<uInt>::max());
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(inputSize);
    // Inflate into pieces of bounded size and hand each on as soon as it is full: a piece
    // that inflates a thousandfold never needs more than one output buffer.
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(output_.data());
      stream_.avail_out = static_cast<uInt>(output_.size());
      const int result = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = output_.size() - stream_.avail_out;
      if (result == Z_STREAM_END) {
        streamEnded_ = true;
      } else if (result == Z_BUF_ERROR && produced == 0 && stream_.avail_in == 0) {
        break;  // All input consumed and nothing more to give: the piece is done.
      } else if (result != Z_OK) {
        setError(error, Error::zlib(result));
        return false;
      }
      if (produced > 0) {
        // inflatedSize_ never passes the limit, so the subtraction cannot wrap.
        if (produced > maxInflatedSize_ - inflatedSize_) {
          setError(error, inflatedBodyTooLargeError());
          return false;
        }
        inflatedSize_ += produced;
        if (!BodyDecoder::writeData(std::string_view(output_).substr(0, produced), error)) {
          return false;
        }
      }
      if (streamEnded_) {
        return true;
      }
      if (stream_.avail_in == 0 && produced < kOutputPieceSize) {
        break;  // The output had room left, so zlib holds nothing more for this input.
      }
    }
    data.remove_prefix(inputSize);
  }
  return true;
}

bool GZipDecoder::close(Error* error) {
  const bool truncated = receivedInput_ && !streamEnded_;
  endStream();
  if (truncated) {
    // A body that stops inside the gzip stream lost its end: never hand it on as complete.
    setError(error, Error::zlib(Z_BUF_ERROR));
    return false;
  }
  return BodyDecoder::close(error);
}

}  // namespace tamsel::http
