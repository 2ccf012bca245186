#pragma once

#include <functional>
#include <optional>

#include "http/support/error.hpp"
#include "http/support/types.hpp"

namespace tamsel::http {

/// Receives one piece of a body read asynchronously: a non-empty buffer is data, an empty
/// buffer the end of the body, nullopt a failure described by the error.
using ReadCompletion = std::function<void(std::optional<Bytes> data, std::optional<Error> error)>;

/// A source of a response body. open is called once, then reads until an empty buffer
/// (end) or nullopt (failure), then close; close is never called when open was not.
class BodyReader {
 public:
  virtual ~BodyReader() = default;

  /// Prepares to produce the body.
  virtual bool open(Error* error) = 0;
  /// The next piece: non-empty data, empty at the end, nullopt on failure with `error` set.
  virtual std::optional<Bytes> readData(Error* error) = 0;
  /// Releases what open acquired.
  virtual void close() = 0;

  /// True when the reader delivers its pieces through asyncReadData instead of readData.
  virtual bool readsAsynchronously() const { return false; }
  /// Delivers the next piece to `completion`, exactly once, possibly later on another thread.
  /// Only called when readsAsynchronously() is true.
  virtual void asyncReadData(ReadCompletion completion);
};

/// Delivers the reader's next piece to `completion` the way the reader produces it: through
/// asyncReadData when it reads asynchronously, else from readData at once.
void readNextPiece(BodyReader& reader, ReadCompletion completion);

}  // namespace tamsel::http
