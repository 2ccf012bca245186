#include "agent/print_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>

#include "agent/base64.hpp"
#include "agent/print_param.hpp"
#include "http/requests/temporary_file.hpp"
#include "http/responses/data_response.hpp"
#include "http/support/error.hpp"
#include "http/support/log.hpp"
#include "platform/app_log.hpp"
#include "platform/resources.hpp"

namespace tamsel::agent {

namespace {

constexpr const char* kReplyPrefix = "PRINT:";
constexpr const char* kDocumentFormat = "application/pdf";
// Every page of the document.
constexpr int kFirstPage = 1;
constexpr int kLastPage = 999999;

// One lock for every PRINT of the process: each replaces, prints and may delete the one
// saved document, so two at once would print each other's documents.
std::mutex& printMutex() {
  static std::mutex mutex;
  return mutex;
}

// Removes the file at `path`; a missing file is not an error.
std::optional<http::Error> removeExisting(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return http::Error::posix(errno);
  }
  return std::nullopt;
}

// Writes the bytes to a new file beside `path` and moves it into place, so a reader never
// sees half a document.
std::optional<http::Error> writeAtomically(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    return http::Error::posix(errno);
  }
  std::optional<http::Error> error;
  if (!http::writeFully(fd, bytes)) {
    error = http::Error::posix(errno);
  }
  if (::close(fd) != 0 && !error) {
    error = http::Error::posix(errno);
  }
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = http::Error::posix(errno);
  }
  if (error) {
    ::unlink(temporary.c_str());
  }
  return error;
}

std::optional<std::string> readFile(const std::string& path, http::Error* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = http::Error::posix(errno);
    return std::nullopt;
  }
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::optional<std::string> testPage(http::Error* error) {
  const std::optional<std::string> path = platform::resourcePath("testpdf", "pdf");
  if (!path) {
    *error = http::Error::posix(ENOENT);
    return std::nullopt;
  }
  return readFile(*path, error);
}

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

}  // namespace

PrintCommand::PrintCommand(platform::PrintSystem& printSystem, std::string directory)
    : printSystem_(printSystem),
      savedDocumentPath_(directory.empty() ? "" : directory + "/" + kSavedDocumentName) {}

std::shared_ptr<http::Response> PrintCommand::print(const std::optional<std::string>& printParam,
                                                    const std::optional<std::string>& printFile) {
  std::lock_guard lock(printMutex());
  const std::string saved = saveFile(printFile);
  if (saved.starts_with(kSaveErrorPrefix)) {
    platform::appLog(saved);
    return http::DataResponse::responseWithText(kReplyPrefix + saved);
  }
  return http::DataResponse::responseWithText(kReplyPrefix + printSavedDocument(printParam));
}

std::string PrintCommand::saveFile(const std::optional<std::string>& printFile) {
  if (savedDocumentPath_.empty()) {
    return std::string(kSaveErrorPrefix) + "No private temporary directory is available";
  }
  // A failed removal is reported even when the new document is written after it.
  std::optional<http::Error> error = removeExisting(savedDocumentPath_);
  if (error) {
    platform::appLog("Error removing file at path: " + error->description);
  }

  std::optional<std::string> document;
  http::Error readError;
  if (printFile == kTestMarker) {
    document = testPage(&readError);
    if (!document) {
      error = readError;
    }
  } else {
    document = printFile ? decodeBase64(*printFile) : std::nullopt;
    if (!document) {
      platform::appLog("PrintFile is missing or not strict Base64: no document was saved");
    }
  }
  if (document) {
    if (std::optional<http::Error> writeError = writeAtomically(savedDocumentPath_, *document)) {
      error = writeError;
    }
  }
  if (error) {
    return kSaveErrorPrefix + error->description;
  }
  return savedDocumentPath_;
}

std::string PrintCommand::printSavedDocument(const std::optional<std::string>& printParam) {
  std::string problem;
  const std::optional<PrintParam> param =
      PrintParam::parse(printParam.value_or(std::string()), &problem);
  std::optional<platform::PrinterDescription> printer;
  if (param) {
    printer = printSystem_.printer(param->printerName);
    if (!printer) {
      problem = "No printer named \"" + param->printerName + "\"";
    }
  }
  std::optional<platform::PrintJobSettings> settings;
  if (printer) {
    settings = jobSettings(*param, *printer, &problem);
  }
  if (settings && std::find(printer->mimeTypes.begin(), printer->mimeTypes.end(),
                            kDocumentFormat) == printer->mimeTypes.end()) {
    problem = http::formatMessage("MIME type %s isn't supported by the printer", kDocumentFormat);
  }
  if (!problem.empty()) {
    platform::appLog(problem);
    return problem;
  }

  const platform::PrintStatus status =
      printSystem_.printFile(printer->name, savedDocumentPath_, *settings);
  if (!status.ok()) {
    const std::string message =
        http::formatMessage("PMPrinterPrintWithFile returned error %d", status.code);
    platform::appLog(message + ": " + status.message);
    return message;
  }
  if (param->deleteFileAfter) {
    if (std::optional<http::Error> error = removeExisting(savedDocumentPath_)) {
      platform::appLog("Error removing file at path: " + error->description);
    }
  }
  return "OK";
}

std::optional<platform::PrintJobSettings> PrintCommand::jobSettings(
    const PrintParam& param, const platform::PrinterDescription& printer,
    std::string* problem) const {
  platform::PrintJobSettings settings;
  settings.jobName = savedDocumentPath_;
  settings.documentFormat = kDocumentFormat;
  settings.collate = true;
  settings.firstPage = kFirstPage;
  settings.lastPage = kLastPage;
  if (param.copies >= 1) {
    settings.copies = param.copies;
  } else {
    platform::appLog(http::formatMessage(
        "%d is not a number of copies; the printer's default is used", param.copies));
  }
  settings.duplex = duplexFromMode(param.duplexMode);
  if (!settings.duplex) {
    platform::appLog(http::formatMessage("Unknown duplex mode %d; the printer's default is used",
                                         param.duplexMode));
  }
  if (param.trayNumber >= 0) {
    const std::size_t trays = printer.inputSlots.size();
    if (param.trayNumber == 0 || static_cast<std::size_t>(param.trayNumber) > trays) {
      const std::string trayRange =
          trays == 0 ? "it has none" : http::formatMessage("its trays are 1 to %zu", trays);
      *problem = http::formatMessage("Printer \"%s\" has no tray %d (%s)", printer.name.c_str(),
                                     param.trayNumber, trayRange.c_str());
      return std::nullopt;
    }
    settings.inputSlot = printer.inputSlots[static_cast<std::size_t>(param.trayNumber) - 1];
  }
  return settings;
}

}  // namespace tamsel::agent
