/*
 * Turns a PRINT request into a queued job. The document is decoded from the request or read as the
 * bundled test page, then saved under the private directory. printDocument then parses the
 * settings line, looks up the printer, builds the job settings and hands the file to the print
 * system. Every step reports failure as a message that becomes the reply text after "PRINT:".
 * Queued ids are added to the submitted-jobs list when one was given.
 */
#include "agent/print_command.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "agent/document_check.hpp"
#include "agent/print_param.hpp"
#include "agent/submitted_jobs.hpp"
#include "http/responses/data_response.hpp"
#include "http/support/error.hpp"
#include "platform/log.hpp"
#include "platform/resources.hpp"
#include "platform/whole_file.hpp"

namespace tamsel::agent {

namespace {

constexpr const char* kReplyPrefix = "PRINT:";
constexpr const char* kDocumentFormat = "application/pdf";
// Every page of the document.
constexpr int kFirstPage = 1;
constexpr int kLastPage = 999999;

std::optional<std::string> testPage(http::Error* error) {
  const std::optional<std::string> path = platform::resourcePath("testpdf", "pdf");
  // A missing resource reports ENOENT; otherwise a failed read reports whatever readWholeFile left
  // in `reason`.
  int reason = ENOENT;
  std::optional<std::string> document = path ? platform::readWholeFile(*path, &reason) : std::nullopt;
  if (!document) {
    *error = http::Error::posix(reason);
  }
  return document;
}

// Any mode other than 1 to 3 gives nullopt, which jobSettings logs and leaves to the printer's
// default.
std::optional<platform::Duplex> duplexFromMode(int mode) {
  switch (mode) {
    case 1:
      return platform::Duplex::OneSided;
    case 2:
      return platform::Duplex::TwoSidedLongEdge;
    case 3:
      return platform::Duplex::TwoSidedShortEdge;
    default:
      return std::nullopt;
  }
}

/// The name a user recognises the job by in the print queue.
std::string jobName(const std::optional<std::string>& documentName) {
  // An empty name counts as none.
  if (documentName && !documentName->empty()) {
    return *documentName;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char time[32] = "";
  // When the local time cannot be found the buffer stays empty and the name is kDefaultJobName
  // alone; otherwise " YYYY-MM-DD hh:mm:ss" is appended.
  if (::localtime_r(&now, &local) != nullptr) {
    std::strftime(time, sizeof time, " %Y-%m-%d %H:%M:%S", &local);
  }
  return PrintCommand::kDefaultJobName + std::string(time);
}

}  // namespace

PrintCommand::PrintCommand(platform::PrintSystem& printSystem, std::string directory,
                           SubmittedJobs* submittedJobs)
    : printSystem_(printSystem),
      hasDirectory_(!directory.empty()),
      documents_(std::move(directory)),
      submittedJobs_(submittedJobs) {}

std::shared_ptr<http::Response> PrintCommand::print(
    const std::optional<std::string>& printParam, const std::optional<std::string>& printFile,
    const std::optional<std::string>& documentName) {
  std::string problem;
  std::optional<std::string> document;
  // An absent PrintFile does not equal the marker, so it takes the decode path with an empty
  // string.
  if (printFile == kTestMarker) {
    http::Error error;
    document = testPage(&error);
    // problem is set even when the test page was read; it is used only when document is empty.
    problem = kSaveErrorPrefix + error.description;
  } else {
    document = decodeDocument(printFile.value_or(""), &problem);
  }
  if (!document) {
    platform::appLog(problem);
    return reply(problem, 0);
  }
  // saveDocument returns either a path or a message, and the two are told apart only by
  // kSaveErrorPrefix.
  const std::string saved = saveDocument(*document);
  if (saved.starts_with(kSaveErrorPrefix)) {
    platform::appLog(saved);
    return reply(saved, 0);
  }
  int jobId = 0;
  // true marks the file as saved by this command, so it may be deleted once queued; printFile
  // passes false.
  const std::string outcome = printDocument(saved, printParam, jobName(documentName), true, &jobId);
  return reply(outcome, jobId);
}

std::shared_ptr<http::Response> PrintCommand::printFile(
    const std::optional<std::string>& printParam, const std::string& path,
    const std::optional<std::string>& documentName) {
  // An upload is checked where it lies instead of being decoded and saved.
  if (const std::optional<std::string> problem = documentFileProblem(path)) {
    platform::appLog(*problem);
    return reply(*problem, 0);
  }
  int jobId = 0;
  const std::string outcome = printDocument(path, printParam, jobName(documentName), false, &jobId);
  return reply(outcome, jobId);
}

std::shared_ptr<http::Response> PrintCommand::reply(const std::string& outcome, int jobId) const {
  auto response = http::DataResponse::responseWithText(kReplyPrefix + outcome);
  // Failures pass 0, so the header appears only for a job the print system numbered.
  if (jobId > 0) {
    response->setValueForAdditionalHeader(std::to_string(jobId), kJobIdHeader);
  }
  return response;
}

std::string PrintCommand::saveDocument(const std::string& document) {
  // hasDirectory_ is set before the string is moved into documents_, so it reflects the directory
  // as given.
  if (!hasDirectory_) {
    return std::string(kSaveErrorPrefix) + "No private temporary directory is available";
  }
  http::Error error;
  const std::optional<std::string> path = documents_.save(document, &error);
  if (!path) {
    return kSaveErrorPrefix + error.description;
  }
  return *path;
}

std::string PrintCommand::printDocument(const std::string& path,
                                        const std::optional<std::string>& printParam,
                                        const std::string& jobName, bool saved, int* jobId) {
  std::string problem;
  // Each step below runs only while the one before succeeded, and problem keeps the first failure;
  // a failed parse leaves param empty, so no printer is looked up.
  const std::optional<PrintParam> param =
      PrintParam::parse(printParam.value_or(std::string()), &problem);
  std::optional<platform::PrinterDescription> printer;
  if (param) {
    std::string serviceFailure;
    printer = printSystem_.printer(param->printerName, &serviceFailure);
    if (!printer) {
      // An unreachable service is told as what it is, not as a missing printer.
      problem = serviceFailure.empty() ? "No printer named \"" + param->printerName + "\""
                                       : serviceFailure;
    }
  }
  std::optional<platform::PrintJobSettings> settings;
  if (printer) {
    settings = jobSettings(*param, *printer, &problem);
  }
  // Runs only when settings were built, so a printer-lookup or tray message is never overwritten
  // here.
  if (settings && std::find(printer->mimeTypes.begin(), printer->mimeTypes.end(),
                            kDocumentFormat) == printer->mimeTypes.end()) {
    problem =
        platform::formatMessage("MIME type %s isn't supported by the printer", kDocumentFormat);
  }
  if (!problem.empty()) {
    platform::appLog(problem);
    return problem;
  }

  // Reached only with param, printer and settings all set, since any earlier failure left problem
  // non-empty.
  settings->jobName = jobName;
  const platform::PrintStatus status = printSystem_.printFile(printer->name, path, *settings);
  if (!status.ok()) {
    // A service failure is passed on with its own message; any other refusal puts its code in the
    // reply and logs the service's message beside it.
    if (status.serviceFailure) {
      platform::appLog(status.message);
      return status.message;
    }
    const std::string message =
        platform::formatMessage("PMPrinterPrintWithFile returned error %d", status.code);
    platform::appLog(message + ": " + status.message);
    return message;
  }
  *jobId = status.jobId;
  if (submittedJobs_ != nullptr) {
    submittedJobs_->add(status.jobId);
  }
  // A failed removal is only logged; the job stays queued and the reply is still "OK".
  if (saved && param->deleteFileAfter && !documents_.remove(path)) {
    platform::appLog("Error removing file at path: " + http::Error::posix(errno).description);
  }
  return "OK";
}

std::optional<platform::PrintJobSettings> PrintCommand::jobSettings(
    const PrintParam& param, const platform::PrinterDescription& printer,
    std::string* problem) const {
  platform::PrintJobSettings settings;
  settings.documentFormat = kDocumentFormat;
  settings.collate = param.collate;
  settings.firstPage = kFirstPage;
  settings.lastPage = kLastPage;
  // A count below 1, such as a value with no number, leaves settings.copies unset so the printer's
  // default applies.
  if (param.copies >= 1) {
    settings.copies = param.copies;
  } else {
    platform::appLog(platform::formatMessage(
        "%d is not a number of copies; the printer's default is used", param.copies));
  }
  settings.duplex = duplexFromMode(param.duplexMode);
  if (!settings.duplex) {
    platform::appLog(platform::formatMessage(
        "Unknown duplex mode %d; the printer's default is used", param.duplexMode));
  }
  // trayNumber counts from 1: with 3 input slots, 2 selects inputSlots[1], while 0 or 4 fail with
  // "its trays are 1 to 3"; a negative number leaves the slot unset.
  if (param.trayNumber >= 0) {
    const std::size_t trays = printer.inputSlots.size();
    if (param.trayNumber == 0 || static_cast<std::size_t>(param.trayNumber) > trays) {
      const std::string trayRange =
          trays == 0 ? "it has none" : platform::formatMessage("its trays are 1 to %zu", trays);
      *problem = platform::formatMessage("Printer \"%s\" has no tray %d (%s)", printer.name.c_str(),
                                         param.trayNumber, trayRange.c_str());
      return std::nullopt;
    }
    settings.inputSlot = printer.inputSlots[static_cast<std::size_t>(param.trayNumber) - 1];
  }
  return settings;
}

}  // namespace tamsel::agent
