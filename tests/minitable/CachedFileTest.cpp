// The table files' read cache must answer every read (and peek) exactly as the file would, whatever
// mix of reads, writes, growth and cuts came before, and must forget what a failed write touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "minitable/CachedFile.h"

namespace hf {
namespace {

std::vector<uint8_t> ReadVia(File& f, uint64_t offset, size_t count) {
  std::vector<uint8_t> out(count, 0xAA);
  out.resize(f.ReadAt(offset, out.data(), count));
  return out;
}

// The same read as a scatter read into slices of up to 700 bytes, some of them empty.
std::vector<uint8_t> ScatterReadVia(File& f, uint64_t offset, size_t count, std::mt19937& rng) {
  std::vector<uint8_t> out(count, 0xAA);
  std::vector<IoSlice> slices;
  for (size_t at = 0; at < count;) {
    const size_t n = std::min<size_t>(rng() % 700, count - at);
    slices.push_back(IoSlice{out.data() + at, n});
    at += n;
  }
  out.resize(f.ReadVAt(offset, slices.data(), slices.size()));
  return out;
}

TEST(CachedFileTest, AgreesWithTheFileUnderRandomReadsWritesAndResizes) {
  for (size_t maxPages : {size_t(1), size_t(3), size_t(64)}) {  // 1 and 3 keep evicting
    MemoryFileSystem mem;
    OpenOptions rw{FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateAlways};
    auto cached = std::make_unique<CachedFile>(mem.Open("t.bin", rw), maxPages);
    auto plain = mem.Open("t.bin", {FileAccess::Read, FileShare::DenyNone});
    std::mt19937 rng{uint32_t(maxPages)};
    const size_t page = CachedFile::kPageSize;
    for (int step = 0; step < 3000; ++step) {
      const uint64_t offset = rng() % (6 * page);
      const size_t count = rng() % 3 == 0 ? rng() % (3 * page) : rng() % 600;
      switch (rng() % 8) {
        case 0:
        case 1:
        case 2: {
          std::vector<uint8_t> bytes(count);
          for (auto& b : bytes) b = uint8_t(rng());
          cached->WriteAt(offset, bytes.data(), bytes.size());
          break;
        }
        case 3:
          cached->SetSize(rng() % (7 * page));
          break;
        case 4: {
          // A peek shows the cached bytes when they lie inside one page of the file.
          const uint8_t* p = cached->Peek(offset, count);
          const bool inside =
              count > 0 && offset % page + count <= page && offset + count <= plain->Size();
          ASSERT_EQ(p != nullptr, inside) << count << " at " << offset;
          if (p) {
            ASSERT_EQ(std::vector<uint8_t>(p, p + count), ReadVia(*plain, offset, count));
          }
          break;
        }
        case 5:
          ASSERT_EQ(ScatterReadVia(*cached, offset, count, rng), ReadVia(*plain, offset, count))
              << "scatter, pages " << maxPages << ", step " << step;
          break;
        default:
          ASSERT_EQ(ReadVia(*cached, offset, count), ReadVia(*plain, offset, count))
              << "pages " << maxPages << ", step " << step << ", " << count << " at " << offset;
      }
      ASSERT_EQ(cached->Size(), plain->Size());
    }
  }
}

TEST(CachedFileTest, FailedWriteLeavesReadsShowingTheFile) {
  MemoryFileSystem mem;
  FaultInjectingFileSystem faulty(mem);
  CachingFileSystem cache(faulty, 1 << 20);
  OpenOptions rw{FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateAlways};
  auto f = cache.Open("t.bin", rw);
  std::vector<uint8_t> first(10000, 1);
  f->WriteAt(0, first.data(), first.size());
  // Read in pieces below a page, so that the pages are cached (larger reads go to the file).
  for (size_t at = 0; at < first.size(); at += 1000)
    EXPECT_EQ(ReadVia(*f, at, 1000),
              std::vector<uint8_t>(first.begin() + at, first.begin() + at + 1000));

  std::vector<uint8_t> second(20000, 2);
  faulty.FailWriteAt(1);
  EXPECT_THROW(f->WriteAt(5000, second.data(), second.size()), FileError);
  ASSERT_TRUE(faulty.Fired());
  // Whatever the failed write left, the cache shows the file's bytes and size.
  auto plain = mem.Open("t.bin", {FileAccess::Read, FileShare::DenyNone});
  EXPECT_EQ(f->Size(), plain->Size());
  EXPECT_EQ(ReadVia(*f, 0, 30000), ReadVia(*plain, 0, 30000));
  faulty.Disarm();

  // A write the file takes behind a failed one is seen by the next read.
  f->WriteAt(4000, second.data(), 100);
  EXPECT_EQ(ReadVia(*f, 4000, 100), std::vector<uint8_t>(100, 2));
}

}  // namespace
}  // namespace hf
