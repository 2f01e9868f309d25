#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "platform/PathCase.h"

namespace hf {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = (fs::temp_directory_path() / ("hf-fs-" + std::to_string(random()))).string();
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

OpenOptions Opts(FileAccess a, FileShare s, FileCreation c = FileCreation::OpenAlways) {
  OpenOptions o;
  o.access = a;
  o.share = s;
  o.creation = c;
  return o;
}

struct SharingCase {
  FileAccess firstAccess;
  FileShare firstShare;
  FileAccess secondAccess;
  FileShare secondShare;
  bool secondOpens;
};

const SharingCase kSharingCases[] = {
    // The table rule: a writer that denies writing keeps every other normal open out.
    {FileAccess::ReadWrite, FileShare::DenyWrite, FileAccess::ReadWrite, FileShare::DenyWrite,
     false},
    {FileAccess::ReadWrite, FileShare::DenyWrite, FileAccess::Read, FileShare::DenyWrite, false},
    {FileAccess::ReadWrite, FileShare::DenyWrite, FileAccess::Read, FileShare::DenyNone, true},
    {FileAccess::Read, FileShare::DenyWrite, FileAccess::Read, FileShare::DenyWrite, true},
    {FileAccess::Read, FileShare::DenyWrite, FileAccess::ReadWrite, FileShare::DenyNone, false},
    {FileAccess::Read, FileShare::DenyNone, FileAccess::ReadWrite, FileShare::DenyNone, true},
    {FileAccess::Read, FileShare::DenyNone, FileAccess::Read, FileShare::Exclusive, false},
    {FileAccess::Read, FileShare::Exclusive, FileAccess::Read, FileShare::DenyNone, false},
};

TEST(FileSystemTest, SharingRulesHoldOnDiskAndInMemory) {
  TempDir dir;
  MemoryFileSystem memory;
  for (FileSystem* fsys : {&DiskFileSystem(), static_cast<FileSystem*>(&memory)}) {
    std::string path = JoinPath(dir.path(), "t.bin");
    for (const auto& c : kSharingCases) {
      auto first = fsys->Open(path, Opts(c.firstAccess, c.firstShare));
      bool opened = true;
      try {
        fsys->Open(path, Opts(c.secondAccess, c.secondShare));
      } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::SharingViolation);
        opened = false;
      }
      EXPECT_EQ(opened, c.secondOpens) << int(c.firstAccess) << int(c.firstShare) << " then "
                                       << int(c.secondAccess) << int(c.secondShare);
    }
  }
}

#ifndef _WIN32
// (On Windows the same rule is tested with a second program: tests/win32.)
TEST(FileSystemTest, WriterInAnotherProcessKeepsUsOut) {
  TempDir dir;
  std::string path = JoinPath(dir.path(), "table.mtd");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto f = DiskFileSystem().Open(path, Opts(FileAccess::ReadWrite, FileShare::DenyWrite));
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    ::pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_THROW(DiskFileSystem().Open(path, Opts(FileAccess::ReadWrite, FileShare::DenyWrite)),
               FileError);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The holder's end frees the file.
  EXPECT_NO_THROW(DiskFileSystem().Open(path, Opts(FileAccess::ReadWrite, FileShare::DenyWrite)));
}
#endif

TEST(FileSystemTest, ReadWriteSizeAndRefusedCreateKeepsContent) {
  TempDir dir;
  std::string path = JoinPath(dir.path(), "data.bin");
  auto f = DiskFileSystem().Open(path, Opts(FileAccess::ReadWrite, FileShare::DenyWrite));
  f->WriteAt(10, "abc", 3);
  EXPECT_EQ(f->Size(), 13u);
  char buf[8] = {};
  EXPECT_EQ(f->ReadAt(11, buf, 8), 2u);
  EXPECT_THROW(f->ReadExactly(11, buf, 8), FileError);
  // A create that the sharing rule refuses must not cut the file.
  EXPECT_THROW(DiskFileSystem().Open(path, Opts(FileAccess::ReadWrite, FileShare::DenyWrite,
                                                FileCreation::CreateAlways)),
               FileError);
  EXPECT_EQ(f->Size(), 13u);
  f->SetSize(4);
  EXPECT_EQ(f->Size(), 4u);
}

