#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::platform {

/// What a printer is doing.
enum class PrinterState { Idle, Printing, Stopped };

/// Where a job stands; the last three are final.
enum class JobState { Pending, Held, Processing, Stopped, Canceled, Aborted, Completed };

/// What the printing system tells about one job.
struct JobDescription {
  int id = 0;
  /// The name of the printer the job was queued on.
  std::string printerName;
  JobState state = JobState::Pending;
  /// Why the job is in that state, as the printing system's keywords ("job-printing",
  /// "job-hold-until-specified"); empty when there is nothing to say.
  std::vector<std::string> stateReasons;
  /// Pages printed so far, as far as the printing system counts them.
  int pagesPrinted = 0;
  /// When the job was queued, and when it reached a final state (nullopt while it has not).
  std::optional<std::time_t> created;
  std::optional<std::time_t> completed;
};

/// What the printing system tells about one printer.
struct PrinterDescription {
  PrinterDescription() = default;
  /// A printer as PRINTERS and PRINT need it; the rest keeps its defaults.
  PrinterDescription(std::string name, bool color, std::vector<std::string> inputSlots,
                     std::vector<std::string> mimeTypes)
      : name(std::move(name)),
        color(color),
        inputSlots(std::move(inputSlots)),
        mimeTypes(std::move(mimeTypes)) {}

  /// The name by which the printing system knows the printer and takes jobs for it.
  std::string name;
  /// True when the printer can print in colour.
  bool color = false;
  /// The printer's input slots (trays), in the order its description lists them. These are the
  /// exact strings a job names in PrintJobSettings::inputSlot.
  std::vector<std::string> inputSlots;
  /// The document formats (MIME types) the printer accepts.
  std::vector<std::string> mimeTypes;
  /// The printer's description for people ("Office laser, 2nd floor"); may be empty.
  std::string description;
  /// Where the printer stands; may be empty.
  std::string location;
  /// True when the printer can print on both sides of the sheet.
  bool duplex = false;
  /// What the printer is doing now.
  PrinterState state = PrinterState::Idle;
  /// Why it is in that state, as the printing system's keywords without their severity
  /// ("media-empty", "paused"); empty when nothing is wrong.
  std::vector<std::string> stateReasons;
};

/// How both sides of the sheet are used.
enum class Duplex { OneSided, TwoSidedLongEdge, TwoSidedShortEdge };

/// The settings of one job. They belong to that job alone: nothing carries over to the next.
/// An unset optional leaves the printer's default.
struct PrintJobSettings {
  std::optional<int> copies;
  bool collate = false;
  /// First and last page to print, counting from 1.
  int firstPage = 1;
  int lastPage = 1;
  std::optional<Duplex> duplex;
  /// One of the printer's PrinterDescription::inputSlots.
  std::optional<std::string> inputSlot;
  std::string jobName;
  /// The MIME type of the document file.
  std::string documentFormat;
};

/// The outcome of a request to the printing system (queueing or cancelling a job).
struct PrintStatus {
  /// 0 when the request succeeded, else the printing system's status code.
  int code = 0;
  /// The printing system's explanation of a failure; empty on success.
  std::string message;
  /// The id the printing system gave a queued job; 0 otherwise.
  int jobId = 0;
  /// True when the failure is the print service's own (unreachable, or no answer in time)
  /// rather than a refusal of the job; `message` then names the service and the cause.
  bool serviceFailure = false;

  bool ok() const { return code == 0; }
};

/// The computer's printing system: its printers and a way to print a file on one of them.
/// Implementations are safe to call from several threads at once.
class PrintSystem {
 public:
  virtual ~PrintSystem() = default;

  /// The names of the printers available to this user, in the printing system's order.
  virtual std::vector<std::string> printerNames() = 0;
  /// The printer of that name, or nullopt when the name opens no printer. When the print
  /// service itself failed (unreachable, or no answer in time), nullopt with the reason, for a
  /// person, in `serviceFailure` (when given).
  virtual std::optional<PrinterDescription> printer(const std::string& name,
                                                    std::string* serviceFailure) = 0;
  /// The name of the printer jobs go to when none is named, or nullopt when there is none.
  virtual std::optional<std::string> defaultPrinterName() = 0;
  /// Queues the file as one job on the named printer with the given settings; the status
  /// carries the new job's id.
  virtual PrintStatus printFile(const std::string& printerName, const std::string& path,
                                const PrintJobSettings& settings) = 0;
  /// The job of that id, or nullopt when the printing system knows no such job. When the
  /// print service itself failed, nullopt with the reason, for a person, in `serviceFailure`
  /// (when given).
  virtual std::optional<JobDescription> job(int jobId, std::string* serviceFailure = nullptr) = 0;
  /// Cancels the job; a failure (no such job, already finished) carries the system's reason.
  virtual PrintStatus cancelJob(int jobId) = 0;
};

}  // namespace tamsel::platform
