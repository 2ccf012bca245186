#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/printing/print_system.hpp"

namespace tamsel::platform {

/// How long the agent waits for the print service.
struct PrintServiceTimeouts {
  /// For a connection to be accepted.
  std::chrono::milliseconds connect{5000};
  /// For each answer to a request.
  std::chrono::milliseconds request{30000};
};

/// The computer's CUPS scheduler, reached where the CUPS client configuration points
/// (the CUPS_SERVER environment variable first). Every call opens its own connection, so calls
/// from several threads never share one. No call waits longer than the timeouts: a scheduler
/// that does not accept or does not answer in time fails the call as a service failure whose
/// message names the scheduler's address and the bound.
///
/// A queue with a PPD offers the choice keywords of its "InputSlot" option as input slots and
/// takes the chosen one back as the job option "InputSlot"; a queue without a PPD offers its
/// "media-source-supported" keywords and takes the chosen one as "media-source".
class CupsPrintSystem : public PrintSystem {
 public:
  explicit CupsPrintSystem(PrintServiceTimeouts timeouts = {});

  /// The destinations of the scheduler in its own order; instances are left out, since they
  /// name the same printer again. Empty when the scheduler cannot be reached.
  std::vector<std::string> printerNames() override;
  /// The queue's colour capability ("color-supported", else the colour bit of "printer-type"),
  /// input slots, "document-format-supported", "printer-info", "printer-location", duplex
  /// ("sides-supported"), state and reasons; nullopt when the scheduler has no such queue.
  std::optional<PrinterDescription> printer(const std::string& name,
                                            std::string* serviceFailure) override;
  /// The user's default destination (lpoptions, LPDEST, PRINTER), else the scheduler's.
  std::optional<std::string> defaultPrinterName() override;
  /// Creates the job and sends the file as its one document; the code of a failure is the
  /// scheduler's IPP status.
  PrintStatus printFile(const std::string& printerName, const std::string& path,
                        const PrintJobSettings& settings) override;
  /// The job's attributes as the scheduler keeps them (jobs stay known while the scheduler
  /// keeps their history).
  std::optional<JobDescription> job(int jobId, std::string* serviceFailure = nullptr) override;
  /// Cancels the job as this user; the code of a failure is the scheduler's IPP status.
  PrintStatus cancelJob(int jobId) override;

 private:
  PrintServiceTimeouts timeouts_;
};

}  // namespace tamsel::platform