// Regression: the memory file handed a null buffer to memcpy for an empty read and grew the file
// for an empty write past its end; on disk both are no-ops, and the memory file must agree.
TEST(FileSystemTest, ZeroByteReadsAndWritesAreNoOpsOnDiskAndInMemory) {
  TempDir dir;
  MemoryFileSystem memory;
  for (FileSystem* fsys : {&DiskFileSystem(), static_cast<FileSystem*>(&memory)}) {
    auto f =
        fsys->Open(JoinPath(dir.path(), "empty.bin"),
                   Opts(FileAccess::ReadWrite, FileShare::DenyWrite, FileCreation::CreateAlways));
    for (uint64_t offset : {0u, 5u}) {
      f->WriteAt(offset, nullptr, 0);
      EXPECT_EQ(f->ReadAt(offset, nullptr, 0), 0u);
      EXPECT_NO_THROW(f->ReadExactly(offset, nullptr, 0));
    }
    EXPECT_EQ(f->Size(), 0u);
    f->WriteAt(0, "abc", 3);
    for (uint64_t offset : {0u, 1u, 3u, 9u}) {
      f->WriteAt(offset, nullptr, 0);
      EXPECT_EQ(f->ReadAt(offset, nullptr, 0), 0u);
    }
    EXPECT_EQ(f->Size(), 3u);
  }
}

#ifndef _WIN32
// (Windows finds names without regard to case itself.)
TEST(FileSystemTest, FindsNamesWithoutRegardToCase) {
  TempDir dir;
  fs::create_directories(dir.path() + "/Program Files/Cheat DB");
  std::ofstream(dir.path() + "/Program Files/Cheat DB/Cheat.MTI") << "x";
  EXPECT_EQ(FindPathIgnoringCase(dir.path() + "/program files/cheat db/cheat.mti"),
            dir.path() + "/Program Files/Cheat DB/Cheat.MTI");
  // A missing last component keeps its spelling inside the folder found.
  EXPECT_EQ(FindPathIgnoringCase(dir.path() + "/PROGRAM FILES/new.mtd"),
            dir.path() + "/Program Files/new.mtd");
  EXPECT_TRUE(DiskFileSystem().Exists(dir.path() + "/program files/CHEAT DB/cheat.mti"));
}
#endif

TEST(FileSystemTest, FaultInjectionFailsTheNthWriteOnce) {
  MemoryFileSystem memory;
  FaultInjectingFileSystem faulty(memory);
  auto f = faulty.Open("/x", Opts(FileAccess::ReadWrite, FileShare::DenyNone));
  faulty.FailWriteAt(2);
  f->WriteAt(0, "a", 1);
  EXPECT_THROW(f->WriteAt(1, "b", 1), FileError);
  EXPECT_TRUE(faulty.Fired());
  f->WriteAt(1, "c", 1);
  EXPECT_EQ(memory.Contents("/x"), (std::vector<uint8_t>{'a', 'c'}));
}

TEST(FileSystemTest, DeleteOnCloseRemovesTheFile) {
  TempDir dir;
  std::string path = JoinPath(dir.path(), "tmp.dat");
  {
    OpenOptions o = Opts(FileAccess::ReadWrite, FileShare::Exclusive, FileCreation::CreateAlways);
    o.deleteOnClose = true;
    auto f = DiskFileSystem().Open(path, o);
    EXPECT_TRUE(DiskFileSystem().Exists(path));
  }
  EXPECT_FALSE(DiskFileSystem().Exists(path));
}

// The file systems the scatter and gather tests run against: disk, memory, and memory through
// fault injection (where one scatter read or gather write counts as one call).
struct EveryFileSystem {
  struct Case {
    const char* name;
    FileSystem& fs;
    std::string path;
  };
  TempDir dir;
  MemoryFileSystem memory;
  FaultInjectingFileSystem faulty{memory};
  std::vector<Case> Cases() {
    return {{"disk", DiskFileSystem(), dir.path() + "/f"},
            {"memory", memory, "/f"},
            {"fault", faulty, "/g"}};
  }
};

