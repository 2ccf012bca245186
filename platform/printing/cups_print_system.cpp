#include "platform/printing/cups_print_system.hpp"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/file_descriptor.hpp"
#include "platform/log.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/printing/cups_handles.hpp"
#include "platform/printing/ppd_input_slots.hpp"

namespace tamsel::platform {

namespace {

using platform::formatMessage;

bool isFailure(ipp_status_t status) {
  return status > IPP_STATUS_OK_EVENTS_COMPLETE;
}

// Where the scheduler is, as a person would name it: "host:port", or the socket's path.
std::string schedulerAddress() {
  const std::string server = cupsServer();
  return server.starts_with('/') ? server : server + ":" + std::to_string(ippPort());
}

std::string seconds(std::chrono::milliseconds duration) {
  return platform::formatMessage("%g s", static_cast<double>(duration.count()) / 1000.0);
}

// One connection to the scheduler, of this thread's own: libcups connections must not be
// shared between threads. cupsServer() and ippPort() follow CUPS_SERVER and the client
// configuration. Every request on it waits at most the request timeout for an answer.
class SchedulerSession {
 public:
  explicit SchedulerSession(const PrintServiceTimeouts& timeouts) : timeouts_(timeouts) {
    const auto start = std::chrono::steady_clock::now();
    http_.reset(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             static_cast<int>(timeouts.connect.count()), nullptr));
    if (http_) {
      // Without a callback libcups would try again after each timeout; this one gives up.
      httpSetTimeout(
          http_.get(), static_cast<double>(timeouts.request.count()) / 1000.0,
          [](http_t*, void*) { return 0; }, nullptr);
      return;
    }
    // libcups closes its sockets before it returns, so errno no longer tells why; the time
    // spent does tell a scheduler that never accepted from one that refused.
    if (std::chrono::steady_clock::now() - start >= timeouts.connect) {
      connectFailure_ = "The print service at " + schedulerAddress() +
                        " did not accept a connection within " + seconds(timeouts.connect);
    } else {
      connectFailure_ = "The print service at " + schedulerAddress() + " cannot be reached";
    }
    appLog(connectFailure_);
  }

  explicit operator bool() const { return http_ != nullptr; }
  http_t* get() const { return http_.get(); }

  // After a call that failed: why, when the print service itself failed (no connection, or
  // no answer in time); empty when the service answered with a refusal.
  std::string serviceFailure() const {
    if (!http_) {
      return connectFailure_;
    }
    if (httpError(http_.get()) == ETIMEDOUT) {
      return "The print service at " + schedulerAddress() + " did not answer within " +
             seconds(timeouts_.request);
    }
    return {};
  }

 private:
  const PrintServiceTimeouts& timeouts_;
  CupsConnection http_;
  std::string connectFailure_;
};

// The scheduler's path of a queue, with the name percent-encoded: queue names may hold
// characters that are not allowed in a path as they are.
std::string printerResource(const std::string& name, std::string_view suffix = {}) {
  const auto unreserved = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
  };
  return percentEncode(name, unreserved, "/printers/").append(suffix);
}

// The queue's PPD, or nullopt when it has none (or it cannot be fetched). It comes over a
// connection of its own: after a refused fetch libcups may leave a connection unusable.
std::optional<std::string> fetchPpd(const std::string& name, const PrintServiceTimeouts& timeouts) {
  const SchedulerSession http(timeouts);
  FileDescriptor file(memfd_create("tamsel-ppd", MFD_CLOEXEC));
  if (!http || file.get() < 0 ||
      cupsGetFd(http.get(), printerResource(name, ".ppd").c_str(), file.get()) != HTTP_STATUS_OK) {
    return std::nullopt;
  }
  std::string ppd;
  std::array<char, 16384> buffer;
  ssize_t count;
  while ((count = ::pread(file.get(), buffer.data(), buffer.size(),
                          static_cast<off_t>(ppd.size()))) > 0) {
    ppd.append(buffer.data(), static_cast<std::size_t>(count));
  }
  if (count < 0) {
    return std::nullopt;
  }
  return ppd;
}

std::vector<std::string> stringValues(ipp_t* response, const char* attributeName) {
  std::vector<std::string> values;
  ipp_attribute_t* attribute = ippFindAttribute(response, attributeName, IPP_TAG_ZERO);
  for (int i = 0; attribute != nullptr && i < ippGetCount(attribute); ++i) {
    if (const char* value = ippGetString(attribute, i, nullptr)) {
      values.emplace_back(value);
    }
  }
  return values;
}

std::string firstString(ipp_t* response, const char* attributeName) {
  std::vector<std::string> values = stringValues(response, attributeName);
  return values.empty() ? std::string() : std::move(values.front());
}

