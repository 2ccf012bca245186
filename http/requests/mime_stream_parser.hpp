#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/requests/multipart.hpp"
#include "http/support/types.hpp"

namespace tamsel::http {

/// An incremental parser of a multipart body. Fields become arguments kept in memory, files
/// are streamed into temporary files as their bytes arrive, and a "multipart/mixed" part is
/// handed to a nested parser that adds to the same lists. Only field contents are held whole;
/// file content is passed on, and the preamble dropped, once more than twice the delimiter's
/// length is buffered; bytes that can never be parsed (after the closing delimiter, or once
/// the parse holds at a delimiter followed by other bytes) are not kept.
class MIMEStreamParser {
 public:
  /// A parser in its start state, or null when the boundary is absent, empty or not ASCII.
  /// `defaultControlName` names parts whose disposition is "file" (nested parsers).
  static std::unique_ptr<MIMEStreamParser> create(const std::optional<std::string>& boundary,
                                                  std::optional<std::string> defaultControlName,
                                                  MultiPartArguments& arguments,
                                                  MultiPartFiles& files);
  /// Closes and deletes the temporary file of an unfinished file part.
  ~MIMEStreamParser();
  MIMEStreamParser(const MIMEStreamParser&) = delete;
  MIMEStreamParser& operator=(const MIMEStreamParser&) = delete;

  /// Parses as far as the bytes allow; false when the body is malformed or a file could not
  /// be written.
  bool appendBytes(std::string_view bytes);
  /// True once the closing delimiter has been seen.
  bool isAtEnd() const { return state_ == State::End; }
  /// True when parsing failed because the body went past a limit: a part's header block
  /// over 16 KiB, a field held in memory over 1 MiB, or more than 1,000 parts in all.
  bool exceededLimit() const { return limitExceeded_; }
  /// How many received bytes are buffered, waiting to be parsed or passed on.
  std::size_t bufferedSize() const { return data_.size(); }

 private:
  enum class State { Start, Headers, Content, End };

  MIMEStreamParser(std::string delimiter, std::optional<std::string> defaultControlName,
                   MultiPartArguments& arguments, MultiPartFiles& files);

  bool parse();
  /// Reads one part's header block and prepares where its content goes.
  bool beginPart(std::string_view headerBlock);
  /// Completes the current part whose content ends right before data_[delimiterAt].
  bool finishPart(std::size_t delimiterAt);
  /// Passes the first `count` buffered bytes of a file or nested part on.
  bool handOver(std::size_t count);
  void discardTemporaryFile();
  /// Logs the limit passed and fails for good: nothing more is parsed.
  bool refuse(const char* what, std::size_t limit);

  std::string delimiter_;
  std::optional<std::string> defaultControlName_;
  State state_ = State::Start;
  Bytes data_;
  /// Where the next search for a delimiter or a header block's end starts: earlier bytes
  /// are known not to begin one.
  std::size_t searchFrom_ = 0;
  /// The bytes after a delimiter can never become CR LF or "--" CR LF: nothing more parses.
  bool stalled_ = false;
  MultiPartArguments& arguments_;
  MultiPartFiles& files_;
  std::optional<std::string> controlName_;
  std::optional<std::string> fileName_;
  std::string contentType_;
  std::optional<std::string> temporaryPath_;
  int temporaryFile_ = -1;
  std::unique_ptr<MIMEStreamParser> subParser_;
  /// How many parsers enclose this one.
  int depth_ = 0;
  bool limitExceeded_ = false;
};

}  // namespace tamsel::http
