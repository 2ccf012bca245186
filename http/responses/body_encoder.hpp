#pragma once

#include <optional>

#include "http/responses/body_reader.hpp"
#include "http/support/error.hpp"
#include "http/support/types.hpp"

namespace tamsel::http {

class Response;

/// A link of a response's reader chain that sits between the body source and the connection
/// and transforms the body on its way out. The base is transparent: every call, including
/// the asynchronous read, goes on unchanged to the next reader, so an encoder for a content
/// coding must override readData and, for sources that read asynchronously, asyncReadData
/// too; it reaches the next link through the base versions. The response owns its encoders,
/// so an encoder only refers to the response and to the next reader.
class BodyEncoder : public BodyReader {
 public:
  /// `reader` (not null) is the next link towards the source: the response itself or an
  /// earlier encoder.
  BodyEncoder(Response& response, BodyReader* reader) : response_(response), reader_(reader) {}
  BodyEncoder(const BodyEncoder&) = delete;
  BodyEncoder& operator=(const BodyEncoder&) = delete;

  /// Opens the next reader.
  bool open(Error* error) override;
  /// The next reader's next piece, unchanged.
  std::optional<Bytes> readData(Error* error) override;
  /// Closes the next reader.
  void close() override;

  /// Whether the next reader delivers asynchronously.
  bool readsAsynchronously() const override;
  /// The next reader's next piece, delivered as that reader delivers it.
  void asyncReadData(ReadCompletion completion) override;

 protected:
  /// The response whose body is encoded.
  Response& response() const { return response_; }

 private:
  Response& response_;
  BodyReader* reader_;
};

}  // namespace tamsel::http
