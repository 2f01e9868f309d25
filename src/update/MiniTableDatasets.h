// The update's datasets over the flat-file table component: what the windows and the
// command-line program give TUpdateDatasets.
#pragma once

#include <string>

#include "minitable/MiniTable.h"
#include "platform/FileSystem.h"
#include "update/UpdateDatasets.h"

namespace hf {

class MiniTableUpdateTable : public UpdateTable {
 public:
  MiniTableUpdateTable(FileSystem& fs, const std::string& name) : table_(fs) { table_.Name = name; }
  ~MiniTableUpdateTable() override { table_.Close(); }

  TDataSet& DataSet() override { return table_; }
  void SetTableName(const std::string& path) override { table_.SetTableName(path); }
  std::string TableName() const override { return table_.TableName(); }
  void SetReadOnly(bool readOnly) override { table_.SetReadOnly(readOnly); }
  void EmptyTable() override { table_.EmptyTable(); }
  TMiniTable& Table() { return table_; }

 private:
  TMiniTable table_;
};

// Makes each dataset as a flat-file table component reaching its files through `fs`.
// Requires: `fs` outlives the datasets.
inline TUpdateDatasets::Factory MiniTableDatasets(FileSystem& fs) {
  return
      [&fs](const std::string& name) { return std::make_unique<MiniTableUpdateTable>(fs, name); };
}

}  // namespace hf