// The keywords of a "...-state-reasons" attribute without "none", and without the severity
// suffixes that tell a message from a warning or an error: pages want the condition itself.
std::vector<std::string> stateReasons(ipp_t* response, const char* attributeName) {
  std::vector<std::string> reasons;
  for (std::string reason : stringValues(response, attributeName)) {
    if (reason == "none") {
      continue;
    }
    for (const std::string_view severity : {"-error", "-warning", "-report"}) {
      if (reason.size() > severity.size() && reason.ends_with(severity)) {
        reason.resize(reason.size() - severity.size());
        break;
      }
    }
    reasons.push_back(std::move(reason));
  }
  return reasons;
}

PrinterState printerState(ipp_t* response) {
  ipp_attribute_t* state = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
  switch (state != nullptr ? ippGetInteger(state, 0) : IPP_PSTATE_IDLE) {
    case IPP_PSTATE_PROCESSING:
      return PrinterState::Printing;
    case IPP_PSTATE_STOPPED:
      return PrinterState::Stopped;
    default:
      return PrinterState::Idle;
  }
}

std::optional<JobState> jobState(int value) {
  switch (value) {
    case IPP_JSTATE_PENDING:
      return JobState::Pending;
    case IPP_JSTATE_HELD:
      return JobState::Held;
    case IPP_JSTATE_PROCESSING:
      return JobState::Processing;
    case IPP_JSTATE_STOPPED:
      return JobState::Stopped;
    case IPP_JSTATE_CANCELED:
      return JobState::Canceled;
    case IPP_JSTATE_ABORTED:
      return JobState::Aborted;
    case IPP_JSTATE_COMPLETED:
      return JobState::Completed;
    default:
      return std::nullopt;
  }
}

std::optional<int> integerValue(ipp_t* response, const char* attributeName) {
  ipp_attribute_t* attribute = ippFindAttribute(response, attributeName, IPP_TAG_INTEGER);
  if (attribute == nullptr) {
    return std::nullopt;
  }
  return ippGetInteger(attribute, 0);
}

// A time of the scheduler's job attributes ("time-at-..." in seconds since the epoch); 0 or
// less, or an attribute with no value ("no-value"), means it has not happened.
std::optional<std::time_t> timeValue(ipp_t* response, const char* attributeName) {
  const std::optional<int> seconds = integerValue(response, attributeName);
  if (!seconds || *seconds <= 0) {
    return std::nullopt;
  }
  return static_cast<std::time_t>(*seconds);
}

// The queue name at the end of a "job-printer-uri" (".../printers/NAME" or ".../classes/NAME").
std::string queueName(const std::string& uri) {
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user,
                      host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
    return std::string();
  }
  const std::string_view path = resource;
  return std::string(path.substr(path.find_last_of('/') + 1));
}

// A request about one job, addressed by its "job-uri" and sent as this user.
ipp_t* newJobRequest(ipp_op_t operation, int jobId) {
  ipp_t* request = ippNewRequest(operation);
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return request;
}

bool colorCapability(ipp_t* response) {
  if (ipp_attribute_t* supported = ippFindAttribute(response, "color-supported", IPP_TAG_BOOLEAN)) {
    return ippGetBoolean(supported, 0) != 0;
  }
  ipp_attribute_t* type = ippFindAttribute(response, "printer-type", IPP_TAG_ENUM);
  return type != nullptr && (ippGetInteger(type, 0) & CUPS_PRINTER_COLOR) != 0;
}

const char* sidesKeyword(Duplex duplex) {
  switch (duplex) {
    case Duplex::OneSided:
      return "one-sided";
    case Duplex::TwoSidedLongEdge:
      return "two-sided-long-edge";
    case Duplex::TwoSidedShortEdge:
      return "two-sided-short-edge";
  }
  return "one-sided";
}

// The job template of the settings. The tray goes back under the name the queue offered it
// by: the PPD option "InputSlot", or the IPP attribute "media-source".
int jobOptions(const PrintJobSettings& settings, bool hasPpd, cups_option_t** options) {
  int count = 0;
  if (settings.copies) {
    count = cupsAddIntegerOption("copies", *settings.copies, count, options);
  }
  count = cupsAddOption("multiple-document-handling",
                        settings.collate ? "separate-documents-collated-copies"
                                         : "separate-documents-uncollated-copies",
                        count, options);
  const std::string pages =
      std::to_string(settings.firstPage) + "-" + std::to_string(settings.lastPage);
  count = cupsAddOption("page-ranges", pages.c_str(), count, options);
  if (settings.duplex) {
    count = cupsAddOption("sides", sidesKeyword(*settings.duplex), count, options);
  }
  if (settings.inputSlot) {
    count = cupsAddOption(hasPpd ? "InputSlot" : "media-source", settings.inputSlot->c_str(), count,
                          options);
  }
  return count;
}

