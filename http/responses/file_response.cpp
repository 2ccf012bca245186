/*
 * Serves a regular file, whole or as one byte range. The factories stat a path or an open
 * descriptor, and responseWithStatus turns the size, range and name into status, Content-Range,
 * Content-Disposition, type, length, date and ETag. Later, open opens by path unless it was given
 * a descriptor, checks that it still has a regular file and seeks to the offset; readData then
 * hands out pieces until the announced size is used up.
 */
#include "http/responses/file_response.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "http/support/ascii.hpp"
#include "http/support/escapes.hpp"
#include "http/support/mime_types.hpp"
#include "platform/charset.hpp"
#include "platform/log.hpp"

namespace tamsel::http {
namespace {

std::string lastPathComponent(const std::string& path) {
  std::string_view view = path;
  // Trailing slashes are dropped but a lone "/" stays: "dir/a.txt//" gives "a.txt", and "/" gives
  // "/".
  while (view.size() > 1 && view.back() == '/') {
    view.remove_suffix(1);
  }
  const auto slash = view.rfind('/');
  return std::string(slash == std::string_view::npos || view.size() == 1 ? view
                                                                         : view.substr(slash + 1));
}

std::string pathExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension, so ".bashrc" has none; "A.TAR.GZ" gives
  // "gz".
  if (dot == std::string::npos || dot == 0) {
    return {};
  }
  return toLowerAscii(std::string_view(name).substr(dot + 1));
}

/// The plain "filename" value: the name without double quotes, reduced to what Latin-1 can
/// hold, with control characters replaced so a file name can never break the header line.
std::optional<std::string> latin1FileName(const std::string& name) {
  std::string unquoted;
  for (char c : name) {
    if (c != '"') {
      unquoted.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
    }
  }
  const auto latin1 = platform::Charset::latin1().encode(unquoted, '?');
  if (!latin1) {
    return std::nullopt;
  }
  return platform::Charset::latin1().decode(*latin1);
}

/// The modification time as a Date. A Date spans only the years 1677 to 2262, and a file may
/// carry any time: one outside that span is held at its nearest end instead of overflowing.
Date modificationDate(const timespec& time) {
  using std::chrono::seconds;
  const auto earliest = std::chrono::ceil<seconds>(Date::min().time_since_epoch()).count();
  // One second below the end is kept, so adding under a second of nanoseconds cannot pass
  // Date::max.
  const auto latest = std::chrono::floor<seconds>(Date::max().time_since_epoch()).count() - 1;
  const auto second = std::clamp<std::int64_t>(time.tv_sec, earliest, latest);
  return Date(std::chrono::duration_cast<Date::duration>(seconds(second) +
                                                         std::chrono::nanoseconds(time.tv_nsec)));
}

}  // namespace

std::shared_ptr<FileResponse> FileResponse::responseWithFile(const std::string& path,
                                                             bool isAttachment) {
  return responseWithFile(path, ByteRange{}, isAttachment);
}

std::shared_ptr<FileResponse> FileResponse::responseWithFile(
    const std::string& path, ByteRange range, bool isAttachment,
    const std::map<std::string, std::string>* mimeTypeOverrides) {
  struct stat info {};
  // lstat rather than stat, so a path that is itself a symbolic link is refused instead of
  // followed.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return nullptr;
  }
  return responseWithStatus(path, info, range, isAttachment, mimeTypeOverrides);
}

std::shared_ptr<FileResponse> FileResponse::responseWithOpenFile(
    platform::FileDescriptor file, const std::string& name, ByteRange range, bool isAttachment,
    const std::map<std::string, std::string>* mimeTypeOverrides) {
  struct stat info {};
  if (!file.isOpen() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return nullptr;
  }
  auto response = responseWithStatus(name, info, range, isAttachment, mimeTypeOverrides);
  if (response) {
    // The given descriptor is kept and open never opens by path, so `name` serves only for headers
    // and messages.
    response->file_ = std::move(file);
    response->opensByPath_ = false;
  }
  return response;
}

