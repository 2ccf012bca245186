#include "platform/printing/ppd_input_slots.hpp"

#include <algorithm>

namespace tamsel::platform {

namespace {

constexpr std::string_view kChoicePrefix = "*InputSlot";

// A choice line is "*InputSlot Keyword/Translation: code" (the translation is optional).
// Lines such as "*DefaultInputSlot", "*OpenUI *InputSlot" or "*fr.InputSlot" start otherwise.
std::string_view choiceKeyword(std::string_view line) {
  if (!line.starts_with(kChoicePrefix) || line.size() == kChoicePrefix.size()) {
    return {};
  }
  const char separator = line[kChoicePrefix.size()];
  if (separator != ' ' && separator != '\t') {
    return {};
  }
  std::string_view rest = line.substr(kChoicePrefix.size() + 1);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  return rest.substr(0, rest.find_first_of("/: \t"));
}

}  // namespace

std::vector<std::string> ppdInputSlots(std::string_view ppd) {
  std::vector<std::string> slots;
  while (!ppd.empty()) {
    const std::size_t end = ppd.find_first_of("\r\n");
    const std::string_view keyword = choiceKeyword(ppd.substr(0, end));
    if (!keyword.empty() && std::find(slots.begin(), slots.end(), keyword) == slots.end()) {
      slots.emplace_back(keyword);
    }
    ppd.remove_prefix(end == std::string_view::npos ? ppd.size() : end + 1);
  }
  return slots;
}

}  // namespace tamsel::platform
