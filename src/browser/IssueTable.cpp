/*
 * Supplies the field-by-field list read that tables may override, and a table that keeps its
 * entries in a vector with a current index, which is -1 whenever the vector is empty.
 */
#include "browser/IssueTable.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Cp1252.h"

namespace hf::browser {

std::vector<std::vector<std::string>> IssueTable::ReadRows(int64_t first, int64_t count,
                                                           const std::vector<std::string>& fields) {
  std::vector<std::vector<std::string>> rows;
  // Clamps the end at Count: with 10 entries, first 8 and count 5, only rows 8 and 9 come back; a
  // first at or past the end yields no rows.
  const int64_t last = std::min(first + count, Count());
  for (int64_t r = first; r < last; ++r) {
    std::vector<std::string>& row = rows.emplace_back();
    for (const std::string& f : fields) row.push_back(FieldText(r, f));
  }
  return rows;
}

MemoryIssueTable::MemoryIssueTable(std::vector<IssueEntry> entries)
    : entries_(std::move(entries)), current_(entries_.empty() ? -1 : 0) {}

int64_t MemoryIssueTable::Count() {
  return int64_t(entries_.size());
}

int64_t MemoryIssueTable::Current() {
  return current_;
}

void MemoryIssueTable::SetCurrent(int64_t row) {
  if (row < 0 || row >= Count()) throw std::out_of_range("no entry at this position");
  current_ = row;
}

void MemoryIssueTable::First() {
  current_ = entries_.empty() ? -1 : 0;
}

std::string MemoryIssueTable::FieldText(int64_t row, std::string_view field) {
  if (row < 0 || row >= Count()) throw std::out_of_range("no entry at this position");
  const IssueEntry& e = entries_[size_t(row)];
  if (EqualsIgnoreAsciiCase(field, "Titel")) return e.title;
  if (EqualsIgnoreAsciiCase(field, "Text")) return e.text;
  if (EqualsIgnoreAsciiCase(field, "System")) return e.system;
  if (EqualsIgnoreAsciiCase(field, "Date")) return e.date;
  return {};
}

bool MemoryIssueTable::LocateTitle(std::string_view key) {
  if (key.empty()) return false;
  const std::string upperKey = AsciiUpper(key);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string& title = entries_[i].title;
    // Titles shorter than the key cannot match; otherwise the title's first key.size() bytes are
    // compared after both sides are upper-cased.
    if (title.size() >= key.size() && AsciiUpper(title.substr(0, key.size())) == upperKey) {
      current_ = int64_t(i);
      return true;
    }
  }
  return false;
}

void MemoryIssueTable::DeleteCurrent() {
  if (current_ < 0) return;
  entries_.erase(entries_.begin() + current_);
  // The following entry moves into the deleted one's place; deleting the last entry steps back to
  // the new last, and deleting the only entry leaves -1.
  if (current_ >= Count()) current_ = Count() - 1;
}

void MemoryIssueTable::Reopen() {
  // Entries live only in memory, so reopening just returns to the first entry.
  First();
}

}  // namespace hf::browser
