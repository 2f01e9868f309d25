// A read cache between the flat-file table engine and the files of one open table.
//
// CachingFileSystem wraps another FileSystem; every file opened through it is a CachedFile that
// keeps recently read pages and the file's size in memory. Reads of up to a page are served from
// the pages; a miss reads every missing page of the request in one call. A read larger than a
// page (a long memo value) goes straight to the file and is not cached.
// Writes go through to the file at once and update the pages they touch, so the file on disk is
// always what it would be without the cache (the cache never holds a write back). A write or resize
// that fails drops the pages it touched and the remembered size, so that the next read asks the
// file again.
//
// Only exact while nobody else writes the files: the engine uses it when the table's definition
// file is open with sharing that denies writing to every other open (a writer holding the table,
// or a reader that keeps writers out). Single-threaded, like the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/FileSystem.h"

namespace hf {

class CachedFile : public File {
 public:
  static constexpr size_t kPageSize = 4096;

  // Requires: base != nullptr, maxPages >= 1.
  CachedFile(std::unique_ptr<File> base, size_t maxPages);
  ~CachedFile() override;

  size_t ReadAt(uint64_t offset, void* data, size_t count) override;
  // The cached bytes [offset, offset + count) when they lie inside one page and inside the file
  // (the page is read on a miss); nullptr otherwise, and the caller reads with ReadAt. The
  // pointer is valid until the next call on this file.
  const uint8_t* Peek(uint64_t offset, size_t count);
  // A span of a page or more is read straight from the file into the slices (one scatter read,
  // nothing cached); a smaller one as one ReadAt (so a run of missing pages is one read of the
  // file) and then dealt out to the slices.
  size_t ReadVAt(uint64_t offset, const IoSlice* slices, size_t count) override;
  void WriteAt(uint64_t offset, const void* data, size_t count) override;
  uint64_t Size() override;
  void SetSize(uint64_t size) override;
  void Flush() override;

 private:
  struct Frame {
    uint64_t page = UINT64_MAX;  // UINT64_MAX: empty
    bool referenced = false;
    uint8_t* bytes = nullptr;  // kPageSize bytes in a block of blocks_; zero beyond the file's end
  };
  // Memory for the frames, taken in blocks that double in size up to kMaxBlockPages pages (2 MB).
  static constexpr size_t kFirstBlockPages = 16;
  static constexpr size_t kMaxBlockPages = 512;
  struct FreeBlock {
    void operator()(uint8_t* p) const;
  };
  uint8_t* NewFrameBytes();
  Frame* Find(uint64_t page);
  // Page table: frame + 1 of each cached page (0 none); pages past kDirectPages in a map.
  static constexpr uint64_t kDirectPages = uint64_t(1) << 20;
  size_t Lookup(uint64_t page) const;  // frame, or SIZE_MAX
  void Install(uint64_t page, size_t frame);
  void Erase(uint64_t page);
  Frame& TakeFrame(uint64_t page);
  void Drop(uint64_t firstPage, uint64_t lastPage);
  void DropAll();

  std::unique_ptr<File> base_;
  size_t maxPages_;
  bool sizeKnown_ = false;
  uint64_t size_ = 0;
  std::vector<Frame> frames_;
  std::vector<uint32_t> table_;               // page -> frame + 1, for pages < kDirectPages
  std::unordered_map<uint64_t, size_t> far_;  // page -> frame, for the others
  size_t hand_ = 0;                           // clock hand for eviction
  std::vector<std::unique_ptr<uint8_t, FreeBlock>> blocks_;
  size_t blockPages_ = 0;        // pages of the newest block
  size_t blockUsed_ = 0;         // pages of it given to frames
  std::vector<uint8_t> spill_;   // reused buffer for multi-page misses
  std::vector<uint8_t> gather_;  // reused buffer of a scatter read's span
};

// Opens every file through `base` and wraps it in a CachedFile of at most maxBytes of pages.
// Everything else is passed to `base`.
class CachingFileSystem : public FileSystem {
 public:
  CachingFileSystem(FileSystem& base, size_t maxBytes) : base_(base), maxBytes_(maxBytes) {}
  std::unique_ptr<File> Open(const std::string& path, const OpenOptions& options) override;
  bool Exists(const std::string& path) override { return base_.Exists(path); }
  bool IsDirectory(const std::string& path) override { return base_.IsDirectory(path); }
  void Remove(const std::string& path) override { base_.Remove(path); }
  void Rename(const std::string& from, const std::string& to) override { base_.Rename(from, to); }
  void MakeDirectory(const std::string& path) override { base_.MakeDirectory(path); }
  std::vector<std::string> List(const std::string& dir) override { return base_.List(dir); }
  uint64_t FreeSpace(const std::string& path) override { return base_.FreeSpace(path); }
  bool IsWritable(const std::string& path) override { return base_.IsWritable(path); }

 private:
  FileSystem& base_;
  size_t maxBytes_;
};

}  // namespace hf
