/*
 * Checks the text PrinterListCommand builds from a print system's printers, using FakePrintSystem
 * and a subclass that lists a name it has no description for. Each case gets a fresh fake and
 * command and compares the whole body, so printer order, tray numbering and separators are all
 * fixed by the expected strings.
 */
#include "agent/printer_list_command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/responses/data_response.hpp"
#include "tests/support/fake_print_system.hpp"

namespace tamsel::agent {
namespace {

using platform::PrinterDescription;

/// Lists one more name than it can open, as when a printer is removed between the two calls.
class VanishingPrinterSystem : public platform::FakePrintSystem {
 public:
  using FakePrintSystem::FakePrintSystem;
  std::vector<std::string> printerNames() override {
    std::vector<std::string> names = FakePrintSystem::printerNames();
    // Inserted first, so the expected text shows this name ahead of the fake's own printers, which
    // keep their order.
    names.insert(names.begin(), "Gone");
    return names;
  }
};

struct ListCase {
  const char* what;
  std::vector<PrinterDescription> printers;
  std::string body;
};

TEST(PrinterListCommandTest, ListsEveryPrinterInOrderWithColourAndTrays) {
  // Each printer entry ends with ^ and each tray is written as "n - name," numbered from 1 in the
  // printer's order; with no printers the body is only the PRINTERS: prefix.
  const std::vector<ListCase> cases = {
      {"no printers", {}, "PRINTERS:"},
      {"colour printer with trays, then monochrome without",
       {{"Office", true, {"Tray1", "Manual"}, {}}, {"Lab", false, {}, {}}},
       "PRINTERS:QXJ_Office:*-1:C1:D1:P1:S1:L1:B2:PS:1 - Tray1,2 - Manual,^"
       "QXJ_Lab:*-1:C1:D1:P1:S1:L1:B1:PS:^"},
      {"three trays numbered in the printer's order",
       {{"Big", false, {"Upper", "Lower", "Envelope"}, {}}},
       "PRINTERS:QXJ_Big:*-1:C1:D1:P1:S1:L1:B1:PS:1 - Upper,2 - Lower,3 - Envelope,^"},
      {"names sent unchanged, separators included",
       {{"A:b,c^d - e", true, {"x - y,z"}, {}}},
       "PRINTERS:QXJ_A:b,c^d - e:*-1:C1:D1:P1:S1:L1:B2:PS:1 - x - y,z,^"},
  };
  // A new fake and command for each case, so nothing carries over from one case to the next.
  for (const ListCase& c : cases) {
    platform::FakePrintSystem printSystem(c.printers);
    PrinterListCommand command(printSystem);
    // getPrinterList returns a general response; the cast gives null unless it is a DataResponse,
    // and ASSERT_NE then fails and ends the test at that case.
    const auto response = std::dynamic_pointer_cast<http::DataResponse>(command.getPrinterList());
    ASSERT_NE(response, nullptr) << c.what;
    EXPECT_EQ(response->data(), c.body) << c.what;
    EXPECT_EQ(response->statusCode(), 200) << c.what;
    EXPECT_EQ(response->contentType(), "text/plain; charset=utf-8") << c.what;
  }
}

TEST(PrinterListCommandTest, PrinterThatCannotBeOpenedIsListedWithoutColourOrTrays) {
  // Gone gets the same B1 field and empty tray list as the monochrome Lab entry in the table
  // above, while Office keeps B2 and its tray.
  VanishingPrinterSystem printSystem({{"Office", true, {"Tray1"}, {}}});
  EXPECT_EQ(PrinterListCommand(printSystem).printerListText(),
            "PRINTERS:QXJ_Gone:*-1:C1:D1:P1:S1:L1:B1:PS:^"
            "QXJ_Office:*-1:C1:D1:P1:S1:L1:B2:PS:1 - Tray1,^");
}

}  // namespace
}  // namespace tamsel::agent
