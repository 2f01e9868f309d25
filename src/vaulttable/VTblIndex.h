// VTblIndexes: the indexes of one open relational table. An index is not a tree: it is an array
// holding every record number of the table exactly once, sorted by the index's key under the key
// comparison of VTblRecord.h. Datasets walk an array to show records in order and binary-search it
// to find keys; the record operations keep every array in step with appends, changes and deletes
// through the upkeep calls below. The arrays live in memory while the table is open and are
// written to T.idx (VTblIndexFile.h) when the table saves them.
//
// The table manager owns one VTblIndexes and calls its lifecycle members (create, load, convert,
// save, free) where a table is created, opened, converted, saved and closed; they are virtual so
// that a test can watch them. Everything else is called by the record operations and the dataset,
// through TVaultDataManager::Indexes(). Every call holds the table's lock.
//
// Indexes are named by position in the table's list (0 is the built-in index on the record id) or
// looked up by name, ignoring letter case. Names beginning with "@" are the engine's default
// indexes, names beginning with "$" temporary ones that are never saved.
//
// Each array has a built flag; a clear flag means the content is stale and is rebuilt before its
// next use. Records are read through the table's record cache, which holds them deciphered.
//
// A built index whose key has sort keys (VTblRecord.h) also holds every record's sort key, by
// record number, in memory: sorting, probing and searching compare these instead of reading a
// record per comparison, which in a table larger than the record cache means reading the table
// file again and again. The keys are made in one pass over the records when the index is built or
// loaded and follow every append, change and delete with the array.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vaulttable/VTblIndexFile.h"
#include "vaulttable/VTblRecord.h"

namespace hf {

class TVaultDataManager;

// An index definition: names joined by "," or ";". Given at table creation and to add an index;
// IndexDefinitions() reports the table's indexes in this form (names joined by ";").
struct VTblIndexDefinition {
  std::string name;
  std::string fields;
  std::string caseInsensitiveFields;
  std::string descendingFields;
  uint8_t options = 0;  // TIndexOptions bits: 1 primary, 2 unique, 4 descending, 8 case-insensitive
};

// The comparison operators of a one-field search.
enum class VTblSearchOp { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

// The key an index header sorts by.
VTblKeyDef IndexKeyDef(const IndexHeaderType& header);
// Whether the key holds a text field: its order then comes from a collation, which another
// program that writes the table may not share with ours.
bool HasTextKey(const IndexHeaderType& header, const VTblRecordLayout& layout);
// The stamp T.idx is saved with for a table at `tableStamp` holding `recordCount` records:
// `textKey` (a saved index has a text key) and two records or more make it one below the table's,
// so that any program opening the table sorts the arrays again under its own collation instead of
// trusting ours; otherwise the table's, and the arrays are used as saved. The table's stamp only
// grows, so a file saved one below never becomes equal to it.
int32_t IndexFileStamp(int32_t tableStamp, int32_t recordCount, bool textKey);
// The first position k of `records` whose record sorts before the one at k - 1 under `key`; -1
// when the array is in order. `record` gives a record's bytes by number (they may move on the
// next call).
int32_t FirstOutOfOrderEntry(std::span<const int32_t> records,
                             const std::function<std::span<const uint8_t>(int32_t)>& record,
                             const VTblRecordLayout& layout, const VTblKeyDef& key);

class VTblIndexes {
 public:
  // The table's upkeep ran this many appends less than kBurstGap ms apart on a table of at most
  // kBurstRecords records: further appends leave the other indexes to be rebuilt on their next use.
  static constexpr int32_t kBurstAppends = 100;
  static constexpr uint32_t kBurstGap = 1000;
  static constexpr int32_t kBurstRecords = 10;

  VTblIndexes() = default;
  virtual ~VTblIndexes() = default;
  VTblIndexes(const VTblIndexes&) = delete;
  VTblIndexes& operator=(const VTblIndexes&) = delete;

  // The manager attaches itself once, when it is made.
  void Attach(TVaultDataManager& table) { table_ = &table; }