std::shared_ptr<FileResponse> FileResponse::responseWithStatus(
    const std::string& path, const struct stat& info, ByteRange range, bool isAttachment,
    const std::map<std::string, std::string>* mimeTypeOverrides) {
  const auto fileSize = static_cast<std::uint64_t>(info.st_size);
  std::uint64_t offset = 0;
  std::uint64_t size = fileSize;
  const bool hasRange = range.isSet();
  if (hasRange) {
    // A range without a location is a suffix, the last `length` bytes: on a 1000-byte file, length
    // 300 gives offset 700 and size 300, and length 5000 gives the whole file.
    if (range.location == kNotFound) {
      size = std::min(fileSize, range.length);
      offset = fileSize - size;
    } else {
      // Location 900 with length 500 on 1000 bytes gives size 100; a location at or past the end
      // gives size 0 and so null.
      offset = std::min(range.location, fileSize);
      size = std::min(range.length, fileSize - offset);
    }
    if (size == 0) {
      return nullptr;  // nothing satisfiable
    }
  }

  auto response = std::make_shared<FileResponse>(Passkey{}, path, offset, size);
  if (hasRange) {
    response->setStatusCode(206);
    // The last byte is inclusive: offset 700, size 300 of 1000 gives "bytes 700-999/1000".
    response->setValueForAdditionalHeader(
        platform::formatMessage("bytes %llu-%llu/%llu", static_cast<unsigned long long>(offset),
                                static_cast<unsigned long long>(offset + size - 1),
                                static_cast<unsigned long long>(fileSize)),
        "Content-Range");
  }
  const std::string name = lastPathComponent(path);
  if (isAttachment) {
    // The header is left out when the name cannot be made Latin-1 at all; filename* carries the
    // full name.
    if (const auto plainName = latin1FileName(name)) {
      response->setValueForAdditionalHeader(
          "attachment; filename=\"" + *plainName + "\"; filename*=" + extendedParameterValue(name),
          "Content-Disposition");
    }
  }
  response->setContentType(mimeTypeForExtension(pathExtension(name), mimeTypeOverrides));
  response->setContentLength(size);
  response->setLastModifiedDate(modificationDate(info.st_mtim));
  // The tag is "inode/seconds/nanoseconds" of the modification time, so a file that is replaced or
  // modified gets a new tag.
  response->setETag(platform::formatMessage(
      "\"%llu/%lli/%lli\"", static_cast<unsigned long long>(info.st_ino),
      static_cast<long long>(info.st_mtim.tv_sec), static_cast<long long>(info.st_mtim.tv_nsec)));
  return response;
}

FileResponse::FileResponse(Passkey, std::string path, std::uint64_t offset, std::uint64_t size)
    : path_(std::move(path)), offset_(offset), size_(size) {}

FileResponse::~FileResponse() {
  close();
}

bool FileResponse::open(Error* error) {
  // O_NOFOLLOW refuses a file swapped for a symbolic link after the response was created;
  // O_NONBLOCK and the check after it keep one swapped for a FIFO or a device from blocking
  // the open or being sent in its place.
  if (!file_.isOpen() && opensByPath_) {
    file_.reset(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  }
  if (!file_.isOpen()) {
    // With a given descriptor no open was tried here, so errno says nothing and EBADF is reported
    // instead.
    setError(error, Error::posix(opensByPath_ ? errno : EBADF));
    return false;
  }
  struct stat info {};
  if (::fstat(file_.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    setError(error, Error::webServer("\"" + path_ + "\" is no longer a regular file"));
    close();
    return false;
  }
  // A failing lseek reports its errno; any other position than the offset is reported as EIO.
  const off_t position = ::lseek(file_.get(), static_cast<off_t>(offset_), SEEK_SET);
  if (position != static_cast<off_t>(offset_)) {
    setError(error, Error::posix(position < 0 ? errno : EIO));
    close();
    return false;
  }
  return true;
}

std::optional<Bytes> FileResponse::readData(Error* error) {
  // Each piece is at most kReadPieceSize bytes and never more than the range still owes, so
  // reading stops at the range's end even when the file goes on.
  Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size_, kReadPieceSize)), '\0');
  if (buffer.empty()) {
    // Once the range is used up, the empty buffer marks the end of the body without touching the
    // file.
    return buffer;
  }
  ssize_t count;
  do {
    count = ::read(file_.get(), buffer.data(), buffer.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    setError(error, Error::posix(errno));
    return std::nullopt;
  }
  if (count == 0) {
    // The file shrank after the response announced its length. An empty buffer would end
    // a chunked (gzip) body as if it were complete; failing makes the connection stop.
    setError(error, Error::webServer("File \"" + path_ + "\" ended before the bytes announced"));
    return std::nullopt;
  }
  buffer.resize(static_cast<std::size_t>(count));
  // size_ counts the bytes still owed; a short read is fine because the next call asks for the
  // rest.
  size_ -= static_cast<std::uint64_t>(count);
  return buffer;
}

void FileResponse::close() {
  // Resetting closes the descriptor. This also runs on destruction and after a failed open; a
  // later open then opens by path again, or fails with EBADF when the descriptor was given.
  file_.reset();
}

std::string FileResponse::description() const {
  return Response::description() + "\n\n{" + path_ + "}";
}

}  // namespace tamsel::http
