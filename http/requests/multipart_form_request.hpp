#pragma once

#include <memory>
#include <string>

#include "http/requests/mime_stream_parser.hpp"
#include "http/requests/multipart.hpp"
#include "http/requests/request.hpp"

namespace tamsel::http {

/// A request whose "multipart/form-data" body is parsed while it arrives: fields become
/// arguments, uploaded files temporary files owned by their MultiPartFile objects.
class MultiPartFormRequest : public Request {
 public:
  /// The body type this request class is meant for.
  static const std::string& mimeType();

  MultiPartFormRequest(std::string method, Url url, HeaderMap headers, std::string path,
                       QueryMap query);
  ~MultiPartFormRequest() override;

  /// The fields, in body order.
  const MultiPartArguments& arguments() const { return arguments_; }
  /// The uploaded files, in body order.
  const MultiPartFiles& files() const { return files_; }
  /// The first field whose name equals `name` exactly, or null.
  const MultiPartArgument* firstArgumentForControlName(const std::string& name) const;
  /// The first file whose field name equals `name` exactly, or null.
  const MultiPartFile* firstFileForControlName(const std::string& name) const;

  /// Starts the parser with the "boundary" of the content type.
  bool open(Error* error) override;
  /// Parses one piece of the body.
  bool writeData(std::string_view data, Error* error) override;
  /// Succeeds only when the closing delimiter was seen.
  bool close(Error* error) override;

  std::string description() const override;

 private:
  MultiPartArguments arguments_;
  MultiPartFiles files_;
  std::unique_ptr<MIMEStreamParser> parser_;
};

}  // namespace tamsel::http
