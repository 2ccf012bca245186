#pragma once

#include <string>

#include "http/requests/data_request.hpp"
#include "http/support/header_map.hpp"

namespace tamsel::http {

/// A request whose body is an "application/x-www-form-urlencoded" form, decoded into its
/// fields once the body is complete. Whatever the declared content type, the body is read as
/// form text.
class URLEncodedFormRequest : public DataRequest {
 public:
  /// The MIME type of the bodies this class is meant for.
  static constexpr const char* kMimeType = "application/x-www-form-urlencoded";

  using DataRequest::DataRequest;

  /// Completes the body and decodes the form in the charset of the content type (UTF-8 when
  /// none or unknown); bytes invalid in that charset give no fields. Fails only when the
  /// collected body does.
  bool close(Error* error) override;

  /// The decoded fields; empty until the body is closed.
  const QueryMap& arguments() const { return arguments_; }

  /// The data request's description, then one "name = value" line per field.
  std::string description() const override;

 private:
  QueryMap arguments_;
};

}  // namespace tamsel::http
