#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::agent {

/// The PRINT replies (after "PRINT:") for documents that are not printed.
inline constexpr const char* kNoDocumentMessage = "No document was sent";
inline constexpr const char* kNotPdfMessage = "The document is not a PDF";

/// The PDF bytes of a PrintFile text: Base64 (white space and line breaks skipped), with or
/// without a leading "data:application/pdf;base64,". Otherwise nullopt with the reply in
/// `problem`: kNoDocumentMessage for an empty text, "The document is not valid Base64 (at
/// character N)" (N counting from 1 in the text as sent), or kNotPdfMessage.
std::optional<std::string> decodeDocument(std::string_view printFile, std::string* problem);

/// Whether the document in the file (an upload) may be printed: nullopt when it is a PDF,
/// else kNoDocumentMessage for an empty file, kNotPdfMessage, or why it cannot be read.
std::optional<std::string> documentFileProblem(const std::string& path);

}  // namespace tamsel::agent
