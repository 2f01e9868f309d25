// An issue table read through a dataset component (the flat-file dataset over "News.mti",
// "walks.mti" or "kons.mti"): the entry order, record numbers, Locate and Delete are the
// dataset's own.
//
// Lists read entries away from the current one without moving it for the user: the cursor goes
// there with the dataset's controls disabled and comes back to the bookmark it left. To keep long
// jumps short, the bookmark of the first entry of every block read is remembered, and a read
// starts from the nearest known bookmark (or the first or last entry) instead of walking from the
// current entry.
#pragma once

#include <map>
#include <memory>

#include "browser/IssueTable.h"
#include "dataset/DataSet.h"

namespace hf::browser {

class DataSetIssueTable : public IssueTable {
 public:
  // Takes the dataset; opens it when it is closed (its open errors pass through).
  explicit DataSetIssueTable(std::unique_ptr<TDataSet> dataSet);
  ~DataSetIssueTable() override;

  TDataSet& dataSet() { return *dataSet_; }

  int64_t Count() override;
  int64_t Current() override;
  void SetCurrent(int64_t row) override;
  void First() override;
  std::string FieldText(int64_t row, std::string_view field) override;
  std::vector<std::vector<std::string>> ReadRows(int64_t first, int64_t count,
                                                 const std::vector<std::string>& fields) override;
  bool LocateTitle(std::string_view key) override;
  bool CanChange() override;
  void DeleteCurrent() override;
  void Close() override;
  void Reopen() override;

 private:
  // Moves the cursor to entry `row` by the shortest known way.
  void MoveTo(int64_t row);

  std::unique_ptr<TDataSet> dataSet_;
  std::map<int64_t, TBookmark> marks_;  // entry number -> bookmark, learned while reading
};

}  // namespace hf::browser
