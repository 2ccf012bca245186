#include "http/requests/mime_stream_parser.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "http/requests/temporary_file.hpp"
#include "http/support/ascii.hpp"
#include "http/support/header_values.hpp"
#include "platform/charset.hpp"
#include "platform/log.hpp"

namespace tamsel::http {
namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kHeadersEnd = "\r\n\r\n";
constexpr std::string_view kClosing = "--\r\n";
constexpr std::size_t kInitialBufferCapacity = 256 * 1024;
// Forms nest one "multipart/mixed" level; a body nesting without end would otherwise take a
// parser, its buffer and stack frames per level.
constexpr int kMaxNestingDepth = 8;
// Bounds on what a body can make the parser hold: a part's header block and a field are
// kept whole in memory, and every part stored costs an object (and a file for a file part).
constexpr std::size_t kMaxHeaderBlockSize = 16 * 1024;
constexpr std::size_t kMaxFieldSize = 1024 * 1024;
constexpr std::size_t kMaxParts = 1000;


}  // namespace

std::unique_ptr<MIMEStreamParser> MIMEStreamParser::create(
    const std::optional<std::string>& boundary, std::optional<std::string> defaultControlName,
    MultiPartArguments& arguments, MultiPartFiles& files) {
  if (!boundary || boundary->empty() || std::any_of(boundary->begin(), boundary->end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80;
      })) {
    return nullptr;
  }
  return std::unique_ptr<MIMEStreamParser>(
      new MIMEStreamParser("--" + *boundary, std::move(defaultControlName), arguments, files));
}

MIMEStreamParser::MIMEStreamParser(std::string delimiter,
                                   std::optional<std::string> defaultControlName,
                                   MultiPartArguments& arguments, MultiPartFiles& files)
    : delimiter_(std::move(delimiter)),
      defaultControlName_(std::move(defaultControlName)),
      arguments_(arguments),
      files_(files) {
  data_.reserve(kInitialBufferCapacity);
}

MIMEStreamParser::~MIMEStreamParser() {
  discardTemporaryFile();
}

void MIMEStreamParser::discardTemporaryFile() {
  if (temporaryFile_ >= 0) {
    ::close(temporaryFile_);
    temporaryFile_ = -1;
  }
  if (temporaryPath_) {
    ::unlink(temporaryPath_->c_str());
    temporaryPath_.reset();
  }
}

bool MIMEStreamParser::appendBytes(std::string_view bytes) {
  // Past the closing delimiter, or held for good at a delimiter that other bytes follow,
  // nothing is ever parsed again: the bytes are dropped instead of buffered without bound.
  if (limitExceeded_) {
    return false;
  }
  if (state_ == State::End || stalled_) {
    return true;
  }
  data_.append(bytes);
  return parse();
}

bool MIMEStreamParser::parse() {
  bool success = true;
  for (;;) {
    if (state_ == State::Headers) {
      const auto end = data_.find(kHeadersEnd, searchFrom_);
      // Without its end yet, the last bytes held may be the start of that end.
      if ((end == Bytes::npos ? data_.size() - std::min(data_.size(), kHeadersEnd.size()) : end) >
          kMaxHeaderBlockSize) {
        return refuse("part header block", kMaxHeaderBlockSize);
      }
      if (end == Bytes::npos) {
        // A long header block arriving in small pieces is not searched again from its start.
        searchFrom_ =
            data_.size() >= kHeadersEnd.size() ? data_.size() - kHeadersEnd.size() + 1 : 0;
        return success;
      }
      if (!beginPart(std::string_view(data_).substr(0, end))) {
        success = false;
      }
      if (limitExceeded_) {
        return false;
      }
      data_.erase(0, end + kHeadersEnd.size());
      searchFrom_ = 0;
      state_ = State::Content;
    }
    if (state_ == State::End) {
      return success;
    }

    // Start or Content: look for the next delimiter.
    const std::size_t length = delimiter_.size();
    const auto at = data_.find(delimiter_, searchFrom_);
    if (at == Bytes::npos) {
      const std::size_t keep = 2 * length;
      searchFrom_ = data_.size() >= length ? data_.size() - length + 1 : 0;
      if (data_.size() <= keep) {
        return success;
      }
      if (state_ == State::Start) {
        data_.erase(0, data_.size() - keep);  // the preamble is never used
        searchFrom_ = 0;
        return success;
      }
      if (subParser_ || temporaryPath_) {
        return handOver(data_.size() - keep) && success;
      }
      if (data_.size() > kMaxFieldSize + keep) {
        return refuse("field", kMaxFieldSize);
      }
      return success;  // a field: kept whole until its delimiter arrives
    }
    // What follows the delimiter decides: another part, the end, or (other bytes, or too
    // few yet) the parse holds here.
    searchFrom_ = at;
    const std::string_view after = std::string_view(data_).substr(at + length);
    const bool closing = after.starts_with(kClosing);
    if (!closing && !after.starts_with(kCRLF)) {
      // Too few bytes yet, or bytes that can never become either: then the parse holds here.
      stalled_ = !kCRLF.starts_with(after.substr(0, kCRLF.size())) &&
                 !kClosing.starts_with(after.substr(0, kClosing.size()));
      return success;
    }
    if (state_ == State::Content && !finishPart(at)) {
      success = false;
    }
    if (limitExceeded_) {
      return false;
    }
    if (closing) {
      state_ = State::End;  // the epilogue stays in data_ unparsed
      return success;
    }
    data_.erase(0, at + length + kCRLF.size());
    searchFrom_ = 0;
    state_ = State::Headers;
  }
}

