/*
 * Checks that the printer-info command turns each printer of the print system into a JSON object.
 * The object holds name, description, location, colour, duplex, trays, lowercase state, state
 * reasons, PDF support and whether the printer is the default. The reply is wrapped in the same
 * "Code", "Msg" and "Data" envelope as other agent replies, and the order of the fake's printer
 * list is kept.
 */
#include "agent/printer_info_command.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http/responses/data_response.hpp"
#include "tests/support/fake_print_system.hpp"

namespace tamsel::agent {
namespace {

using nlohmann::json;

TEST(PrinterInfoCommandTest, DescribesEachPrinterAsPagesUseIt) {
  // The name contains a colon and spaces, to show it is passed through unchanged.
  platform::PrinterDescription office("Office: 2nd floor", true, {"Tray1", "Manual"},
                                      {"application/pdf", "image/png"});
  office.description = "Office laser";
  office.location = "Room 201";
  office.duplex = true;
  office.state = platform::PrinterState::Printing;
  platform::PrinterDescription photo("Photo", false, {}, {"image/png"});
  photo.state = platform::PrinterState::Stopped;
  photo.stateReasons = {"media-empty", "paused"};
  platform::FakePrintSystem printSystem({office, photo});
  // Default status is matched by name, so only "Photo" gets "IsDefault" true.
  printSystem.setDefaultPrinterName("Photo");

  const auto response = PrinterInfoCommand(printSystem).printerInfo();
  EXPECT_EQ(response->statusCode(), 200);
  EXPECT_EQ(response->contentType(), "application/json");
  // "AcceptsPDF" follows the printer's format list: Office lists "application/pdf" and Photo does
  // not. Fields never set come back as empty strings and arrays.
  const json expected = {{"Code", "0"},
                         {"Msg", ""},
                         {"Data",
                          {{{"Name", "Office: 2nd floor"},
                            {"Description", "Office laser"},
                            {"Location", "Room 201"},
                            {"Colour", true},
                            {"Duplex", true},
                            {"Trays", {"Tray1", "Manual"}},
                            {"State", "printing"},
                            {"Reasons", json::array()},
                            {"AcceptsPDF", true},
                            {"IsDefault", false}},
                           {{"Name", "Photo"},
                            {"Description", ""},
                            {"Location", ""},
                            {"Colour", false},
                            {"Duplex", false},
                            {"Trays", json::array()},
                            {"State", "stopped"},
                            {"Reasons", {"media-empty", "paused"}},
                            {"AcceptsPDF", false},
                            {"IsDefault", true}}}}};
  EXPECT_EQ(json::parse(std::static_pointer_cast<http::DataResponse>(response)->data()), expected);
}

TEST(PrinterInfoCommandTest, NoPrintersIsAnEmptyList) {
  // A fake built with no printers stands for a system with none installed.
  platform::FakePrintSystem printSystem;
  const auto response = PrinterInfoCommand(printSystem).printerInfo();
  // The exact text matters: the keys come out in sorted order, and "Data" is an empty array, not
  // null or missing.
  EXPECT_EQ(std::static_pointer_cast<http::DataResponse>(response)->data(),
            R"({"Code":"0","Data":[],"Msg":""})");
}

}  // namespace
}  // namespace tamsel::agent
