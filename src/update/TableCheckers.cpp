#include "update/TableCheckers.h"

#include "dataset/DbCommon.h"
#include "minitable/MiniTable.h"
#include "update/UpdateConst.h"

namespace hf {

TableChecker FlatFileTableChecker(FileSystem& fs) {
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

}  // namespace hf
