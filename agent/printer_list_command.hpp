#pragma once

#include <memory>
#include <string>

#include "http/responses/response.hpp"
#include "platform/printing/print_system.hpp"

namespace tamsel::agent {

/// PRINTERS: one line naming every printer with its colour capability and its trays, in the
/// printing system's order. Tray k of the line is tray number k of a PRINT command. Holds no
/// state between calls; several may run at once.
class PrinterListCommand {
 public:
  explicit PrinterListCommand(platform::PrintSystem& printSystem);

  /// The reply: "PRINTERS:" then one "^"-terminated entry per printer.
  std::shared_ptr<http::Response> getPrinterList();
  /// The reply's text.
  std::string printerListText();

 private:
  platform::PrintSystem& printSystem_;
};

}  // namespace tamsel::agent
