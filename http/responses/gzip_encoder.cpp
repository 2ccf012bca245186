#include "http/responses/gzip_encoder.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "http/responses/response.hpp"

namespace tamsel::http {

GZipEncoder::GZipEncoder(Response& response, BodyReader* reader) : BodyEncoder(response, reader) {
  response.setContentLength(kUnknownLength);
  response.setValueForAdditionalHeader("gzip", "Content-Encoding");
}

GZipEncoder::~GZipEncoder() {
  endStream();
}

void GZipEncoder::endStream() {
  if (streamOpen_) {
    deflateEnd(&stream_);
    streamOpen_ = false;
  }
}

bool GZipEncoder::open(Error* error) {
  // 15 window bits plus 16 select the gzip wrapper with its header and CRC-32 trailer.
  const int result =
      deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  if (result != Z_OK) {
    setError(error, Error::zlib(result));
    return false;
  }
  streamOpen_ = true;
  if (!BodyEncoder::open(error)) {
    endStream();  // close is not called after a failed open
    return false;
  }
  return true;
}

GZipEncoder::Step GZipEncoder::consume(const std::optional<Bytes>& piece, Error* error) {
  if (!piece) {
    return Step::Failed;
  }
  if (!streamOpen_) {
    setError(error, Error::zlib(Z_STREAM_ERROR));
    return Step::Failed;
  }
  const int flush = piece->empty() ? Z_FINISH : Z_NO_FLUSH;
  std::string_view input = *piece;
  // pending_ holds no output here (each Done hands it all on); any length it has is room
  // kept from a piece that produced nothing, so small pieces do not each clear a new buffer.
  std::size_t produced = 0;
  do {
    const std::size_t inputSize =
        std::min<std::size_t>(input.size(), std::numeric_limits<uInt>::max());
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(inputSize);
    for (;;) {
      if (produced == pending_.size()) {
        pending_.resize(std::max(kOutputBufferSize, pending_.size() * 2));
      }
      const std::size_t room =
          std::min<std::size_t>(pending_.size() - produced, std::numeric_limits<uInt>::max());
      stream_.next_out = reinterpret_cast<Bytef*>(pending_.data() + produced);
      stream_.avail_out = static_cast<uInt>(room);
      const int result = deflate(&stream_, inputSize == input.size() ? flush : Z_NO_FLUSH);
      produced += room - stream_.avail_out;
      if (result == Z_STREAM_END) {
        finished_ = true;
        break;
      }
      // Z_BUF_ERROR only says that no progress was possible: the input is used up and zlib
      // has nothing more to write for it.
      if (result != Z_OK && result != Z_BUF_ERROR) {
        pending_.clear();
        setError(error, Error::zlib(result));
        return Step::Failed;
      }
      if (stream_.avail_out != 0) {
        break;
      }
    }
    input.remove_prefix(inputSize);
  } while (!input.empty() && !finished_);
  if (produced == 0 && !finished_) {
    return Step::NeedMore;
  }
  pending_.resize(produced);
  return Step::Done;
}

std::optional<Bytes> GZipEncoder::readData(Error* error) {
  if (finished_ && pending_.empty()) {
    return Bytes{};
  }
  // zlib holds small pieces back, so keep reading until a piece yields output.
  for (;;) {
    const std::optional<Bytes> piece = BodyEncoder::readData(error);
    switch (consume(piece, error)) {
      case Step::Failed:
        return std::nullopt;
      case Step::Done:
        return std::exchange(pending_, Bytes{});
      case Step::NeedMore:
        break;
    }
  }
}

void GZipEncoder::close() {
  endStream();
  BodyEncoder::close();
}

void GZipEncoder::asyncReadData(ReadCompletion completion) {
  if (finished_ && pending_.empty()) {
    completion(Bytes{}, std::nullopt);
    return;
  }
  readSourceAsynchronously(std::move(completion));
}

bool GZipEncoder::deliver(const std::optional<Bytes>& piece, std::optional<Error> sourceError,
                          const ReadCompletion& completion) {
  Error error = sourceError.value_or(Error::webServer("Failed reading response body"));
  switch (consume(piece, &error)) {
    case Step::Failed:
      completion(std::nullopt, std::move(error));
      return false;
    case Step::Done:
      completion(std::exchange(pending_, Bytes{}), std::nullopt);
      return false;
    case Step::NeedMore:
      return true;
  }
  return false;
}

void GZipEncoder::readSourceAsynchronously(ReadCompletion completion) {
  // A source may answer before asyncReadData returns. Answers that leave zlib wanting more
  // input are then handled by this loop rather than by nested calls, so a source of many
  // tiny pieces cannot exhaust the stack; answers that come later continue from their
  // callback.
  struct Answer {
    std::mutex mutex;
    bool returned = false;
    bool answered = false;
    std::optional<Bytes> data;
    std::optional<Error> error;
  };
  for (;;) {
    auto answer = std::make_shared<Answer>();
    BodyEncoder::asyncReadData(
        [this, answer, completion](std::optional<Bytes> data, std::optional<Error> error) {
          {
            std::lock_guard lock(answer->mutex);
            if (!answer->returned) {
              answer->answered = true;
              answer->data = std::move(data);
              answer->error = std::move(error);
              return;
            }
          }
          if (deliver(data, std::move(error), completion)) {
            readSourceAsynchronously(completion);
          }
        });
    {
      std::lock_guard lock(answer->mutex);
      answer->returned = true;
      if (!answer->answered) {
        return;
      }
    }
    if (!deliver(answer->data, std::move(answer->error), completion)) {
      return;
    }
  }
}

}  // namespace tamsel::http
