/*
 * Reads tables back in full to collect their problems, and turns the first problem of any changed
 * table into an EUpdateSafety error that names the backup folder.
 */
#include "update/StageSteps.h"

#include "dataset/DbCommon.h"
#include "update/EditionBackup.h"
#include "update/UpdateConst.h"

namespace hf {
namespace update {

std::vector<std::string> ReadBackProblems(TDataSet& table) {
  std::vector<std::string> problems;
  try {
    const int count = table.RecordCount();
    int read = 0;
    // The read <= count bound stops the loop one record past the count, so a cursor that never
    // reaches Eof still ends and shows up as a mismatch; for example, count 5 ends with read 6.
    for (table.First(); !table.Eof() && read <= count; table.Next(), ++read)
      for (int i = 0; i < table.FieldCount(); ++i) table.Fields()[i].Value();
    if (read != count)
      problems.push_back(FormatMsg(kCheckCount, {std::to_string(read), std::to_string(count)}));
  } catch (const std::exception& e) {
    problems.push_back(e.what());
  }
  return problems;
}

void CheckChangedTables(const std::vector<std::string>& tables,
                        const std::function<std::vector<std::string>(const std::string&)>& check,
                        const std::string& backupFolder) {
  if (!check) return;
  for (const std::string& table : tables) {
    std::vector<std::string> problems;
    try {
      problems = check(table);
    } catch (const std::exception& e) {
      throw EUpdateSafety(FormatMsg(kCheckUnreadable, {table, e.what(), backupFolder}));
    }
    if (!problems.empty())
      throw EUpdateSafety(FormatMsg(kCheckFailed, {table, problems.front(), backupFolder}));
  }
}

}  // namespace update

}  // namespace hf
