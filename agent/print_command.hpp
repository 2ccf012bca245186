#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/document_files.hpp"
#include "http/responses/response.hpp"
#include "platform/printing/print_system.hpp"

namespace tamsel::agent {

struct PrintParam;
class SubmittedJobs;

/// The header of a PRINT reply that names the queued job.
inline constexpr const char* kJobIdHeader = "QVTJobId";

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
  /// private one of this user; with no directory nothing can be saved or printed. The ids of
  /// queued jobs go to `submittedJobs` when one is given.
  PrintCommand(platform::PrintSystem& printSystem, std::string directory,
               SubmittedJobs* submittedJobs = nullptr);

  /// "PRINT:" then "OK" once the job is queued, with the job's id in the header kJobIdHeader;
  /// else the message of the step that failed. A PrintFile that is not a Base64 PDF is
  /// refused before anything is saved or printed. The job is named `documentName` when the
  /// page gave one, else kDefaultJobName and the time. Its document is removed once queued
  /// when the line ends with "/delete_file_after", else when the command object ends.
  std::shared_ptr<http::Response> print(const std::optional<std::string>& printParam,
                                        const std::optional<std::string>& printFile,
                                        const std::optional<std::string>& documentName = {});
  /// The same for a document the page uploaded as a file, printed from where it lies (its
  /// owner removes it).
  std::shared_ptr<http::Response> printFile(const std::optional<std::string>& printParam,
                                            const std::string& path,
                                            const std::optional<std::string>& documentName = {});

  /// Saves `document` in a new file. Returns its path, or kSaveErrorPrefix followed by the
  /// description of what failed.
  std::string saveDocument(const std::string& document);

  /// Removes every document still kept (the agent is ending).
  void removeDocuments() { documents_.removeAll(); }

 private:
  /// The reply to a job queued (with its id) or refused (with the message).
  std::shared_ptr<http::Response> reply(const std::string& outcome, int jobId) const;
  /// Queues the document at `path`; "OK" with the job's id in `jobId`, else the message. A
  /// saved document may be removed once queued; an upload is left to its owner.
  std::string printDocument(const std::string& path, const std::optional<std::string>& printParam,
                            const std::string& jobName, bool saved, int* jobId);
  std::optional<platform::PrintJobSettings> jobSettings(const PrintParam& param,
                                                        const platform::PrinterDescription& printer,
                                                        std::string* problem) const;

  platform::PrintSystem& printSystem_;
  const bool hasDirectory_;
  DocumentFiles documents_;
  SubmittedJobs* submittedJobs_;
};

}  // namespace tamsel::agent
