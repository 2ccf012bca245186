#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform {

/// The choice keywords of the "InputSlot" option of a PPD text, in the order the PPD lists
/// them, each once. These keywords are what a job names to pick a tray on a PPD queue.
std::vector<std::string> ppdInputSlots(std::string_view ppd);

}  // namespace tamsel::platform