// The status of this thread's last request to the scheduler, for a request that failed.
PrintStatus lastFailure() {
  const ipp_status_t status = cupsLastError();
  // A transport failure can leave the IPP status at "ok"; it is still a failure.
  return PrintStatus{isFailure(status) ? status : IPP_STATUS_ERROR_INTERNAL, cupsLastErrorString()};
}

// The queue's attributes of those names, or null when the request failed (cupsLastError()
// and the session tell why). Asked of the queue itself, bounded by the session's timeouts.
template <std::size_t N>
IppMessage printerAttributes(const SchedulerSession& session, const std::string& name,
                             const char* const (&attributes)[N]) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  const std::string uri = "ipp://localhost" + printerResource(name);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(N), nullptr, attributes);
  // cupsDoRequest takes the request and frees it.
  IppMessage response(cupsDoRequest(session.get(), request, "/"));
  if (response && isFailure(cupsLastError())) {
    response.reset();
  }
  return response;
}

// The status of a failed call on `session`: the service's own failure when it has one.
PrintStatus failureOf(const SchedulerSession& session) {
  std::string serviceFailure = session.serviceFailure();
  if (serviceFailure.empty()) {
    return lastFailure();
  }
  appLog(serviceFailure);
  return PrintStatus{.code = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE,
                     .message = std::move(serviceFailure),
                     .serviceFailure = true};
}

// Streams the open file as the job's one document; the job is cancelled when that fails.
PrintStatus sendDocument(const SchedulerSession& session, const std::string& printerName, int jobId,
                         int file, const std::string& documentName, const std::string& format) {
  http_t* http = session.get();
  http_status_t status =
      cupsStartDocument(http, printerName.c_str(), jobId, documentName.c_str(), format.c_str(), 1);
  std::array<char, 65536> buffer;
  ssize_t count = 0;
  while (status == HTTP_STATUS_CONTINUE &&
         (count = ::read(file, buffer.data(), buffer.size())) != 0) {
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int readError = errno;
      cupsCancelJob2(http, printerName.c_str(), jobId, 0);
      return PrintStatus{IPP_STATUS_ERROR_DOCUMENT_ACCESS,
                         std::string("Unable to read the document: ") + std::strerror(readError)};
    }
    status = cupsWriteRequestData(http, buffer.data(), static_cast<std::size_t>(count));
  }
  if (status != HTTP_STATUS_CONTINUE || isFailure(cupsFinishDocument(http, printerName.c_str()))) {
    PrintStatus failure = failureOf(session);
    cupsCancelJob2(http, printerName.c_str(), jobId, 0);
    return failure;
  }
  return PrintStatus{};
}

}  // namespace

CupsPrintSystem::CupsPrintSystem(PrintServiceTimeouts timeouts) : timeouts_(timeouts) {}

std::vector<std::string> CupsPrintSystem::printerNames() {
  const SchedulerSession http(timeouts_);
  if (!http) {
    return {};
  }
  cups_dest_t* destinations = nullptr;
  const int count = cupsGetDests2(http.get(), &destinations);
  if (count == 0 && isFailure(cupsLastError())) {
    const std::string serviceFailure = http.serviceFailure();
    appLog("Unable to list the printers: " +
           (serviceFailure.empty() ? std::string(cupsLastErrorString()) : serviceFailure));
  }
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    if (destinations[i].instance == nullptr) {
      names.emplace_back(destinations[i].name);
    }
  }
  cupsFreeDests(count, destinations);
  return names;
}

std::optional<PrinterDescription> CupsPrintSystem::printer(const std::string& name,
                                                           std::string* serviceFailure) {
  const SchedulerSession http(timeouts_);
  if (!http) {
    if (serviceFailure != nullptr) {
      *serviceFailure = http.serviceFailure();
    }
    return std::nullopt;
  }
  static const char* const kAttributes[] = {
      "color-supported",        "printer-type",  "document-format-supported",
      "media-source-supported", "printer-info",  "printer-location",
      "sides-supported",        "printer-state", "printer-state-reasons"};
  const IppMessage response = printerAttributes(http, name, kAttributes);
  if (!response) {
    if (const std::string failure = http.serviceFailure(); !failure.empty()) {
      appLog(failure);
      if (serviceFailure != nullptr) {
        *serviceFailure = failure;
      }
    }
    return std::nullopt;
  }

  PrinterDescription printer;
  printer.name = name;
  printer.color = colorCapability(response.get());
  printer.mimeTypes = stringValues(response.get(), "document-format-supported");
  printer.description = firstString(response.get(), "printer-info");
  printer.location = firstString(response.get(), "printer-location");
  for (const std::string& sides : stringValues(response.get(), "sides-supported")) {
    printer.duplex = printer.duplex || sides.starts_with("two-sided");
  }
  printer.state = printerState(response.get());
  printer.stateReasons = stateReasons(response.get(), "printer-state-reasons");
  if (const std::optional<std::string> ppd = fetchPpd(name, timeouts_)) {
    printer.inputSlots = ppdInputSlots(*ppd);
  } else {
    printer.inputSlots = stringValues(response.get(), "media-source-supported");
  }
  return printer;
}

