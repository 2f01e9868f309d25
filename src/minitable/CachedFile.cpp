#include "minitable/CachedFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#ifdef _WIN32
#include <malloc.h>
#endif

namespace hf {

CachedFile::CachedFile(std::unique_ptr<File> base, size_t maxPages)
    : File(base->path()), base_(std::move(base)), maxPages_(std::max<size_t>(maxPages, 1)) {}

CachedFile::~CachedFile() = default;

size_t CachedFile::Lookup(uint64_t page) const {
  if (page < kDirectPages) {
    return page < table_.size() && table_[size_t(page)] != 0 ? size_t(table_[size_t(page)] - 1)
                                                             : SIZE_MAX;
  }
  auto it = far_.find(page);
  return it == far_.end() ? SIZE_MAX : it->second;
}

void CachedFile::Install(uint64_t page, size_t frame) {
  if (page < kDirectPages) {
    if (page >= table_.size()) table_.resize(std::max(size_t(page) + 1, table_.size() * 2), 0);
    table_[size_t(page)] = uint32_t(frame + 1);
  } else {
    far_[page] = frame;
  }
}

void CachedFile::Erase(uint64_t page) {
  if (page < kDirectPages) {
    table_[size_t(page)] = 0;
  } else {
    far_.erase(page);
  }
}

CachedFile::Frame* CachedFile::Find(uint64_t page) {
  const size_t slot = Lookup(page);
  if (slot == SIZE_MAX) return nullptr;
  Frame& f = frames_[slot];
  f.referenced = true;
  return &f;
}

const uint8_t* CachedFile::Peek(uint64_t offset, size_t count) {
  const uint64_t page = offset / kPageSize;
  if (count == 0 || offset % kPageSize + count > kPageSize || offset + count > Size())
    return nullptr;
  Frame* f = Find(page);
  if (!f) {
    uint8_t probe;
    ReadAt(offset, &probe, 1);  // reads the missing page
    f = Find(page);
    // A file shorter than remembered: the caller's ReadAt tells.
    if (!f || offset + count > Size()) return nullptr;
  }
  return f->bytes + (offset - page * kPageSize);
}

// Windows' C library has no aligned_alloc; its aligned blocks are freed by their own call.
#ifdef _WIN32
namespace {
void* AlignedAlloc(size_t alignment, size_t size) {
  return _aligned_malloc(size, alignment);
}
void AlignedFree(void* p) {
  _aligned_free(p);
}
}  // namespace
#else
namespace {
void* AlignedAlloc(size_t alignment, size_t size) {
  return std::aligned_alloc(alignment, size);
}
void AlignedFree(void* p) {
  std::free(p);
}
}  // namespace
#endif

void CachedFile::FreeBlock::operator()(uint8_t* p) const {
  AlignedFree(p);
}

uint8_t* CachedFile::NewFrameBytes() {
  if (blockUsed_ == blockPages_) {
    // Frames are taken from blocks rather than one by one: one allocation for many pages, and
    // no zeroing of bytes that a read overwrites at once.
    const size_t left = maxPages_ - frames_.size();  // frames still to come, this one included
    blockPages_ =
        std::min({blockPages_ == 0 ? kFirstBlockPages : blockPages_ * 2, kMaxBlockPages, left});
    auto* block = static_cast<uint8_t*>(AlignedAlloc(kPageSize, blockPages_ * kPageSize));
    if (!block) throw std::bad_alloc();
    blocks_.emplace_back(block);
    blockUsed_ = 0;
  }
  return blocks_.back().get() + blockUsed_++ * kPageSize;
}

CachedFile::Frame& CachedFile::TakeFrame(uint64_t page) {
  size_t slot;
  if (frames_.size() < maxPages_) {
    slot = frames_.size();
    uint8_t* bytes = NewFrameBytes();
    frames_.emplace_back();
    frames_.back().bytes = bytes;
  } else {
    // Clock: pass over referenced frames once, taking the first one not used since.
    for (;;) {
      Frame& f = frames_[hand_];
      if (f.page != UINT64_MAX && f.referenced) {
        f.referenced = false;
        hand_ = (hand_ + 1) % frames_.size();
        continue;
      }
      slot = hand_;
      hand_ = (hand_ + 1) % frames_.size();
      break;
    }
    if (frames_[slot].page != UINT64_MAX) Erase(frames_[slot].page);
  }
  Frame& f = frames_[slot];
  f.page = page;
  f.referenced = true;
  Install(page, slot);
  return f;
}

void CachedFile::Drop(uint64_t firstPage, uint64_t lastPage) {
  if (lastPage - firstPage >= frames_.size()) {
    for (Frame& f : frames_) {
      if (f.page == UINT64_MAX || f.page < firstPage || f.page > lastPage) continue;
      Erase(f.page);
      f.page = UINT64_MAX;
    }
    return;
  }
  for (uint64_t p = firstPage; p <= lastPage; ++p) {
    const size_t slot = Lookup(p);
    if (slot == SIZE_MAX) continue;
    frames_[slot].page = UINT64_MAX;
    Erase(p);
  }
}

void CachedFile::DropAll() {
  for (Frame& f : frames_) f.page = UINT64_MAX;
  table_.clear();
  far_.clear();
}

size_t CachedFile::ReadAt(uint64_t offset, void* data, size_t count) {
  const uint64_t size = Size();
  if (offset >= size || count == 0) return 0;
  count = size_t(std::min<uint64_t>(count, size - offset));
  auto* out = static_cast<uint8_t*>(data);
  const uint64_t lastPage = (offset + count - 1) / kPageSize;
  if (count > kPageSize) {
    // A read larger than a page (a long memo value) goes straight from the file into the caller's
    // buffer: the file holds what the pages would (writes go through), and such reads would only
    // push the small, often read records, block headers and index nodes out of the cache.
    const size_t got = base_->ReadAt(offset, out, count);
    if (got != count) {
      // The file is shorter than remembered.
      sizeKnown_ = false;
      DropAll();
    }
    return got;
  }
  uint64_t pos = offset;
  const uint64_t end = offset + count;
  for (uint64_t page = offset / kPageSize; page <= lastPage;) {
    const uint64_t pageStart = page * kPageSize;
    if (Frame* f = Find(page)) {
      const uint64_t stop = std::min(end, pageStart + kPageSize);
      std::memcpy(out + (pos - offset), f->bytes + (pos - pageStart), size_t(stop - pos));
      pos = stop;
      ++page;
      continue;
    }
    // A run of missing pages is read in one call.
    uint64_t runLast = page;
    while (runLast < lastPage && Lookup(runLast + 1) == SIZE_MAX) ++runLast;
    const uint64_t runEnd = std::min(size, (runLast + 1) * kPageSize);
    const size_t want = size_t(runEnd - pageStart);
    spill_.resize(size_t(runLast - page + 1) * kPageSize);
    const size_t got = base_->ReadAt(pageStart, spill_.data(), want);
    if (got != want) {
      // The file is shorter than remembered: nothing is kept, the caller gets what is there.
      sizeKnown_ = false;
      DropAll();
      const uint64_t have = pageStart + got;
      if (have <= pos) return size_t(pos - offset);
      const uint64_t stop = std::min(end, have);
      std::memcpy(out + (pos - offset), spill_.data() + (pos - pageStart), size_t(stop - pos));
      return size_t(stop - offset);
    }
    std::memset(spill_.data() + want, 0, spill_.size() - want);
    const uint64_t stop = std::min(end, runEnd);
    std::memcpy(out + (pos - offset), spill_.data() + (pos - pageStart), size_t(stop - pos));
    for (uint64_t p = page; p <= runLast; ++p) {
      Frame& f = TakeFrame(p);
      std::memcpy(f.bytes, spill_.data() + size_t(p - page) * kPageSize, kPageSize);
    }
    pos = stop;
    page = runLast + 1;
  }
  return count;
}

size_t CachedFile::ReadVAt(uint64_t offset, const IoSlice* slices, size_t count) {
  if (count == 1) return ReadAt(offset, slices[0].data, slices[0].size);
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += slices[i].size;
  if (total >= kPageSize && offset < Size()) {
    // Straight from the file, as ReadAt does with a read larger than a page: a scatter read this
    // large is a memo value's run of blocks, read once in a scan rather than read again.
    const size_t want = size_t(std::min<uint64_t>(total, Size() - offset));
    const size_t got = base_->ReadVAt(offset, slices, count);
    if (got < want) {
      sizeKnown_ = false;
      DropAll();
    }
    return got;
  }
  gather_.resize(total);
  const size_t got = ReadAt(offset, gather_.data(), total);
  size_t at = 0;
  for (size_t i = 0; i < count && at < got; ++i) {
    const size_t n = std::min(slices[i].size, got - at);
    if (n) std::memcpy(slices[i].data, gather_.data() + at, n);
    at += n;
  }
  return got;
}

void CachedFile::WriteAt(uint64_t offset, const void* data, size_t count) {
  if (count == 0) {
    base_->WriteAt(offset, data, count);
    return;
  }
  const uint64_t firstPage = offset / kPageSize;
  const uint64_t lastPage = (offset + count - 1) / kPageSize;
  try {
    base_->WriteAt(offset, data, count);
  } catch (...) {
    // Part of the write may have reached the file: forget what it touched.
    Drop(firstPage, lastPage);
    sizeKnown_ = false;
    throw;
  }
  const auto* in = static_cast<const uint8_t*>(data);
  const uint64_t end = offset + count;
  if (lastPage - firstPage < frames_.size()) {
    for (uint64_t p = firstPage; p <= lastPage; ++p) {
      const size_t slot = Lookup(p);
      if (slot == SIZE_MAX) continue;
      const uint64_t pageStart = p * kPageSize;
      const uint64_t from = std::max(offset, pageStart);
      const uint64_t to = std::min(end, pageStart + kPageSize);
      std::memcpy(frames_[slot].bytes + (from - pageStart), in + (from - offset),
                  size_t(to - from));
    }
  } else {
    for (Frame& f : frames_) {
      if (f.page == UINT64_MAX || f.page < firstPage || f.page > lastPage) continue;
      const uint64_t pageStart = f.page * kPageSize;
      const uint64_t from = std::max(offset, pageStart);
      const uint64_t to = std::min(end, pageStart + kPageSize);
      std::memcpy(f.bytes + (from - pageStart), in + (from - offset), size_t(to - from));
    }
  }
  if (sizeKnown_) size_ = std::max(size_, end);
}

uint64_t CachedFile::Size() {
  if (!sizeKnown_) {
    size_ = base_->Size();
    sizeKnown_ = true;
  }
  return size_;
}

void CachedFile::SetSize(uint64_t size) {
  const uint64_t old = sizeKnown_ ? size_ : 0;
  try {
    base_->SetSize(size);
  } catch (...) {
    DropAll();
    sizeKnown_ = false;
    throw;
  }
  // Pages from the smaller end on may hold bytes the file no longer has (or zeros it now has).
  const uint64_t from = std::min(old, size) / kPageSize;
  Drop(from, UINT64_MAX - 1);
  size_ = size;
  sizeKnown_ = true;
}

void CachedFile::Flush() {
  base_->Flush();
}

std::unique_ptr<File> CachingFileSystem::Open(const std::string& path, const OpenOptions& options) {
  return std::make_unique<CachedFile>(base_.Open(path, options),
                                      std::max<size_t>(maxBytes_ / CachedFile::kPageSize, 1));
}

}  // namespace hf
