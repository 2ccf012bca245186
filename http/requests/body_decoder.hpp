#pragma once

#include <string_view>

#include "http/requests/body_writer.hpp"
#include "http/support/error.hpp"

namespace tamsel::http {

class Request;

/// A link of a request's writer chain that sits in front of the request's own sink and
/// transforms the body on its way there. The base passes every call on unchanged; a decoder
/// for a content coding overrides the three operations and reaches the next link through the
/// base versions. The request owns its decoders, so a decoder only refers to the request and
/// to the next writer.
class BodyDecoder : public BodyWriter {
 public:
  /// `writer` (not null) is the next link: the request itself or a decoder inserted earlier.
  BodyDecoder(Request& request, BodyWriter* writer) : request_(request), writer_(writer) {}
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  /// Opens the next writer.
  bool open(Error* error) override;
  /// Passes the piece on unchanged.
  bool writeData(std::string_view data, Error* error) override;
  /// Closes the next writer.
  bool close(Error* error) override;

 protected:
  /// The request whose body is decoded.
  Request& request() const { return request_; }

 private:
  Request& request_;
  BodyWriter* writer_;
};

}  // namespace tamsel::http
