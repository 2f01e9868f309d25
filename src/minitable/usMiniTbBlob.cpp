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

void TBlobFile::CheckOffsetWithin(int64_t offset, int64_t length) {
  if (offset < blockSize_ || offset > length - blockSize_ || offset % blockSize_ != 0) Fail();
}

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

void TBlobFile::CompactIfDue() {
  if (file_ && writable_ && int32_t(freeList_.size()) > kMaxListed) Compact();
}

void TBlobFile::Close() noexcept {
  if (!file_) return;
  try {
    CompactIfDue();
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
  const int32_t payload = Payload();
  const int32_t blockSize = blockSize_;
  // The plan first: before each block is taken at least five must be listed, so the list grows
  // by five blocks at the file's end whenever it runs short. The chain takes the first listed
  // blocks in order (each links to the one listed after it); the rest stay free.
  const int32_t oldEnd = FileLength();
  std::vector<int32_t> list = freeList_;
  int64_t end = oldEnd;
  const size_t blocks = size_t((int64_t(length) + payload - 1) / payload);
  for (size_t taken = 0; taken < blocks; ++taken) {
    if (list.size() - taken < size_t(kReserve)) {
      if (end + int64_t(kReserve) * blockSize > INT32_MAX) Fail();
      for (int k = 0; k < kReserve; ++k) {
        const auto at = int32_t(end + int64_t(k) * blockSize);
        if (std::find(list.begin(), list.end(), at) != list.end()) Fail();
        list.push_back(at);
      }
      end += int64_t(kReserve) * blockSize;
    }
  }
  const size_t oldCount = freeList_.size();

  // Block images by offset: the chain, every new block that stays free, and the last old free
  // block when new blocks now follow it in the chain of free blocks.
  std::vector<std::pair<int32_t, size_t>> images;  // offset, index into the list
  for (size_t i = 0; i < list.size(); ++i) {
    const bool chainBlock = i < blocks;
    const bool fresh = i >= oldCount;
    const bool relinked = !fresh && i + 1 == oldCount && list.size() > oldCount;
    if (chainBlock || fresh || relinked) images.emplace_back(list[i], i);
  }
  std::sort(images.begin(), images.end());
  std::vector<uint8_t>& run = scratchRun_;
  auto image = [&](uint8_t* at, size_t i) {
    std::memset(at, 0, size_t(blockSize));
    if (i < blocks) {
      const int32_t done = int32_t(i) * payload;
      ValueHeader h;
      h.next = i + 1 < blocks ? list[i + 1] : -1;
      h.prev = i == 0 ? prev : list[i - 1];
      h.used = std::min(length - done, payload);
      h.owner = i == 0 ? owner : -1;
      h.total = total;
      h.field = field;
      EncodeHeader(at, h);
      std::memcpy(at + kHeaderSize, data + done, size_t(h.used));
    } else {
      EncodeHeader(at, FreeHeader(i + 1 < list.size() ? list[i + 1] : -1));
    }
  };
  // Blocks that follow each other in the file go out in one write, then the first free block in
  // block 0. Should a write fail, the blocks already written inside the old file become free
  // blocks again and the file is cut back to its old length (as far as that still works), so the
  // free chain on disk and the list stay as they were.
  std::vector<std::pair<int32_t, int32_t>> written;  // runs: first offset, blocks
  try {
    for (size_t a = 0; a < images.size();) {
      size_t b = a + 1;
      while (b < images.size() && images[b].first == images[b - 1].first + blockSize) ++b;
      for (size_t k = a; k < b; ++k) CheckOffsetWithin(images[k].first, end);
      run.resize(size_t(b - a) * size_t(blockSize));
      for (size_t k = a; k < b; ++k)
        image(run.data() + (k - a) * size_t(blockSize), images[k].second);
      file_->WriteAt(uint64_t(images[a].first), run.data(), run.size());
      written.emplace_back(images[a].first, int32_t(b - a));
      a = b;
    }
    WriteFirstFree(list.size() > blocks ? list[blocks] : -1);
  } catch (...) {
    try {
      for (const auto& [first, count] : written) {
        for (int32_t k = 0; k < count; ++k) {
          const int32_t x = first + k * blockSize;
          if (x >= oldEnd) continue;
          auto it = std::find(freeList_.begin(), freeList_.end(), x);
          if (it == freeList_.end()) continue;
          WriteFreeHeader(x, it + 1 != freeList_.end() ? *(it + 1) : -1);
        }
      }
      if (end > oldEnd) file_->SetSize(uint64_t(oldEnd));
    } catch (...) {
    }
    throw;
  }
  freeList_.assign(list.begin() + ptrdiff_t(blocks), list.end());
  return blocks > 0 ? list[0] : -1;
}

int32_t TBlobFile::WriteValue(const uint8_t* data, int32_t length, int32_t owner, int32_t field) {
  if (length < 0) Fail();
  if (length == 0) return -1;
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
  if (c0 < c1)
    cont = WriteChain(data + keptBytes, length - keptBytes, length, -1, field, kept.back());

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

void TBlobFile::ReadRun(int32_t first, size_t from, size_t to, std::vector<uint8_t>& out) {
  const size_t payload = size_t(Payload());
  out.resize(to * payload);
  runHeads_.resize(to * kHeaderSize);
  runSlices_.clear();
  for (size_t k = from; k < to; ++k) {
    runSlices_.push_back({runHeads_.data() + k * kHeaderSize, size_t(kHeaderSize)});
    runSlices_.push_back({out.data() + k * payload, payload});
  }
  const size_t want = (to - from) * size_t(blockSize_);
  if (file_->ReadVAt(uint64_t(first) + from * size_t(blockSize_), runSlices_.data(),
                     runSlices_.size()) != want)
    Fail();
}

std::vector<uint8_t> TBlobFile::ReadValue(int32_t first, ValueHeader* firstHeader) {
  CheckOffset(first);
  const int32_t payload = Payload();
  const int32_t fileLength = FileLength();
  // The blocks of a value usually follow each other in the file: that run is read in one scatter
  // read, each block's payload straight to its place in the value (as if every block were full)
  // and its header aside. The read starts with kReadAhead bytes and, once the first header tells
  // the value's length, reads the rest of the run. Blocks found elsewhere are read one by one.
  std::vector<uint8_t> out;
  const int64_t fit = (int64_t(fileLength) - first) / blockSize_;
  size_t runBlocks = size_t(std::clamp<int64_t>(kReadAhead / blockSize_, 1, fit));
  ReadRun(first, 0, runBlocks, out);
  {
    const int32_t total = GetI32(runHeads_.data() + 16);
    const int64_t want = (int64_t(total) + payload - 1) / payload;
    if (total > 0 && total <= fileLength && want > int64_t(runBlocks)) {
      const size_t more = size_t(std::min(want, fit));
      ReadRun(first, runBlocks, more, out);
      runBlocks = more;
    }
  }
  int32_t cur = first;
  int32_t prev = -1;
  int32_t total = -1;
  size_t length = 0;  // bytes of the value gathered at the front of `out`
  const int32_t maxBlocks = fileLength / blockSize_;
  for (int32_t step = 0;; ++step) {
    if (step >= maxBlocks) Fail();
    CheckOffset(cur);
    const bool inRun = size_t(step) < runBlocks && int64_t(cur) == first + int64_t(step) * blockSize_;
    const uint8_t* head = runHeads_.data() + size_t(step) * kHeaderSize;
    if (!inRun) {
      runBlocks = 0;  // the chain left the run: the rest is read block by block
      if (file_->ReadAt(uint64_t(cur), block_.data(), block_.size()) != block_.size()) Fail();
      head = block_.data();
    }
    ValueHeader h = DecodeHeader(head);
    if (h.used < 0 || h.used > payload) Fail();
    if (step == 0) {
      total = h.total;
      if (total < 0 || total > fileLength) Fail();
      if (firstHeader) *firstHeader = h;
    } else if (h.prev != prev || h.total != total) {
      Fail();
    }
    if (int64_t(length) + h.used > total) Fail();
    if (inRun) {
      // The payload lies at step * payload; it moves down when an earlier block was not full.
      const size_t at = size_t(step) * size_t(payload);
      if (at != length) std::memmove(out.data() + length, out.data() + at, size_t(h.used));
    } else {
      if (out.size() < length + size_t(h.used)) out.resize(length + size_t(h.used));
      std::memcpy(out.data() + length, block_.data() + kHeaderSize, size_t(h.used));
    }
    length += size_t(h.used);
    if (h.next == -1) break;
    prev = cur;
    cur = h.next;
  }
  if (int32_t(length) != total) Fail();
  out.resize(length);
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
  auto isBlock = [&](int32_t off) {
    return off >= blockSize_ && off % blockSize_ == 0 && off < len;
  };
  std::vector<bool> held(size_t(blocks), false);
  for (int32_t first : firsts) {
    // A chain ends at a link that is not a block, at a block met before, or at a free header.
    // The next links decide; a previous link that disagrees with them (a block moved by a
    // compaction that stopped half way) is mended.
    int32_t cur = first;
    int32_t prev = -1;
    for (int32_t step = 0; step < blocks && isBlock(cur) && !held[size_t(cur / blockSize_)];
         ++step) {
      const ValueHeader h = ReadHeader(cur);
      if (h.used < 0) break;
      held[size_t(cur / blockSize_)] = true;
      if (h.prev != prev) {
        uint8_t p[4];
        PutI32(p, prev);
        file_->WriteAt(uint64_t(cur) + 4, p, sizeof p);
      }
      prev = cur;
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
