#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace tamsel::http {

/// An incremental decoder of a chunked request body. A chunk's data is handed on only once the
/// CR LF after it has been checked, so a chunk with broken framing never reaches the sink; a
/// chunk that arrives whole with its CR LF goes on without a copy, one split across inputs is
/// held until it is complete, which the chunk size limit bounds. Sizes are strict: 1*HEXDIG
/// (no sign, prefix or spaces) below 2^63; every line ends in CR LF; chunk extensions and
/// trailer fields are skipped.
class ChunkedDecoder {
 public:
  enum class Status { NeedMore, Done, Error };

  /// Receives the next data bytes; returning false stops decoding with an error.
  using Sink = std::function<bool(std::string_view data)>;

  /// `maxLineLength` bounds a chunk-size line and each trailer line, CR LF excluded;
  /// `maxChunkSize` bounds the size a chunk may announce.
  explicit ChunkedDecoder(std::size_t maxLineLength,
                          std::uint64_t maxChunkSize = std::numeric_limits<std::uint64_t>::max());

  /// Decodes the next bytes, handing data to `sink`. Done once the empty line after the last
  /// chunk has been taken (bytes after it are left unconsumed); Error is final.
  Status decode(std::string_view input, const Sink& sink);

  /// Why decoding failed.
  enum class Fault {
    None,
    InvalidSize,       ///< a size that is not 1*HEXDIG below 2^63
    ChunkTooLarge,     ///< a size over the chunk size limit
    MissingDataCRLF,   ///< chunk data not followed by CR LF
    BareLineEnd,       ///< a CR without LF or an LF without CR in a line
    LineTooLong,       ///< a size or trailer line over the limit
    InvalidExtension,  ///< a control character in a chunk extension
    TrailerTooLarge,   ///< the trailer section over its bound
    SinkFailed,        ///< the sink refused data
  };
  Fault fault() const { return fault_; }

 private:
  enum class State { SizeLine, Data, DataEnd, Trailer, Finished, Failed };

  Status fail(Fault fault);
  // Takes bytes of a CR LF terminated line into line_; true once the line is complete.
  bool takeLine(std::string_view& input, Status& status);
  Status finishSizeLine();

  std::size_t maxLineLength_;
  std::uint64_t maxChunkSize_;
  State state_ = State::SizeLine;
  std::string line_;
  bool sawCR_ = false;
  std::uint64_t remaining_ = 0;
  std::string held_;  ///< data of a chunk split across inputs, waiting for its CR LF
  std::size_t trailerBytes_ = 0;
  Fault fault_ = Fault::None;
};

}  // namespace tamsel::http
