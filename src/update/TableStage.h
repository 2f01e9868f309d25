// The update stage of the editions that keep their data in flat-file tables (2001, 2002 v1.0,
// 2002 v2.0): adds the entries that the installed tables lack, refreshes those for which
// the issue holds a newer text, and marks what came with this issue.
//
// The stage works through the datasets of TUpdateDatasets and never creates a table or an index.
// Locates are exact and case-sensitive: a title that differs from an installed one only in letter
// case is a new entry.
//
// Around the transfer it keeps the user's data safe: before it writes, every file of every table
// it opens for writing must be writable and the disk must have room for a copy; the files are
// copied into a backup folder beside them and the copy is confirmed; afterwards every table it
// changed must pass the on-disk check. A stage that fails part way keeps what it posted, closes
// its tables, opens the issue lists again and leaves the backup in place.
//
// Callers: the update runs.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "update/UpdateDatasets.h"
#include "update/UpdateProgress.h"

namespace hf {

enum class TableEdition { e2001, e2002v1, e2002v2 };

// The on-disk check of one table (its definition file's path): the problems found, none when the
// table is consistent.
using TableChecker = std::function<std::vector<std::string>(const std::string& tableName)>;

class TableFileStage {
 public:
  // `fs` holds the edition's files (the backup and the check read and write through it); the
  // datasets reach the same files.
  TableFileStage(TUpdateDatasets& datasets, FileSystem& fs, TableChecker check);

  // Proves that the edition's tables are present: opens and closes "new.mti" (2001) or
  // "konsole.mti" (2002 editions) of `folder`, read-only. "" when that works, else why not;
  // nothing is written.
  std::string EntryTest(TableEdition edition, const std::string& folder);

  // Runs the stage. `folder` (F) and `programFolder` (P) end with a path separator or are empty
  // (the working directory); file names are appended to them directly. `backupMade` hears where
  // the backup went before anything is written. Returns the backup folder.
  // Throws the table engine's errors, and EUpdateSafety when a file cannot be written, the
  // backup cannot be made or a changed table fails its check.
  std::string Run(TableEdition edition, const std::string& folder, const std::string& programFolder,
                  UpdateProgress& progress, std::time_t runTime,
                  const std::function<void(const std::string& backupFolder)>& backupMade = {});

  // The installed tables the stage opens for writing, as table names in `folder`.
  static std::vector<std::string> WrittenTables(TableEdition edition, const std::string& folder);

 private:
  void Transfer2001(const std::string& folder, const std::string& programFolder,
                    UpdateProgress& progress);
  void Transfer2002(bool v2, const std::string& folder, const std::string& programFolder,
                    UpdateProgress& progress);

  TUpdateDatasets& datasets_;
  FileSystem& fs_;
  TableChecker check_;
};

}  // namespace hf
