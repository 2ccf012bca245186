/*
 * Tests ppdInputSlots, which lists the choice keywords of a PPD's *InputSlot option in file order.
 */
#include "platform/printing/ppd_input_slots.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsel::platform {
namespace {

struct SlotsCase {
  const char* what;
  std::string ppd;
  std::vector<std::string> slots;
};

TEST(PpdInputSlotsTest, ListsTheChoiceKeywordsOfInputSlotInOrder) {
  // Each case feeds one PPD text and expects the keywords listed. A choice keyword ends at "/",
  // ":", a space or a tab, and a trailing CR is dropped. Lines such as *OpenUI, *DefaultInputSlot
  // and *OrderDependency are not choices. A localised "fr." prefix, a "*?" query or a longer
  // keyword such as InputSlotX exclude a line. A final line without a newline still counts, and a
  // repeated keyword appears once.
  const std::vector<SlotsCase> cases = {
      {"no InputSlot option", "*PPD-Adobe: \"4.3\"\n*DefaultPageSize: A4\n", {}},
      {"choices with translations, other lines of the option skipped",
       "*OpenUI *InputSlot/Media Source: PickOne\n*OrderDependency: 20 AnySetup *InputSlot\n"
       "*DefaultInputSlot: Upper\n*InputSlot Upper/Upper Tray: \"code\"\n"
       "*InputSlot Lower/Lower Tray: \"code\"\n*CloseUI: *InputSlot\n",
       {"Upper", "Lower"}},
      {"choice without translation, CRLF lines, tab separator",
       "*InputSlot Auto: \"\"\r\n*InputSlot\tTray2/Tray 2: \"\"\r\n",
       {"Auto", "Tray2"}},
      {"localised and query lines are not choices",
       "*fr.InputSlot Upper/Bac haut: \"\"\n*?InputSlot: \"query\"\n*InputSlotX Y: \"\"\n"
       "*InputSlot Manual/Manual: \"\"",
       {"Manual"}},
      {"a keyword listed twice counts once", "*InputSlot A: \"\"\n*InputSlot A: \"\"\n", {"A"}},
  };
  for (const SlotsCase& c : cases) {
    EXPECT_EQ(ppdInputSlots(c.ppd), c.slots) << c.what;
  }
}

}  // namespace
}  // namespace tamsel::platform