  // ---- Lifecycle (the table manager calls these with T.idx open)
  // A new table: the default indexes (the record id's, and with `autoIndexes` one per field and a
  // case-insensitive one per string field) and the given ones whose names do not begin with "@".
  virtual void CreateIndexes(const std::vector<VTblIndexDefinition>& indexes, bool autoIndexes);
  // The table opened: reads T.idx. A lost or damaged file never raises: the default indexes are
  // made again, built, and saved unless the table is read-only.
  virtual void LoadIndexes();
  // A table below format 2.099 being converted: a case-insensitive index per string field and the
  // indexes on dates and times rebuilt.
  virtual void ConvertIndexes();
  // Writes T.idx, building what is not built, with the stamp IndexFileStamp() gives for the
  // table; T.dat is flushed first.
  virtual void SaveIndexes();
  // T.idx holds these indexes for the table as it is now, under the stamp a save writes or the
  // table's own (as loaded, or as saved since): closing need not save it.
  bool FileIsCurrent() const;
  // The table closes: the headers and arrays go.
  virtual void FreeIndexes();

  // ---- Adding and deleting
  // Adds an index and builds it at once; saves T.idx unless `bFromCreate`. Field lists are names
  // separated by "," or ";", blanks trimmed. Raises EVTblException 1067 for a name that is no
  // field, EVTblError for a refused name, list or field type. A failed add leaves the list as it
  // was.
  void InternalAddIndex(const std::string& name, const std::string& fields, bool bFromCreate,
                        const std::string& caseInsensitiveFields,
                        const std::string& descendingFields, uint8_t options);
  // Removes an index; returns the position it had. Saves T.idx unless `bFromCreate`.
  int32_t DeleteIndex(const std::string& name, bool bFromCreate);
  // Adds a temporary index ("$_IDX_" and a random number) that is never saved; returns its name.
  std::string CreateTemporaryIndex(const std::string& fields, const std::string& descendingFields,
                                   const std::string& caseInsensitiveFields);

  // ---- The list
  int32_t Count() const { return int32_t(indexes_.size()); }
  // Requires: 0 <= index < Count() (checked: std::out_of_range).
  const IndexHeaderType& Header(int32_t index) const;
  // Position of the index named `name` (letter case ignored), -1 when there is none.
  int32_t IndexOf(const std::string& name) const;
  bool IsBuilt(int32_t index) const;
  // The key an index sorts by.
  VTblKeyDef KeyOf(int32_t index) const;
  // The index's array of record numbers, built first when it is not.
  std::span<const int32_t> IndexArray(int32_t index);
  // One definition per index in list order (fields, descending and case-insensitive fields as
  // names joined by ";"), as datasets show them; `userOnly` leaves out "@" and "$" names.
  std::vector<VTblIndexDefinition> IndexDefinitions(bool userOnly) const;
  // The first index whose fields start with `fields` in that order (names compared ignoring
  // case), whose case handling is `caseInsensitive` when every wanted field is a string field, and
  // whose descending fields are `descendingFields` ("*" takes any, an empty list only an index
  // without descending fields). -1 when none fits.
  int32_t ChooseIndex(const std::string& fields, bool caseInsensitive,
                      const std::string& descendingFields) const;

  // ---- Building
  // Rebuilds one array when it is not built. With `reportProgress`, and progress reporting on for
  // the table, every connected dataset is told the start, the percentages and the end.
  void BuildIndex(int32_t index, bool reportProgress);
  // Rebuilds every array without progress; with two or more indexes, every connected dataset is
  // told the end (100) when done.
  void RebuildAllIndexes();
  // Builds every index that is not built.
  void BuildAllIndexes();
  // Progress reporting starts off for a table; a dataset's AddIndex switches it on until the
  // table closes.
  void SwitchProgressOn() { progressOn_ = true; }
  bool ProgressOn() const { return progressOn_; }

  // ---- Upkeep (the record operations call these under the table lock; `currentIndex` is the
  // index the calling dataset is positioned on, -1 for none)
  // After record RecordCount() - 1 was appended (`record` its plain bytes, the count raised).
  // Returns its position in `currentIndex`, -1 when that index is not kept up to date now.
  int32_t RecordAppended(std::span<const uint8_t> record, int32_t currentIndex);
  // Before record `recNo` takes the values `newRecord` (`oldRecord` its values until now).
  // Returns its new position in `currentIndex`, or -1.
  int32_t RecordChanging(int32_t recNo, std::span<const uint8_t> oldRecord,
                         std::span<const uint8_t> newRecord, int32_t currentIndex);
  // Before record `recNo` is deleted: the record count still counts it and the record cache has
  // not yet moved the last record into its place. Returns the position in `currentIndex` of the
  // entry that takes the deleted record's place (Count of that array when it was the last), or -1.
  // Raises the missing-entry error of aaDeleteRecord when an array lacks a record (that array is
  // then left to be rebuilt).
  int32_t RecordDeleting(int32_t recNo, int32_t currentIndex);

