#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/submitted_jobs.hpp"
#include "http/responses/response.hpp"
#include "platform/printing/print_system.hpp"

namespace tamsel::agent {

/// JOBSTATUS and CANCEL: let a page follow and cancel the jobs this agent queued for it, and
/// no other job of the computer. Both answer the JSON reply ("Code", "Msg", "Data"), with
/// "Data" the job: {"Id", "Printer", "State", "Reasons", "PagesPrinted", "Created",
/// "Completed"} (times in UTC as "YYYY-MM-DDThh:mm:ssZ", null until they happen). A JobId that
/// is no job number, or names no job of this agent, answers "Code" "1" with the reason.
class JobCommands {
 public:
  /// Asks `printSystem` about the jobs listed in `submittedJobs`; both must outlive this.
  JobCommands(platform::PrintSystem& printSystem, const SubmittedJobs& submittedJobs);

  /// The job's state as the printing system tells it now.
  std::shared_ptr<http::Response> jobStatus(const std::optional<std::string>& jobId);
  /// Cancels the job; "Data" is the job as it stands after the cancel.
  std::shared_ptr<http::Response> cancelJob(const std::optional<std::string>& jobId);

 private:
  /// The job number of the field, or nullopt with the failure reply in `refusal`.
  std::optional<int> ownJob(const std::optional<std::string>& jobId,
                            std::shared_ptr<http::Response>* refusal) const;

  platform::PrintSystem& printSystem_;
  const SubmittedJobs& submittedJobs_;
};

}  // namespace tamsel::agent