bool MIMEStreamParser::refuse(const char* what, std::size_t limit) {
  TAMSEL_LOG(Error, "Multipart %s beyond %zu", what, limit);
  limitExceeded_ = true;
  discardTemporaryFile();
  return false;
}

bool MIMEStreamParser::beginPart(std::string_view headerBlock) {
  controlName_.reset();
  fileName_.reset();
  discardTemporaryFile();
  subParser_.reset();
  // Nested parsers fill the same lists, so this counts the parts of the whole body.
  if (arguments_.size() + files_.size() >= kMaxParts) {
    return refuse("parts", kMaxParts);
  }
  std::optional<std::string> contentType;

  if (const auto text = platform::Charset::utf8().decode(headerBlock)) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto lineEnd = rest.find(kCRLF);
      const std::string_view line = rest.substr(0, lineEnd);
      rest = lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 2);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) {
        continue;
      }
      const std::string_view name = line.substr(0, colon);
      const std::string value(trimmedAscii(line.substr(colon + 1)));
      if (equalsIgnoringCase(name, "Content-Type")) {
        contentType = canonicalHeaderValue(value);
      } else if (equalsIgnoringCase(name, "Content-Disposition")) {
        const auto disposition = canonicalHeaderValue(value);
        const auto kind = headerValueBeforeParameters(disposition);
        if (kind == "form-data") {
          controlName_ = headerParameter(disposition, "name");
          fileName_ = headerParameter(disposition, "filename");
        } else if (kind == "file") {
          controlName_ = defaultControlName_;
          fileName_ = headerParameter(disposition, "filename");
        }
      }
    }
  } else {
    TAMSEL_LOG(Error, "Failed decoding headers in part of 'multipart/form-data'");
  }
  contentType_ = contentType.value_or("text/plain");

  if (!controlName_) {
    return false;  // the content is still consumed, as an argument without a name
  }
  if (headerValueBeforeParameters(contentType_) == "multipart/mixed") {
    if (depth_ == kMaxNestingDepth) {
      TAMSEL_LOG(Error, "Multipart body nests deeper than %d levels", kMaxNestingDepth);
      return false;
    }
    subParser_ =
        create(headerParameter(contentType_, "boundary"), controlName_, arguments_, files_);
    if (!subParser_) {
      return false;
    }
    subParser_->depth_ = depth_ + 1;
    return true;
  }
  if (fileName_) {
    std::string path = newTemporaryPath();
    const int file = createTemporaryFile(path);
    if (file < 0) {
      TAMSEL_LOG(Error, "Failed creating temporary file \"%s\" for multipart upload", path.c_str());
      return false;
    }
    temporaryFile_ = file;
    temporaryPath_ = std::move(path);
  }
  return true;
}

bool MIMEStreamParser::finishPart(std::size_t delimiterAt) {
  if (subParser_) {
    // The nested body's closing delimiter ends with the CR LF before this delimiter.
    const bool nestedOk = subParser_->appendBytes(std::string_view(data_).substr(0, delimiterAt)) &&
                          subParser_->isAtEnd();
    limitExceeded_ = subParser_->exceededLimit();
    subParser_.reset();
    return nestedOk;
  }
  // The CR LF before a delimiter belongs to the delimiter.
  if (delimiterAt < kCRLF.size()) {
    discardTemporaryFile();
    return false;
  }
  const std::string_view content = std::string_view(data_).substr(0, delimiterAt - kCRLF.size());
  if (!temporaryPath_) {
    if (content.size() > kMaxFieldSize) {
      return refuse("field", kMaxFieldSize);
    }
    arguments_.push_back(
        std::make_unique<MultiPartArgument>(controlName_, contentType_, Bytes(content)));
    return true;
  }
  const bool written = writeFully(temporaryFile_, content);
  const bool closed = ::close(temporaryFile_) == 0;
  temporaryFile_ = -1;
  if (!written || !closed) {
    discardTemporaryFile();
    return false;
  }
  files_.push_back(std::make_unique<MultiPartFile>(controlName_, contentType_,
                                                   fileName_.value_or(std::string()),
                                                   *std::exchange(temporaryPath_, std::nullopt)));
  return true;
}

bool MIMEStreamParser::handOver(std::size_t count) {
  const std::string_view piece = std::string_view(data_).substr(0, count);
  const bool ok = subParser_ ? subParser_->appendBytes(piece) : writeFully(temporaryFile_, piece);
  if (!ok) {
    limitExceeded_ = subParser_ && subParser_->exceededLimit();
    return false;
  }
  data_.erase(0, count);
  searchFrom_ = 0;
  return true;
}

}  // namespace tamsel::http
