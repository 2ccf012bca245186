/*
 * Implements the in-memory print system declared alongside it. The printer list is fixed at
 * construction and read without locking. All mutable state (failure switches, default printer, job
 * list) is guarded by mutex_. Jobs are only ever appended, so a job's id is its position plus one,
 * and every lookup by id indexes the vector directly.
 */
#include "tests/support/fake_print_system.hpp"

#include "platform/whole_file.hpp"

namespace tamsel::platform {

FakePrintSystem::FakePrintSystem(std::vector<PrinterDescription> printers)
    : printers_(std::move(printers)) {}

void FakePrintSystem::setSubmissionFailure(std::optional<PrintStatus> failure) {
  std::lock_guard lock(mutex_);
  submissionFailure_ = std::move(failure);
}

std::vector<FakePrintSystem::Job> FakePrintSystem::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

void FakePrintSystem::setJobState(int jobId, JobState state) {
  std::lock_guard lock(mutex_);
  // Ids outside 1..jobs_.size() are ignored silently, so a test moving an unknown job changes
  // nothing.
  if (jobId >= 1 && static_cast<std::size_t>(jobId) <= jobs_.size()) {
    jobs_[static_cast<std::size_t>(jobId) - 1].state = state;
  }
}

void FakePrintSystem::setDefaultPrinterName(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  defaultPrinterName_ = std::move(name);
}

std::optional<std::string> FakePrintSystem::defaultPrinterName() {
  std::lock_guard lock(mutex_);
  return defaultPrinterName_;
}

std::vector<std::string> FakePrintSystem::printerNames() {
  std::vector<std::string> names;
  // printers_ is const after construction, so it is read without taking mutex_.
  for (const PrinterDescription& printer : printers_) {
    names.push_back(printer.name);
  }
  return names;
}

void FakePrintSystem::setServiceFailure(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  serviceFailure_ = std::move(reason);
}

std::optional<PrinterDescription> FakePrintSystem::printer(const std::string& name,
                                                           std::string* serviceFailure) {
  {
    std::lock_guard lock(mutex_);
    // A scripted service failure hides every printer, even known ones, and reports its reason only
    // when the caller passed a place for it.
    if (serviceFailure_) {
      if (serviceFailure != nullptr) {
        *serviceFailure = *serviceFailure_;
      }
      return std::nullopt;
    }
  }
  // The lookup runs after the lock is released; it touches only the const printer list.
  return find(name);
}

std::optional<PrinterDescription> FakePrintSystem::find(const std::string& name) const {
  for (const PrinterDescription& printer : printers_) {
    if (printer.name == name) {
      return printer;
    }
  }
  return std::nullopt;
}

PrintStatus FakePrintSystem::printFile(const std::string& printerName, const std::string& path,
                                       const PrintJobSettings& settings) {
  std::lock_guard lock(mutex_);
  // The checks run in order: scripted failure, unknown printer, unreadable file. Any of them
  // returns before a job is recorded, so no id is used up.
  if (submissionFailure_) {
    return *submissionFailure_;
  }
  if (!find(printerName)) {
    return PrintStatus{1030, "The printer or class does not exist."};
  }
  std::optional<std::string> document = readWholeFile(path);
  if (!document) {
    return PrintStatus{1042, "Unable to open the document file."};
  }
  // Ids follow the vector size, so with two jobs already queued the next gets id 3 and lands at
  // jobs_[2].
  const int id = static_cast<int>(jobs_.size()) + 1;
  jobs_.push_back(Job{id, printerName, path, std::move(*document), settings, JobState::Pending});
  return PrintStatus{0, "", id};
}

// The service-failure output is never written; only the id range decides the answer.
std::optional<JobDescription> FakePrintSystem::job(int jobId, std::string*) {
  std::lock_guard lock(mutex_);
  if (jobId < 1 || static_cast<std::size_t>(jobId) > jobs_.size()) {
    return std::nullopt;
  }
  const Job& job = jobs_[static_cast<std::size_t>(jobId) - 1];
  JobDescription description;
  description.id = job.id;
  description.printerName = job.printerName;
  description.state = job.state;
  return description;
}

PrintStatus FakePrintSystem::cancelJob(int jobId) {
  std::lock_guard lock(mutex_);
  if (jobId < 1 || static_cast<std::size_t>(jobId) > jobs_.size()) {
    return PrintStatus{1030, "The job does not exist."};
  }
  Job& job = jobs_[static_cast<std::size_t>(jobId) - 1];
  // Any state ordered at or after Canceled counts as ended, so cancelling the same job twice gives
  // the 1048 status the second time.
  if (job.state >= JobState::Canceled) {
    return PrintStatus{1048, "The job cannot be cancelled: it has already ended."};
  }
  job.state = JobState::Canceled;
  return PrintStatus{};
}

}  // namespace tamsel::platform
