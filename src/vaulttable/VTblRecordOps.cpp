#include "vaulttable/VTblRecordOps.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "dataset/DbCommon.h"
#include "dataset/DbConsts.h"
#include "storage/VTblCipher.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VTblDataManager.h"
#include "vaulttable/VTblExcept.h"
#include "vaulttable/VTblIndex.h"
#include "vaulttable/VTblRecord.h"

namespace hf {

namespace {

constexpr int32_t kErrTableNotOpened = 7;

std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

void RequireOpen(TVaultDataManager& table) {
  if (!table.IsOpen() || !table.Cache() || !table.WriteLog())
    throw EVTblException(kErrTableNotOpened, {}, {table.TableName()});
}

std::span<const uint8_t> WholeRecord(TVaultDataManager& table, std::span<const uint8_t> record) {
  const size_t size = size_t(table.Layout().RecordSize());
  if (record.size() < size) throw std::invalid_argument("record buffer shorter than a record");
  return record.first(size);
}

// The form record `record` takes in T.dat: a copy with its check string and an enciphered data
// area in an encrypted table, the record itself otherwise. Made before anything changes, so a
// cipher failure leaves the table as it was.
std::vector<uint8_t> StoredForm(TVaultDataManager& table, std::span<const uint8_t> record) {
  std::vector<uint8_t> stored(record.begin(), record.end());
  if (!table.Encrypted()) return stored;
  const VTblRecordLayout& layout = table.Layout();
  if (RecordCheckText(std::span<const uint8_t>(stored).first(size_t(layout.DataSize()))).empty())
    throw EVTblError(vtbl::kRecordCrcEncoding);
  try {
    EncryptRecordData(stored, layout, table.Password());
  } catch (const ECipherError&) {
    throw EVTblError(vtbl::kRecordEncodingError);
  }
  return stored;
}

// Storing a record whose id is at least the last record id makes it the last record id.
void FollowLastRecordId(TVaultDataManager& table, std::span<const uint8_t> record) {
  const uint32_t id = GetRecordId(record, table.Layout());
  if (id >= uint32_t(table.Header().lastRecordId)) table.Header().lastRecordId = int32_t(id);
}

void FlushTestIfAutomatic(TVaultDataManager& table) {
  if (table.AutoFlush()) RunFlushTest(table);
}

bool IsRecordIdOnly(const VTblKeyDef& key) {
  return key.fields.size() == 1 && key.fields[0].fieldNo < 0;
}

}  // namespace

// ---- Table-manager operations -------------------------------------------------------------------

void InitNewRecord(TVaultDataManager& table, std::span<uint8_t> record) {
  auto guard = table.Lock();
  InitRecord(record, table.Layout(), uint32_t(table.Header().lastRecordId));
}

void SetLastRecordId(TVaultDataManager& table, uint32_t id) {
  auto guard = table.Lock();
  table.Header().lastRecordId = int32_t(id);
  table.IncChangeStamp();
}

int32_t RecordNumberOfId(TVaultDataManager& table, uint32_t id) {
  auto guard = table.Lock();
  RequireOpen(table);
  const int32_t count = table.RecordCount();
  if (count == 0) return -1;
  const VTblRecordLayout& layout = table.Layout();
  VTblIndexes& indexes = table.Indexes();
  if (indexes.Count() > 0 && IsRecordIdOnly(indexes.KeyOf(0))) {
    std::vector<uint8_t> probe(size_t(layout.RecordSize()));
    SetRecordId(probe, layout, id);
    const int32_t at = indexes.InsertionPoint(0, probe);
    const std::span<const int32_t> ids = indexes.IndexArray(0);
    if (at >= 0 && size_t(at) < ids.size()) {
      const int32_t recNo = ids[size_t(at)];
      if (recNo >= 0 && recNo < count &&
          GetRecordId({table.Cache()->RecordAddress(recNo), size_t(layout.RecordSize())}, layout) ==
              id)
        return recNo;
    }
    return -1;
  }
  for (int32_t recNo = 0; recNo < count; ++recNo)
    if (GetRecordId({table.Cache()->RecordAddress(recNo), size_t(layout.RecordSize())}, layout) ==
        id)
      return recNo;
  return -1;
}

int32_t aaAddRecord(TVaultDataManager& table, std::span<const uint8_t> recordBytes,
                    int32_t currentIndex) {
  auto guard = table.Lock();
  RequireOpen(table);
  const std::span<const uint8_t> record = WholeRecord(table, recordBytes);
  const std::vector<uint8_t> plain(record.begin(), record.end());
  const std::vector<uint8_t> stored = StoredForm(table, plain);

  FollowLastRecordId(table, plain);
  table.IncChangeStamp();
  const int32_t number = table.RecordCount();
  table.Cache()->Append(plain.data());
  ++table.Header().RecordCount;
  // The record is in the log before the indexes are touched: an index that cannot follow is
  // rebuilt on its next use, while a record missing from T.dat could not be made good.
  table.WriteLog()->AddRecord(number, stored.data(), int32_t(stored.size()));
  const int32_t position = table.Indexes().RecordAppended(plain, currentIndex);
  FlushTestIfAutomatic(table);
  return position;
}

int32_t aaModifyRecord(TVaultDataManager& table, std::span<const uint8_t> recordBytes,
                       int32_t currentIndex, int32_t recNo) {
  auto guard = table.Lock();
  RequireOpen(table);
  if (recNo < 0 || recNo >= table.RecordCount()) throw std::out_of_range("record number");
  const std::span<const uint8_t> record = WholeRecord(table, recordBytes);
  const std::vector<uint8_t> plain(record.begin(), record.end());
  const std::vector<uint8_t> stored = StoredForm(table, plain);
  const size_t size = plain.size();
  const std::vector<uint8_t> old(table.Cache()->RecordAddress(recNo),
                                 table.Cache()->RecordAddress(recNo) + size);

  FollowLastRecordId(table, plain);
  table.IncChangeStamp();
  const int32_t position = table.Indexes().RecordChanging(recNo, old, plain, currentIndex);
  std::memcpy(table.Cache()->RecordAddress(recNo), plain.data(), size);
  table.WriteLog()->AddRecord(recNo, stored.data(), int32_t(stored.size()));
  FlushTestIfAutomatic(table);
  return position;
}

int32_t aaDeleteRecord(TVaultDataManager& table, int32_t currentIndex, int32_t recNo) {
  auto guard = table.Lock();
  RequireOpen(table);
  const int32_t last = table.RecordCount() - 1;
  if (recNo < 0 || recNo > last) throw std::out_of_range("record number");
  const size_t size = size_t(table.Layout().RecordSize());
  std::vector<uint8_t> moved;
  if (recNo != last) {
    const uint8_t* at = table.Cache()->RecordAddress(last);
    moved = StoredForm(table, std::span<const uint8_t>(at, size));
  }

  table.IncChangeStamp();
  // The index upkeep finds every entry before it changes any; when it refuses, nothing else has
  // moved yet, the blob record included.
  const int32_t position = table.Indexes().RecordDeleting(recNo, currentIndex);
  if (table.Layout().HasBlobFields()) table.DeleteBLOBRecord(recNo);
  if (recNo != last) table.WriteLog()->AddRecord(recNo, moved.data(), int32_t(moved.size()));
  --table.Header().RecordCount;
  table.Cache()->Delete(recNo);
  FlushTestIfAutomatic(table);
  return position;
}

void RunFlushTest(TVaultDataManager& table) {
  auto guard = table.Lock();
  if (!table.IsOpen() || table.IsReadOnly() || !table.WriteLog()) return;
  // The flush writes the log's entries, the blob information, the headers and T.dat's length in
  // the order that keeps an interruption safe.
  if (table.WriteLog()->Due()) table.FlushBuffers();
}

// ---- Blob streams -------------------------------------------------------------------------------

TVaultBlobStream::TVaultBlobStream(TVaultRecordEditor* editor, int fieldNo, TBlobStreamMode mode)
    : editor_(editor), fieldNo_(fieldNo), mode_(mode) {}

TVaultBlobStream::~TVaultBlobStream() {
  if (editor_) editor_->BlobStreamFreed(fieldNo_, written_);
}

TMemoryStream* TVaultBlobStream::Cache() const {
  if (!editor_) return nullptr;
  TVaultRecordEditor::BlobCache* cache = editor_->FindCache(fieldNo_);
  return cache ? &cache->stream : nullptr;
}

int64_t TVaultBlobStream::Read(void* buffer, int64_t count) {
  TMemoryStream* cache = Cache();
  return cache ? cache->Read(buffer, count) : 0;
}

int64_t TVaultBlobStream::Write(const void* buffer, int64_t count) {
  if (mode_ == bmRead) throw EVTblError(vtbl::kBlobStreamReadOnly);
  TMemoryStream* cache = Cache();
  if (!cache) return 0;
  written_ = true;
  return cache->Write(buffer, count);
}

int64_t TVaultBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  TMemoryStream* cache = Cache();
  return cache ? cache->Seek(offset, origin) : 0;
}

