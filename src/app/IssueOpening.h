// Opening the issue tables of the program folder for the main window. Throws the table engine's
// error when one of them cannot be opened: the program then cannot start.
//
// The issue browser implements this over the flat-file table engine; until that engine is part of
// the build, IssueOpening.cpp reports that the tables cannot be opened. Replace that file (do not
// add a second definition) when the engine arrives.
#pragma once

#include <string>

#include "app/Unit1.h"

namespace hf::app {

TForm1::IssueTables OpenIssueTables(const std::string& programFolder);

}  // namespace hf::app
