/*
 * Checks a table's files on disk without changing them. CheckTable reads the definition, then the
 * whole data file into memory, and sorts each record into free or live, checking flag bytes and
 * null values as it goes. It compares the free records with the info record in the first index's
 * key file, walks the memo file when the definition has memo fields, and passes the live record
 * numbers to CheckIndexFiles. Every finding goes through one Report into result.problems. A
 * definition or data file that cannot be read ends the check early with a single line.
 */
#include "minitable/TableCheck.h"

#include <algorithm>
#include <cstring>

#include "dataset/DbCommon.h"
#include "minitable/IndexCheck.h"
#include "minitable/KeyOrder.h"
#include "minitable/usMiniTbComm.h"
#include "minitable/usMiniTbConst.h"
#include "minitable/usMiniTbIdx.h"
#include "platform/ByteOrder.h"

namespace hf {

namespace {

// Past this count, one "..." line stands for all later problems.
constexpr size_t kMaxProblems = 200;
constexpr int32_t kMemoHeader = 24;
constexpr int32_t kMaxFreeBlocksAfterClose = 10;

std::string S(int64_t v) { return std::to_string(v); }

class Report {
 public:
  explicit Report(TableCheckResult& r) : r_(r) {}
  // The 201st call appends "..." and any later call appends nothing, so the list never holds more
  // than 201 lines.
  void Add(const char* pattern, std::initializer_list<std::string_view> args) {
    if (r_.problems.size() < kMaxProblems)
      r_.problems.push_back(FormatMsg(pattern, args));
    else if (r_.problems.size() == kMaxProblems) r_.problems.push_back("...");
  }

 private:
  TableCheckResult& r_;
};

// Reads the file in one go, sized by its length; open and read errors propagate to the caller,
// which reports them.
std::vector<uint8_t> ReadWhole(FileSystem& fs, const std::string& path) {
  OpenOptions o;  // read, deny none
  auto f = fs.Open(path, o);
  std::vector<uint8_t> bytes(size_t(f->Size()));
  f->ReadExactly(0, bytes.data(), bytes.size());
  return bytes;
}

// The data file in memory as the indexes' record source.
class DataRecords : public RecordSource {
 public:
  // Keeps a reference to data, which must outlive this object. The count rounds down, so a
  // trailing partial record is ignored here; its size is reported separately.
  DataRecords(const std::vector<uint8_t>& data, int32_t recordSize)
      : data_(data), recordSize_(recordSize), count_(int32_t(data.size() / size_t(recordSize))) {}
  const uint8_t* ReadRecord(int32_t recNo) override {
    // Record numbers out of range and free records both throw, so anything that reads through this
    // source cannot get a record that does not exist or is free.
    if (recNo < 0 || recNo >= count_ || IsFreeRecord(At(recNo)))
      throw EMiniTbRecMgrError(MtdIoErrorText(recNo, count_));
    return At(recNo);
  }
  const uint8_t* At(int32_t recNo) const { return data_.data() + size_t(recNo) * size_t(recordSize_); }
  int32_t Count() const { return count_; }

