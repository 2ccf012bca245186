#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/printing/print_system.hpp"

namespace tamsel::platform {

/// The computer's CUPS scheduler, reached where the CUPS client configuration points
/// (the CUPS_SERVER environment variable first). Every call opens its own connection, so calls
/// from several threads never share one.
///
/// A queue with a PPD offers the choice keywords of its "InputSlot" option as input slots and
/// takes the chosen one back as the job option "InputSlot"; a queue without a PPD offers its
/// "media-source-supported" keywords and takes the chosen one as "media-source".
class CupsPrintSystem : public PrintSystem {
 public:
  /// The destinations of the scheduler in its own order; instances are left out, since they
  /// name the same printer again. Empty when the scheduler cannot be reached.
  std::vector<std::string> printerNames() override;
  /// The queue's colour capability ("color-supported", else the colour bit of "printer-type"),
  /// input slots, "document-format-supported", "printer-info", "printer-location", duplex
  /// ("sides-supported"), state and reasons; nullopt when the scheduler has no such queue.
  std::optional<PrinterDescription> printer(const std::string& name) override;
  /// The user's default destination (lpoptions, LPDEST, PRINTER), else the scheduler's.
  std::optional<std::string> defaultPrinterName() override;
  /// Creates the job and sends the file as its one document; the code of a failure is the
  /// scheduler's IPP status.
  PrintStatus printFile(const std::string& printerName, const std::string& path,
                        const PrintJobSettings& settings) override;
  /// The job's attributes as the scheduler keeps them (jobs stay known while the scheduler
  /// keeps their history).
  std::optional<JobDescription> job(int jobId) override;
  /// Cancels the job as this user; the code of a failure is the scheduler's IPP status.
  PrintStatus cancelJob(int jobId) override;
};

}  // namespace tamsel::platform
