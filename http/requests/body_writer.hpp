#pragma once

#include <string_view>

#include "http/support/error.hpp"

namespace tamsel::http {

/// A sink for a request body. The connection calls open once, writeData once per body piece
/// in order, then close; a false result ends the request as failed, with `error` filled
/// where the sink has an error value to give.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;

  /// Prepares to receive the body.
  virtual bool open(Error* error) = 0;
  /// Takes the next piece of the body.
  virtual bool writeData(std::string_view data, Error* error) = 0;
  /// Ends the body; after a true result the body is complete.
  virtual bool close(Error* error) = 0;
};

}  // namespace tamsel::http
