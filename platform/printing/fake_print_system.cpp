/*
 * Serves a fixed list of printers given at construction and, instead of queueing a job, records
 * its printer, path, file contents and settings, unless a failure set beforehand is returned
 * first. A mutex guards the recorded jobs and that failure; the printer list is only set by the
 * constructor, so it is read without the lock.
 */
#include "platform/printing/fake_print_system.hpp"

#include <fstream>
#include <iterator>

namespace tamsel::platform {

FakePrintSystem::FakePrintSystem(std::vector<PrinterDescription> printers)
    : printers_(std::move(printers)) {}

void FakePrintSystem::setSubmissionFailure(std::optional<PrintStatus> failure) {
  std::lock_guard lock(mutex_);
  // Stays in force for every later submission until cleared with nullopt.
  submissionFailure_ = std::move(failure);
}

std::vector<FakePrintSystem::Job> FakePrintSystem::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

std::vector<std::string> FakePrintSystem::printerNames() {
  std::vector<std::string> names;
  for (const PrinterDescription& printer : printers_) {
    names.push_back(printer.name);
  }
  return names;
}

std::optional<PrinterDescription> FakePrintSystem::printer(const std::string& name) {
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
  // No job is recorded while a failure is set.
  if (submissionFailure_) {
    return *submissionFailure_;
  }
  // Checked before the file is opened, so an unknown printer is reported even when the path is
  // also bad.
  if (!printer(printerName)) {
    return PrintStatus{1030, "The printer or class does not exist."};
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return PrintStatus{1042, "Unable to open the document file."};
  }
  // The whole contents are kept, so jobs() shows the document as it was at submission even if the
  // file later changes or is removed.
  std::string document((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  jobs_.push_back(Job{printerName, path, std::move(document), settings});
  return PrintStatus{};
}

}  // namespace tamsel::platform