  // ---- Searching
  // Position of `recNo` in the index's array, -1 when it is not there.
  int32_t FindEntry(int32_t index, int32_t recNo);
  // Record bytes handed to the calls below may lie anywhere, the record cache included.
  // Where a record with the bytes `record` goes in the index (the position of an equal entry the
  // probe meets, else the insertion point).
  int32_t InsertionPoint(int32_t index, std::span<const uint8_t> record);
  // A record of the index with a key equal to `record`'s whose record id differs from it; -1 when
  // there is none. The uniqueness test of a post asks this of every unique index.
  int32_t FindEqualKeyEntry(int32_t index, std::span<const uint8_t> record);

  // The entries of an index whose first field compares equal to the search value, on that one
  // field (ascending; prefix comparison of strings with `partial`): [first, last) in the array,
  // with `first` the insertion point when none is equal (the nearest entry not before the value).
  struct KeyRange {
    int32_t first = 0;
    int32_t last = 0;
  };
  // Requires: the index's first field is `fieldNo` and ascends. `search` is a record holding the
  // search value.
  KeyRange FindKeyRange(int32_t index, int32_t fieldNo, std::span<const uint8_t> search,
                        bool caseInsensitive, bool partial);
  // The record numbers for which "field op value" holds, in the order of a fitting index (one
  // whose first field is the field, with the wanted case handling and no descending fields), else
  // in record-number order. `firstOnly` stops at the first match.
  std::vector<int32_t> MatchRecords(int32_t fieldNo, VTblSearchOp op,
                                    std::span<const uint8_t> search, bool caseInsensitive,
                                    bool partial, bool firstOnly);

 private:
  // Sort keys by record number, kept one after the other in one block of memory.
  class SortKeys {
   public:
    void Clear();
    int32_t Count() const { return int32_t(offsets_.size()); }
    std::string_view Key(int32_t recNo) const {
      return {arena_.data() + offsets_[size_t(recNo)], sizes_[size_t(recNo)]};
    }
    // Record `recNo` gets `key`; recNo == Count() adds a record.
    void Set(int32_t recNo, std::string_view key);
    // The last record moves into record `recNo`'s place, as a delete moves it.
    void MoveLastTo(int32_t recNo);

   private:
    std::vector<char> arena_;
    std::vector<size_t> offsets_;
    std::vector<uint32_t> sizes_;
    size_t unused_ = 0;  // arena bytes no key uses any more
  };

  struct Index {
    IndexHeaderType header;
    std::vector<int32_t> records;
    bool built = false;
    // Filled while building or loading, when the key has sort keys; they count only while the
    // index is built and holds as many as its array (Keyed).
    bool keyable = false;
    SortKeys keys;
  };

  TVaultDataManager& Table() const;
  std::span<const uint8_t> Record(int32_t recNo) const;
  std::vector<uint8_t> CopyRecord(int32_t recNo) const;
  static bool Keyed(const Index& index) {
    return index.built && index.keyable && index.keys.Count() == int32_t(index.records.size());
  }
  std::string SortKeyOf(const Index& index, std::span<const uint8_t> record) const;
  int32_t Probe(const Index& index, std::span<const uint8_t> key, int32_t count) const;
  int32_t ProbeKey(const Index& index, std::string_view key, int32_t count) const;
  int32_t Find(const Index& index, int32_t recNo, std::span<const uint8_t> key) const;
  int32_t FindKey(const Index& index, int32_t recNo, std::string_view key) const;
  // Fills the sort keys of the given indexes (those whose key has them) in one pass over the
  // records.
  void FillKeys(const std::vector<Index*>& targets);
  void EnsureBuilt(int32_t index);
  void Sort(Index& index, bool report);
  void Notify(bool start, bool finish, double percent) const;
  bool UpdatedInPlace(int32_t index, int32_t currentIndex) const;
  void BuildBeforeUpkeep();
  void MakeDefaultIndexes(bool autoIndexes);
  void Lost(bool autoIndexes);
  bool LoadFromFile();
  bool AnyTextKey() const;
  int32_t StampToSave() const;

  TVaultDataManager* table_ = nullptr;
  std::vector<Index> indexes_;
  // The table's change stamp when T.idx last held exactly these indexes; none when it does not.
  std::optional<int32_t> fileCurrentAt_;
  bool progressOn_ = false;
  // Appends in quick succession, for the burst rule.
  int32_t quickAppends_ = 0;
  std::optional<uint32_t> lastAppendTick_;
};

}  // namespace hf
