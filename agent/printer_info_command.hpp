#pragma once

#include <memory>

#include "http/responses/response.hpp"
#include "platform/printing/print_system.hpp"

namespace tamsel::agent {

/// PRINTERINFO: the printers as JSON, so that pages need no parser of their own. "Data" lists
/// one object per printer in the printing system's order: {"Name" (exactly what PRINT takes),
/// "Description", "Location", "Colour", "Duplex", "Trays" (in the order PRINT numbers them),
/// "State" ("idle", "printing" or "stopped"), "Reasons", "AcceptsPDF", "IsDefault"}. A printer
/// that vanishes while the list is made is left out. Holds no state; several may run at once.
class PrinterInfoCommand {
 public:
  /// `printSystem` must outlive the command.
  explicit PrinterInfoCommand(platform::PrintSystem& printSystem);

  /// The JSON reply, "Code" "0"; "1" with the reason when the print service failed.
  std::shared_ptr<http::Response> printerInfo();

 private:
  platform::PrintSystem& printSystem_;
};

}  // namespace tamsel::agent
