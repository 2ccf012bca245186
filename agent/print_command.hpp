#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/document_files.hpp"
#include "http/responses/response.hpp"
#include "platform/printing/print_system.hpp"

namespace tamsel::agent {

struct PrintParam;

/// PRINT: saves the document a page sent and prints it silently on the printer its settings
/// line names. Each command saves its document in a file of its own and carries its own
/// settings, so commands run at the same time without sharing anything.
class PrintCommand {
 public:
  /// A PrintFile of exactly this text prints the built-in test page instead.
  static constexpr const char* kTestMarker = "*CWGIBBAEKHMI*";
  static constexpr const char* kSaveErrorPrefix = "Errore in fase di salvataggio ";
  /// The job name, followed by the time, of a document the page gave no name.
  static constexpr const char* kDefaultJobName = "Tamsel document";

  /// Prints on `printSystem` and keeps the saved documents in `directory`, which must be a
  /// private one of this user; with no directory nothing can be saved or printed.
  PrintCommand(platform::PrintSystem& printSystem, std::string directory);

  /// "PRINT:" then "OK" once the job is queued, else the message of the step that failed.
  /// The job is named `documentName` when the page gave one, else kDefaultJobName and the
  /// time. Its document is removed once queued when the line ends with "/delete_file_after",
  /// else when the command object ends.
  std::shared_ptr<http::Response> print(const std::optional<std::string>& printParam,
                                        const std::optional<std::string>& printFile,
                                        const std::optional<std::string>& documentName = {});

  /// Saves the test page (for the marker) or the Base64 document in a new file; text that is
  /// not strict Base64 leaves no file. Returns the document's path (where no file is, for no
  /// document), or kSaveErrorPrefix followed by the description of what failed.
  std::string saveFile(const std::optional<std::string>& printFile);

  /// Removes every document still kept (the agent is ending).
  void removeDocuments() { documents_.removeAll(); }

 private:
  std::string printDocument(const std::string& path, const std::optional<std::string>& printParam,
                            const std::string& jobName);
  std::optional<platform::PrintJobSettings> jobSettings(const PrintParam& param,
                                                        const platform::PrinterDescription& printer,
                                                        std::string* problem) const;

  platform::PrintSystem& printSystem_;
  const bool hasDirectory_;
  DocumentFiles documents_;
};

}  // namespace tamsel::agent
