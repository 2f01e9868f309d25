#include "update/TableCheckers.h"

#include "dataset/DbCommon.h"
#include "minitable/MiniTable.h"
// The table check of the files' invariants (minitable-tool check) joins the stage's check as soon
// as it is part of the build.
#if __has_include("minitable/TableCheck.h")
#include "minitable/TableCheck.h"
#define HF_UPDATE_TABLE_CHECK 1
#endif
#include "update/UpdateConst.h"

namespace hf {

TableChecker ReadBackChecker(FileSystem& fs) {
  return [&fs](const std::string& tableName) {
    std::vector<std::string> problems;
    TMiniTable table(fs);
    try {
      table.SetTableName(tableName);
      table.SetReadOnly(true);
      table.Open();
      const int count = table.RecordCount();
      int read = 0;
      for (table.First(); !table.Eof() && read <= count; table.Next(), ++read)
        for (int i = 0; i < table.FieldCount(); ++i) table.Fields()[i].Value();
      if (read != count)
        problems.push_back(
            FormatMsg(update::kCheckCount, {std::to_string(read), std::to_string(count)}));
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
