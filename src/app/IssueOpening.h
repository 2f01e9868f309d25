// Opening the issue tables of the program folder for the main window. Throws the table engine's
// error when one of them cannot be opened: the program then cannot start.
// Each table is the flat-file dataset of its page ("News.mti", "walks.mti", "kons.mti"), opened
// writable when its files can be written and read-only otherwise (an installed copy of another
// user, a read-only medium): entries can then not be deleted.
#pragma once

#include <string>

#include "app/MainWindow.h"
#include "platform/FileSystem.h"

namespace hf::app {

TForm1::IssueTables OpenIssueTables(const std::string& programFolder,
                                    FileSystem& fs = DiskFileSystem());

}  // namespace hf::app