int64_t TVaultBlobStream::Size() {
  TMemoryStream* cache = Cache();
  return cache ? cache->Size() : 0;
}

// ---- The record side of a dataset ---------------------------------------------------------------

TVaultRecordEditor::TVaultRecordEditor(TVaultDataManager& table, bool readOnly)
    : table_(table), readOnly_(readOnly) {
  RememberStamp();
}

bool TVaultRecordEditor::ReadOnly() const {
  return readOnly_ || table_.IsReadOnly();
}

bool TVaultRecordEditor::Stale() const {
  return const_cast<TVaultDataManager&>(table_).Header().changeStamp != seenStamp_;
}

void TVaultRecordEditor::RememberStamp() {
  auto guard = table_.Lock();
  seenStamp_ = table_.Header().changeStamp;
}

void TVaultRecordEditor::InitRecord(std::span<uint8_t> record) {
  InitNewRecord(table_, record);
}

void TVaultRecordEditor::Insert() {
  // Values read while browsing belong to another record: a new record starts without them.
  DropBlobCaches();
  state_ = VTblEditState::Insert;
}

void TVaultRecordEditor::Edit(int32_t recNo) {
  auto guard = table_.Lock();
  RequireOpen(table_);
  if (recNo < 0 || recNo >= table_.RecordCount()) throw std::out_of_range("record number");
  editedId_ = GetRecordId({table_.Cache()->RecordAddress(recNo), size_t(table_.RecordSize())},
                          table_.Layout());
  DropBlobCaches();
  state_ = VTblEditState::Edit;
}