std::vector<uint8_t> PatternBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
  return bytes;
}

// `count` slices of 3, 0 and 5 bytes in turn (8 bytes per three slices) laid over `base`: more
// slices than one system call takes.
template <class Slice, class Byte>
std::vector<Slice> PatternSlices(Byte* base, size_t count, size_t* total = nullptr) {
  std::vector<Slice> slices;
  const size_t sizes[] = {3, 0, 5};
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t n = sizes[i % 3];
    slices.push_back(Slice{base + at, n});
    at += n;
  }
  if (total) *total = at;
  return slices;
}

// A scatter read fills its slices in turn from one offset, across more slices than one system call
// takes, and stops short only at the end of the file.
TEST(FileSystemTest, ScatterReadFillsSlicesInTurn) {
  EveryFileSystem systems;
  const std::vector<uint8_t> bytes = PatternBytes(9000);
  for (auto& c : systems.Cases()) {
    SCOPED_TRACE(c.name);
    auto file = c.fs.Open(c.path, Opts(FileAccess::ReadWrite, FileShare::DenyNone));
    file->WriteAt(0, bytes.data(), bytes.size());
    std::vector<uint8_t> out(bytes.size() + 100, 0xEE);
    size_t at = 0;
    const std::vector<IoSlice> slices = PatternSlices<IoSlice>(out.data(), 2400, &at);
    EXPECT_EQ(file->ReadVAt(100, slices.data(), slices.size()), at);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(at), bytes.begin() + 100));
    // Near the end: a short count, and the bytes past the end untouched.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(file->ReadVAt(bytes.size() - 6, slices.data(), 3), 6u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 6, bytes.end() - 6));
    EXPECT_EQ(out[6], 0xEE);
    EXPECT_EQ(file->ReadVAt(bytes.size(), slices.data(), 3), 0u);
  }
  systems.faulty.FailReadAt(2);
  auto file = systems.faulty.Open("/g", Opts(FileAccess::Read, FileShare::DenyNone));
  uint8_t a[4], b[4];
  IoSlice two[] = {{a, 4}, {b, 4}};
  EXPECT_EQ(file->ReadVAt(0, two, 2), 8u);
  EXPECT_THROW(file->ReadVAt(0, two, 2), FileError);
  EXPECT_TRUE(systems.faulty.Fired());
}

// A gather write puts its slices one after another from one offset, past the end of the file and
// across more slices than one system call takes.
TEST(FileSystemTest, GatherWriteWritesSlicesInTurn) {
  EveryFileSystem systems;
  const std::vector<uint8_t> bytes = PatternBytes(8000);
  const std::vector<ConstIoSlice> slices = PatternSlices<ConstIoSlice>(bytes.data(), 3000);
  for (auto& c : systems.Cases()) {
    SCOPED_TRACE(c.name);
    auto file = c.fs.Open(c.path, Opts(FileAccess::ReadWrite, FileShare::DenyNone));
    const std::vector<uint8_t> head(100, 0xAB);
    file->WriteAt(0, head.data(), 50);  // the gather write starts past the end
    file->WriteVAt(100, slices.data(), slices.size());
    ASSERT_EQ(file->Size(), 100 + bytes.size());
    std::vector<uint8_t> back(file->Size());
    ASSERT_EQ(file->ReadAt(0, back.data(), back.size()), back.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin() + 100));
    EXPECT_EQ(back[49], 0xAB);
    EXPECT_EQ(back[50], 0);
  }
  systems.faulty.FailWriteAt(2);
  auto file = systems.faulty.Open("/g", Opts(FileAccess::ReadWrite, FileShare::DenyNone));
  file->WriteVAt(0, slices.data(), 4);
  EXPECT_THROW(file->WriteVAt(0, slices.data(), 4), FileError);
  EXPECT_TRUE(systems.faulty.Fired());
}

}  // namespace
}  // namespace hf
