/*
 * Streams a request body into a file at a path chosen at construction. open creates the file,
 * writeData appends each piece, and close closes it; the destructor closes any descriptor still
 * open and removes the file if open created it.
 */
#include "http/requests/file_request.hpp"

#include <unistd.h>

#include <cerrno>

#include "http/requests/temporary_file.hpp"

namespace tamsel::http {

FileRequest::FileRequest(std::string method, Url url, HeaderMap headers, std::string path,
                         QueryMap query)
    : Request(std::move(method), std::move(url), std::move(headers), std::move(path),
              std::move(query)),
      temporaryPath_(newTemporaryPath()) {}

FileRequest::~FileRequest() {
  if (file_ >= 0) {
    ::close(file_);
  }
  if (created_) {
    // Fails harmlessly when the handler moved the file away.
    ::unlink(temporaryPath_.c_str());
  }
}

bool FileRequest::open(Error* error) {
  file_ = createTemporaryFile(temporaryPath_);
  if (file_ < 0) {
    setError(error, Error::posix(errno));
    return false;
  }
  // This is set only after success, so the destructor never unlinks a path this request did not
  // create.
  created_ = true;
  return true;
}

bool FileRequest::writeData(std::string_view data, Error* error) {
  if (!writeFully(file_, data)) {
    setError(error, Error::posix(errno));
    return false;
  }
  return true;
}

bool FileRequest::close(Error* error) {
  const int result = ::close(file_);
  // The descriptor is cleared before the result is checked, so the destructor never closes it a
  // second time.
  file_ = -1;
  if (result < 0) {
    setError(error, Error::posix(errno));
    return false;
  }
  return true;
}

std::string FileRequest::description() const {
  return Request::description() + "\n\n{" + temporaryPath_ + "}";
}

}  // namespace tamsel::http
