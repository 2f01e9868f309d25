// What a page of the issue browser needs of its issue table, in the words of the page: a list of
// entries in the table's order with one current entry, reading any entry's fields without moving,
// and the typing search. The windows and the command-line program work through this; one
// implementation sits on the flat-file dataset, another holds entries in memory (tests, demos).
//
// Texts are the tables' own 8-bit Windows-1252 bytes; the windows convert them at their edge.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hf::browser {

enum class IssuePage { PcCheats, Walkthroughs, Console };

class IssueTable {
 public:
  virtual ~IssueTable() = default;

  // Number of entries in the current order (the dataset's record count).
  virtual int64_t Count() = 0;
  // 0-based position of the current entry, -1 when the table is empty.
  virtual int64_t Current() = 0;
  // Makes entry `row` current. Requires: 0 <= row < Count().
  virtual void SetCurrent(int64_t row) = 0;
  virtual void First() = 0;

  // A field of entry `row` as text (empty for a null value), read without moving the current
  // entry. Field names are matched without regard to letter case.
  // Requires: 0 <= row < Count().
  virtual std::string FieldText(int64_t row, std::string_view field) = 0;

  // The given fields of up to `count` entries from `first` on, one vector per entry, read without
  // moving the current entry: what a list shows. The default reads field by field.
  // Requires: 0 <= first < Count().
  virtual std::vector<std::vector<std::string>> ReadRows(int64_t first, int64_t count,
                                                         const std::vector<std::string>& fields);

  // The typing search: locate on "TITEL" ignoring case and accepting a partial key. Returns whether
  // an entry was found (and made current); when not, the current entry stays.
  virtual bool LocateTitle(std::string_view key) = 0;

  // Whether entries can be deleted: false for a table that is only read.
  virtual bool CanChange() { return true; }
  // Deletes the current entry from the table. Throws when the table cannot be written.
  virtual void DeleteCurrent() = 0;

  // Lets go of the table's files so that someone else may write them (the update); the table then
  // has no entries until Reopen. The default holds no files.
  virtual void Close() {}

  // Reads the table again after someone else changed it (the update); back on the first entry.
  virtual void Reopen() = 0;
};

// One entry of an in-memory table.
struct IssueEntry {
  std::string title;
  std::string text;
  std::string system;  // console entries only
  std::string date;    // as text, for display and the command-line program
};

// Entries held in memory, in the order given. The typing search walks from the first entry and
// takes the first title that begins with the key, ignoring ASCII letter case; an empty key finds
// nothing.
class MemoryIssueTable : public IssueTable {
 public:
  explicit MemoryIssueTable(std::vector<IssueEntry> entries);
  int64_t Count() override;
  int64_t Current() override;
  void SetCurrent(int64_t row) override;
  void First() override;
  std::string FieldText(int64_t row, std::string_view field) override;
  bool LocateTitle(std::string_view key) override;
  void DeleteCurrent() override;
  void Reopen() override;

 private:
  std::vector<IssueEntry> entries_;
  int64_t current_ = -1;
};

}  // namespace hf::browser
