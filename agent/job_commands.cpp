/*
 * Answers a page's questions about its print jobs and cancels them, but only for job numbers held
 * in the submitted-jobs list. Both public commands first pass the JobId text through ownJob, which
 * parses it strictly and checks the list. They then query the print system and turn its job
 * description into the reply's data through jobData. Refusals and print-service failures come back
 * with Code "1" and a message for the page.
 */
#include "agent/job_commands.hpp"

#include <charconv>
#include <ctime>
#include <nlohmann/json.hpp>

#include "agent/json_reply.hpp"
#include "platform/log.hpp"

namespace tamsel::agent {

namespace {

using nlohmann::json;

// Gives the lower-case word the reply carries for each job state; a value outside the listed
// states also reads as "pending".
const char* stateName(platform::JobState state) {
  switch (state) {
    case platform::JobState::Pending:
      return "pending";
    case platform::JobState::Held:
      return "held";
    case platform::JobState::Processing:
      return "processing";
    case platform::JobState::Stopped:
      return "stopped";
    case platform::JobState::Canceled:
      return "canceled";
    case platform::JobState::Aborted:
      return "aborted";
    case platform::JobState::Completed:
      return "completed";
  }
  return "pending";
}

// Gives JSON null when the time is absent, cannot be split into UTC parts, or does not fit the
// buffer (strftime then returns 0); a time of 0 yields "1970-01-01T00:00:00Z".
json utcTime(const std::optional<std::time_t>& time) {
  std::tm parts{};
  char text[32];
  if (!time || ::gmtime_r(&*time, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return nullptr;
  }
  return text;
}

json jobData(const platform::JobDescription& job) {
  return json{{"Id", job.id},
              {"Printer", job.printerName},
              {"State", stateName(job.state)},
              {"Reasons", job.stateReasons},
              {"PagesPrinted", job.pagesPrinted},
              {"Created", utcTime(job.created)},
              {"Completed", utcTime(job.completed)}};
}

/// A positive decimal job number, digits only.
std::optional<int> jobNumber(const std::optional<std::string>& text) {
  int number = 0;
  // The first character must be a digit because from_chars would accept a leading minus; this
  // check also turns away leading spaces and plus signs.
  if (!text || text->empty() || (*text)[0] < '0' || (*text)[0] > '9') {
    return std::nullopt;
  }
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, number);
  // Rejects trailing text ("12a" stops before "a"), values too large for int (result_out_of_range)
  // and zero, so "0" gives nothing while "7" gives 7.
  if (error != std::errc() || stop != end || number <= 0) {
    return std::nullopt;
  }
  return number;
}

std::shared_ptr<http::Response> refuse(const std::string& message) {
  return jsonReply(false, message, "");
}

}  // namespace

JobCommands::JobCommands(platform::PrintSystem& printSystem, const SubmittedJobs& submittedJobs)
    : printSystem_(printSystem), submittedJobs_(submittedJobs) {}

// Writes `refusal` only on failure and leaves it untouched when a number is returned, so callers
// look at it only after nullopt.
std::optional<int> JobCommands::ownJob(const std::optional<std::string>& jobId,
                                       std::shared_ptr<http::Response>* refusal) const {
  const std::optional<int> number = jobNumber(jobId);
  if (!number) {
    *refusal = refuse("JobId must be the number of a job this agent printed");
  } else if (!submittedJobs_.contains(*number)) {
    *refusal = refuse(platform::formatMessage("Job %d was not printed by this agent", *number));
  } else {
    return number;
  }
  return std::nullopt;
}

std::shared_ptr<http::Response> JobCommands::jobStatus(const std::optional<std::string>& jobId) {
  std::shared_ptr<http::Response> refusal;
  const std::optional<int> number = ownJob(jobId, &refusal);
  if (!number) {
    return refusal;
  }
  std::string serviceFailure;
  const std::optional<platform::JobDescription> job = printSystem_.job(*number, &serviceFailure);
  // An empty serviceFailure means the service answered but no longer has the job, so the reply
  // says that instead of an empty reason.
  if (!job) {
    return refuse(
        serviceFailure.empty()
            ? platform::formatMessage("The printing system no longer knows job %d", *number)
            : serviceFailure);
  }
  return jsonReply(true, "", jobData(*job));
}

std::shared_ptr<http::Response> JobCommands::cancelJob(const std::optional<std::string>& jobId) {
  std::shared_ptr<http::Response> refusal;
  const std::optional<int> number = ownJob(jobId, &refusal);
  if (!number) {
    return refusal;
  }
  const platform::PrintStatus status = printSystem_.cancelJob(*number);
  // The job is read after the cancel whatever its status, so even a refused cancel reports the
  // job's current state; a job the system no longer knows gives "" as Data.
  const std::optional<platform::JobDescription> job = printSystem_.job(*number);
  const json data = job ? jobData(*job) : json("");
  if (!status.ok()) {
    return jsonReply(
        false,
        platform::formatMessage("Job %d cannot be cancelled: %s", *number, status.message.c_str()),
        data);
  }
  return jsonReply(true, "", data);
}

}  // namespace tamsel::agent
