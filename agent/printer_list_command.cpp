#include "agent/printer_list_command.hpp"

#include <optional>

#include "http/responses/data_response.hpp"

namespace tamsel::agent {

namespace {

// The fields between the name and the colour never vary; pages expect them as they are.
constexpr const char* kFixedFields = ":*-1:C1:D1:P1:S1:L1:B";

}  // namespace

PrinterListCommand::PrinterListCommand(platform::PrintSystem& printSystem)
    : printSystem_(printSystem) {}

std::shared_ptr<http::Response> PrinterListCommand::getPrinterList() {
  return http::DataResponse::responseWithText(printerListText());
}

std::string PrinterListCommand::printerListText() {
  std::string text = "PRINTERS:";
  for (const std::string& name : printSystem_.printerNames()) {
    // A printer that vanished since the list was made is listed without colour or trays.
    const std::optional<platform::PrinterDescription> printer = printSystem_.printer(name, nullptr);
    text += "QXJ_" + name + kFixedFields + (printer && printer->color ? "2" : "1") + ":PS:";
    if (printer) {
      for (std::size_t k = 1; k <= printer->inputSlots.size(); ++k) {
        text += std::to_string(k) + " - " + printer->inputSlots[k - 1] + ",";
      }
    }
    text += "^";
  }
  return text;
}

}  // namespace tamsel::agent
