/*
 * Builds the PRINTERINFO list by asking the print system for its printer names and then for each
 * printer's description in turn, turning each into one JSON object. The default printer's name is
 * read once before the loop and compared with every name. Any print-service failure abandons the
 * whole list.
 */
#include "agent/printer_info_command.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "agent/json_reply.hpp"

namespace tamsel::agent {

namespace {

// Gives the word each printer state shows in the reply; a value outside the three listed reads as
// "idle".
const char* stateName(platform::PrinterState state) {
  switch (state) {
    case platform::PrinterState::Idle:
      return "idle";
    case platform::PrinterState::Printing:
      return "printing";
    case platform::PrinterState::Stopped:
      return "stopped";
  }
  return "idle";
}

}  // namespace

PrinterInfoCommand::PrinterInfoCommand(platform::PrintSystem& printSystem)
    : printSystem_(printSystem) {}

std::shared_ptr<http::Response> PrinterInfoCommand::printerInfo() {
  const std::optional<std::string> defaultName = printSystem_.defaultPrinterName();
  nlohmann::json printers = nlohmann::json::array();
  for (const std::string& name : printSystem_.printerNames()) {
    std::string serviceFailure;
    const std::optional<platform::PrinterDescription> printer =
        printSystem_.printer(name, &serviceFailure);
    // Checked before the printer itself, so a service failure returns at once even if some
    // printers were already listed.
    if (!serviceFailure.empty()) {
      // A list the service could not finish would pass for the computer's printers.
      return jsonReply(false, serviceFailure, "");
    }
    // No description and no failure means the printer was gone by the time it was asked about.
    if (!printer) {
      continue;
    }
    const bool acceptsPdf = std::find(printer->mimeTypes.begin(), printer->mimeTypes.end(),
                                      "application/pdf") != printer->mimeTypes.end();
    // IsDefault compares the name with an optional, which is false when there is no default
    // printer.
    printers.push_back({{"Name", name},
                        {"Description", printer->description},
                        {"Location", printer->location},
                        {"Colour", printer->color},
                        {"Duplex", printer->duplex},
                        {"Trays", printer->inputSlots},
                        {"State", stateName(printer->state)},
                        {"Reasons", printer->stateReasons},
                        {"AcceptsPDF", acceptsPdf},
                        {"IsDefault", name == defaultName}});
  }
  return jsonReply(true, "", std::move(printers));
}

}  // namespace tamsel::agent
