// TmtbDBEng: open and close of a table, descriptors, info record, memo cache, data-file compaction.
#include "minitable/usMiniTbEng.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "minitable/KeyOrder.h"
#include "platform/ByteOrder.h"

namespace hf {

namespace {

// Free records beyond this many make a writable open compact the data file.
constexpr int32_t kCompactAbove = 20;
// Pages each file of an open table may keep in its read cache (allocated as they are read).
constexpr size_t kFileCacheBytes = size_t(32) << 20;
// Free records the compaction keeps.
constexpr int32_t kCompactKeep = 10;

int32_t nextHandle = 0;

}  // namespace

TmtbDBEng::TmtbDBEng(FileSystem& fs)
    : fs_(fs), sleep_([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

TmtbDBEng::~TmtbDBEng() {
  try {
    Close();
  } catch (...) {
    // Nothing can be reported from a destructor; Close has closed every file.
  }
}

// ----- Open

int32_t TmtbDBEng::Open(const std::string& name, int32_t mode, int32_t retries) {
  if (open_) return 0;
  lastError_.clear();
  int32_t code = OpenSteps(name, mode, retries);
  if (code < 0) {
    CloseFiles();
    return code;
  }
  open_ = true;
  return code;
}

int32_t TmtbDBEng::OpenSteps(const std::string& name, int32_t mode, int32_t retries) {
  tableName_ = name;
  // 1. The definition file, whose sharing mode keeps other writers out; a conflicting open is
  // tried again `retries` times, 200 ms apart.
  for (int32_t attempt = 0;; ++attempt) {
    try {
      defFile_ = fs_.Open(name, DefinitionOpenOptions(mode));
      break;
    } catch (const FileError& e) {
      lastError_ = e.what();
    }
    if (attempt >= retries) return kOpenFailed;
    sleep_(kRetryDelayMs);
  }
  // 2. Write access for every file of the table follows the mode.
  const bool writable = ModeIsWritable(mode);
  readOnly_ = !writable;
  cacheFs_.reset();
  if (DefinitionOpenOptions(mode).share != FileShare::DenyNone)
    cacheFs_ = std::make_unique<CachingFileSystem>(fs_, kFileCacheBytes);

  // 3. Definition, memo cache entries, key order and prefix plans.
  try {
    def_ = ReadTableDefinition(*defFile_);
    BuildPrefixPlans(def_);
    keys_ = std::make_unique<KeyOrder>(def_);
    blobs_.clear();
    for (const auto& f : def_.fields)
      if (IsMemoType(f.type)) blobs_.emplace_back(f.number);
  } catch (const std::exception& e) {
    lastError_ = e.what();
    return kBadDefinition;
  }

  // 4. The data file.
  try {
    recMgr_.Open(Files(), DataFileName(name), def_.recordSize, writable);
  } catch (const std::exception& e) {
    lastError_ = e.what();
    return kNoDataFile;
  }

  // 5. The indexes.
  try {
    // A table without indexes has no info record: it fails in the next step.
    if (def_.indexCount > 0 && !indexes_.Open(Files(), name, readOnly_, *keys_, recMgr_)) {
      lastError_ = indexes_.LastError();
      return kIndexOpenFailed;
    }
  } catch (const std::exception& e) {
    lastError_ = e.what();
    return kIndexOpenFailed;
  }

  // 6. Memo file, info record, free list, and the data-file compaction of a writable table.
  try {
    if (def_.HasMemo()) blobFile_.Open(Files(), MemoFileName(name), writable, this);
    if (def_.indexCount < 1) throw EMiniTbDBError(kSmtTableOpError);
    info_ = indexes_.ReadInfo();
    recMgr_.LoadFreeList(info_.freeCount, info_.freeHead);
    // A record deleted since the last close links to the chain's head without being reached from
    // it; when a close then failed before it rewrote the chain, the chain holds fewer records than
    // the info record counts. A writable table lists its free records anew instead of losing them.
    if (!readOnly_ && recMgr_.FreeCount() != info_.freeCount) recMgr_.ScanFreeRecords();
    if (recMgr_.FreeCount() > kCompactAbove && !readOnly_ && !CompactDataFile()) {
      lastError_ = kSmtTableOpError;
      return kSelectFailed;
    }
  } catch (const std::exception& e) {
    lastError_ = e.what();
    return kInfoFailed;
  }

  // 7. Index 0 with its whole range.
  try {
    SelectIndexAtOpen();
  } catch (const std::exception& e) {
    lastError_ = e.what();
    return kSelectFailed;
  }
  return nextHandle = (nextHandle < INT32_MAX ? nextHandle + 1 : 1);
}

void TmtbDBEng::SelectIndexAtOpen() { SetIndex(0); }

// ----- Close

void TmtbDBEng::Close() {
  if (!open_) {
    CloseFiles();
    return;
  }
  std::exception_ptr failure;
  if (memoRelistDue_ && !readOnly_) RelistMemoBlocks();
  if (blobFile_.IsOpen() && !readOnly_) {
    // A compaction that stops half way leaves moved blocks on two chains or on none: the blocks
    // are relisted from the live records' values (which mends their links), and the memo file is
    // consistent again without it.
    try {
      blobFile_.CompactIfDue();
    } catch (...) {
      RelistMemoBlocks();
    }
  }
  recMgr_.SortFreeList();
  if (def_.indexCount > 0 && !readOnly_) {
    try {
      ++info_.changeCount;
      WriteInfoRecord();
      recMgr_.SaveFreeList();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  std::exception_ptr closing = CloseFiles();
  if (!failure) failure = closing;
  if (failure) std::rethrow_exception(failure);
}

std::exception_ptr TmtbDBEng::CloseFiles() noexcept {
  open_ = false;
  memoRelistDue_ = false;
  releasedChains_.clear();
  std::exception_ptr failure;
  try {
    indexes_.Close();
  } catch (...) {
    failure = std::current_exception();
  }
  blobFile_.Close();
  blobs_.clear();
  recMgr_.Close();
  keys_.reset();
  def_ = MtTableDef{};
  defFile_.reset();
  cacheFs_.reset();
  info_ = MtInfoRecord{};
  return failure;
}

// ----- Descriptors

bool TmtbDBEng::AttributePresent(int32_t f, int attr) const {
  return attr >= 0 && attr < 4 && Field(f).attrPresent[size_t(attr)];
}

int32_t TmtbDBEng::IndexNumber(const std::string& name) const {
  for (int32_t i = 0; i < def_.indexCount; ++i)
    if (def_.indexes[size_t(i)].name == name) return i;
  return -1;
}

// ----- Info record

void TmtbDBEng::WriteInfoRecord() {
  info_.freeCount = recMgr_.FreeCount();
  info_.freeHead = recMgr_.FirstFree();
  indexes_.WriteInfo(info_);
}

// ----- Memo cache

TBlob* TmtbDBEng::GetBlob(int32_t f, const uint8_t* rec, int32_t recNo) {
  for (auto& b : blobs_) {
    if (b.field_ != f) continue;
    if (b.state_ == TBlob::kNotLoaded || b.recNo_ != recNo) {
      const MtFieldDesc& d = Field(f);
      b.data_.clear();
      if (rec[d.number] == kMtFlagPresent) {
        int32_t first = GetFieldInt(rec, d);
        TBlobFile::ValueHeader head;
        b.data_ = blobFile_.ReadValue(first, &head);
        if (head.owner != recNo) {
          b.data_.clear();
          throw EBlobError();
        }
      }
      b.state_ = TBlob::kLoaded;
      b.recNo_ = recNo;
    }
    return &b;
  }
  return nullptr;
}

TBlob* TmtbDBEng::GetBlobForWrite(int32_t f, const uint8_t* rec, int32_t recNo) {
  for (auto& b : blobs_) {
    if (b.field_ != f) continue;
    if (b.state_ == TBlob::kNotLoaded || b.recNo_ != recNo) {
      const MtFieldDesc& d = Field(f);
      if (rec[d.number] == kMtFlagPresent) {
        const TBlobFile::ValueHeader head = blobFile_.ReadHeader(GetFieldInt(rec, d));
        if (head.used < 0 || head.owner != recNo) throw EBlobError();
      }
      b.data_.clear();
      b.state_ = TBlob::kNotLoaded;
      b.recNo_ = recNo;
    }
    return &b;
  }
  return nullptr;
}

int TmtbDBEng::WriteBackBlobs(int32_t recNo, uint8_t* rec, const uint8_t* stored) {
  releasedChains_.clear();
  int changed = 0;
  for (auto& b : blobs_) {
    const MtFieldDesc& d = Field(b.field_);
    // A value cleared through its field leaves the record without the reference its stored form
    // holds: that chain is the one the entry rewrites, or frees when the entry holds nothing new.
    if (stored && stored[d.number] == kMtFlagPresent && rec[d.number] != kMtFlagPresent) {
      if (b.state_ != TBlob::kChanged) b.Truncate();
      SetFieldInt(rec, d, GetFieldInt(stored, d));
      ++changed;
    }
    if (b.state_ != TBlob::kChanged) continue;
    const auto length = int32_t(b.data_.size());
    if (rec[d.number] == kMtFlagPresent) {
      int32_t first = GetFieldInt(rec, d);
      if (length > 0) {
        blobFile_.RewriteValue(first, b.data_.data(), length);
      } else {
        releasedChains_.push_back(first);
        SetFieldNull(rec, d);
        ++changed;
      }
    } else if (length > 0) {
      int32_t first = blobFile_.WriteValue(b.data_.data(), length, recNo, d.number);
      SetFieldInt(rec, d, first);
      ++changed;
    }
    b.state_ = TBlob::kLoaded;
    b.recNo_ = recNo;
  }
  return changed;
}

void TmtbDBEng::RelistMemoBlocks() noexcept {
  if (!blobFile_.IsOpen() || readOnly_) return;
  try {
    std::vector<int32_t> firsts;
    std::vector<uint8_t> rec(size_t(def_.recordSize));
    for (int32_t r = 0; r < recMgr_.RecordCount(); ++r) {
      // A record that cannot be read may hold values: nothing is relisted without it.
      if (!recMgr_.ReadRawRecord(rec.data(), r)) throw EBlobError();
      if (IsFreeRecord(rec.data())) continue;
      for (const auto& b : blobs_) {
        const MtFieldDesc& d = Field(b.field_);
        if (rec[d.number] == kMtFlagPresent) firsts.push_back(GetFieldInt(rec.data(), d));
      }
    }
    blobFile_.RelistFree(firsts);
    memoRelistDue_ = false;
  } catch (...) {
    memoRelistDue_ = true;
  }
}

void TmtbDBEng::FreeReleasedBlobs() noexcept {
  std::vector<int32_t> chains;
  chains.swap(releasedChains_);
  try {
    for (int32_t first : chains) blobFile_.FreeValue(first);
  } catch (...) {
    RelistMemoBlocks();
  }
}

void TmtbDBEng::DeleteBlobs(const uint8_t* rec) {
  for (const auto& b : blobs_) {
    const MtFieldDesc& d = Field(b.field_);
    if (rec[d.number] == kMtFlagPresent) blobFile_.FreeValue(GetFieldInt(rec, d));
  }
}

void TmtbDBEng::ResetBlobs() {
  for (auto& b : blobs_) {
    b.state_ = TBlob::kNotLoaded;
    b.recNo_ = -1;
    b.data_.clear();
    b.data_.shrink_to_fit();
  }
}

bool TmtbDBEng::HasMemoReference(int32_t recNo, int32_t field, int32_t offset) {
  if (field < 0 || field >= def_.fieldCount || !IsMemoType(Field(field).type)) return false;
  std::vector<uint8_t> rec(static_cast<size_t>(def_.recordSize));
  if (!recMgr_.ReadRawRecord(rec.data(), recNo) || IsFreeRecord(rec.data())) return false;
  const MtFieldDesc& d = Field(field);
  return rec[d.number] == kMtFlagPresent && GetFieldInt(rec.data(), d) == offset;
}

void TmtbDBEng::SetMemoReference(int32_t recNo, int32_t field, int32_t offset) {
  if (field < 0 || field >= def_.fieldCount || !IsMemoType(Field(field).type))
    throw EBlobError();
  std::vector<uint8_t> rec(static_cast<size_t>(def_.recordSize));
  recMgr_.ReadRecord(rec.data(), recNo);
  SetFieldInt(rec.data(), Field(field), offset);
  recMgr_.WriteRecord(rec.data(), recNo);
}

// ----- Data-file compaction at open

bool TmtbDBEng::CompactDataFile() {
  recMgr_.ScanFreeRecords();
  if (recMgr_.FreeCount() <= kCompactKeep) return false;
  const int32_t live = recMgr_.RecordCount() - recMgr_.FreeCount();
  if (indexes_.Count() < 1 || live != indexes_.Get(0).KeyCount()) return false;
  const int32_t target = live + kCompactKeep;
  std::vector<uint8_t> rec(static_cast<size_t>(def_.recordSize));
  std::vector<uint8_t> freeRec(static_cast<size_t>(def_.recordSize));
  MakeFreeRecord(freeRec.data(), def_.recordSize, -1);
  for (int32_t r = target; r < recMgr_.RecordCount(); ++r) {
    if (recMgr_.IsListedFree(r)) continue;
    int32_t d = recMgr_.FirstFree();
    if (d < 0 || d >= target) return false;
    recMgr_.ReadRecord(rec.data(), r);
    // The copy goes first, so that every key comparison on the way reads a live record whichever
    // number an index entry holds.
    recMgr_.WriteRecord(rec.data(), d);
    for (int i = 0; i < indexes_.Count(); ++i) {
      TIndex& x = indexes_.Get(i);
      if (!x.Search(rec.data()) || x.RecAtPos() != r) return false;
      x.Replace(d);
    }
    for (const auto& b : blobs_) {
      const MtFieldDesc& f = Field(b.field_);
      if (rec[f.number] == kMtFlagPresent) blobFile_.SetOwner(GetFieldInt(rec.data(), f), d);
    }
    recMgr_.WriteRecord(freeRec.data(), r);
    recMgr_.RemoveFree(d);
  }
  recMgr_.KeepFirstFree(kCompactKeep);
  recMgr_.Truncate(recMgr_.RecordCount() - target);
  return true;
}

}  // namespace hf
