// The three issue tables of the program folder: "News.mti" (PC cheats, Table1), "walks.mti" (PC
// walkthroughs, tabelle4) and "kons.mti" (console cheats, tabelle5), opened without open retries
// through the flat-file dataset. Also makes new issue tables of the shipped layout, for the demo,
// the benchmark and tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browser/IssueTable.h"
#include "minitable/MiniTable.h"
#include "minitable/TableWriter.h"
#include "platform/FileSystem.h"

namespace hf::browser {

// "News.mti", "walks.mti" or "kons.mti".
std::string IssueTableFile(IssuePage page);

// The path of a page's table in `folder`.
std::string IssueTablePath(const std::string& folder, IssuePage page);

// How a table is opened: Read only reads (nothing is written, not even the change counter at
// close); ChangeWhenPossible opens writable when every file of the table can be written (an issue
// on a read-only medium or in a folder of another user is then read only: CanChange tells).
enum class IssueAccess { Read, ChangeWhenPossible };

// The page's dataset, open. Throws the dataset's error ("File not found: ...", "... cannot be
// opened for exclusive use.") when the table cannot be opened.
std::unique_ptr<TMiniTable> OpenIssueDataSet(FileSystem& fs, const std::string& folder,
                                             IssuePage page, IssueAccess access);

std::unique_ptr<IssueTable> OpenIssueTable(FileSystem& fs, const std::string& folder,
                                           IssuePage page, IssueAccess access);

// The layout of a shipped issue table: Titel, Text (memo), Date, Seite, and for console cheats
// System and art; index 0 on the title (console: title and system), case-insensitive.
TableSchema IssueSchema(IssuePage page);

// A new table of the page in `folder` holding `entries` (Windows-1252 texts; `date` as a day
// number text or empty). Replaces a table of that name.
void WriteIssueTable(FileSystem& fs, const std::string& folder, IssuePage page,
                     const std::vector<IssueEntry>& entries);

}  // namespace hf::browser