PrintStatus CupsPrintSystem::printFile(const std::string& printerName, const std::string& path,
                                       const PrintJobSettings& settings) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return PrintStatus{IPP_STATUS_ERROR_DOCUMENT_ACCESS,
                       "Unable to open " + path + ": " + std::strerror(errno)};
  }
  const SchedulerSession http(timeouts_);
  if (!http) {
    return failureOf(http);
  }
  static const char* const kName[] = {"printer-name"};
  if (!printerAttributes(http, printerName, kName)) {
    if (!http.serviceFailure().empty() || cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
      return failureOf(http);
    }
    return PrintStatus{IPP_STATUS_ERROR_NOT_FOUND, "No printer named " + printerName};
  }
  cups_option_t* options = nullptr;
  const int optionCount =
      jobOptions(settings, fetchPpd(printerName, timeouts_).has_value(), &options);
  const int jobId = cupsCreateJob(http.get(), printerName.c_str(), settings.jobName.c_str(),
                                  optionCount, options);
  cupsFreeOptions(optionCount, options);
  if (jobId == 0) {
    return failureOf(http);
  }
  const std::string documentName = path.substr(path.find_last_of('/') + 1);
  PrintStatus status =
      sendDocument(http, printerName, jobId, file.get(), documentName, settings.documentFormat);
  if (status.ok()) {
    status.jobId = jobId;
  }
  return status;
}

std::optional<std::string> CupsPrintSystem::defaultPrinterName() {
  const SchedulerSession http(timeouts_);
  if (!http) {
    return std::nullopt;
  }
  // The destinations as printerNames() reads them, over this session and so within its
  // timeouts, marked with the user's own default (LPDEST, PRINTER, lpoptions) or else the
  // scheduler's. A destination looked up by name could wait far longer on a silent scheduler.
  cups_dest_t* destinations = nullptr;
  const int count = cupsGetDests2(http.get(), &destinations);
  const cups_dest_t* destination = cupsGetDest(nullptr, nullptr, count, destinations);
  std::optional<std::string> name;
  if (destination != nullptr) {
    name = destination->name;
  }
  cupsFreeDests(count, destinations);
  return name;
}

std::optional<JobDescription> CupsPrintSystem::job(int jobId, std::string* serviceFailure) {
  if (jobId <= 0) {
    return std::nullopt;
  }
  const SchedulerSession http(timeouts_);
  const auto failed = [&] {
    if (serviceFailure != nullptr) {
      *serviceFailure = http.serviceFailure();
    }
    return std::nullopt;
  };
  if (!http) {
    return failed();
  }
  ipp_t* request = newJobRequest(IPP_OP_GET_JOB_ATTRIBUTES, jobId);
  static const char* const kAttributes[] = {"job-id",
                                            "job-printer-uri",
                                            "job-state",
                                            "job-state-reasons",
                                            "job-impressions-completed",
                                            "time-at-creation",
                                            "time-at-completed"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
  IppMessage response(cupsDoRequest(http.get(), request, "/"));
  if (!response || isFailure(cupsLastError())) {
    return failed();
  }
  ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
  const std::optional<JobState> known = state ? jobState(ippGetInteger(state, 0)) : std::nullopt;
  if (!known) {
    return std::nullopt;
  }
  JobDescription job;
  job.id = jobId;
  job.printerName = queueName(firstString(response.get(), "job-printer-uri"));
  job.state = *known;
  job.stateReasons = stateReasons(response.get(), "job-state-reasons");
  job.pagesPrinted = integerValue(response.get(), "job-impressions-completed").value_or(0);
  job.created = timeValue(response.get(), "time-at-creation");
  job.completed = timeValue(response.get(), "time-at-completed");
  return job;
}

PrintStatus CupsPrintSystem::cancelJob(int jobId) {
  const SchedulerSession http(timeouts_);
  if (!http) {
    return failureOf(http);
  }
  IppMessage response(cupsDoRequest(http.get(), newJobRequest(IPP_OP_CANCEL_JOB, jobId), "/"));
  if (isFailure(cupsLastError())) {
    return failureOf(http);
  }
  return PrintStatus{};
}

}  // namespace tamsel::platform
