/*
 * Checks that a PRINT document is a PDF, whether sent as Base64 text or as an uploaded file. Both
 * paths test only the leading "%PDF-" and give a failure as the reply text after "PRINT:".
 */
#include "agent/document_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/base64.hpp"
#include "platform/log.hpp"

namespace tamsel::agent {

namespace {

// Every PDF file begins with its header; a page that sends anything else sent the wrong file.
constexpr std::string_view kPdfHeader = "%PDF-";
// What FileReader.readAsDataURL() puts before the Base64 of a PDF.
constexpr std::string_view kDataUrlPrefix = "data:application/pdf;base64,";

bool isPdf(std::string_view bytes) {
  return bytes.starts_with(kPdfHeader);
}

}  // namespace

std::optional<std::string> decodeDocument(std::string_view printFile, std::string* problem) {
  // The prefix is skipped only on an exact match; its length is added back to error positions so
  // they count in the text as sent.
  const std::size_t prefix = printFile.starts_with(kDataUrlPrefix) ? kDataUrlPrefix.size() : 0;
  std::size_t errorPosition = 0;
  std::optional<std::string> bytes = decodeBase64(printFile.substr(prefix), &errorPosition);
  if (!bytes) {
    *problem = platform::formatMessage("The document is not valid Base64 (at character %zu)",
                                       prefix + errorPosition);
  } else if (bytes->empty()) {
    *problem = kNoDocumentMessage;
  } else if (!isPdf(*bytes)) {
    *problem = kNotPdfMessage;
  } else {
    return bytes;
  }
  return std::nullopt;
}

std::optional<std::string> documentFileProblem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::string("The document cannot be read: ") + std::strerror(errno);
  }
  // Only the header's five bytes are read; the loop retries on EINTR and stops at end of file, so
  // a short file leaves count below five.
  char header[kPdfHeader.size()];
  std::size_t count = 0;
  ssize_t read = 0;
  while (count < sizeof header && ((read = ::read(fd, header + count, sizeof header - count)) > 0 ||
                                   (read < 0 && errno == EINTR))) {
    count += read > 0 ? static_cast<std::size_t>(read) : 0;
  }
  // Saved before close(), which may change errno.
  const int readError = errno;
  ::close(fd);
  // Negative only when the loop stopped on an error other than EINTR.
  if (read < 0) {
    return std::string("The document cannot be read: ") + std::strerror(readError);
  }
  if (count == 0) {
    return std::string(kNoDocumentMessage);
  }
  // A file shorter than the header, such as "%PD", fails here as not a PDF.
  if (!isPdf(std::string_view(header, count))) {
    return std::string(kNotPdfMessage);
  }
  return std::nullopt;
}

}  // namespace tamsel::agent
