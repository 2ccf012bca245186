#pragma once

#include <memory>
#include <optional>
#include <string>

#include "http/responses/response.hpp"
#include "platform/printing/print_system.hpp"

namespace tamsel::agent {

struct PrintParam;

/// PRINT: saves the document a page sent and prints it silently on the printer its settings
/// line names. PRINT commands run one at a time, since they share the saved document.
class PrintCommand {
 public:
  static constexpr const char* kSavedDocumentName = "nomefile.pdf";
  /// A PrintFile of exactly this text prints the built-in test page instead.
  static constexpr const char* kTestMarker = "*CWGIBBAEKHMI*";
  static constexpr const char* kSaveErrorPrefix = "Errore in fase di salvataggio ";

  /// Prints on `printSystem` and keeps the saved document in `directory`, which must be a
  /// private one of this user; with no directory nothing can be saved or printed.
  PrintCommand(platform::PrintSystem& printSystem, std::string directory);

  /// "PRINT:" then "OK" once the job is queued, else the message of the step that failed.
  std::shared_ptr<http::Response> print(const std::optional<std::string>& printParam,
                                        const std::optional<std::string>& printFile);

  /// Replaces the saved document with the test page (for the marker) or the Base64 document;
  /// text that is not strict Base64 leaves no document. Returns the document's path, or
  /// kSaveErrorPrefix followed by the description of what failed.
  std::string saveFile(const std::optional<std::string>& printFile);

  /// Where the saved document lives.
  const std::string& savedDocumentPath() const { return savedDocumentPath_; }

 private:
  std::string printSavedDocument(const std::optional<std::string>& printParam);
  std::optional<platform::PrintJobSettings> jobSettings(const PrintParam& param,
                                                        const platform::PrinterDescription& printer,
                                                        std::string* problem) const;

  platform::PrintSystem& printSystem_;
  const std::string savedDocumentPath_;
};

}  // namespace tamsel::agent
