// Record operations of the relational table engine: what happens when a dataset appends, changes,
// deletes or cancels a record.
//
// Two layers:
//  - table-manager operations (aaAddRecord, aaModifyRecord, aaDeleteRecord and the flush test),
//    which hand records to the record cache and the write log, keep the indexes in step and raise
//    the change stamp, all under the table's lock;
//  - TVaultRecordEditor, the record side of one dataset: its insert/edit state, the checks before
//    a post (required fields, uniqueness), the record id of a new record, the blob caches and the
//    blob streams handed to callers, and the post, add, delete and cancel that call the table.
//    The dataset owns one editor per open table and keeps its own view (positions, bookmarks); the
//    editor answers in record numbers and index positions.
//
// Records handed in are plain (never enciphered); the enciphered copy that goes to T.dat is made
// here. Record numbers are dense: deleting a record moves the last one into its place, and the
// record id (not the number) is what identifies a record over time.
//
// When the bytes reach the files: every write goes to the table's write log, which is flushed by
// the flush test (after each add, change or delete while automatic flush is on, and once at the
// end of every post) and at close.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "dataset/Stream.h"

namespace hf {

class TVaultDataManager;

// ---- Table-manager operations (each takes the table's lock)

// Zeroes the record, sets every null flag and gives it the record id last record id + 1.
void InitNewRecord(TVaultDataManager& table, std::span<uint8_t> record);

// Sets the table's last record id and raises the change stamp.
void SetLastRecordId(TVaultDataManager& table, uint32_t id);

// The record number of the record with id `id`, -1 when the table has none.
int32_t RecordNumberOfId(TVaultDataManager& table, uint32_t id);

// Appends `record` as record RecordCount(): the last record id follows an id at least as high,
// the stamp rises, the cache and the write log get the record (enciphered in T.dat's copy), the
// indexes are kept up to date. Returns the record's position in `currentIndex` (-1: none, or that
// index is left to be rebuilt). Requires: the table is open and writable.
int32_t aaAddRecord(TVaultDataManager& table, std::span<const uint8_t> record,
                    int32_t currentIndex);
// Gives record `recNo` the values of `record`; returns its new position in `currentIndex`.
int32_t aaModifyRecord(TVaultDataManager& table, std::span<const uint8_t> record,
                       int32_t currentIndex, int32_t recNo);
// Deletes record `recNo`: the last record moves into its place (and, with blob fields, the last
// blob record into its blob record's place once its values are freed). Returns the position in
// `currentIndex` of the entry that took the deleted record's place, or -1.
int32_t aaDeleteRecord(TVaultDataManager& table, int32_t currentIndex, int32_t recNo);

// The flush test: when the write log is due (entries older than a second, 10000 entries, or its
// byte limit), it is written, and the table's headers, T.dat's length and the blob information
// follow.
void RunFlushTest(TVaultDataManager& table);

// ---- The record side of a dataset

enum class VTblEditState { Browse, Edit, Insert };

class TVaultRecordEditor;

// A blob stream over a dataset's cached value of one blob field. Reading and writing go to the
// cache's memory stream; a stream of a dataset without a current record reads and writes nothing.
// Requires: the stream is freed before its editor.
class TVaultBlobStream : public TStream {
 public:
  TVaultBlobStream(TVaultRecordEditor* editor, int fieldNo, TBlobStreamMode mode);
  ~TVaultBlobStream() override;
  TVaultBlobStream(const TVaultBlobStream&) = delete;
  TVaultBlobStream& operator=(const TVaultBlobStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  // Raises "Error in TVaultBlobStream.Write - blob stream is read only!" on a stream opened for
  // reading.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;

 private:
  TMemoryStream* Cache() const;

  TVaultRecordEditor* editor_;  // nullptr: no current record
  int fieldNo_;
  TBlobStreamMode mode_;
  bool written_ = false;
};

class TVaultRecordEditor {
 public:
  // `readOnly`: the dataset was opened read-only (a read-only table refuses as well).
  TVaultRecordEditor(TVaultDataManager& table, bool readOnly);
  TVaultRecordEditor(const TVaultRecordEditor&) = delete;
  TVaultRecordEditor& operator=(const TVaultRecordEditor&) = delete;

  // Called when a stream that was written to is freed (the dataset marks the field modified and
  // sends its change event, then calls CloseBlob).
  std::function<void(int fieldNo)> onBlobModified;

  // InternalInitRecord.
  void InitRecord(std::span<uint8_t> record);
  // InternalInsert: the dataset is inserting until the post or cancel. Blob caches of the record
  // browsed before are dropped.
  void Insert();
  // The dataset starts editing record `recNo`; its record id is what the post finds it by. Blob
  // caches of the record browsed before are dropped.
  void Edit(int32_t recNo);
  VTblEditState State() const { return state_; }

  // InternalPost: refusals, required fields, uniqueness (unique and primary indexes), the cached
  // blob values stored, the record added or changed. Returns the record's position in
  // `currentIndex`. A refused post leaves the table and the state as they were. A write error
  // before the record is stored leaves the state (and the blob caches) for another try; one from
  // the flush test after it is raised with the editor back in browse. `record` is the dataset's
  // record (its record id may be replaced on an insert; its blob null flags follow the stored
  // values).
  int32_t Post(uint8_t* record, int32_t currentIndex);
  // InternalAddRecord: the same as an insert, the uniqueness test over unique indexes only.
  int32_t AddRecord(uint8_t* record, int32_t currentIndex);
  // InternalDelete of record `recNo` (the dataset's current record). `viewCount` is the number of
  // records the dataset shows. Returns as aaDeleteRecord.
  int32_t Delete(int32_t recNo, int32_t viewCount, int32_t currentIndex);
  // InternalCancel: the blob caches go, nothing reaches the table.
  void Cancel();

  // CreateBlobStream of blob field `fieldNo` of the current record `recNo` (-1: none; an insert
  // has no stored record). Raises "Error in TVaultDataset.CreateBlobStream - Dataset is read only!"
  // for a writing mode on a read-only dataset.
  std::unique_ptr<TStream> CreateBlobStream(int fieldNo, TBlobStreamMode mode, int32_t recNo);
  // After a written stream was freed: the field's null flag in `record` follows the cached value.
  void CloseBlob(int fieldNo, std::span<uint8_t> record);
  // Drops every blob cache.
  void DropBlobCaches();
  bool HasBlobCache(int fieldNo) const;

  // The table's change stamp when this dataset last posted or deleted; Stale(): it moved since.
  int32_t SeenStamp() const { return seenStamp_; }
  bool Stale() const;
  void RememberStamp();

  TVaultDataManager& Table() { return table_; }

 private:
  friend class TVaultBlobStream;
  struct BlobCache {
    int fieldNo;
    TBlobStreamMode mode;
    TMemoryStream stream;
  };

  bool ReadOnly() const;
  BlobCache* FindCache(int fieldNo);
  int32_t Store(uint8_t* record, int32_t currentIndex, bool fromAddRecord);
  void CheckUniqueness(std::span<uint8_t> record, bool inserting, bool fromAddRecord);
  void StoreBlobCaches(std::span<uint8_t> record, int32_t recNo);
  void BlobStreamFreed(int fieldNo, bool written) noexcept;

  TVaultDataManager& table_;
  bool readOnly_;
  VTblEditState state_ = VTblEditState::Browse;
  uint32_t editedId_ = 0;
  int32_t seenStamp_ = 0;
  std::vector<std::unique_ptr<BlobCache>> caches_;
};

}  // namespace hf
