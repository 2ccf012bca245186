/*
 * Test helpers for a private CUPS scheduler. Each request opens a fresh unencrypted connection to
 * cupsServer() and ippPort() and sends one IPP message. The helpers read back job ids, job
 * attributes and job states, and hold jobs or pause and resume queues. Output and spool files are
 * read straight from the directory named by TAMSEL_CUPS_RIG. Lock serialises tests that share the
 * rig, and PausedQueue resumes its queue in its destructor.
 */
#include "tests/support/cups_rig.hpp"

#include <cups/cups.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "platform/printing/cups_handles.hpp"

namespace tamsel::test {

namespace {

using platform::CupsConnection;
using platform::IppMessage;

// Delay between job-state queries; with the default 20 s deadline that is about 400 queries.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// AF_UNSPEC accepts either address family, encryption is never used, and the connection is
// blocking with a 5000 ms timeout. A failed connect makes the returned handle test false.
CupsConnection connectToRig() {
  return CupsConnection(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                     HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr));
}

std::string rigDirectory() {
  const char* directory = std::getenv("TAMSEL_CUPS_RIG");
  return directory != nullptr ? directory : "";
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened yields an empty string, because the stream produces no
  // characters.
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Sends the request (which the call frees) and returns the response when it succeeded.
IppMessage send(ipp_t* request) {
  CupsConnection http = connectToRig();
  if (!http) {
    // cupsDoRequest never receives the request here, so it must be freed here.
    ippDelete(request);
    return nullptr;
  }
  IppMessage response(cupsDoRequest(http.get(), request, "/"));
  // cupsLastError reports the status of the last request. Any value above
  // IPP_STATUS_OK_EVENTS_COMPLETE is an error status, so the caller gets nullptr.
  if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
    return nullptr;
  }
  return response;
}

IppMessage jobRequest(ipp_op_t operation, int jobId, const char* requested) {
  ipp_t* request = ippNewRequest(operation);
  // The server's root URI addresses the scheduler rather than one queue; the job is picked by its
  // id.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               requested);
  return send(request);
}

std::vector<int> allJobIds() {
  // "which-jobs" set to "all" includes finished jobs, and only job-id is asked for. If the request
  // fails, the list is empty.
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "job-id");
  std::vector<int> ids;
  IppMessage response = send(request);
  // One job-id attribute is found per job, each in turn.
  for (ipp_attribute_t* attribute =
           response ? ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
       attribute != nullptr;
       attribute = ippFindNextAttribute(response.get(), "job-id", IPP_TAG_INTEGER)) {
    ids.push_back(ippGetInteger(attribute, 0));
  }
  return ids;
}

}  // namespace

std::optional<std::string> CupsRig::unavailableReason() {
  if (std::getenv("CUPS_SERVER") == nullptr || rigDirectory().empty()) {
    return "no private cupsd: CUPS_SERVER and TAMSEL_CUPS_RIG are set by scripts/test.sh, which "
           "starts one with scripts/cupsd-rig.sh";
  }
  if (!connectToRig()) {
    return std::string("the private cupsd at ") + std::getenv("CUPS_SERVER") + " does not answer";
  }
  return std::nullopt;
}

CupsRig::Lock::Lock() : FileLock(rigDirectory() + "/tests.lock") {}

std::string CupsRig::Job::attribute(const std::string& name) const {
  const auto found = attributes.find(name);
  return found != attributes.end() ? found->second : std::string();
}

int CupsRig::lastJobId() {
  // Stays 0 when there are no jobs or the scheduler does not answer.
  int last = 0;
  for (const int id : allJobIds()) {
    last = std::max(last, id);
  }
  return last;
}

std::vector<CupsRig::Job> CupsRig::jobsAfter(int jobId) {
  std::vector<int> ids = allJobIds();
  // Sorted ascending so the result runs from the lowest id to the highest.
  std::sort(ids.begin(), ids.end());
  std::vector<Job> jobs;
  for (const int id : ids) {
    if (id <= jobId) {
      continue;
    }
    Job job{id, {}};
    IppMessage response = jobRequest(IPP_OP_GET_JOB_ATTRIBUTES, id, "all");
    for (ipp_attribute_t* attribute = response ? ippFirstAttribute(response.get()) : nullptr;
         attribute != nullptr; attribute = ippNextAttribute(response.get())) {
      // Only attributes in the job group are kept, so operation attributes such as the charset are
      // left out, and unnamed separator entries are skipped.
      if (ippGetGroupTag(attribute) != IPP_TAG_JOB || ippGetName(attribute) == nullptr) {
        continue;
      }
      char value[4096];
      // ippAttributeString writes all of an attribute's values joined by commas, cut to fit the
      // 4096-byte buffer.
      ippAttributeString(attribute, value, sizeof value);
      job.attributes[ippGetName(attribute)] = value;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::optional<std::string> CupsRig::waitUntilJobEnds(int jobId,
                                                     std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    IppMessage response = jobRequest(IPP_OP_GET_JOB_ATTRIBUTES, jobId, "job-state");
    ipp_attribute_t* state =
        response ? ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM) : nullptr;
    // The IPP job states from canceled upward (canceled, aborted, completed) are final; the enum's
    // keyword text is returned, such as "completed".
    if (state != nullptr && ippGetInteger(state, 0) >= IPP_JSTATE_CANCELED) {
      return ippEnumString("job-state", ippGetInteger(state, 0));
    }
    // The deadline is checked after a query, so even a zero deadline queries once.
    if (std::chrono::steady_clock::now() >= end) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

namespace {

// Pause and resume address the queue's own URI and name this process's CUPS user.
bool sendToQueue(ipp_op_t operation, const std::string& queue) {
  ipp_t* request = ippNewRequest(operation);
  const std::string uri = "ipp://localhost/printers/" + queue;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return send(request) != nullptr;
}

}  // namespace

CupsRig::PausedQueue::PausedQueue(std::string queue)
    : queue_(std::move(queue)), paused_(sendToQueue(IPP_OP_PAUSE_PRINTER, queue_)) {}

CupsRig::PausedQueue::~PausedQueue() {
  // Resume is sent even when the pause failed.
  sendToQueue(IPP_OP_RESUME_PRINTER, queue_);
}

bool CupsRig::holdJob(int jobId) {
  ipp_t* request = ippNewRequest(IPP_OP_HOLD_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return send(request) != nullptr;
}

std::string CupsRig::printedBytes(const std::string& queue) {
  // The device output for queue "mono" is read from DIR/out/mono; it is empty when the file is
  // absent.
  return readFile(rigDirectory() + "/out/" + queue);
}

std::string CupsRig::jobDocument(int jobId) {
  char name[32];
  // For example, job 42 gives "/spool/d00042-001", the spool file of the job's first document.
  std::snprintf(name, sizeof name, "/spool/d%05d-001", jobId);
  return readFile(rigDirectory() + name);
}

}  // namespace tamsel::test
