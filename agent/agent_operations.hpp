#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/command_operations.hpp"
#include "agent/file_system_command.hpp"
#include "agent/job_commands.hpp"
#include "agent/print_command.hpp"
#include "agent/printer_info_command.hpp"
#include "agent/printer_list_command.hpp"
#include "agent/submitted_jobs.hpp"
#include "platform/printing/cups_print_system.hpp"
#include "platform/printing/print_system.hpp"

namespace tamsel::agent {

/// The agent's real commands: the printers, printing and jobs on the system's printing service,
/// and the file system. The routes hand the commands to it through the dispatcher.
class AgentOperations : public CommandOperations {
 public:
  /// Calls to the print service wait at most `timeouts`; GETFS shows what lies within
  /// `fileSystemRoots` (absolute, normalised directories).
  /// `activity`, when given, is told how every PRINT ended and must outlive the operations.
  explicit AgentOperations(platform::PrintServiceTimeouts timeouts = {},
                           std::vector<std::string> fileSystemRoots = defaultFileSystemRoots(),
                           PrintActivity* activity = nullptr);
  /// Removes the documents still kept.
  ~AgentOperations() override;

  std::shared_ptr<http::Response> printerList() override;
  std::shared_ptr<http::Response> print(const std::optional<std::string>& printParam,
                                        const std::optional<std::string>& printFile) override;
  std::shared_ptr<http::Response> printFile(
      const std::optional<std::string>& printParam, const std::string& path,
      const std::optional<std::string>& documentName) override;
  std::shared_ptr<http::Response> getFS(const std::optional<std::string>& path) override;
  void printEnded(const PrintJobRecord& record) override;
  std::shared_ptr<http::Response> printerInfo() override;
  std::shared_ptr<http::Response> jobStatus(const std::optional<std::string>& jobId) override;
  std::shared_ptr<http::Response> cancelJob(const std::optional<std::string>& jobId) override;

  /// Removes the documents still kept, even those of commands abandoned while they wait on
  /// the print service (their jobs read them through descriptors already open): the agent is
  /// ending.
  void removeDocuments() { printCommand_.removeDocuments(); }

 private:
  std::unique_ptr<platform::PrintSystem> printSystem_;
  SubmittedJobs submittedJobs_;
  PrinterListCommand printerListCommand_;
  PrinterInfoCommand printerInfoCommand_;
  PrintActivity* activity_;
  PrintCommand printCommand_;
  JobCommands jobCommands_;
  std::vector<std::string> fileSystemRoots_;
};

}  // namespace tamsel::agent
