#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct stat;

#include "http/responses/response.hpp"
#include "http/support/types.hpp"
#include "platform/file_descriptor.hpp"

namespace tamsel::http {

/// A response whose body is a file, or one byte range of it, read from disk in pieces of at
/// most 32 KiB while the connection writes it. Status, type, length, modification date and
/// entity tag come from the file; a range gives 206 with "Content-Range", an attachment gets
/// "Content-Disposition". A final symbolic link is never followed, neither when the response
/// is created nor when the file is opened.
class FileResponse : public Response {
 public:
  /// Largest piece one read returns.
  static constexpr std::size_t kReadPieceSize = 32 * 1024;

  /// The whole file; null when the path is not a regular file.
  static std::shared_ptr<FileResponse> responseWithFile(const std::string& path,
                                                        bool isAttachment = false);
  /// The bytes of `range` (or the whole file when the range is unset); null when the path is
  /// not a regular file or the range selects no byte. `mimeTypeOverrides` maps lower-case
  /// extensions to types and is consulted first.
  static std::shared_ptr<FileResponse> responseWithFile(
      const std::string& path, ByteRange range, bool isAttachment = false,
      const std::map<std::string, std::string>* mimeTypeOverrides = nullptr);

  /// The bytes of `range` of a file already open: what is sent is read from that descriptor,
  /// so nothing put at its path afterwards can take its place. `name` gives the type, the
  /// attachment's name and the log text. Null when the descriptor is not a regular file or
  /// the range selects no byte.
  static std::shared_ptr<FileResponse> responseWithOpenFile(
      platform::FileDescriptor file, const std::string& name, ByteRange range,
      bool isAttachment = false,
      const std::map<std::string, std::string>* mimeTypeOverrides = nullptr);

  ~FileResponse() override;

  /// Opens the file (without following a final symbolic link), or takes the descriptor it was
  /// made with, at the first byte to send.
  bool open(Error* error) override;
  /// The next piece; empty once the selected bytes are sent; a failure when the file ended
  /// before them (it shrank since the response was made).
  std::optional<Bytes> readData(Error* error) override;
  void close() override;

  std::string description() const override;

 private:
  class Passkey {
    Passkey() = default;
    friend class FileResponse;
  };

 public:
  /// Use responseWithFile.
  FileResponse(Passkey, std::string path, std::uint64_t offset, std::uint64_t size);

 private:
  /// Fills in what the file's status says; null when the range selects no byte.
  static std::shared_ptr<FileResponse> responseWithStatus(
      const std::string& path, const struct stat& info, ByteRange range, bool isAttachment,
      const std::map<std::string, std::string>* mimeTypeOverrides);

  std::string path_;
  std::uint64_t offset_;
  std::uint64_t size_;
  platform::FileDescriptor file_;
  bool opensByPath_ = true;  // false: made with a descriptor, never reopened by name
};

}  // namespace tamsel::http
