/*
 * Carries out the agent's commands on the system printing service and on the file system. The
 * constructor builds one print system and lends it by reference to the printer list, printer info,
 * print and job commands; the print command records its jobs in submittedJobs_, which the job
 * commands read. Most methods forward straight to one of these commands.
 */
#include "agent/agent_operations.hpp"

#include "agent/file_system_command.hpp"
#include "platform/temporary_directory.hpp"

namespace tamsel::agent {

// Members are built in declaration order, and printSystem_ and submittedJobs_ are declared first,
// so the commands receive objects already built; reordering the declarations breaks this.
AgentOperations::AgentOperations(platform::PrintServiceTimeouts timeouts,
                                 std::vector<std::string> fileSystemRoots,
                                 PrintActivity* activity)
    : printSystem_(std::make_unique<platform::CupsPrintSystem>(timeouts)),
      printerListCommand_(*printSystem_),
      printerInfoCommand_(*printSystem_),
      activity_(activity),
      printCommand_(*printSystem_, platform::temporaryDirectory(), &submittedJobs_),
      jobCommands_(*printSystem_, submittedJobs_),
      fileSystemRoots_(std::move(fileSystemRoots)) {}
// Members are destroyed in reverse order, so the commands go before the print system they refer
// to.
AgentOperations::~AgentOperations() = default;

std::shared_ptr<http::Response> AgentOperations::printerList() {
  return printerListCommand_.getPrinterList();
}

std::shared_ptr<http::Response> AgentOperations::print(
    const std::optional<std::string>& printParam, const std::optional<std::string>& printFile) {
  return printCommand_.print(printParam, printFile);
}

std::shared_ptr<http::Response> AgentOperations::printFile(
    const std::optional<std::string>& printParam, const std::string& path,
    const std::optional<std::string>& documentName) {
  return printCommand_.printFile(printParam, path, documentName);
}

void AgentOperations::printEnded(const PrintJobRecord& record) {
  // activity_ is null when nobody asked to hear how prints end.
  if (activity_ != nullptr) {
    activity_->printJobEnded(record);
  }
}

std::shared_ptr<http::Response> AgentOperations::getFS(const std::optional<std::string>& path) {
  return fileSystemQuery(path, fileSystemRoots_);
}

std::shared_ptr<http::Response> AgentOperations::printerInfo() {
  return printerInfoCommand_.printerInfo();
}

std::shared_ptr<http::Response> AgentOperations::jobStatus(
    const std::optional<std::string>& jobId) {
  return jobCommands_.jobStatus(jobId);
}

std::shared_ptr<http::Response> AgentOperations::cancelJob(
    const std::optional<std::string>& jobId) {
  return jobCommands_.cancelJob(jobId);
}

}  // namespace tamsel::agent