 private:
  const std::vector<uint8_t>& data_;
  int32_t recordSize_;
  int32_t count_;
};

// Six int32 values, 24 bytes in all (kMemoHeader), at the start of every memo block.
struct MemoHeader {
  int32_t next, prev, used, owner, total, field;
};

// Does no bounds check. Callers pass only offsets that passed validBlock, and since the block size
// exceeds 24, the header fits: with b=512 and a 2048-byte file, offset 1536 reads bytes
// 1536..1559.
MemoHeader MemoHeaderAt(const std::vector<uint8_t>& m, int64_t off) {
  const uint8_t* p = m.data() + off;
  return {GetI32(p), GetI32(p + 4), GetI32(p + 8), GetI32(p + 12), GetI32(p + 16), GetI32(p + 20)};
}

// freeRecs is in ascending record order, so the expected chain is ascending: free records 3, 7, 9
// need head 3, links 3→7 and 7→9, and 9→-1.
void CheckFreeRecords(const std::vector<int32_t>& freeRecs, const MtInfoRecord& info,
                      const DataRecords& recs, Report& report, bool& freeOk) {
  freeOk = true;
  if (info.freeCount != int32_t(freeRecs.size())) {
    report.Add(kSmtCheckFreeCount, {S(info.freeCount), S(int64_t(freeRecs.size()))});
    freeOk = false;
  }
  int32_t lowest = freeRecs.empty() ? -1 : freeRecs.front();
  if (info.freeHead != lowest) {
    report.Add(kSmtCheckFreeHead, {S(info.freeHead), S(lowest)});
    freeOk = false;
  }
  for (size_t i = 0; i < freeRecs.size(); ++i) {
    int32_t want = i + 1 < freeRecs.size() ? freeRecs[i + 1] : -1;
    int32_t link = FreeRecordLink(recs.At(freeRecs[i]));
    if (link != want) {
      report.Add(kSmtCheckFreeChain, {S(freeRecs[i]), S(link), S(want)});
      freeOk = false;
    }
  }
}

// Whether the free list loads at open from the info record's count and head, as an open would do
// it: the head and every link inside the file a free record, never one twice.
bool FreeListLoads(const MtInfoRecord& info, const DataRecords& recs) {
  // A zero or negative count, or head -1, means there is nothing to load.
  if (info.freeCount <= 0 || info.freeHead == -1) return true;
  std::vector<bool> seen(size_t(recs.Count()), false);
  int32_t r = info.freeHead;
  for (int32_t taken = 0; taken < info.freeCount; ++taken) {
    // A link that leaves the file is accepted once at least one record was taken; an out-of-range
    // head is not.
    if (r < 0 || r >= recs.Count()) return taken > 0;
    // The walk stops at the count, so a cycle shows up only as a record seen twice.
    if (!IsFreeRecord(recs.At(r)) || seen[size_t(r)]) return false;
    seen[size_t(r)] = true;
    r = FreeRecordLink(recs.At(r));
  }
  return true;
}

void CheckMemo(FileSystem& fs, const std::string& tableName, const MtTableDef& def,
               const DataRecords& recs, const std::vector<bool>& live, Report& report) {
  const std::string path = MemoFileName(tableName);
  std::vector<uint8_t> m;
  try {
    m = ReadWhole(fs, path);
  } catch (const std::exception& e) {
    report.Add(kSmtCheckCannotRead, {path, e.what()});
    return;
  }
  const int64_t len = int64_t(m.size());
  // The block size is in the first four bytes of block 0; a file shorter than four bytes yields 0,
  // which fails the next test.
  const int32_t b = len >= 4 ? GetI32(m.data()) : 0;
  if (b <= kMemoHeader || b > len) {
    report.Add(kSmtCheckMemoBlockSize, {S(b)});
    return;
  }
  // A partial last block is reported, then ignored, because blocks rounds down.
  if (len % b != 0) report.Add(kSmtCheckMemoLength, {S(len), S(b)});
  const int64_t blocks = len / b;
  const int32_t payload = b - kMemoHeader;
  // Block 0 is the file header and is never a valid link. With b=512 and 4 blocks, only 512, 1024
  // and 1536 pass.
  auto validBlock = [&](int64_t off) { return off >= b && off % b == 0 && off / b < blocks; };
  enum : uint8_t { kUnseen, kFree, kUsed };
  std::vector<uint8_t> state(size_t(blocks), kUnseen);

  // Free chain from block 0: ascending, free headers, at most ten blocks after a close.
  int64_t prevFree = 0;
  int32_t listed = 0;
  // The free chain's head is at bytes 4..7 of block 0, and each free block links to the next
  // through its total field.
  for (int64_t off = GetI32(m.data() + 4); off != -1;) {
    if (!validBlock(off)) {
      report.Add(kSmtCheckMemoFreeChain, {"link " + S(off) + " is not a block"});
      break;
    }
    // Marking blocks as seen also ends the walk on a cycle.
    if (state[size_t(off / b)] != kUnseen) {
      report.Add(kSmtCheckMemoFreeChain, {"block " + S(off) + " listed twice"});
      break;
    }
    state[size_t(off / b)] = kFree;
    ++listed;
    MemoHeader h = MemoHeaderAt(m, off);
    if (h.next != -1 || h.prev != -1 || h.used != -1 || h.owner != -1 || h.field != -1)
      report.Add(kSmtCheckMemoBlock, {S(off), "listed free but its header is not a free header"});
    if (off <= prevFree) report.Add(kSmtCheckMemoFreeChain, {"not ascending at " + S(off)});
    prevFree = off;
    off = h.total;
  }
  if (listed > kMaxFreeBlocksAfterClose)
    report.Add(kSmtCheckMemoFreeChain, {S(listed) + " blocks, more than a close leaves"});

  // Every memo reference of every live record.
  for (int32_t r = 0; r < recs.Count(); ++r) {
    if (!live[size_t(r)]) continue;
    const uint8_t* rec = recs.At(r);
    for (const auto& f : def.fields) {
      if (!IsMemoType(f.type)) continue;
      int32_t first = GetFieldInt(rec, f);
      // A memo field that is not present must hold reference 0; it has no chain to walk.
      if (rec[f.number] != kMtFlagPresent) {
        if (first != 0) report.Add(kSmtCheckMemoNullRef, {S(r), S(f.number), S(first)});
        continue;
      }
      int64_t off = first, prev = -1, sum = 0;
      int32_t total = -1;
      std::string bad;
      for (int64_t step = 0; off != -1; ++step) {
        if (!validBlock(off)) { bad = "link " + S(off) + " is not a block"; break; }
        // A block already marked is either on the free chain or in an earlier chain, so
        // cross-linked and cyclic chains stop here.
        if (state[size_t(off / b)] != kUnseen) {
          bad = "block " + S(off) + (state[size_t(off / b)] == kFree ? " is free" : " is in another chain");
          break;
        }
        state[size_t(off / b)] = kUsed;
        MemoHeader h = MemoHeaderAt(m, off);
        // The first block's total is the memo's length in bytes, and every later block must repeat
        // it.
        if (step == 0) total = h.total;
        if (h.prev != prev) { bad = "block " + S(off) + " has previous " + S(h.prev); break; }
        // Only the first block names the owning record; later blocks hold -1.
        if (h.owner != (step == 0 ? r : -1)) { bad = "block " + S(off) + " has owner " + S(h.owner); break; }
        if (h.field != f.number) { bad = "block " + S(off) + " has field " + S(h.field); break; }
        if (h.total != total) { bad = "block " + S(off) + " has total " + S(h.total); break; }
        // Only the last block may be partly used. With b=512 the payload is 488, so 1000 bytes are
        // stored as 488 + 488 + 24.
        if (h.used < 0 || h.used > payload || (h.next != -1 && h.used != payload)) {
          bad = "block " + S(off) + " has used count " + S(h.used);
          break;
        }
        sum += h.used;
        // In the last block, the bytes after the used ones must all be zero.
        if (h.next == -1 && std::any_of(m.begin() + off + kMemoHeader + h.used, m.begin() + off + b,
                                        [](uint8_t x) { return x != 0; })) {
          bad = "block " + S(off) + " has bytes after its used ones";
          break;
        }
        prev = off;
        off = h.next;
      }
      if (bad.empty() && sum != total) bad = "chain holds " + S(sum) + " bytes, total says " + S(total);
      if (!bad.empty()) report.Add(kSmtCheckMemoRef, {S(r), S(f.number), bad});
    }
  }
  // Starting at block 1 skips the header. Any block that is neither free nor in a chain is
  // reported, which enforces that every block is in exactly one of them.
  for (int64_t k = 1; k < blocks; ++k)
    if (state[size_t(k)] == kUnseen) report.Add(kSmtCheckMemoUnused, {S(k * b)});
}

}  // namespace

TableCheckResult CheckTable(FileSystem& fs, const std::string& tableName) {
  TableCheckResult result;
  Report report(result);

  MtTableDef def;
  try {
    auto f = fs.Open(tableName, OpenOptions{});
    def = ReadTableDefinition(*f);
    BuildPrefixPlans(def);
  } catch (const std::exception& e) {
    report.Add(kSmtCheckCannotRead, {tableName, e.what()});
    return result;
  }

  std::vector<uint8_t> data;
  const std::string dataPath = DataFileName(tableName);
  try {
    data = ReadWhole(fs, dataPath);
  } catch (const std::exception& e) {
    report.Add(kSmtCheckCannotRead, {dataPath, e.what()});
    return result;
  }
  const int32_t rsize = def.recordSize;
  // A bad size is reported but the check goes on over the whole records.
  if (data.size() % size_t(rsize) != 0) report.Add(kSmtCheckDataSize, {S(int64_t(data.size())), S(rsize)});
  DataRecords recs(data, rsize);

  // Records: free ones wholly in free form, live ones with flags 0 or 1 and null values zero.
  std::vector<int32_t> freeRecs;
  std::vector<bool> live(size_t(recs.Count()), false);
  for (int32_t r = 0; r < recs.Count(); ++r) {
    const uint8_t* rec = recs.At(r);
    if (IsFreeRecord(rec)) {
      freeRecs.push_back(r);
      // Bytes 0 and 4..7 of a free record are not checked here; all its other bytes must be zero.
      bool stray = rec[1] || rec[2] || rec[3] ||
                   std::any_of(rec + 8, rec + rsize, [](uint8_t x) { return x != 0; });
      if (stray) report.Add(kSmtCheckFreeRecordBytes, {S(r)});
      continue;
    }
    live[size_t(r)] = true;
    for (const auto& f : def.fields) {
      uint8_t flag = rec[f.number];
      if (flag > kMtFlagPresent) report.Add(kSmtCheckFlag, {S(r), S(f.number), S(flag)});
      // A null field's value bytes must all be zero.
      if (flag == kMtFlagNull &&
          std::any_of(rec + f.offset, rec + f.offset + f.size, [](uint8_t x) { return x != 0; }))
        report.Add(kSmtCheckNullValue, {S(r), S(f.number)});
    }
  }

  // Free records against the info record.
  if (def.indexCount < 1) {
    // With no index there is no key file holding the info record, so the free-record check is
    // skipped.
    report.Add(kSmtCheckCannotRead, {tableName, kSmtTableOpError});
  } else {
    const std::string keyPath = IndexKeyFileName(tableName, 0);
    try {
      auto kf = fs.Open(keyPath, OpenOptions{});
      // The info record's offset in key file 0 depends on the index layout.
      const uint64_t at = def.IsLargeIndexLayout() ? kIdxLargeNodeSize : kIdxSmallRecordSize;
      uint8_t bytes[kMtInfoRecordSize];
      kf->ReadExactly(at, bytes, sizeof bytes);
      MtInfoRecord info = MtInfoRecord::Decode(bytes);
      bool freeOk = true;
      CheckFreeRecords(freeRecs, info, recs, report, freeOk);
      // The extra line appears only when the free list is wrong yet still loads from the info
      // record, which is the state between a write and the next close.
      if (!freeOk && FreeListLoads(info, recs)) report.Add(kSmtCheckOpenState, {});
    } catch (const std::exception& e) {
      report.Add(kSmtCheckCannotRead, {keyPath, e.what()});
    }
  }

  if (def.HasMemo()) CheckMemo(fs, tableName, def, recs, live, report);
  std::vector<int32_t> liveRecords;
  for (int32_t r = 0; r < recs.Count(); ++r)
    if (live[size_t(r)]) liveRecords.push_back(r);
  KeyOrder keys(def);
  // Passing each problem as an argument to "%s" keeps its text from being read as a pattern.
  for (const auto& p : CheckIndexFiles(fs, tableName, keys, recs, liveRecords))
    report.Add("%s", {p});
  return result;
}

}  // namespace hf
