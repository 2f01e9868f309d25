// Texts of the main window's status bar, composed without window code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hf::browser {

// "Cheat " + record number + " / " + record count, decimal without separators.
std::string PositionPanelText(int64_t recNo, int64_t recordCount);

// "System: " + the console entry's system.
std::string SystemPanelText(std::string_view system);

}  // namespace hf::browser
