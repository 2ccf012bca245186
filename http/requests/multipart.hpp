#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/support/types.hpp"

namespace tamsel::http {

/// One part of a multipart form: its field name and content type.
class MultiPart {
 public:
  MultiPart(std::optional<std::string> controlName, std::string contentType);
  virtual ~MultiPart() = default;
  MultiPart(const MultiPart&) = delete;
  MultiPart& operator=(const MultiPart&) = delete;

  /// The form field's name; absent only in a malformed body.
  const std::optional<std::string>& controlName() const { return controlName_; }
  /// The part's canonical content type, parameters kept.
  const std::string& contentType() const { return contentType_; }
  /// The content type without its parameters.
  const std::string& mimeType() const { return mimeType_; }

  /// "<Class | 'type' | detail>" for logs.
  virtual std::string description() const = 0;

 private:
  std::optional<std::string> controlName_;
  std::string contentType_;
  std::string mimeType_;
};

/// A form field kept in memory.
class MultiPartArgument : public MultiPart {
 public:
  MultiPartArgument(std::optional<std::string> controlName, std::string contentType, Bytes data);

  /// The part's content.
  const Bytes& data() const { return data_; }
  /// The content as text: present for "text/" types whose charset (UTF-8 by default) decodes.
  const std::optional<std::string>& string() const { return string_; }

  std::string description() const override;

 private:
  Bytes data_;
  std::optional<std::string> string_;
};

/// An uploaded file, held in a temporary file that this object owns and deletes when it is
/// destroyed (after a handler moved the file away, the deletion fails harmlessly).
class MultiPartFile : public MultiPart {
 public:
  MultiPartFile(std::optional<std::string> controlName, std::string contentType,
                std::string fileName, std::string temporaryPath);
  ~MultiPartFile() override;

  /// The file name the client sent, unchanged: never use it as a path as it is.
  const std::string& fileName() const { return fileName_; }
  /// Where the content is stored.
  const std::string& temporaryPath() const { return temporaryPath_; }

  std::string description() const override;

 private:
  std::string fileName_;
  std::string temporaryPath_;
};

/// The parts of a form in body order, shared by a request and its (nested) parsers.
using MultiPartArguments = std::vector<std::unique_ptr<MultiPartArgument>>;
using MultiPartFiles = std::vector<std::unique_ptr<MultiPartFile>>;

}  // namespace tamsel::http
