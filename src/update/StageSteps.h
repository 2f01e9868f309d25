// What both update stages do alike: the pass over a table with its progress display, copying a
// text, and the check of the tables a stage changed. Callers: TableStage and ContainerStage.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dataset/DataSet.h"
#include "update/UpdateProgress.h"

namespace hf::update {

// One pass over a table from its first record to its last, once per record, driving the
// progress display: range 0 .. record count, position k before record k, the count after the
// last. The pass is bounded by the count taken at its start, so a record that an edit moves in
// the table's order is never visited twice.
template <typename Body>
void Walk(TDataSet& table, UpdateProgress& progress, Body body) {
  table.First();
  const int count = table.RecordCount();
  progress.SetMax(count);
  for (int k = 0; k < count && !table.Eof(); ++k) {
    progress.SetPosition(k);
    body();
    table.Next();
  }
  progress.SetPosition(count);
}

// The folder the backups of an edition go into: its database folder without the trailing
// separator ("." for the working directory).
inline std::string BackupHome(const std::string& folder) {
  if (folder.empty()) return ".";
  if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
    return folder.substr(0, folder.size() - 1);
  return folder;
}

inline void CopyText(TField& to, const TField& from) {
  to.SetAsString(from.AsString());
}

// Reads an open table back in full: every record and every field of it (memo texts included), as
// many records as the table counts. The problems found, none when all of it reads.
std::vector<std::string> ReadBackProblems(TDataSet& table);

// Runs the on-disk check of each table the stage changed; the first problem, or a check that
// cannot run, throws EUpdateSafety naming the table and the backup folder.
void CheckChangedTables(const std::vector<std::string>& tables,
                        const std::function<std::vector<std::string>(const std::string&)>& check,
                        const std::string& backupFolder);

}  // namespace hf::update
