#pragma once

#include <string>

#include "http/requests/request.hpp"

namespace tamsel::http {

/// A request whose body is streamed into a new file in the private temporary directory. The
/// request owns the file and deletes it when destroyed; a handler that wants to keep the
/// content moves the file away first.
class FileRequest : public Request {
 public:
  /// Chooses the file's path; nothing is created on disk before open.
  FileRequest(std::string method, Url url, HeaderMap headers, std::string path, QueryMap query);
  ~FileRequest() override;

  /// The path of the body file.
  const std::string& temporaryPath() const { return temporaryPath_; }

  /// Creates the file (exclusively: an existing path is never reused).
  bool open(Error* error) override;
  /// Appends the whole piece to the file.
  bool writeData(std::string_view data, Error* error) override;
  /// Closes the file; the body is then complete.
  bool close(Error* error) override;

  std::string description() const override;

 private:
  std::string temporaryPath_;
  int file_ = -1;
  bool created_ = false;
};

}  // namespace tamsel::http
