// TBlobFile and TBlob: the memo file and its cache entries.
//
// Offsets handed around are byte offsets of blocks. Every offset read from the file is checked
// (a whole block inside the file, on a block boundary, never block 0) before it is followed, and
// every walk along chain links is bounded by the number of blocks in the file.
#include <algorithm>
#include <climits>
#include <cstring>

#include "minitable/usMiniTbEng.h"
#include "platform/ByteOrder.h"

namespace hf {

namespace {

TBlobFile::ValueHeader DecodeHeader(const uint8_t* p) {
  TBlobFile::ValueHeader h;
  h.next = GetI32(p);
  h.prev = GetI32(p + 4);
  h.used = GetI32(p + 8);
  h.owner = GetI32(p + 12);
  h.total = GetI32(p + 16);
  h.field = GetI32(p + 20);
  return h;
}

void EncodeHeader(uint8_t* p, const TBlobFile::ValueHeader& h) {
  PutI32(p, h.next);
  PutI32(p + 4, h.prev);
  PutI32(p + 8, h.used);
  PutI32(p + 12, h.owner);
  PutI32(p + 16, h.total);
  PutI32(p + 20, h.field);
}

TBlobFile::ValueHeader FreeHeader(int32_t nextFree) {
  return {-1, -1, -1, -1, nextFree, -1};
}

}  // namespace

TBlobFile::TBlobFile() = default;
TBlobFile::~TBlobFile() { Close(); }

void TBlobFile::Fail() { throw EBlobError(); }

int32_t TBlobFile::FileLength() {
  if (!file_) Fail();
  uint64_t len = file_->Size();
  if (len > uint64_t(INT32_MAX)) Fail();
  return int32_t(len);
}

int32_t TBlobFile::MaxBlocks() { return FileLength() / blockSize_; }

void TBlobFile::CheckOffset(int64_t offset) {
  if (!file_) Fail();
  int64_t len = FileLength();
  if (offset < blockSize_ || offset > len - blockSize_ || offset % blockSize_ != 0) Fail();
}

void TBlobFile::Open(FileSystem& fs, const std::string& path, bool writable,
                     BlobOwnerSink* owner) {
  Close();
  file_ = fs.Open(path, TableFileOpenOptions(writable));
  writable_ = writable;
  owner_ = owner;
  try {
    int32_t len = FileLength();
    uint8_t head[8];
    if (len < 8) Fail();
    file_->ReadExactly(0, head, sizeof head);
    blockSize_ = GetI32(head);
    // A block must hold its header and some payload, and block 0 must lie inside the file (which
    // also bounds the buffers by the file's size). Only whole blocks may be written to.
    if (blockSize_ <= kHeaderSize || blockSize_ > len) Fail();
    if (writable && len % blockSize_ != 0) Fail();
    block_.assign(size_t(blockSize_), 0);
    scratch_.assign(size_t(Payload()), 0);
    file_->ReadExactly(0, block_.data(), block_.size());

    freeList_.clear();
    int32_t offset = GetI32(&block_[4]);
    while (offset > 0 && offset < len) {
      ValueHeader h = ReadHeader(offset);
      if (h.used >= 0) break;
      if (std::find(freeList_.begin(), freeList_.end(), offset) != freeList_.end()) Fail();
      freeList_.push_back(offset);
      if (int32_t(freeList_.size()) > kMaxListed) Fail();
      offset = h.total;  // offset 16: the next free block
    }
    if (!std::is_sorted(freeList_.begin(), freeList_.end())) {
      std::sort(freeList_.begin(), freeList_.end());
      if (writable) {  // keep the chain on disk in the list's order
        for (size_t i = 0; i < freeList_.size(); ++i)
          WriteFreeHeader(freeList_[i], i + 1 < freeList_.size() ? freeList_[i + 1] : -1);
        WriteFirstFree(freeList_.front());
      }
    }
    if (writable) EnsureReserve();
  } catch (...) {
    file_.reset();
    freeList_.clear();
    throw;
  }
}

void TBlobFile::Close() noexcept {
  if (!file_) return;
  try {
    if (writable_ && int32_t(freeList_.size()) > kMaxListed) Compact();
  } catch (...) {
    // A failed compaction leaves a file that still reads; the table closes all the same.
  }
  try {
    file_->Flush();
  } catch (...) {
  }
  file_.reset();
  freeList_.clear();
  owner_ = nullptr;
}

TBlobFile::ValueHeader TBlobFile::ReadHeader(int32_t block) {
  CheckOffset(block);
  uint8_t h[kHeaderSize];
  file_->ReadExactly(uint64_t(block), h, sizeof h);
  return DecodeHeader(h);
}

void TBlobFile::WriteHeader(int32_t block, const ValueHeader& h) {
  CheckOffset(block);
  uint8_t p[kHeaderSize];
  EncodeHeader(p, h);
  file_->WriteAt(uint64_t(block), p, sizeof p);
}

void TBlobFile::WriteFreeHeader(int32_t block, int32_t nextFree) {
  WriteHeader(block, FreeHeader(nextFree));
}

void TBlobFile::WriteFirstFree(int32_t offset) {
  uint8_t p[4];
  PutI32(p, offset);
  file_->WriteAt(4, p, sizeof p);
}

void TBlobFile::Extend() {
  int64_t start = FileLength();
  if (start + int64_t(kReserve) * blockSize_ > INT32_MAX) Fail();
  auto at = [&](int k) { return int32_t(start + int64_t(k) * blockSize_); };
  for (int k = 0; k < kReserve; ++k)
    if (std::find(freeList_.begin(), freeList_.end(), at(k)) != freeList_.end()) Fail();
  std::vector<uint8_t> blocks(size_t(blockSize_) * kReserve, 0);
  for (int k = 0; k < kReserve; ++k)
    EncodeHeader(blocks.data() + size_t(k) * size_t(blockSize_),
                 FreeHeader(k + 1 < kReserve ? at(k + 1) : -1));
  file_->WriteAt(uint64_t(start), blocks.data(), blocks.size());
  if (freeList_.empty() || freeList_.back() <= 0)
    WriteFirstFree(at(0));
  else
    WriteFreeHeader(freeList_.back(), at(0));
  for (int k = 0; k < kReserve; ++k) freeList_.push_back(at(k));
}

void TBlobFile::EnsureReserve() {
  if (int32_t(freeList_.size()) < kReserve) Extend();
}

int32_t TBlobFile::WriteChain(const uint8_t* data, int32_t length, int32_t total, int32_t owner,
                              int32_t field, int32_t prev) {
  int32_t first = -1;
  int32_t done = 0;
  const int32_t payload = Payload();
  // Blocks that follow each other in the file are written in one call; a run is written before
  // the file is extended and at the end, and its blocks leave the free list only once written.
  std::vector<uint8_t>& run = scratchRun_;
  run.clear();
  size_t taken = 0;
  auto flushRun = [&] {
    if (taken == 0) return;
    file_->WriteAt(uint64_t(freeList_[0]), run.data(), run.size());
    freeList_.erase(freeList_.begin(), freeList_.begin() + ptrdiff_t(taken));
    run.clear();
    taken = 0;
  };
  while (done < length) {
    if (freeList_.size() - taken < size_t(kReserve)) {
      flushRun();
      EnsureReserve();
    }
    int32_t x = freeList_[taken];
    if (taken > 0 && x != freeList_[taken - 1] + blockSize_) {
      flushRun();
      continue;
    }
    CheckOffset(x);
    int32_t remaining = length - done;
    bool last = remaining <= payload;
    ValueHeader h;
    h.next = last ? -1 : freeList_[taken + 1];
    h.prev = prev;
    h.used = std::min(remaining, payload);
    h.owner = first == -1 ? owner : -1;
    h.total = total;
    h.field = field;
    size_t at = run.size();
    run.resize(at + size_t(blockSize_), 0);
    EncodeHeader(run.data() + at, h);
    std::memcpy(run.data() + at + kHeaderSize, data + done, size_t(h.used));
    ++taken;
    if (first == -1) first = x;
    prev = x;
    done += h.used;
  }
  flushRun();
  WriteFirstFree(freeList_.empty() ? -1 : freeList_.front());
  return first;
}

int32_t TBlobFile::WriteValue(const uint8_t* data, int32_t length, int32_t owner, int32_t field) {
  if (length < 0) Fail();
  if (length == 0) return -1;
  EnsureReserve();
  return WriteChain(data, length, length, owner, field, -1);
}

int32_t TBlobFile::RewriteValue(int32_t first, const uint8_t* data, int32_t length) {
  if (length <= 0) Fail();
  const int32_t payload = Payload();
  ValueHeader h = ReadHeader(first);
  if (h.used < 0 || h.total <= 0) Fail();
  const int32_t oldTotal = h.total;
  const int32_t field = h.field;
  const int32_t c0 = int32_t((int64_t(oldTotal) + payload - 1) / payload);
  const int32_t c1 = int32_t((int64_t(length) + payload - 1) / payload);
  const int32_t m = std::min(c0, c1);
  if (c0 > MaxBlocks()) Fail();

  // The blocks that are kept, checked before anything is written.
  std::vector<int32_t> kept{first};
  std::vector<ValueHeader> heads{h};
  for (int32_t i = 1; i < m; ++i) {
    const int32_t cur = heads.back().next;
    const ValueHeader k = ReadHeader(cur);
    if (k.used < 0 || k.prev != kept.back() || k.total != oldTotal) Fail();
    kept.push_back(cur);
    heads.push_back(k);
  }
  const int32_t oldNextOfLast = heads.back().next;
  const int32_t keptBytes = int32_t(std::min<int64_t>(length, int64_t(m) * payload));

  // A longer value's continuation is written first, into free blocks: until the kept blocks link
  // to it, the old value stays whole.
  int32_t cont = -1;
  if (c0 < c1) cont = WriteChain(data + keptBytes, length - keptBytes, length, -1, field, kept.back());

  // The kept blocks are written in one call for each run of them that follow each other in the
  // file (a value written whole is one run), so that a failed write leaves the old value or the
  // new one.
  std::vector<uint8_t> run;
  int32_t runStart = -1;
  int32_t done = 0;
  for (int32_t i = 0; i < m; ++i) {
    if (!run.empty() && kept[size_t(i)] != kept[size_t(i) - 1] + blockSize_) {
      file_->WriteAt(uint64_t(runStart), run.data(), run.size());
      run.clear();
    }
    if (run.empty()) runStart = kept[size_t(i)];
    ValueHeader w = heads[size_t(i)];
    w.total = length;
    w.used = std::min(length - done, payload);
    if (i + 1 == m) w.next = cont;  // -1 unless a continuation follows
    const size_t at = run.size();
    run.resize(at + size_t(blockSize_), 0);
    EncodeHeader(run.data() + at, w);
    std::memcpy(run.data() + at + kHeaderSize, data + done, size_t(w.used));
    done += w.used;
  }
  file_->WriteAt(uint64_t(runStart), run.data(), run.size());
  if (c1 < c0) FreeValue(oldNextOfLast);
  return first;
}

std::vector<uint8_t> TBlobFile::ReadValue(int32_t first) {
  CheckOffset(first);
  const int32_t payload = Payload();
  std::vector<uint8_t> out;
  int32_t cur = first;
  int32_t prev = -1;
  int32_t total = -1;
  const int32_t maxBlocks = MaxBlocks();
  for (int32_t step = 0;; ++step) {
    if (step >= maxBlocks) Fail();
    CheckOffset(cur);
    if (file_->ReadAt(uint64_t(cur), block_.data(), block_.size()) != block_.size()) Fail();
    ValueHeader h = DecodeHeader(block_.data());
    if (h.used < 0 || h.used > payload) Fail();
    if (step == 0) {
      total = h.total;
      if (total < 0 || total > FileLength()) Fail();
      out.reserve(size_t(total));
    } else if (h.prev != prev || h.total != total) {
      Fail();
    }
    if (int64_t(out.size()) + h.used > total) Fail();
    out.insert(out.end(), block_.begin() + kHeaderSize, block_.begin() + kHeaderSize + h.used);
    if (h.next == -1) break;
    prev = cur;
    cur = h.next;
  }
  if (int32_t(out.size()) != total) Fail();
  return out;
}

void TBlobFile::FreeValue(int32_t first) {
  // Collect and check the whole chain first, so that a damaged chain frees nothing.
  std::vector<int32_t> chain;
  int32_t cur = first;
  int32_t prev = -1;
  const int32_t maxBlocks = MaxBlocks();
  while (cur != -1) {
    if (int32_t(chain.size()) >= maxBlocks) Fail();
    ValueHeader h = ReadHeader(cur);
    if (h.used < 0 || h.used > Payload() || (prev != -1 && h.prev != prev)) Fail();
    chain.push_back(cur);
    prev = cur;
    cur = h.next;
  }
  for (int32_t block : chain) FreeBlock(block);
}

void TBlobFile::FreeBlock(int32_t block) {
  CheckOffset(block);
  auto pos = std::lower_bound(freeList_.begin(), freeList_.end(), block);
  if (pos != freeList_.end() && *pos == block) Fail();
  pos = freeList_.insert(pos, block);
  size_t i = size_t(pos - freeList_.begin());
  WriteFreeHeader(block, i + 1 < freeList_.size() ? freeList_[i + 1] : -1);
  if (i == 0)
    WriteFirstFree(block);
  else
    WriteFreeHeader(freeList_[i - 1], block);
}

void TBlobFile::SetOwner(int32_t first, int32_t recNo) {
  CheckOffset(first);
  uint8_t p[4];
  PutI32(p, recNo);
  file_->WriteAt(uint64_t(first) + 12, p, sizeof p);
}

void TBlobFile::Clear() {
  if (!file_) Fail();
  std::memset(block_.data(), 0, block_.size());
  PutI32(block_.data(), blockSize_);
  PutI32(block_.data() + 4, -1);
  file_->WriteAt(0, block_.data(), block_.size());
  file_->SetSize(uint64_t(blockSize_));
  freeList_.clear();
}

void TBlobFile::Compact() {
  const int32_t len = FileLength();
  if (len % blockSize_ != 0) Fail();
  const int32_t blocks = len / blockSize_;
  auto listed = [&](int32_t off) {
    return std::binary_search(freeList_.begin(), freeList_.end(), off);
  };

  // 1. Blocks that belong to no chain and are not listed go back to the free list.
  for (int64_t off = blockSize_; off <= int64_t(len) - 2 * blockSize_; off += blockSize_) {
    if (listed(int32_t(off))) continue;
    ValueHeader h = ReadHeader(int32_t(off));
    if (h.next == -1 && h.prev == -1 && h.owner == -1) FreeBlock(int32_t(off));
  }

  // 2. Used blocks at or beyond the target length move down into free blocks.
  const int32_t used = blocks - int32_t(freeList_.size()) - 1;
  const int32_t target = used + kReserve + 1;
  std::vector<int32_t> moving;
  for (int32_t k = target; k < blocks; ++k)
    if (!listed(k * blockSize_)) moving.push_back(k * blockSize_);

  // Check every link and owner before the first write, so that a damaged chain stops the
  // compaction while the file is still as it was.
  for (int32_t x : moving) {
    ValueHeader h = ReadHeader(x);
    if (h.next > 0) CheckOffset(h.next);
    if (h.prev > 0) CheckOffset(h.prev);
    if (h.owner != -1 && (!owner_ || !owner_->HasMemoReference(h.owner, h.field, x))) Fail();
  }

  // 3. Move them.
  for (int32_t x : moving) {
    if (freeList_.empty()) Fail();
    int32_t d = freeList_.front();
    if (d >= x) Fail();
    if (file_->ReadAt(uint64_t(x), block_.data(), block_.size()) != block_.size()) Fail();
    ValueHeader h = DecodeHeader(block_.data());
    file_->WriteAt(uint64_t(d), block_.data(), block_.size());
    uint8_t p[4];
    PutI32(p, d);
    if (h.next > 0) file_->WriteAt(uint64_t(h.next) + 4, p, sizeof p);
    if (h.prev > 0) file_->WriteAt(uint64_t(h.prev), p, sizeof p);
    if (h.owner != -1) owner_->SetMemoReference(h.owner, h.field, d);
    freeList_.erase(freeList_.begin());
  }

  // 4. Cut the file and close the free chain.
  file_->SetSize(uint64_t(target) * uint64_t(blockSize_));
  const int32_t end = target * blockSize_;
  freeList_.erase(std::lower_bound(freeList_.begin(), freeList_.end(), end), freeList_.end());
  if (!freeList_.empty()) WriteFreeHeader(freeList_.back(), -1);
  WriteFirstFree(freeList_.empty() ? -1 : freeList_.front());
  if (int32_t(freeList_.size()) != kReserve) Fail();
}

void TBlobFile::RelistFree(const std::vector<int32_t>& firsts) {
  const int32_t len = FileLength();
  if (!writable_ || len % blockSize_ != 0) Fail();
  const int32_t blocks = len / blockSize_;
  auto isBlock = [&](int32_t off) { return off >= blockSize_ && off % blockSize_ == 0 && off < len; };
  std::vector<bool> held(size_t(blocks), false);
  for (int32_t first : firsts) {
    // A chain ends at a link that is not a block, at a block met before, or at a free header.
    int32_t cur = first;
    for (int32_t step = 0; step < blocks && isBlock(cur) && !held[size_t(cur / blockSize_)]; ++step) {
      const ValueHeader h = ReadHeader(cur);
      if (h.used < 0) break;
      held[size_t(cur / blockSize_)] = true;
      cur = h.next;
    }
  }
  std::vector<int32_t> free;
  for (int32_t k = 1; k < blocks; ++k)
    if (!held[size_t(k)]) free.push_back(k * blockSize_);
  freeList_ = free;
  for (size_t i = 0; i < free.size(); ++i)
    WriteFreeHeader(free[i], i + 1 < free.size() ? free[i + 1] : -1);
  WriteFirstFree(free.empty() ? -1 : free.front());
  if (int32_t(freeList_.size()) > kMaxListed) {
    try {
      Compact();
    } catch (...) {
      // The table must still open: no more blocks stay listed than an open accepts.
      if (int32_t(freeList_.size()) > kMaxListed) {
        freeList_.resize(size_t(kMaxListed));
        WriteFreeHeader(freeList_.back(), -1);
      }
      throw;
    }
  }
  EnsureReserve();
}

// ----- TBlob

int32_t TBlob::Read(int64_t pos, void* buf, int32_t count) const {
  if (pos < 0 || count <= 0 || pos >= Size()) return 0;
  int64_t n = std::min<int64_t>(count, Size() - pos);
  std::memcpy(buf, data_.data() + pos, size_t(n));
  return int32_t(n);
}

void TBlob::Write(int64_t pos, const void* buf, int32_t count) {
  if (pos < 0 || count < 0 || pos + count > INT32_MAX) throw EBlobError();
  if (pos + count > Size()) data_.resize(size_t(pos + count));
  if (count > 0) std::memcpy(data_.data() + pos, buf, size_t(count));
  state_ = kChanged;
}

void TBlob::Truncate() {
  data_.clear();
  state_ = kChanged;
}

}  // namespace hf
