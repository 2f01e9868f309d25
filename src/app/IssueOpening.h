// Opening the issue tables of the program folder for the main window. Throws the table engine's
// error when one of them cannot be opened: the program then cannot start.
// Each table is the flat-file dataset of its page ("News.mti", "walks.mti", "kons.mti").
#pragma once

#include <string>

#include "app/MainWindow.h"

namespace hf::app {

TForm1::IssueTables OpenIssueTables(const std::string& programFolder);

}  // namespace hf::app
