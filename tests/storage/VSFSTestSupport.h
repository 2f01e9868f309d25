// Small helpers shared by the container tests: containers in a MemoryFileSystem, whole-file writes
// and reads, and the stored bytes of pages.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/FileSystem.h"
#include "storage/VSFSCheck.h"
#include "storage/VSingleFileSystem.h"

namespace hf::vsfs_test {

inline constexpr uint16_t kReadWrite = 0x0002;
inline constexpr uint16_t kReadOnly = 0x0000;

inline std::unique_ptr<TVSingleFileSystem> Make(FileSystem& fs, const std::string& name,
                                                TDatabaseFileMode mode,
                                                const std::string& password = "",
                                                int64_t partSize = -1) {
  const int32_t lo = partSize < 0 ? -1 : int32_t(uint32_t(uint64_t(partSize)));
  const int32_t hi = partSize < 0 ? -1 : int32_t(uint32_t(uint64_t(partSize) >> 32));
  return std::make_unique<TVSingleFileSystem>(name, lo, hi, FileModeExtentPageCount(mode),
                                              FileModePageSize(mode), "", "", password, false,
                                              vsfs::kModeCreate, fs);
}

inline std::unique_ptr<TVSingleFileSystem> Open(FileSystem& fs, const std::string& name,
                                                const std::string& password = "",
                                                uint16_t mode = kReadWrite) {
  return std::make_unique<TVSingleFileSystem>(name, -1, -1, 0, 0, "", "", password, false, mode, fs);
}

// Bytes 0..n-1 of a recognisable pattern (differs per seed).
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& b : out) {
    x = x * 1103515245u + 12345;
    b = uint8_t(x >> 16);
  }
  return out;
}

// Creates `name` with `bytes` in one write and closes it.
inline void Put(TVSingleFileSystem& c, const std::string& name, const std::vector<uint8_t>& bytes,
                const std::string& password = "") {
  const int32_t h = c.FileOpen(name, vsfs::kModeCreate, password);
  ASSERT_GE(h, 0) << name;
  ASSERT_EQ(c.FileWrite(h, bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
  c.FileClose(h);
}

// The whole content of `name`, or an empty optional-like marker through `ok`.
inline std::vector<uint8_t> Get(TVSingleFileSystem& c, const std::string& name, bool* ok = nullptr,
                                const std::string& password = "") {
  const int32_t h = c.FileOpen(name, kReadWrite, password);
  std::vector<uint8_t> out;
  if (h < 0) {
    if (ok) *ok = false;
    return out;
  }
  out.resize(size_t(c.FileGetSize(h)));
  const int64_t n = c.FileRead(h, out.data(), int64_t(out.size()));
  c.FileClose(h);
  if (ok) *ok = n == int64_t(out.size());
  return out;
}

// Offset of page `page` in a single-part container file.
inline size_t PageOffset(const TVSingleFileSystem& c, int32_t page) {
  return vsfs::kPartHeaderSize + size_t(page) * size_t(const_cast<TVSingleFileSystem&>(c).PageFile().PageSize());
}

inline std::string ExpectMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

}  // namespace hf::vsfs_test