TVaultRecordEditor::BlobCache* TVaultRecordEditor::FindCache(int fieldNo) {
  for (auto& cache : caches_)
    if (cache->fieldNo == fieldNo) return cache.get();
  return nullptr;
}

bool TVaultRecordEditor::HasBlobCache(int fieldNo) const {
  return std::any_of(caches_.begin(), caches_.end(),
                     [&](const auto& cache) { return cache->fieldNo == fieldNo; });
}

void TVaultRecordEditor::DropBlobCaches() {
  caches_.clear();
}

void TVaultRecordEditor::Cancel() {
  DropBlobCaches();
  state_ = VTblEditState::Browse;
}

void TVaultRecordEditor::CheckUniqueness(std::span<uint8_t> record, bool inserting,
                                         bool fromAddRecord) {
  const VTblRecordLayout& layout = table_.Layout();
  VTblIndexes& indexes = table_.Indexes();
  const uint8_t wanted =
      fromAddRecord ? vtbl_ix::kUnique : uint8_t(vtbl_ix::kUnique | vtbl_ix::kPrimary);
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const IndexHeaderType& header = indexes.Header(i);
    if (!(header.options & wanted)) continue;
    if (IsRecordIdOnly(indexes.KeyOf(i))) {
      // Equal keys in the record id's index are equal ids: on an insert another dataset took the
      // id first and the record takes the next one; on an edit the id is the edited record's own
      // (record numbers move when other datasets delete, ids do not).
      if (!inserting && GetRecordId(record, layout) == editedId_) continue;
      int32_t holder = RecordNumberOfId(table_, GetRecordId(record, layout));
      if (holder < 0) continue;
      if (inserting) {
        const int32_t count = table_.RecordCount();
        for (int32_t tries = 0; holder >= 0 && tries <= count; ++tries) {
          SetRecordId(record, layout, uint32_t(table_.Header().lastRecordId) + 1 + uint32_t(tries));
          holder = RecordNumberOfId(table_, GetRecordId(record, layout));
        }
        if (holder < 0) continue;
      }
    } else if (indexes.FindEqualKeyEntry(i, record) < 0) {
      continue;
    }
    DatabaseError(
        std::string(fromAddRecord ? vtbl::kAddRecordKeyViolation : vtbl::kPostKeyViolation) + "\n" +
        vtbl::kKeyViolationTable + Quoted(table_.TableName()) + ".\n" + vtbl::kKeyViolationIndex +
        Quoted(header.name) + ".");
  }
}

