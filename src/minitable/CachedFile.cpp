#include "minitable/CachedFile.h"

#include <algorithm>
#include <cstring>

namespace hf {

CachedFile::CachedFile(std::unique_ptr<File> base, size_t maxPages)
    : File(base->path()), base_(std::move(base)), maxPages_(std::max<size_t>(maxPages, 1)) {}

CachedFile::~CachedFile() = default;

CachedFile::Frame* CachedFile::Find(uint64_t page) {
  auto it = index_.find(page);
  if (it == index_.end()) return nullptr;
  Frame& f = frames_[it->second];
  f.referenced = true;
  return &f;
}

CachedFile::Frame& CachedFile::TakeFrame(uint64_t page) {
  size_t slot;
  if (frames_.size() < maxPages_) {
    slot = frames_.size();
    frames_.emplace_back();
    frames_.back().bytes.resize(kPageSize);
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
    if (frames_[slot].page != UINT64_MAX) index_.erase(frames_[slot].page);
  }
  Frame& f = frames_[slot];
  f.page = page;
  f.referenced = true;
  index_[page] = slot;
  return f;
}

void CachedFile::Drop(uint64_t firstPage, uint64_t lastPage) {
  if (lastPage - firstPage >= index_.size()) {
    for (auto it = index_.begin(); it != index_.end();) {
      if (it->first >= firstPage && it->first <= lastPage) {
        frames_[it->second].page = UINT64_MAX;
        it = index_.erase(it);
      } else {
        ++it;
      }
    }
    return;
  }
  for (uint64_t p = firstPage; p <= lastPage; ++p) {
    auto it = index_.find(p);
    if (it == index_.end()) continue;
    frames_[it->second].page = UINT64_MAX;
    index_.erase(it);
  }
}

void CachedFile::DropAll() {
  for (Frame& f : frames_) f.page = UINT64_MAX;
  index_.clear();
}

size_t CachedFile::ReadAt(uint64_t offset, void* data, size_t count) {
  const uint64_t size = Size();
  if (offset >= size || count == 0) return 0;
  count = size_t(std::min<uint64_t>(count, size - offset));
  auto* out = static_cast<uint8_t*>(data);
  const uint64_t lastPage = (offset + count - 1) / kPageSize;
  uint64_t pos = offset;
  const uint64_t end = offset + count;
  for (uint64_t page = offset / kPageSize; page <= lastPage;) {
    const uint64_t pageStart = page * kPageSize;
    if (Frame* f = Find(page)) {
      const uint64_t stop = std::min(end, pageStart + kPageSize);
      std::memcpy(out + (pos - offset), f->bytes.data() + (pos - pageStart), size_t(stop - pos));
      pos = stop;
      ++page;
      continue;
    }
    // A run of missing pages is read in one call.
    uint64_t runLast = page;
    while (runLast < lastPage && index_.find(runLast + 1) == index_.end()) ++runLast;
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
      std::memcpy(f.bytes.data(), spill_.data() + size_t(p - page) * kPageSize, kPageSize);
    }
    pos = stop;
    page = runLast + 1;
  }
  return count;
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
  if (lastPage - firstPage < index_.size()) {
    for (uint64_t p = firstPage; p <= lastPage; ++p) {
      auto it = index_.find(p);
      if (it == index_.end()) continue;
      const uint64_t pageStart = p * kPageSize;
      const uint64_t from = std::max(offset, pageStart);
      const uint64_t to = std::min(end, pageStart + kPageSize);
      std::memcpy(frames_[it->second].bytes.data() + (from - pageStart), in + (from - offset),
                  size_t(to - from));
    }
  } else {
    for (Frame& f : frames_) {
      if (f.page == UINT64_MAX || f.page < firstPage || f.page > lastPage) continue;
      const uint64_t pageStart = f.page * kPageSize;
      const uint64_t from = std::max(offset, pageStart);
      const uint64_t to = std::min(end, pageStart + kPageSize);
      std::memcpy(f.bytes.data() + (from - pageStart), in + (from - offset), size_t(to - from));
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

void CachedFile::Flush() { base_->Flush(); }

std::unique_ptr<File> CachingFileSystem::Open(const std::string& path, const OpenOptions& options) {
  return std::make_unique<CachedFile>(base_.Open(path, options),
                                      std::max<size_t>(maxBytes_ / CachedFile::kPageSize, 1));
}

}  // namespace hf
