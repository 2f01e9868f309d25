/*
 * Keeps a table's indexes on disk. Each index has a key file of fixed-size nodes and a directory
 * file. A node holds record numbers in key order (plus key prefixes in the large layout). The
 * directory lists the nodes in key order, each with its first record number. TIndex2V1 and
 * TKeyBufSecondIndex hold the directory in its small and large layouts. TInd1FOps reads, writes,
 * allocates and frees key-file nodes, and keeps copies of the records a node refers to. TIndex
 * searches, walks and changes one index through a current directory entry and a 1-based position.
 * TMiniTableIndex opens every index of a table and checks that they agree. Each change is ordered
 * so that an interruption leaves damage the next open either reports or mends.
 */
#include "minitable/usMiniTbIdx.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "dataset/DbCommon.h"
#include "minitable/CachedFile.h"
#include "minitable/KeyOrder.h"
#include "minitable/usMiniTbConst.h"
#include "platform/ByteOrder.h"
#include "platform/FileSystem.h"

namespace hf {

namespace {

// Bisects the entries 1..count of a node; `compareAt(k)` compares the key with entry k (from 0).
// On a hit `pos` is that entry and the result true; otherwise `pos` is the first entry after the
// key and the result false.
template <class CompareAt>
bool BisectNode(int32_t count, int32_t& pos, CompareAt compareAt) {
  // Positions run from 1. A worked case with count 3 and a key between entries 0 and 1: mid 2
  // compares entry 1, r < 0 gives hi 1; mid 1 compares entry 0, r > 0 gives lo 2; the result is
  // pos 2. With count 0 the loop never runs and pos is 1.
  int32_t lo = 1, hi = count;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    // mid is 1-based, so entry mid - 1 counted from 0 is compared.
    const int r = compareAt(size_t(mid - 1));
    if (r == 0) {
      pos = mid;
      return true;
    }
    if (r < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  // lo ranges from 1 to count + 1, where count + 1 means after the last entry.
  pos = lo;
  return false;
}

[[noreturn]] void ThrowCorrupt() {
  throw EMiniTbIdxError(kSmtIndexCorrupt);
}

void CheckCorrupt(bool ok) {
  if (!ok) ThrowCorrupt();
}

// Reads exactly `count` bytes or reports a damaged index.
void ReadWhole(File& f, uint64_t offset, void* data, size_t count) {
  // A short read, such as one past the end of the file, counts as a damaged index rather than
  // leaving part of the buffer unread.
  CheckCorrupt(f.ReadAt(offset, data, count) == count);
}

// Layout of a directory entry: node number at byte 0, first record number at byte 4, and only in
// the large layout the key prefix from byte 8.
void EncodeDirEntry(uint8_t* p, const DirEntry& e, bool withPrefix) {
  PutI32(p, e.node);
  PutI32(p + 4, e.recNo);
  if (withPrefix) std::copy(e.prefix.begin(), e.prefix.end(), p + 8);
}

DirEntry DecodeDirEntry(const uint8_t* p, bool withPrefix) {
  DirEntry e;
  e.node = GetI32(p);
  e.recNo = GetI32(p + 4);
  if (withPrefix) std::copy(p + 8, p + 8 + kIdxPrefixSize, e.prefix.begin());
  return e;
}

// Rethrows a structural index error of a change as the engine's error with the same text.
template <typename Fn>
void AsEngineError(Fn&& fn) {
  // Only EMiniTbIdxError is converted; every other exception passes through unchanged.
  try {
    fn();
  } catch (const EMiniTbIdxError& e) {
    throw EMiniTbDBError(e.what());
  }
}

}  // namespace

// =============================================================================================
// Node directory

void TSecondIndex::Corrupt() {
  ThrowCorrupt();
}

// Adds the entry index to the corruption text so the message points at the entry that failed.
void TSecondIndex::CorruptAt(int32_t j) {
  throw EMiniTbIdxError(std::string(kSmtIndexCorrupt) + " " +
                        FormatMsg(kSmtIdxL2Code, {std::to_string(j)}));
}

// The same, with the entry count added, for an index outside 0 .. count - 1.
void TSecondIndex::CorruptAt(int32_t j, int32_t count) {
  throw EMiniTbIdxError(std::string(kSmtIndexCorrupt) + " " +
                        FormatMsg(kSmtIdxL2Code2, {std::to_string(j), std::to_string(count)}));
}

// ----- Small layout

TIndex2V1::TIndex2V1() = default;
TIndex2V1::~TIndex2V1() = default;

// Reads the whole directory into memory. The number of entries is the file size divided by the
// entry size, so trailing partial bytes are ignored. There must be between 1 and maxEntries
// entries, and Open passes the number of nodes in the key file from kIdxFirstNode on.
void TIndex2V1::Open(FileSystem& fs, const std::string& path, bool readOnly, int32_t maxEntries) {
  file_ = fs.Open(path, TableFileOpenOptions(!readOnly));
  const uint64_t size = file_->Size();
  const uint64_t n = size / kIdxDirSmallEntrySize;
  if (n < 1 || n > uint64_t(maxEntries)) Corrupt();
  std::vector<uint8_t> bytes(size_t(n) * kIdxDirSmallEntrySize);
  ReadWhole(*file_, 0, bytes.data(), bytes.size());
  entries_.resize(size_t(n));
  for (size_t j = 0; j < n; ++j)
    entries_[j] = DecodeDirEntry(bytes.data() + j * kIdxDirSmallEntrySize, false);
  current = 0;
}

void TIndex2V1::Close() {
  file_.reset();
  entries_.clear();
}

// Leaves one empty entry (record number -1) naming kIdxFirstNode. The entry is written first and
// the file cut afterwards.
void TIndex2V1::Clear() {
  DirEntry e{kIdxFirstNode, -1, {}};
  uint8_t b[kIdxDirSmallEntrySize];
  EncodeDirEntry(b, e, false);
  file_->WriteAt(0, b, sizeof b);
  file_->SetSize(kIdxDirSmallEntrySize);
  entries_.assign(1, e);
  current = 0;
}

DirEntry TIndex2V1::Get(int32_t j) {
  if (j < 0 || j >= Count()) CorruptAt(j, Count());
  return entries_[size_t(j)];
}

// An insertion shifts every later entry, so entries j to the end are encoded into one buffer and
// written in one call.
void TIndex2V1::WriteFrom(int32_t j) {
  const size_t n = entries_.size() - size_t(j);
  std::vector<uint8_t> bytes(n * kIdxDirSmallEntrySize);
  for (size_t k = 0; k < n; ++k)
    EncodeDirEntry(bytes.data() + k * kIdxDirSmallEntrySize, entries_[size_t(j) + k], false);
  file_->WriteAt(uint64_t(j) * kIdxDirSmallEntrySize, bytes.data(), bytes.size());
}

void TIndex2V1::WriteOne(int32_t j) {
  uint8_t b[kIdxDirSmallEntrySize];
  EncodeDirEntry(b, entries_[size_t(j)], false);
  file_->WriteAt(uint64_t(j) * kIdxDirSmallEntrySize, b, sizeof b);
}

void TIndex2V1::Insert(int32_t j, const DirEntry& e) {
  if (j < 0 || j > Count()) CorruptAt(j, Count());
  entries_.insert(entries_.begin() + j, e);
  WriteFrom(j);
}

void TIndex2V1::Delete(int32_t j) {
  // The directory never goes below one entry; an empty index keeps one entry with record number
  // -1.
  if (j < 0 || j >= Count() || Count() == 1) CorruptAt(j, Count());
  entries_.erase(entries_.begin() + j);
  // The shifted tail first, then the cut: an interruption leaves the last entry twice, which the
  // next open reports instead of losing a node.
  if (j < Count()) WriteFrom(j);
  file_->SetSize(uint64_t(Count()) * kIdxDirSmallEntrySize);
}

// Only the first record number changes; the prefix is not stored in this layout. The node must
// match the stored one, which catches a first entry aimed at the wrong directory slot.
void TIndex2V1::Set(int32_t j, const DirEntry& e) {
  if (j < 0 || j >= Count()) CorruptAt(j, Count());
  DirEntry& cur = entries_[size_t(j)];
  if (cur.node != e.node) CorruptAt(j);
  cur.recNo = e.recNo;
  WriteOne(j);
}

// Moves a directory entry to another node; Compact uses this after copying a node.
void TIndex2V1::SetNode(int32_t j, int32_t node) {
  if (j < 0 || j >= Count()) CorruptAt(j, Count());
  entries_[size_t(j)].node = node;
  WriteOne(j);
}

// ----- Large layout

TKeyBufSecondIndex::TKeyBufSecondIndex() : buf_(kIdxDirBlockSize, 0) {}
TKeyBufSecondIndex::~TKeyBufSecondIndex() = default;

// Ceiling division, so one entry past a full block needs a second block.
int32_t TKeyBufSecondIndex::Blocks() const {
  return (count_ + kIdxDirBlockEntries - 1) / kIdxDirBlockEntries;
}

void TKeyBufSecondIndex::Open(FileSystem& fs, const std::string& path, bool readOnly,
                              int32_t maxEntries) {
  // File layout: block 0 holds only the entry count at byte 0. Entry j lives in block 1 + j /
  // kIdxDirBlockEntries, at slot j % kIdxDirBlockEntries.
  file_ = fs.Open(path, TableFileOpenOptions(!readOnly));
  uint8_t c[4];
  ReadWhole(*file_, 0, c, sizeof c);
  count_ = GetI32(c);
  if (count_ < 1 || count_ > maxEntries) Corrupt();
  const int32_t blocks = Blocks();
  // The file must hold the header block plus every block the count needs; any extra bytes are
  // ignored.
  if (file_->Size() < uint64_t(1 + blocks) * kIdxDirBlockSize) Corrupt();
  // Every entry is kept in memory (20 bytes a node): searches bisect the directory without reads.
  std::vector<uint8_t> all(size_t(blocks) * kIdxDirBlockSize);
  ReadWhole(*file_, kIdxDirBlockSize, all.data(), all.size());
  entries_.clear();
  entries_.reserve(size_t(count_));
  for (int32_t j = 0; j < count_; ++j) {
    const size_t at = size_t(j / kIdxDirBlockEntries) * kIdxDirBlockSize +
                      size_t(j % kIdxDirBlockEntries) * kIdxDirLargeEntrySize;
    entries_.push_back(DecodeDirEntry(all.data() + at, true));
  }
  firsts_.clear();
  // firsts_ keeps the first entry of each block, which Search can use without loading the block.
  for (int32_t b = 0; b < blocks; ++b) firsts_.push_back(entries_[size_t(b) * kIdxDirBlockEntries]);
  // block_ names the block held in buf_; -1 means none, so the next LoadBlock reads from the file.
  block_ = -1;
  current = 0;
}

void TKeyBufSecondIndex::Close() {
  file_.reset();
  firsts_.clear();
  entries_.clear();
  count_ = 0;
  block_ = -1;
}

DirEntry TKeyBufSecondIndex::Slot(int32_t s) const {
  return DecodeDirEntry(buf_.data() + s * kIdxDirLargeEntrySize, true);
}

void TKeyBufSecondIndex::SetSlot(int32_t s, const DirEntry& e) {
  EncodeDirEntry(buf_.data() + s * kIdxDirLargeEntrySize, e, true);
}

void TKeyBufSecondIndex::LoadBlock(int32_t block) {
  if (block_ == block) return;
  // Cleared before the read so that a failed read leaves no block claimed as loaded.
  block_ = -1;
  ReadWhole(*file_, uint64_t(1 + block) * kIdxDirBlockSize, buf_.data(), buf_.size());
  block_ = block;
}

// Writes buf_ back to its block and refreshes that block's copy in firsts_. A block one past the
// end is new, so its first entry is appended instead. Insert creates new blocks only at the end,
// so the append always lands in the right place.
void TKeyBufSecondIndex::WriteBlock() {
  file_->WriteAt(uint64_t(1 + block_) * kIdxDirBlockSize, buf_.data(), buf_.size());
  const DirEntry first = Slot(0);
  if (size_t(block_) < firsts_.size())
    firsts_[size_t(block_)] = first;
  else
    firsts_.push_back(first);
}

void TKeyBufSecondIndex::WriteCount() {
  uint8_t c[4];
  PutI32(c, count_);
  file_->WriteAt(0, c, sizeof c);
}

// Builds block 0 in the buffer: empty slots, with slot 0 naming kIdxFirstNode. WriteBlock then
// writes it and gives firsts_ its only element. The count is written next, and the file is cut to
// the header and one block.
void TKeyBufSecondIndex::Clear() {
  std::fill(buf_.begin(), buf_.end(), 0);
  for (int s = 0; s < kIdxDirBlockEntries; ++s) SetSlot(s, DirEntry{0, -1, {}});
  SetSlot(0, DirEntry{kIdxFirstNode, -1, {}});
  block_ = 0;
  firsts_.clear();
  WriteBlock();
  count_ = 1;
  WriteCount();
  file_->SetSize(2 * kIdxDirBlockSize);
  entries_.assign(1, DirEntry{kIdxFirstNode, -1, {}});
  current = 0;
}

DirEntry TKeyBufSecondIndex::Get(int32_t j) {
  if (j < 0 || j >= count_) CorruptAt(j, count_);
  return entries_[size_t(j)];
}

// Blocks are rewritten from the last affected one down, each taking the last entry of the block
// before it, and the count goes last: an interruption leaves an entry twice or a slot past the old
// count, both of which the next open reports.
void TKeyBufSecondIndex::Insert(int32_t j, const DirEntry& e) {
  if (j < 0 || j > count_) CorruptAt(j, count_);
  const int32_t newCount = count_ + 1;
  const int32_t oldBlocks = Blocks();
  const int32_t first = j / kIdxDirBlockEntries;
  // Walks from the last block of the new count down to the block that receives j. While the loop
  // runs, entries_ still holds the old order, so entries_[base - 1] is the entry that moves into
  // this block from the block before it.
  for (int32_t b = (newCount - 1) / kIdxDirBlockEntries; b >= first; --b) {
    if (b >= oldBlocks) {
      // A block past the old ones starts as empty slots, and block_ names it without a read.
      std::fill(buf_.begin(), buf_.end(), 0);
      for (int s = 0; s < kIdxDirBlockEntries; ++s) SetSlot(s, DirEntry{0, -1, {}});
      block_ = b;
    } else {
      LoadBlock(b);
    }
    const int32_t base = b * kIdxDirBlockEntries;
    // lo and hi bound the part of this block that moves. Slots lo .. hi - 1 shift up one place,
    // and slot lo receives either e (when j falls here) or the last entry of the previous block.
    // Worked case with blocks of 4 entries, count 4 and j 0: block 1 gets old entry 3 in slot 0;
    // block 0 shifts slots 0..2 up and puts e in slot 0.
    const int32_t lo = std::max(j, base);
    const int32_t hi = std::min(newCount - 1, base + kIdxDirBlockEntries - 1);
    for (int32_t s = hi; s > lo; --s) SetSlot(s - base, Slot(s - 1 - base));
    SetSlot(lo - base, lo == j ? e : entries_[size_t(base - 1)]);
    WriteBlock();
  }
  count_ = newCount;
  WriteCount();
  // The memory copy changes only after every block and the count are on disk.
  entries_.insert(entries_.begin() + j, e);
}

// Blocks are rewritten from the first affected one up, each taking the first entry of the block
// after it; the vacated last slot gets record number -1; then the count, then the cut of an
// emptied last block.
void TKeyBufSecondIndex::Delete(int32_t j) {
  if (j < 0 || j >= count_ || count_ == 1) CorruptAt(j, count_);
  // last is the block of the old final entry; blocks from j's block up to it shift down one place.
  const int32_t last = (count_ - 1) / kIdxDirBlockEntries;
  for (int32_t b = j / kIdxDirBlockEntries; b <= last; ++b) {
    LoadBlock(b);
    const int32_t base = b * kIdxDirBlockEntries;
    const int32_t lo = std::max(j, base);
    const int32_t hi = std::min(count_ - 1, base + kIdxDirBlockEntries - 1);
    for (int32_t s = lo; s < hi; ++s) SetSlot(s - base, Slot(s + 1 - base));
    // The last slot of each block receives the first entry of the following block, or an empty
    // entry at the very end.
    SetSlot(hi - base, hi + 1 < count_ ? entries_[size_t(hi + 1)] : DirEntry{0, -1, {}});
    WriteBlock();
  }
  count_ -= 1;
  WriteCount();
  entries_.erase(entries_.begin() + j);
  const int32_t blocks = Blocks();
  // When the count falls to a multiple of the block size, the last block is empty. Its first entry
  // is dropped, a cached copy of it is forgotten, and the file is cut.
  if (int32_t(firsts_.size()) > blocks) {
    firsts_.resize(size_t(blocks));
    if (block_ >= blocks) block_ = -1;
    file_->SetSize(uint64_t(1 + blocks) * kIdxDirBlockSize);
  }
}

void TKeyBufSecondIndex::Set(int32_t j, const DirEntry& e) {
  if (j < 0 || j >= count_) CorruptAt(j, count_);
  LoadBlock(j / kIdxDirBlockEntries);
  const int32_t s = j % kIdxDirBlockEntries;
  // The node is checked against the stored slot, as in the small layout; here the whole entry,
  // prefix included, is replaced.
  if (Slot(s).node != e.node) CorruptAt(j);
  SetSlot(s, e);
  WriteBlock();
  entries_[size_t(j)] = e;
}

void TKeyBufSecondIndex::SetNode(int32_t j, int32_t node) {
  if (j < 0 || j >= count_) CorruptAt(j, count_);
  LoadBlock(j / kIdxDirBlockEntries);
  const int32_t s = j % kIdxDirBlockEntries;
  // Only the node number changes; the first record number and prefix already in the slot are kept.
  DirEntry e = Slot(s);
  e.node = node;
  SetSlot(s, e);
  WriteBlock();
  entries_[size_t(j)].node = node;
}

// =============================================================================================
// Key file

TInd1FOps::TInd1FOps(bool largeLayout)
    : large_(largeLayout),
      maxEntries_(largeLayout ? kIdxLargeNodeEntries : kIdxSmallNodeEntries),
      nodeSize_(largeLayout ? kIdxLargeNodeSize : kIdxSmallRecordSize) {}

TInd1FOps::~TInd1FOps() = default;

// Counts whole nodes in the key file, clamped to the int32 range, so a partial tail is not counted
// as a node.
int32_t TInd1FOps::LogicalSize() {
  const uint64_t n = keyFile_->Size() / uint64_t(nodeSize_);
  return int32_t(std::min<uint64_t>(n, uint64_t(std::numeric_limits<int32_t>::max())));
}

void TInd1FOps::OpenKeyFile(FileSystem& fs, const std::string& path, bool readOnly) {
  keyFile_ = fs.Open(path, TableFileOpenOptions(!readOnly));
  // Non-null only when the file object is a CachedFile; Peek can then hand out node bytes without
  // a separate read.
  cachedKey_ = dynamic_cast<CachedFile*>(keyFile_.get());
  readOnly_ = readOnly;
  bufNode_ = -1;
  freeNodes_.clear();
  DropAllKeys();
}

void TInd1FOps::CloseKeyFile() {
  cachedKey_ = nullptr;
  keyFile_.reset();
  bufNode_ = -1;
  freeNodes_.clear();
  DropAllKeys();
}

// node_ holds the decoded node bufNode_. A second call for the same node is free.
void TInd1FOps::ReadNode(int32_t n) {
  if (bufNode_ == n) return;
  CheckCorrupt(n >= kIdxFirstNode && n < LogicalSize());
  // Cleared while decoding so that a failed read or check leaves node_ unclaimed rather than
  // naming n with stale contents.
  bufNode_ = -1;
  const uint64_t at = uint64_t(n) * uint64_t(nodeSize_);
  // A node is one page of the read cache (or lies inside one): decoded from there, else read.
  const uint8_t* b = cachedKey_ ? cachedKey_->Peek(at, size_t(nodeSize_)) : nullptr;
  if (!b) {
    nodeBytes_.resize(static_cast<size_t>(nodeSize_));  // kept between calls
    ReadWhole(*keyFile_, at, nodeBytes_.data(), nodeBytes_.size());
    b = nodeBytes_.data();
  }
  const int32_t c = GetI32(b);
  // Node layout: the count at byte 0, record numbers from byte 4, and prefixes from
  // kIdxLargeRecordSize in the large layout. A count outside 0 .. maxEntries_ is damage.
  CheckCorrupt(c >= 0 && c <= maxEntries_);
  node_.recs.resize(size_t(c));
  for (int32_t p = 0; p < c; ++p) node_.recs[size_t(p)] = GetI32(b + 4 + 4 * p);
  node_.prefixes.resize(large_ ? size_t(c) : 0);
  if (large_ && c > 0)
    std::memcpy(node_.prefixes.data(), b + kIdxLargeRecordSize, size_t(c) * kIdxPrefixSize);
  bufNode_ = n;
}

void TInd1FOps::WriteNode(int32_t n, const Node& node) {
  const int32_t c = int32_t(node.recs.size());
  CheckCorrupt(c <= maxEntries_ && n >= kIdxFirstNode);
  std::vector<uint8_t>& b = writeBytes_;
  // Unused record slots are zero-filled, so the node always fills exactly nodeSize_ bytes.
  b.assign(size_t(nodeSize_), 0);
  PutI32(b.data(), c);
  for (int32_t p = 0; p < c; ++p) PutI32(b.data() + 4 + 4 * p, node.recs[size_t(p)]);
  if (large_)
    for (int32_t p = 0; p < c; ++p)
      std::copy(node.prefixes[size_t(p)].begin(), node.prefixes[size_t(p)].end(),
                b.data() + kIdxLargeRecordSize + kIdxPrefixSize * p);
  // The node's copied records become stale. Keeping the empty mark (keepMark) means the next
  // search of the node builds a fresh copy instead of first placing a mark again.
  bufNode_ = -1;
  DropKeys(n, true);
  keyFile_->WriteAt(uint64_t(n) * uint64_t(nodeSize_), b.data(), b.size());
  // When node is node_ itself, the copy is skipped; otherwise node_ takes the written node, so the
  // buffer matches disk again.
  if (&node != &node_) node_ = node;
  bufNode_ = n;
}

// A free node reads as count 0. The link to the next free node sits where the first record number
// would be, and every other record slot holds -1.
void TInd1FOps::WriteFreeNode(int32_t n, int32_t next) {
  std::vector<uint8_t> b(size_t(nodeSize_), 0);
  PutI32(b.data(), 0);
  PutI32(b.data() + 4, next);
  for (int32_t p = 1; p < maxEntries_; ++p) PutI32(b.data() + 4 + 4 * p, -1);
  if (bufNode_ == n) bufNode_ = -1;
  DropKeys(n);
  keyFile_->WriteAt(uint64_t(n) * uint64_t(nodeSize_), b.data(), b.size());
}

// Reads only the first two fields of node n: its count and the link or first record number. The
// free-chain walk uses this.
std::pair<int32_t, int32_t> TInd1FOps::ReadNodeHead(int32_t n) {
  uint8_t b[8];
  ReadWhole(*keyFile_, uint64_t(n) * uint64_t(nodeSize_), b, sizeof b);
  return {GetI32(b), GetI32(b + 4)};
}

// keyCache_ is indexed by node number. An entry can be missing, a mark that is not built (the node
// has been searched once), or a built copy of its record numbers and records.
TInd1FOps::NodeKeys* TInd1FOps::FindKeys(int32_t n) const {
  return n >= 0 && size_t(n) < keyCache_.size() ? keyCache_[size_t(n)].get() : nullptr;
}

TInd1FOps::NodeKeys TInd1FOps::TakeKeys(int32_t n) {
  NodeKeys* found = FindKeys(n);
  // A missing entry or a mere mark gives an empty, unbuilt result and leaves the mark in place.
  if (!found || !found->built) return {};
  NodeKeys keys = std::move(*found);
  // keyCacheBytes_ counts only the bytes of copied records, so every removal subtracts
  // records.size().
  keyCacheBytes_ -= keys.records.size();
  keyCache_[size_t(n)].reset();
  return keys;
}

TInd1FOps::NodeKeys& TInd1FOps::PutKeys(int32_t n, NodeKeys&& keys) {
  DropKeys(n);
  // Going over kKeyCacheBytes empties the whole cache, marks included, before the new copy goes
  // in.
  if (keyCacheBytes_ + keys.records.size() > kKeyCacheBytes) DropAllKeys();
  if (size_t(n) >= keyCache_.size()) keyCache_.resize(size_t(n) + 1);
  keyCacheBytes_ += keys.records.size();
  keyCache_[size_t(n)] = std::make_unique<NodeKeys>(std::move(keys));
  return *keyCache_[size_t(n)];
}

void TInd1FOps::DropKeys(int32_t n, bool keepMark) {
  NodeKeys* found = FindKeys(n);
  if (!found) return;
  // A mark holds no records, so dropping it changes the byte count by zero.
  keyCacheBytes_ -= found->records.size();
  if (keepMark)
    *found = NodeKeys{};
  else
    keyCache_[size_t(n)].reset();
}

void TInd1FOps::DropAllKeys() {
  keyCache_.clear();
  keyCacheBytes_ = 0;
}

// Record 0 of the key file is the header: the number of free nodes and the first free node, or -1
// when there is none.
void TInd1FOps::WriteHeader() {
  uint8_t b[8];
  PutI32(b, int32_t(freeNodes_.size()));
  PutI32(b + 4, freeNodes_.empty() ? -1 : freeNodes_.front());
  keyFile_->WriteAt(0, b, sizeof b);
}

void TInd1FOps::WriteFreeChain() {
  // Sorting makes AllocateNode, which takes from the front, reuse the lowest free nodes first.
  // Each node is rewritten to link to its successor, and the header goes last.
  std::sort(freeNodes_.begin(), freeNodes_.end());
  for (size_t k = 0; k < freeNodes_.size(); ++k)
    WriteFreeNode(freeNodes_[k], k + 1 < freeNodes_.size() ? freeNodes_[k + 1] : -1);
  WriteHeader();
}

int32_t TInd1FOps::AllocateNode(const Node& node) {
  if (freeNodes_.empty()) {
    // Four free nodes at a time, chained, appended in one write.
    const int32_t first = LogicalSize();
    CheckCorrupt(first <= std::numeric_limits<int32_t>::max() - 4);
    std::vector<uint8_t> b(size_t(nodeSize_) * 4, 0);
    for (int k = 0; k < 4; ++k) {
      uint8_t* p = b.data() + size_t(k) * size_t(nodeSize_);
      PutI32(p, 0);
      PutI32(p + 4, k < 3 ? first + k + 1 : -1);
    }
    keyFile_->WriteAt(uint64_t(first) * uint64_t(nodeSize_), b.data(), b.size());
    for (int k = 0; k < 4; ++k) freeNodes_.push_back(first + k);
  }
  // The node is written before the header. If the change is interrupted, the header still names a
  // node that now has keys, and the next open's chain walk stops there because the node no longer
  // reads as free.
  const int32_t n = freeNodes_.front();
  freeNodes_.erase(freeNodes_.begin());
  WriteNode(n, node);
  WriteHeader();
  return n;
}

// =============================================================================================
// One index

TIndex::TIndex(int indexNo, bool largeLayout, const KeyOrder& keys, RecordSource& records)
    : TInd1FOps(largeLayout), indexNo_(indexNo), keys_(keys), records_(records) {}

TIndex::~TIndex() {
  try {
    // Close can throw from rewriting the free chain, after both files are already closed.
    Close();
  } catch (...) {
    // Nothing can be reported from a destructor; Close has closed both files.
  }
}

// Returns the cursor to the first position of entry 0 and forgets the decoded node, every copied
// record, the remembered position and the broken flag.
void TIndex::ResetState() {
  bufNode_ = -1;
  DropAllKeys();
  pos_ = 1;
  remembered_ = {};
  broken_ = false;
  if (dir_) dir_->current = 0;
}

void TIndex::Open(FileSystem& fs, const std::string& keyPath, const std::string& dirPath,
                  bool readOnly) {
  // Any earlier files are closed first, so a failed open leaves this index closed.
  Close();
  try {
    OpenKeyFile(fs, keyPath, readOnly);
    const int32_t size = LogicalSize();
    // The key file needs the leading records plus at least one node.
    CheckCorrupt(size >= kIdxFirstNode + 1);
    if (large_)
      dir_ = std::make_unique<TKeyBufSecondIndex>();
    else
      dir_ = std::make_unique<TIndex2V1>();
    // The directory cannot name more entries than there are nodes from kIdxFirstNode on.
    dir_->Open(fs, dirPath, readOnly, size - kIdxFirstNode);

    // Every directory entry names a node inside the key file, and no node twice.
    std::vector<bool> inDirectory(size_t(size), false);
    for (int32_t j = 0; j < dir_->Count(); ++j) {
      const int32_t node = dir_->Get(j).node;
      CheckCorrupt(node >= kIdxFirstNode && node < size && !inDirectory[size_t(node)]);
      inDirectory[size_t(node)] = true;
    }
    // Clears the cursor and caches before the checks below read nodes.
    ResetState();
    LoadFreeList(inDirectory);
    BuildCounts();  // checks the nodes; mends the directory's first entries when writable
    if (!readOnly) {
      // Every record of the key file should be free or listed in the directory, apart from two. A
      // count that disagrees, or a free node the directory also names, rebuilds the whole free
      // list.
      bool listSound = size - int64_t(freeNodes_.size()) == int64_t(dir_->Count()) + 2;
      for (int32_t n : freeNodes_) listSound = listSound && !inDirectory[size_t(n)];
      if (!listSound) RelistFreeNodes(inDirectory);
      // Six or more free nodes trigger Compact, which shrinks the file and leaves four.
      if (freeNodes_.size() >= 6) Compact();
    }
    // Compact and BuildCounts moved the buffer and the cursor, so the index starts again from its
    // first position.
    ResetState();
  } catch (...) {
    // Undoes everything set up so far, then rethrows the original error.
    if (dir_) dir_->Close();
    dir_.reset();
    CloseKeyFile();
    counts_.clear();
    total_ = 0;
    throw;
  }
}

// Follows the free chain from record 0, as far as its count says, stopping at a link outside the
// nodes, at a node already listed (a loop), and listing only nodes that read as free.
void TIndex::LoadFreeList(const std::vector<bool>& inDirectory) {
  freeNodes_.clear();
  const int32_t size = LogicalSize();
  const auto [count, head] = ReadNodeHead(0);
  // An empty or out-of-range header leaves the list empty; the soundness check in Open then
  // rebuilds it.
  if (count <= 0 || head < kIdxFirstNode || head >= size) return;
  std::vector<bool> listed(size_t(size), false);
  int32_t cur = head;
  while (true) {
    const auto [c, next] = ReadNodeHead(cur);
    // A damaged chain only shortens the list. Open's count check sees the shortfall and relists.
    if (c != 0 || inDirectory[size_t(cur)]) return;  // not a free node: the chain is damaged
    freeNodes_.push_back(cur);
    listed[size_t(cur)] = true;
    if (int32_t(freeNodes_.size()) >= count) return;
    if (next < kIdxFirstNode || next >= size || listed[size_t(next)]) return;
    cur = next;
  }
}

// Every node the directory does not name is free: the list is rebuilt ascending and rewritten.
void TIndex::RelistFreeNodes(const std::vector<bool>& inDirectory) {
  freeNodes_.clear();
  // Nodes before kIdxFirstNode are never considered free.
  for (int32_t n = kIdxFirstNode; n < int32_t(inDirectory.size()); ++n)
    if (!inDirectory[size_t(n)]) freeNodes_.push_back(n);
  WriteFreeChain();
}

// Moves the used nodes from the end of the key file into free nodes near its start, so that four
// free nodes remain, and cuts the file.
void TIndex::Compact() {
  std::vector<int32_t> freeSorted = freeNodes_;
  std::sort(freeSorted.begin(), freeSorted.end());
  const int32_t size = LogicalSize();
  // t is the new number of records. Worked case: 20 records with 8 free gives t 16. Used nodes at
  // 16..19 move into free nodes below 16.
  const int32_t t = size - int32_t(freeSorted.size()) + 4;
  std::vector<std::pair<int32_t, int32_t>> moving;  // (node, directory entry), ascending by node
  for (int32_t j = 0; j < dir_->Count(); ++j) {
    const int32_t node = dir_->Get(j).node;
    if (node >= t) moving.push_back({node, j});
  }
  std::sort(moving.begin(), moving.end());
  std::vector<int32_t> targets;
  for (int32_t n : freeSorted)
    if (n < t) targets.push_back(n);
  // Nodes from t up number free - 4, and each is free or moving. That leaves exactly moving + 4
  // free nodes below t whenever the counts in Open agreed.
  if (targets.size() < moving.size() + 4) return;  // the counts disagree: leave the file as it is
  for (size_t k = 0; k < moving.size(); ++k) {
    ReadNode(moving[k].first);
    // A copy is taken because WriteNode replaces node_ after the write.
    const Node copy = node_;
    WriteNode(targets[k], copy);
    // The node is copied before its directory entry is changed, so the old node keeps its keys
    // until the entry points elsewhere.
    dir_->SetNode(moving[k].second, targets[k]);
  }
  // The four targets left over become the free list.
  freeNodes_.assign(targets.begin() + std::ptrdiff_t(moving.size()), targets.end());
  WriteFreeChain();
  keyFile_->SetSize(uint64_t(t) * uint64_t(nodeSize_));
  // Node numbers changed, so the decoded node and every copied record refer to old places.
  bufNode_ = -1;
  DropAllKeys();
}

// Reads every node in directory order: counts 1 .. M (0 only in an empty index), record numbers
// not negative and none twice, first entries as the directory says.
void TIndex::BuildCounts() {
  const int32_t n = dir_->Count();
  counts_.assign(size_t(n), 0);
  std::vector<int32_t> all;
  std::vector<std::pair<int32_t, DirEntry>> mends;
  int64_t total = 0;
  for (int32_t j = 0; j < n; ++j) {
    const DirEntry e = dir_->Get(j);
    ReadNode(e.node);
    const int32_t c = int32_t(node_.recs.size());
    // A node with no keys is allowed only as the single node of an empty index.
    CheckCorrupt(c >= 1 || n == 1);
    counts_[size_t(j)] = c;
    total += c;
    DirEntry actual{e.node, c > 0 ? node_.recs[0] : -1, {}};
    if (large_ && c > 0) actual.prefix = node_.prefixes[0];
    // A mismatch between a node and its directory entry is only recorded here; it is repaired
    // after every node has been checked.
    if (!(actual == e)) mends.push_back({j, actual});
    for (int32_t r : node_.recs) {
      CheckCorrupt(r >= 0);
      all.push_back(r);
    }
  }
  // The key total must fit in int32, because total_ and Ordinal use it.
  CheckCorrupt(total <= std::numeric_limits<int32_t>::max());
  std::sort(all.begin(), all.end());
  // After sorting, any record number that occurs twice sits next to its duplicate, so the whole
  // index is checked for duplicates at once.
  CheckCorrupt(std::adjacent_find(all.begin(), all.end()) == all.end());
  total_ = int32_t(total);
  // A first entry that disagrees with its node is what an interrupted change leaves: the node is
  // right, the directory copy is mended (a read-only index cannot mend and reports the damage).
  if (!mends.empty()) {
    CheckCorrupt(!readOnly_);
    for (const auto& [j, e] : mends) dir_->Set(j, e);
  }
}

void TIndex::Close() {
  std::exception_ptr failure;
  // The free chain is rewritten only for a writable index that no failed change has left
  // inconsistent.
  if (keyFile_ && !readOnly_ && !broken_) {
    try {
      WriteFreeChain();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  try {
    // Errors from closing the directory are dropped, so the key file is still closed; only the
    // free-chain failure is reported.
    if (dir_) dir_->Close();
  } catch (...) {
  }
  dir_.reset();
  CloseKeyFile();
  counts_.clear();
  total_ = 0;
  ResetState();
  // Rethrown only after every file is closed and every field reset.
  if (failure) std::rethrow_exception(failure);
}

void TIndex::CheckUsable(bool forWriting) const {
  // A broken index refuses every call until it is reopened.
  CheckCorrupt(keyFile_ != nullptr && dir_ != nullptr && !broken_);
  if (forWriting) CheckCorrupt(!readOnly_);
}

void TIndex::Clear() {
  CheckUsable(true);
  try {
    // Key file first: an interruption leaves directory entries that the next open reports.
    uint8_t b[8];
    PutI32(b, 0);
    PutI32(b + 4, -1);
    for (int r = 0; r <= kIdxFirstNode; ++r)
      keyFile_->WriteAt(uint64_t(r) * uint64_t(nodeSize_), b, sizeof b);
    DropAllKeys();
    // The file is cut to just node kIdxFirstNode.
    keyFile_->SetSize(uint64_t(kIdxFirstNode + 1) * uint64_t(nodeSize_));
    bufNode_ = -1;
    freeNodes_.clear();
    // The directory goes second; its single empty entry then names that node.
    dir_->Clear();
    counts_.assign(1, 0);
    total_ = 0;
    pos_ = 1;
    remembered_ = {};
  } catch (...) {
    // A partial clear leaves the two files out of step, so the index refuses further use.
    broken_ = true;
    throw;
  }
}

int TIndex::Compare(const uint8_t* key, int32_t recNo, const KeyPrefix* prefix) {
  // In the large layout, the stored prefix decides whenever it differs. Only equal prefixes cost a
  // record read.
  if (large_ && prefix) {
    const int r = keys_.ComparePrefix(indexNo_, key, *prefix);
    if (r != 0) return r;
  }
  return keys_.Compare(indexNo_, key, records_.ReadRecord(recNo));
}

void TIndex::MoveToEntry(int32_t j) {
  const DirEntry e = dir_->Get(j);
  ReadNode(e.node);
  // The decoded count must match the count taken at open, which catches a node changed under this
  // index.
  CheckCorrupt(int32_t(node_.recs.size()) == counts_[size_t(j)]);
  dir_->current = j;
}

void TIndex::LoadCurrentNode() {
  MoveToEntry(dir_->current);
}

// Returns entry j's node as bytes in the read cache, without decoding. It returns null when there
// is no cache, when the node is already in node_ (callers then use node_), or when the page is not
// cached.
const uint8_t* TIndex::RawEntryNode(int32_t j) {
  if (!cachedKey_) return nullptr;
  const int32_t n = dir_->Get(j).node;
  if (n == bufNode_) return nullptr;  // decoded already
  CheckCorrupt(n >= kIdxFirstNode && n < LogicalSize());
  const uint8_t* b = cachedKey_->Peek(uint64_t(n) * uint64_t(nodeSize_), size_t(nodeSize_));
  if (b) CheckCorrupt(GetI32(b) == counts_[size_t(j)]);
  return b;
}

int32_t TIndex::RecAt(int32_t j, int32_t pos) {
  if (const uint8_t* raw = RawEntryNode(j)) {
    dir_->current = j;
    // A position outside the node, such as count + 1 after a search past its end, gives -1.
    return pos >= 1 && pos <= GetI32(raw) ? GetI32(raw + 4 + 4 * (pos - 1)) : -1;
  }
  MoveToEntry(j);
  return pos >= 1 && pos <= int32_t(node_.recs.size()) ? node_.recs[size_t(pos - 1)] : -1;
}

const TInd1FOps::NodeKeys* TIndex::KeysOf(int32_t j) {
  if (!cachedKey_) return nullptr;
  const int32_t n = dir_->Get(j).node;
  const NodeKeys* found = FindKeys(n);
  // First meeting with the node: only a mark is placed, so a node searched once costs no full
  // record copy.
  if (!found) {
    PutKeys(n, NodeKeys{});  // the first search of the node reads only the records it meets
    return nullptr;
  }
  // A built copy is trusted only if its size still matches the node's count.
  if (found->built) {
    CheckCorrupt(int32_t(found->recs.size()) == counts_[size_t(j)]);
    return found;
  }
  NodeKeys keys;
  keys.built = true;
  if (const uint8_t* raw = RawEntryNode(j)) {
    keys.recs.resize(size_t(GetI32(raw)));
    for (size_t k = 0; k < keys.recs.size(); ++k) keys.recs[k] = GetI32(raw + 4 + 4 * k);
  } else {
    MoveToEntry(j);
    keys.recs = node_.recs;
  }
  // Every record the node names is copied, so later searches of this node compare keys in memory.
  const size_t size = size_t(keys_.Def().recordSize);
  keys.records.resize(keys.recs.size() * size);
  try {
    for (size_t k = 0; k < keys.recs.size(); ++k)
      std::memcpy(keys.records.data() + k * size, records_.ReadRecord(keys.recs[k]), size);
  } catch (...) {
    // A record that cannot be read fails the search only when the search meets it.
    return nullptr;
  }
  return &PutKeys(n, std::move(keys));
}

// Returns the copied record when entry j's node has a built copy whose first record is recNo; the
// directory comparison then skips a read.
const uint8_t* TIndex::CopiedFirst(int32_t j, int32_t recNo) const {
  const NodeKeys* found = FindKeys(dir_->Get(j).node);
  if (!found || !found->built || found->recs.empty() || found->recs[0] != recNo) return nullptr;
  return found->records.data();
}

bool TIndex::Search(const uint8_t* key) {
  CheckUsable(false);
  bool found = false;
  const int32_t n = dir_->Count();
  int32_t low = 0, high = n - 1;
  // Bisection runs only with more than one entry and a non-empty first entry. It finds the last
  // entry whose first key is not above the key. Rounding mid up makes low = mid always progress.
  if (n > 1 && dir_->Get(0).recNo >= 0) {
    auto* blocked = large_ ? static_cast<TKeyBufSecondIndex*>(dir_.get()) : nullptr;
    while (low < high) {
      int32_t mid = low + (high - low + 1) / 2;
      if (blocked) {
        // A block's first entry is in memory: prefer one strictly inside the range.
        const int32_t lowest = (low / kIdxDirBlockEntries + 1) * kIdxDirBlockEntries;
        const int32_t highest = ((high - 1) / kIdxDirBlockEntries) * kIdxDirBlockEntries;
        if (lowest <= highest) {
          const int32_t near =
              ((mid + kIdxDirBlockEntries / 2) / kIdxDirBlockEntries) * kIdxDirBlockEntries;
          mid = std::clamp(near, lowest, highest);
        }
      }
      const DirEntry e =
          (blocked && mid % kIdxDirBlockEntries == 0) ? blocked->BlockFirst(mid) : dir_->Get(mid);
      int r = large_ ? keys_.ComparePrefix(indexNo_, key, e.prefix) : 0;
      if (r == 0) {
        const uint8_t* copied = CopiedFirst(mid, e.recNo);
        r = keys_.Compare(indexNo_, key, copied ? copied : records_.ReadRecord(e.recNo));
      }
      // An exact hit on a node's first key ends the bisection; the node search below still sets
      // pos_.
      if (r == 0) {
        found = true;
        low = mid;
        break;
      }
      if (r < 0)
        high = mid - 1;
      else
        low = mid;
    }
  }
  // A node searched before compares with its copied records.
  if (const NodeKeys* keys = KeysOf(low)) {
    dir_->current = low;
    const size_t size = size_t(keys_.Def().recordSize);
    return BisectNode(int32_t(keys->recs.size()), pos_, [&](size_t k) {
      return keys_.Compare(indexNo_, key, keys->records.data() + k * size);
    }) || found;
  }
  // A node that is not decoded is searched where it lies in the read cache (only records of the
  // data file are read meanwhile, so its page stays).
  if (const uint8_t* raw = RawEntryNode(low)) {
    dir_->current = low;
    KeyPrefix prefix{};
    return BisectNode(GetI32(raw), pos_, [&](size_t k) {
      if (large_)
        std::memcpy(prefix.data(), raw + kIdxLargeRecordSize + kIdxPrefixSize * k, kIdxPrefixSize);
      return Compare(key, GetI32(raw + 4 + 4 * k), large_ ? &prefix : nullptr);
    }) || found;
  }
  MoveToEntry(low);
  return BisectNode(int32_t(node_.recs.size()), pos_, [&](size_t k) {
    return Compare(key, node_.recs[k], large_ ? &node_.prefixes[k] : nullptr);
  }) || found;
}

int32_t TIndex::RecAtPos() {
  CheckUsable(false);
  return RecAt(dir_->current, pos_);
}

// Inserts at the position left by the preceding Search: entry dir_->current, position pos_, which
// may be count + 1.
void TIndex::Insert(int32_t recNo, const uint8_t* record) {
  AsEngineError([&] {
    CheckUsable(true);
    const int32_t j = dir_->current;
    const int32_t p = pos_;
    LoadCurrentNode();
    const int32_t node = dir_->Get(j).node;
    CheckCorrupt(p >= 1 && p <= int32_t(node_.recs.size()) + 1);
    const KeyPrefix prefix = large_ ? keys_.MakePrefix(indexNo_, record) : KeyPrefix{};
    // A node with room changes in the buffer itself (which holds no node until it is written); a
    // full one is split from a copy.
    const bool split = int32_t(node_.recs.size()) == maxEntries_;
    Node& nd = split ? scratchNode_ : node_;
    if (split) {
      nd = node_;
    } else {
      // node_ is about to differ from disk, so it names no node until WriteNode stores it.
      bufNode_ = -1;
    }
    nd.recs.insert(nd.recs.begin() + (p - 1), recNo);
    if (large_) nd.prefixes.insert(nd.prefixes.begin() + (p - 1), prefix);
    // h entries stay after a split. Worked case with room for 5 entries: the 6 entries split 3 and
    // 3. Inserting at p 5 leaves the new entry at position 2 of the new node.
    const int32_t h = (maxEntries_ + 1) / 2;
    // The copied records are taken out before any write. A failure therefore leaves no stale copy,
    // and after success they are patched instead of rebuilt.
    NodeKeys keys = TakeKeys(node);
    int32_t fresh = -1;
    try {
      if (split) {
        // The new node first, then its directory entry, then the shortened node: an interruption
        // leaves either an unlisted node (freed at the next open) or entries twice (reported).
        Node upper;
        upper.recs.assign(nd.recs.begin() + h, nd.recs.end());
        nd.recs.resize(size_t(h));
        if (large_) {
          upper.prefixes.assign(nd.prefixes.begin() + h, nd.prefixes.end());
          nd.prefixes.resize(size_t(h));
        }
        fresh = AllocateNode(upper);
        dir_->Insert(j + 1,
                     DirEntry{fresh, upper.recs[0], large_ ? upper.prefixes[0] : KeyPrefix{}});
        counts_.insert(counts_.begin() + (j + 1), int32_t(upper.recs.size()));
      }
      WriteNode(node, nd);
      counts_[size_t(j)] = int32_t(nd.recs.size());
      // A new first entry changes the directory's copy. It is written after the node, so an
      // interruption leaves a mismatch that the next writable open mends.
      if (p == 1) dir_->Set(j, DirEntry{node, recNo, prefix});
      total_ += 1;
    } catch (...) {
      // The files may now disagree with counts_ and the directory, so the index refuses further
      // use.
      broken_ = true;
      throw;
    }
    if (keys.built) {
      const size_t size = size_t(keys_.Def().recordSize);
      keys.recs.insert(keys.recs.begin() + (p - 1), recNo);
      keys.records.insert(keys.records.begin() + std::ptrdiff_t(size_t(p - 1) * size), record,
                          record + size);
      if (split) {
        NodeKeys upper;
        upper.built = true;
        upper.recs.assign(keys.recs.begin() + h, keys.recs.end());
        upper.records.assign(keys.records.begin() + std::ptrdiff_t(size_t(h) * size),
                             keys.records.end());
        keys.recs.resize(size_t(h));
        keys.records.resize(size_t(h) * size);
        PutKeys(fresh, std::move(upper));
      }
      PutKeys(node, std::move(keys));
    }
    // The position names the new entry; the remembered one keeps naming its record.
    dir_->current = j;
    pos_ = p;
    // Past position h, the new entry moved into the new node.
    if (split && p > h) {
      dir_->current = j + 1;
      pos_ = p - h;
    }
    // A remembered position at or after the insertion shifts up one. If it falls past h it follows
    // into the new node. Entries after j shift up one when a node was added.
    if (remembered_.entry == j) {
      if (remembered_.pos >= p) remembered_.pos += 1;
      if (split && remembered_.pos > h) {
        remembered_.entry = j + 1;
        remembered_.pos -= h;
      }
    } else if (split && remembered_.entry > j) {
      remembered_.entry += 1;
    }
  });
}

// Moves position q so it still names a valid entry after removing position delPos from entry j.
// When the whole node went, q moves to the following node's first entry, or to the previous node's
// last one when j was the last node.
void TIndex::AfterRemoval(IndexPosition& q, int32_t j, int32_t delPos, bool nodeRemoved) const {
  if (q.entry < 0) return;
  const int32_t n = int32_t(counts_.size());
  if (nodeRemoved) {
    if (q.entry == j) {
      if (j >= n) {  // the last node went: the previous node's last entry
        q.entry = n - 1;
        q.pos = counts_[size_t(n - 1)];
      } else {  // the following node's first entry
        q.pos = 1;
      }
    } else if (q.entry > j) {
      q.entry -= 1;
    }
    return;
  }
  if (q.entry != j) return;
  // Later positions in the node move down one. A position that falls past the node's end moves to
  // the next node's first entry, or stays at the last entry when no next node exists.
  if (q.pos > delPos) q.pos -= 1;
  if (q.pos > counts_[size_t(j)]) {
    if (j + 1 < n) {
      q.entry = j + 1;
      q.pos = 1;
    } else {
      q.pos = std::max(counts_[size_t(j)], 1);
    }
  }
}

void TIndex::Delete(bool correctRemembered) {
  AsEngineError([&] {
    CheckUsable(true);
    const int32_t j = dir_->current;
    const int32_t p = pos_;
    LoadCurrentNode();
    const int32_t node = dir_->Get(j).node;
    CheckCorrupt(p >= 1 && p <= int32_t(node_.recs.size()));
    Node& nd = scratchNode_;  // kept between calls, like its vectors' room
    nd = node_;
    nd.recs.erase(nd.recs.begin() + (p - 1));
    if (large_) nd.prefixes.erase(nd.prefixes.begin() + (p - 1));
    bool nodeRemoved = false;
    NodeKeys keys = TakeKeys(node);
    // A node that is about to be freed must not already be free, or it would be listed twice.
    if (nd.recs.empty() && dir_->Count() > 1)
      CheckCorrupt(std::find(freeNodes_.begin(), freeNodes_.end(), node) == freeNodes_.end());
    try {
      if (!nd.recs.empty()) {
        WriteNode(node, nd);
        // Removing the first entry gives the node a new first key, so the directory's copy follows
        // after the node is written.
        if (p == 1) dir_->Set(j, DirEntry{node, nd.recs[0], large_ ? nd.prefixes[0] : KeyPrefix{}});
        counts_[size_t(j)] -= 1;
      } else if (dir_->Count() == 1) {
        // The last key of the index: the node stays, empty.
        WriteNode(node, nd);
        // The single node of the index keeps its place with no keys, and its directory entry is
        // marked empty with -1.
        dir_->Set(j, DirEntry{node, -1, {}});
        counts_[0] = 0;
      } else {
        // The directory entry goes first: an interruption leaves an unlisted node, freed at the
        // next open.
        dir_->Delete(j);
        counts_.erase(counts_.begin() + j);
        nodeRemoved = true;
        // The freed node is linked to the previous head and put in front of the list; the header
        // is written last.
        WriteFreeNode(node, freeNodes_.empty() ? -1 : freeNodes_.front());
        freeNodes_.insert(freeNodes_.begin(), node);
        WriteHeader();
      }
      total_ -= 1;
    } catch (...) {
      broken_ = true;
      throw;
    }
    // A built copy is patched only while the node still has keys; a freed or emptied node keeps
    // none.
    if (keys.built && !nd.recs.empty()) {
      const size_t size = size_t(keys_.Def().recordSize);
      keys.recs.erase(keys.recs.begin() + (p - 1));
      const auto at = keys.records.begin() + std::ptrdiff_t(size_t(p - 1) * size);
      keys.records.erase(at, at + std::ptrdiff_t(size));
      PutKeys(node, std::move(keys));
    }
    IndexPosition cur{j, p};
    AfterRemoval(cur, j, p, nodeRemoved);
    dir_->current = cur.entry;
    pos_ = cur.pos;
    // Callers that pass false leave the remembered position as it was.
    if (correctRemembered) AfterRemoval(remembered_, j, p, nodeRemoved);
  });
}

// Replaces the record number at the current position, leaving the stored prefixes alone. WriteNode
// drops the node's copied records and keeps only the mark.
void TIndex::Replace(int32_t recNo) {
  AsEngineError([&] {
    CheckUsable(true);
    const int32_t j = dir_->current;
    LoadCurrentNode();
    const DirEntry e = dir_->Get(j);
    CheckCorrupt(pos_ >= 1 && pos_ <= int32_t(node_.recs.size()));
    Node& nd = scratchNode_;  // kept between calls, like its vectors' room
    nd = node_;
    nd.recs[size_t(pos_ - 1)] = recNo;
    try {
      WriteNode(e.node, nd);
      if (pos_ == 1) dir_->Set(j, DirEntry{e.node, recNo, e.prefix});
    } catch (...) {
      broken_ = true;
      throw;
    }
  });
}

// ----- Navigation

int32_t TIndex::First() {
  CheckUsable(false);
  MoveToEntry(0);
  pos_ = 1;
  // An empty index gives -1 with position 1.
  return node_.recs.empty() ? -1 : node_.recs[0];
}

int32_t TIndex::Last() {
  CheckUsable(false);
  const int32_t j = dir_->Count() - 1;
  MoveToEntry(j);
  if (node_.recs.empty()) {
    pos_ = 1;
    return -1;
  }
  pos_ = int32_t(node_.recs.size());
  return node_.recs.back();
}

int32_t TIndex::Next() {
  CheckUsable(false);
  const int32_t j = dir_->current;
  // counts_ decides whether the node has another entry without reading it.
  if (pos_ < counts_[size_t(j)]) {
    LoadCurrentNode();
    pos_ += 1;
    return node_.recs[size_t(pos_ - 1)];
  }
  if (j + 1 < dir_->Count()) {
    MoveToEntry(j + 1);
    pos_ = 1;
    return node_.recs[0];
  }
  // At the very end, the position stays and -1 is returned.
  return -1;
}

int32_t TIndex::Prior() {
  CheckUsable(false);
  const int32_t j = dir_->current;
  if (pos_ > 1 && counts_[size_t(j)] >= 1) {
    LoadCurrentNode();
    // After a search past the node's end, pos_ is count + 1. Worked case with count 3 and pos_ 4:
    // Prior gives entry 3.
    pos_ = std::min(pos_ - 1, counts_[size_t(j)]);
    return node_.recs[size_t(pos_ - 1)];
  }
  if (j > 0) {
    MoveToEntry(j - 1);
    pos_ = counts_[size_t(j - 1)];
    return node_.recs[size_t(pos_ - 1)];
  }
  return -1;
}

int32_t TIndex::AtOrAfterPos() {
  CheckUsable(false);
  const int32_t j = dir_->current;
  // A position inside the node gives its record. A position past the end, such as count + 1, moves
  // to the next node's first entry, or gives -1 at the end.
  if (pos_ >= 1 && pos_ <= counts_[size_t(j)]) return RecAt(j, pos_);
  if (j + 1 < dir_->Count()) {
    MoveToEntry(j + 1);
    pos_ = 1;
    return node_.recs[0];
  }
  return -1;
}

int32_t TIndex::BeforePos() {
  return Prior();
}

// A 1-based ordinal over the whole index: the counts of the earlier entries plus pos_. The sum is
// kept in int64.
int32_t TIndex::Ordinal() const {
  int64_t before = 0;
  for (int32_t j = 0; j < dir_->current; ++j) before += counts_[size_t(j)];
  return int32_t(before + pos_);
}

IndexPosition TIndex::Position() const {
  // entry is -1 when no directory is open.
  return {dir_ ? dir_->current : -1, pos_};
}

void TIndex::SetPosition(const IndexPosition& p) {
  CheckUsable(false);
  CheckCorrupt(p.entry >= 0 && p.entry < dir_->Count());
  // Position count + 1 is accepted, the same as after a search past a node's end.
  CheckCorrupt(p.pos >= 1 && p.pos <= counts_[size_t(p.entry)] + 1);
  MoveToEntry(p.entry);
  pos_ = p.pos;
}

void TIndex::Remember() {
  remembered_ = Position();
}

int32_t TIndex::ReturnToRemembered() {
  CheckUsable(false);
  const IndexPosition r = remembered_;
  // A remembered entry that no longer exists returns the cursor to the start and gives -1.
  if (r.entry < 0 || r.entry >= dir_->Count()) {
    MoveToEntry(0);
    pos_ = 1;
    return -1;
  }
  MoveToEntry(r.entry);
  // Clamped, because deletions may have shortened the node since the position was remembered.
  pos_ = std::clamp(r.pos, 1, counts_[size_t(r.entry)] + 1);
  return RecAtPos();
}

// ----- Info record

MtInfoRecord TIndex::ReadInfo() {
  CheckUsable(false);
  uint8_t b[kMtInfoRecordSize];
  // The info record is stored in record 1 of the key file, right after the header.
  ReadWhole(*keyFile_, uint64_t(nodeSize_), b, sizeof b);
  return MtInfoRecord::Decode(b);
}

void TIndex::WriteInfo(const MtInfoRecord& info) {
  CheckUsable(true);
  uint8_t b[kMtInfoRecordSize];
  info.Encode(b);
  keyFile_->WriteAt(uint64_t(nodeSize_), b, sizeof b);
}

// Lists node n's record numbers with their prefixes; prefixes are empty in the small layout.
std::vector<std::pair<int32_t, KeyPrefix>> TIndex::NodeEntries(int32_t n) {
  CheckUsable(false);
  ReadNode(n);
  std::vector<std::pair<int32_t, KeyPrefix>> out;
  for (size_t k = 0; k < node_.recs.size(); ++k)
    out.push_back({node_.recs[k], large_ ? node_.prefixes[k] : KeyPrefix{}});
  return out;
}

// =============================================================================================
// All indexes of a table

TMiniTableIndex::TMiniTableIndex() = default;
TMiniTableIndex::~TMiniTableIndex() {
  try {
    Close();
  } catch (...) {
    // Nothing can be reported from a destructor; Close has closed every index.
  }
}

// Reports failure through the return value and lastError_ instead of throwing, and leaves no index
// open after a failure.
bool TMiniTableIndex::Open(FileSystem& fs, const std::string& definitionPath, bool readOnly,
                           const KeyOrder& keys, RecordSource& records) {
  Close();
  lastError_.clear();
  const MtTableDef& def = keys.Def();
  try {
    for (int i = 0; i < int(def.indexes.size()); ++i) {
      // Index i uses files named from the definition path and i.
      auto index = std::make_unique<TIndex>(i, def.IsLargeIndexLayout(), keys, records);
      index->Open(fs, IndexKeyFileName(definitionPath, i), IndexDirFileName(definitionPath, i),
                  readOnly);
      indexes_.push_back(std::move(index));
    }
    // Every index holds every live record once: indexes that disagree on their number of keys
    // were left half-changed.
    for (const auto& index : indexes_)
      CheckCorrupt(index->KeyCount() == indexes_.front()->KeyCount());
    // Index 0 starts as the current index.
    if (!indexes_.empty()) SelectCurrent(0);
    return true;
  } catch (const std::exception& e) {
    lastError_ = e.what();
    try {
      Close();
    } catch (...) {
      // The failed open is what is reported.
    }
    return false;
  }
}

void TMiniTableIndex::Close() {
  std::exception_ptr failure;
  // Every index is closed even if one fails; the first failure is rethrown after the list is
  // emptied.
  for (auto& index : indexes_) {
    try {
      index->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  indexes_.clear();
  current_ = 0;
  if (failure) std::rethrow_exception(failure);
}

void TMiniTableIndex::ClearAll() {
  // A failing index stops the loop. Indexes before it are already cleared, and the failing one is
  // marked broken.
  for (auto& index : indexes_) index->Clear();
}

void TMiniTableIndex::SelectCurrent(int i) {
  if (i < 0 || i >= Count()) throw EMiniTbDBError(kSmtTableOpError);
  // Exactly one index is marked current.
  for (int k = 0; k < Count(); ++k) indexes_[size_t(k)]->SetCurrent(k == i);
  current_ = i;
}

MtInfoRecord TMiniTableIndex::ReadInfo() {
  if (indexes_.empty()) throw EMiniTbDBError(kSmtTableOpError);
  // Only the first index's copy of the info record is read or written.
  return indexes_.front()->ReadInfo();
}

void TMiniTableIndex::WriteInfo(const MtInfoRecord& info) {
  if (indexes_.empty()) throw EMiniTbDBError(kSmtTableOpError);
  indexes_.front()->WriteInfo(info);
}

// =============================================================================================
// Creating index files

void CreateEmptyIndexFiles(FileSystem& fs, const std::string& keyPath, const std::string& dirPath,
                           bool largeLayout, const MtInfoRecord* info) {
  const int nodeSize = largeLayout ? kIdxLargeNodeSize : kIdxSmallRecordSize;
  // The key file gets three records: a header (no free nodes, head -1), the info record or zeros,
  // and one node with no keys.
  std::vector<uint8_t> key(size_t(nodeSize) * 3, 0);
  PutI32(key.data(), 0);
  PutI32(key.data() + 4, -1);
  if (info) info->Encode(key.data() + nodeSize);
  PutI32(key.data() + 2 * nodeSize, 0);  // node 2: used, no keys
  // CreateAlways replaces any existing files; each file is written and flushed before the next is
  // made.
  OpenOptions create{FileAccess::ReadWrite, FileShare::Exclusive, FileCreation::CreateAlways};
  auto kf = fs.Open(keyPath, create);
  kf->WriteAt(0, key.data(), key.size());
  kf->Flush();

  std::vector<uint8_t> dir;
  if (largeLayout) {
    // Large layout: a header block with count 1, then one block of empty slots whose slot 0 names
    // kIdxFirstNode with record number -1.
    dir.assign(size_t(kIdxDirBlockSize) * 2, 0);
    PutI32(dir.data(), 1);
    uint8_t* block = dir.data() + kIdxDirBlockSize;
    for (int s = 0; s < kIdxDirBlockEntries; ++s)
      EncodeDirEntry(block + s * kIdxDirLargeEntrySize, DirEntry{0, -1, {}}, true);
    EncodeDirEntry(block, DirEntry{kIdxFirstNode, -1, {}}, true);
  } else {
    // Small layout: a single empty entry naming kIdxFirstNode.
    dir.assign(kIdxDirSmallEntrySize, 0);
    EncodeDirEntry(dir.data(), DirEntry{kIdxFirstNode, -1, {}}, false);
  }
  auto df = fs.Open(dirPath, create);
  df->WriteAt(0, dir.data(), dir.size());
  df->Flush();
}

}  // namespace hf
