/*
 * Presents a TDataSet as a table of zero-based rows. Current maps RecNo, which starts at 1, to a
 * row, and MoveTo reaches a row by stepping from the nearest known position. ReadRows stores a
 * bookmark in marks_ for each first row it reads, and MoveTo uses these to jump close to later
 * rows. Deleting, closing or reopening clears the bookmarks, since their row numbers may no longer
 * hold. The ReadAway guard lets reads walk the dataset and then return to the entry the user was
 * on.
 */
#include "browser/DataSetIssueTable.h"

#include <cstdlib>

#include "browser/BrowserConst.h"

namespace hf::browser {
namespace {

// Re-enables the dataset's controls and returns to the saved entry however a read ends.
class ReadAway {
 public:
  explicit ReadAway(TDataSet& ds) : ds_(ds) {
    ds_.CheckBrowseMode();
    ds_.DisableControls();
    // An empty dataset has no entry to return to, so home_ stays empty and the destructor does not
    // move.
    if (!ds_.IsEmpty()) home_ = ds_.GetBookmark();
  }
  ~ReadAway() {
    try {
      if (!home_.empty()) ds_.GotoBookmark(home_);
    } catch (...) {
      // the entry was deleted meanwhile: the dataset stays where the read left it
    }
    // Controls are re-enabled only after the return, so they show the saved entry and not the rows
    // walked over.
    ds_.EnableControls();
  }
  ReadAway(const ReadAway&) = delete;
  ReadAway& operator=(const ReadAway&) = delete;

 private:
  TDataSet& ds_;
  TBookmark home_;
};

}  // namespace

DataSetIssueTable::DataSetIssueTable(std::unique_ptr<TDataSet> dataSet)
    : dataSet_(std::move(dataSet)) {
  if (!dataSet_->Active()) dataSet_->Open();
}

DataSetIssueTable::~DataSetIssueTable() = default;

int64_t DataSetIssueTable::Count() {
  return dataSet_->Active() ? std::max(0, dataSet_->RecordCount()) : 0;
}

int64_t DataSetIssueTable::Current() {
  if (!dataSet_->Active() || dataSet_->IsEmpty()) return -1;
  return std::max(0, dataSet_->RecNo() - 1);
}

void DataSetIssueTable::MoveTo(int64_t row) {
  const int64_t count = Count();
  int64_t from = Current();
  int64_t bestDistance = std::llabs(row - from);
  const TBookmark* bestMark = nullptr;
  int64_t markRow = -1;
  // The nearest remembered bookmark at or before `row`, and the one after it.
  auto after = marks_.lower_bound(row);
  for (auto it : {after, after == marks_.begin() ? marks_.end() : std::prev(after)}) {
    if (it == marks_.end()) continue;
    if (std::llabs(row - it->first) < bestDistance) {
      bestDistance = std::llabs(row - it->first);
      bestMark = &it->second;
      markRow = it->first;
    }
  }
  // Picks the cheapest start. With 1000 rows, the cursor on row 10 and a mark at 850, row 900 is
  // reached from the mark by MoveBy(50). Row 995 starts from Last and moves back 4.
  if (row < bestDistance) {
    dataSet_->First();
    from = 0;
  } else if (count - 1 - row < bestDistance) {
    dataSet_->Last();
    from = count - 1;
  } else if (bestMark) {
    try {
      dataSet_->GotoBookmark(*bestMark);
      from = markRow;
    } catch (...) {
      marks_.clear();  // the table changed under us: walk from where the cursor is
    }
  }
  if (row != from) dataSet_->MoveBy(int(row - from));
}

void DataSetIssueTable::SetCurrent(int64_t row) {
  if (row == Current()) return;
  dataSet_->CheckBrowseMode();
  MoveTo(row);
}

void DataSetIssueTable::First() {
  if (dataSet_->Active()) dataSet_->First();
}

std::string DataSetIssueTable::FieldText(int64_t row, std::string_view field) {
  // The current row is read in place without moving the cursor. Any other row goes through
  // ReadRows, and a row out of range gives an empty string.
  if (row == Current()) return dataSet_->FieldByName(std::string(field)).AsString();
  auto rows = ReadRows(row, 1, {std::string(field)});
  return rows.empty() ? std::string() : rows[0][0];
}

std::vector<std::vector<std::string>> DataSetIssueTable::ReadRows(
    int64_t first, int64_t count, const std::vector<std::string>& fields) {
  std::vector<std::vector<std::string>> rows;
  if (first < 0 || first >= Count() || count <= 0) return rows;
  std::vector<TField*> columns;
  for (const std::string& f : fields) columns.push_back(&dataSet_->FieldByName(f));
  ReadAway away(*dataSet_);
  MoveTo(first);
  // The first row's bookmark is kept for later MoveTo calls.
  marks_[first] = dataSet_->GetBookmark();
  for (int64_t i = 0; i < count; ++i) {
    std::vector<std::string>& row = rows.emplace_back();
    for (TField* c : columns) row.push_back(c->AsString());
    if (i + 1 == count) break;
    dataSet_->Next();
    // Near the end fewer rows come back than were asked for: first 998 with count 5 in 1000 rows
    // gives rows 998 and 999.
    if (dataSet_->Eof()) break;
  }
  return rows;
}

bool DataSetIssueTable::LocateTitle(std::string_view key) {
  if (!dataSet_->Active()) return false;
  return dataSet_->Locate(std::string(kSearchField), TVariant(std::string(key)),
                          TLocateOptions{loCaseInsensitive, loPartialKey});
}

bool DataSetIssueTable::CanChange() {
  return dataSet_->Active() && dataSet_->CanModify();
}

void DataSetIssueTable::DeleteCurrent() {
  if (Current() < 0) return;
  // Rows after the deleted one move up by one, so the stored row numbers no longer match their
  // bookmarks.
  marks_.clear();
  dataSet_->Delete();
}

void DataSetIssueTable::Close() {
  marks_.clear();
  dataSet_->Close();
}

void DataSetIssueTable::Reopen() {
  marks_.clear();
  dataSet_->Close();
  dataSet_->Open();
  dataSet_->First();
}

}  // namespace hf::browser
