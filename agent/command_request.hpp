#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/requests/request.hpp"
#include "http/support/header_map.hpp"

namespace tamsel::agent {

/// The largest URL-encoded command body. Its fields are held in memory, the body and then
/// the decoded fields, so it is bounded well below a multipart body, whose file parts go to
/// disk.
inline constexpr std::uint64_t kMaxURLEncodedCommandSize = std::uint64_t{32} << 20;

/// The request class of the command route: a multipart form for a "multipart/form-data" body,
/// whose file parts are streamed to temporary files; else, whatever the declared type, a
/// URL-encoded form of at most kMaxURLEncodedCommandSize bytes.
http::RequestFactory commandRequestClass();

/// The fields of one command request of either class, kept with the request (and so with any
/// uploaded file) for as long as this object lives.
class CommandFields {
 public:
  /// `request` must come from commandRequestClass() and have received its whole body.
  explicit CommandFields(std::shared_ptr<http::Request> request);
  /// Fields given as they are, with the path of an uploaded document when there is one.
  explicit CommandFields(http::QueryMap fields, std::optional<std::string> printFilePath = {});
  CommandFields(const CommandFields&) = delete;
  CommandFields& operator=(const CommandFields&) = delete;

  /// The form fields: every field of a URL-encoded form; the text fields of a multipart form,
  /// the first of each name.
  const http::QueryMap& fields() const { return *fields_; }
  /// The origin of the page that sent the command (its Origin header); empty without one.
  std::string site() const;
  /// Where the document lies when the page sent "PrintFile" as a file part.
  const std::optional<std::string>& printFilePath() const { return printFilePath_; }
  /// The name of that file part's file, as a print job may be named: without directories or
  /// control characters, at most 255 bytes. nullopt when it had none, or only the name a
  /// browser gives a Blob appended without one ("blob").
  const std::optional<std::string>& printFileName() const { return printFileName_; }

 private:
  std::shared_ptr<http::Request> request_;
  /// The fields when they are not a URL-encoded form's own.
  http::QueryMap ownFields_;
  const http::QueryMap* fields_;
  std::optional<std::string> printFilePath_;
  std::optional<std::string> printFileName_;
};

}  // namespace tamsel::agent