void TVaultRecordEditor::StoreBlobCaches(std::span<uint8_t> record, int32_t recNo) {
  const VTblRecordLayout& layout = table_.Layout();
  // Every cached value is stored, changed or not; a field never opened keeps its stored value.
  for (auto& cache : caches_) {
    table_.WriteBLOBValue(&cache->stream, cache->fieldNo, recNo);
    SetNullFlag(record, layout, cache->fieldNo, cache->stream.Size() == 0);
  }
  DropBlobCaches();
}

int32_t TVaultRecordEditor::Store(uint8_t* recordPtr, int32_t currentIndex, bool fromAddRecord) {
  const VTblRecordLayout& layout = table_.Layout();
  std::span<uint8_t> record(recordPtr, size_t(layout.RecordSize()));
  const bool inserting = fromAddRecord || state_ == VTblEditState::Insert;

  // Required fields, then the uniqueness test: a refusal changes nothing.
  for (int i = 0; i < layout.FieldCount(); ++i)
    if (layout.Field(i).required && NullFlag(record, layout, i))
      DatabaseErrorFmt(dbconsts::kFieldRequired, {layout.Field(i).name});
  CheckUniqueness(record, inserting, fromAddRecord);

  int32_t position = -1;
  table_.SetAutoFlush(false);
  try {
    if (inserting) {
      const int32_t number = table_.RecordCount();
      if (layout.HasBlobFields()) {
        table_.AddBLOBRecord();
        try {
          StoreBlobCaches(record, number);
          position = aaAddRecord(table_, record, currentIndex);
        } catch (...) {
          // The blob record of a record that was never added goes again, with its values, so
          // the blob records keep matching the records for the rest of the session.
          if (table_.RecordCount() == number && table_.BLOBs().RecordCount() == number + 1)
            table_.DeleteBLOBRecord(number);
          throw;
        }
      } else {
        position = aaAddRecord(table_, record, currentIndex);
      }
    } else {
      // Record numbers move when others are deleted; the record id does not.
      const int32_t recNo = RecordNumberOfId(table_, editedId_);
      if (recNo < 0) throw std::out_of_range("edited record is no longer in the table");
      if (layout.HasBlobFields()) StoreBlobCaches(record, recNo);
      position = aaModifyRecord(table_, record, currentIndex, recNo);
    }
  } catch (...) {
    table_.SetAutoFlush(true);
    try {
      RunFlushTest(table_);
    } catch (...) {
      // The first error is the one reported; the log keeps its entries for the next flush.
    }
    throw;
  }
  // The record is stored: the dataset leaves insert or edit before the flush test, so a write
  // error raised by it cannot lead to the record being posted twice. The log keeps what it could
  // not write for the next flush and the close.
  table_.SetAutoFlush(true);
  RememberStamp();
  state_ = VTblEditState::Browse;
  RunFlushTest(table_);
  return position;
}

