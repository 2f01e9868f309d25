#include "update/TableCheckers.h"

#include "dataset/DbCommon.h"
#include "minitable/MiniTable.h"
// The table check of the files' invariants (minitable-tool check) joins the stage's check as soon
// as it is part of the build.
#if __has_include("minitable/TableCheck.h")
#include "minitable/TableCheck.h"
#define HF_UPDATE_TABLE_CHECK 1
#endif
#include "update/StageSteps.h"

namespace hf {

TableChecker ReadBackChecker(FileSystem& fs) {
  return [&fs](const std::string& tableName) {
    TMiniTable table(fs);
    std::vector<std::string> problems;
    try {
      table.SetTableName(tableName);
      table.SetReadOnly(true);
      table.Open();
      problems = update::ReadBackProblems(table);
      table.Close();
    } catch (const std::exception& e) {
      problems.push_back(e.what());
    }
    return problems;
  };
}

TableChecker FlatFileTableChecker(FileSystem& fs) {
  return [&fs, readBack = ReadBackChecker(fs)](const std::string& tableName) {
    std::vector<std::string> problems = readBack(tableName);
#ifdef HF_UPDATE_TABLE_CHECK
    if (problems.empty()) problems = CheckTable(fs, tableName).problems;
#endif
    return problems;
  };
}

}  // namespace hf
