#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/printing/print_system.hpp"

namespace tamsel::platform {

/// A printing system in memory for tests: the printers are scripted, every job is recorded
/// with the document as it was when it was handed over (ids counting from 1, pending until a
/// test moves them on), and submission can be made to fail.
class FakePrintSystem : public PrintSystem {
 public:
  /// One job handed to the fake.
  struct Job {
    int id = 0;
    std::string printerName;
    std::string path;
    /// The file's bytes at the moment the job was queued.
    std::string document;
    PrintJobSettings settings;
    JobState state = JobState::Pending;
  };

  /// The printers, in the order printerNames() gives them.
  explicit FakePrintSystem(std::vector<PrinterDescription> printers = {});

  /// Makes every later printFile() fail with this status; nullopt lets jobs through again.
  void setSubmissionFailure(std::optional<PrintStatus> failure);
  /// Makes every later printer() fail as an unreachable service would, with this reason;
  /// nullopt makes the service answer again.
  void setServiceFailure(std::optional<std::string> reason);
  /// The jobs queued so far, oldest first (failed submissions are not recorded).
  std::vector<Job> jobs() const;
  /// Moves a queued job to `state`.
  void setJobState(int jobId, JobState state);
  /// The printer defaultPrinterName() names; none at first.
  void setDefaultPrinterName(std::optional<std::string> name);

  std::vector<std::string> printerNames() override;
  std::optional<PrinterDescription> printer(const std::string& name,
                                            std::string* serviceFailure) override;
  std::optional<std::string> defaultPrinterName() override;
  PrintStatus printFile(const std::string& printerName, const std::string& path,
                        const PrintJobSettings& settings) override;
  /// A recorded job; cancelling one that is not final makes it canceled.
  std::optional<JobDescription> job(int jobId, std::string* serviceFailure = nullptr) override;
  PrintStatus cancelJob(int jobId) override;

 private:
  std::optional<PrinterDescription> find(const std::string& name) const;

  const std::vector<PrinterDescription> printers_;
  mutable std::mutex mutex_;
  std::optional<PrintStatus> submissionFailure_;
  std::optional<std::string> defaultPrinterName_;
  std::optional<std::string> serviceFailure_;
  std::vector<Job> jobs_;
};

}  // namespace tamsel::platform