int32_t TVaultRecordEditor::Post(uint8_t* record, int32_t currentIndex) {
  auto guard = table_.Lock();
  if (ReadOnly()) throw EVTblError(vtbl::kPostReadOnly);
  if (!table_.IsOpen()) throw EVTblError(vtbl::kPostNotOpen);
  if (state_ == VTblEditState::Browse) throw EVTblError(vtbl::kPostInvalidState);
  if (!record) throw EVTblError(vtbl::kPostNoBuffer);
  return Store(record, currentIndex, false);
}

int32_t TVaultRecordEditor::AddRecord(uint8_t* record, int32_t currentIndex) {
  auto guard = table_.Lock();
  if (!record) throw EVTblError(vtbl::kAddRecordNoBuffer);
  if (ReadOnly()) throw EVTblError(vtbl::kAddRecordReadOnly);
  RequireOpen(table_);
  return Store(record, currentIndex, true);
}

int32_t TVaultRecordEditor::Delete(int32_t recNo, int32_t viewCount, int32_t currentIndex) {
  auto guard = table_.Lock();
  if (ReadOnly()) throw EVTblError(vtbl::kDeleteReadOnly);
  if (!table_.IsOpen()) throw EVTblError(vtbl::kDeleteNotOpen);
  if (viewCount <= 0 || table_.RecordCount() == 0) throw EVTblError(vtbl::kDeleteNoRecords);
  const int32_t position = aaDeleteRecord(table_, currentIndex, recNo);
  RememberStamp();
  return position;
}

std::unique_ptr<TStream> TVaultRecordEditor::CreateBlobStream(int fieldNo, TBlobStreamMode mode,
                                                              int32_t recNo) {
  auto guard = table_.Lock();
  if (mode != bmRead && ReadOnly()) throw EVTblError(vtbl::kBlobStreamDatasetReadOnly);
  const bool editing = state_ != VTblEditState::Browse;
  if (!editing && recNo < 0) return std::make_unique<TVaultBlobStream>(nullptr, fieldNo, mode);
  if (fieldNo < 0 || fieldNo >= table_.FieldCount() ||
      !IsBlobFieldType(uint8_t(table_.Layout().Field(fieldNo).type)))
    throw EVTblError(vtbl::kReadBlobNoField + std::to_string(fieldNo));

  // Outside insert and edit every read starts from the stored value.
  if (!editing && mode == bmRead)
    std::erase_if(caches_, [&](const auto& cache) { return cache->fieldNo == fieldNo; });
  BlobCache* cache = FindCache(fieldNo);
  if (!cache) {
    caches_.push_back(std::make_unique<BlobCache>(BlobCache{fieldNo, mode, {}}));
    cache = caches_.back().get();
    // A stored record's value is loaded, in edit as well: a value read while editing is the one
    // the post stores again.
    const int32_t stored = state_ == VTblEditState::Edit     ? RecordNumberOfId(table_, editedId_)
                           : state_ == VTblEditState::Insert ? -1
                                                             : recNo;
    if (mode != bmWrite && stored >= 0) table_.ReadBLOBValue(&cache->stream, fieldNo, stored);
  }
  cache->mode = mode;
  if (mode == bmWrite) cache->stream.Clear();
  cache->stream.SetPosition(0);
  return std::make_unique<TVaultBlobStream>(this, fieldNo, mode);
}

void TVaultRecordEditor::BlobStreamFreed(int fieldNo, bool written) noexcept {
  if (!written || !onBlobModified) return;
  try {
    onBlobModified(fieldNo);
  } catch (...) {
    // A stream is freed from destructors; the dataset's handler must not throw through them.
  }
}

void TVaultRecordEditor::CloseBlob(int fieldNo, std::span<uint8_t> record) {
  BlobCache* cache = FindCache(fieldNo);
  if (!cache) return;
  SetNullFlag(record, table_.Layout(), fieldNo, cache->stream.Size() == 0);
}

}  // namespace hf
