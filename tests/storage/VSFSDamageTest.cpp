// Damaged containers and interrupted operations: a bit-flipped or truncated container either fails
// to open with its message, or the check names the damage, or every file still reads back as it was;
// an operation whose Nth write fails leaves a container that opens and checks clean.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "VSFSTestSupport.h"

namespace hf {
namespace {

using namespace vsfs_test;

using Files = std::map<std::string, std::vector<uint8_t>>;

Files FixtureFiles() {
  return {{"cheat.dat", Pattern(3000, 1)},
          {"cheat.idx", Pattern(9000, 2)},
          {"walk.dat", Pattern(700, 3)},
          {"konsole.bdf", Pattern(4064 * 5 + 11, 4)}};
}

void Build(FileSystem& fs, TDatabaseFileMode mode, const std::string& password = "") {
  auto c = Make(fs, "/c.edb", mode, password);
  for (auto& [name, bytes] : FixtureFiles()) Put(*c, name, bytes);
}

// Opens the container as it lies and judges it: false when it failed to open (with a message), true
// when it opened; then either the check reports problems or every file reads back unchanged.
bool Judge(FileSystem& fs, const std::string& password, const std::string& trace) {
  std::unique_ptr<TVSingleFileSystem> c;
  try {
    c = Open(fs, "/c.edb", password, kReadOnly);
  } catch (const EVSFSError& e) {
    EXPECT_NE(std::string(e.what()), "") << trace;
    return false;
  }
  const TVSFSCheckReport report = CheckContainer(*c);
  if (!report.problems.empty()) return true;
  for (auto& [name, bytes] : FixtureFiles()) {
    bool ok = false;
    std::vector<uint8_t> got;
    try {
      got = Get(*c, name, &ok);
    } catch (const EVSFSError& e) {
      ADD_FAILURE() << trace << ": the check found nothing, but " << name << ": " << e.what();
      continue;
    }
    EXPECT_TRUE(ok && got == bytes) << trace << ": the check found nothing, but " << name
                                    << " reads differently";
  }
  return true;
}

TEST(VSFSDamage, BitFlipsAreRefusedFoundOrHarmless) {
  struct Case {
    TDatabaseFileMode mode;
    const char* password;
  };
  for (const Case& t : {Case{dfmCompact, ""}, Case{dfmNormal, ""}, Case{dfmNormal, "pw"}}) {
    MemoryFileSystem fs;
    Build(fs, t.mode, t.password);
    const std::vector<uint8_t> image = fs.Contents("/c.edb");
    uint32_t seed = 12345;
    int opened = 0;
    for (int round = 0; round < 400; ++round) {
      seed = seed * 1103515245u + 12345u;
      const size_t offset = (seed >> 8) % image.size();
      const int bit = int(seed >> 4) & 7;
      fs.Contents("/c.edb") = image;
      fs.Contents("/c.edb")[offset] ^= uint8_t(1 << bit);
      const std::string trace = "mode " + std::to_string(int(t.mode)) + " offset " +
                                std::to_string(offset) + " bit " + std::to_string(bit);
      std::vector<uint8_t> damaged = fs.Contents("/c.edb");
      opened += Judge(fs, t.password, trace);
      EXPECT_EQ(fs.Contents("/c.edb"), damaged) << trace << ": a damaged container was written";
    }
    EXPECT_GT(opened, 0);
  }
}

TEST(VSFSDamage, TruncationsAreRefusedFoundOrHarmless) {
  for (TDatabaseFileMode mode : {dfmCompact, dfmNormal}) {
    MemoryFileSystem fs;
    Build(fs, mode);
    const std::vector<uint8_t> image = fs.Contents("/c.edb");
    for (size_t keep = 0; keep < image.size(); keep += 97) {
      fs.Contents("/c.edb").assign(image.begin(), image.begin() + int64_t(keep));
      Judge(fs, "", "mode " + std::to_string(int(mode)) + " kept " + std::to_string(keep));
    }
  }
}

// Hand-made damage that a checksum cannot see: the maps and the directory disagree.
TEST(VSFSDamage, CheckFindsMapDamage) {
  MemoryFileSystem fs;
  Build(fs, dfmNormal);
  auto c = Open(fs, "/c.edb");
  ASSERT_TRUE(CheckContainer(*c).problems.empty());
  const auto walk = c->PageMaps().GetMaps(c->Directory().ReadItem(2)).dataPages;
  // One page marked free while walk.dat uses it.
  c->FreeSpace().FreePages({walk[0]});
  auto report = CheckContainer(*c);
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_NE(report.problems[0].find("marked free"), std::string::npos) << report.problems[0];
  // The same page handed to a second file.
  c = Open(fs, "/c.edb");
  TDirEntry other = c->Directory().ReadItem(0);
  const int32_t h = c->FileOpen("walk.dat", kReadWrite);
  c->FileClose(h);
  TDirEntry walkEntry = c->Directory().ReadItem(2);
  other.FirstMapPageNo = walkEntry.FirstMapPageNo;
  c->Directory().WriteItem(0, other);
  report = CheckContainer(*c);
  ASSERT_FALSE(report.problems.empty());
  EXPECT_NE(report.problems[0].find("used by both"), std::string::npos) << report.problems[0];
}

// Fails the Nth write of an operation for N = 1, 2, ... until the operation runs through; after each
// failure the container must open, check without problems, and hold the untouched files unchanged.
void FaultLoop(TDatabaseFileMode mode, const std::string& touched,
               const std::function<void(TVSingleFileSystem&)>& operation) {
  for (int n = 1; n < 500; ++n) {
    const std::string trace = touched + ", write " + std::to_string(n);
    MemoryFileSystem base;
    Build(base, mode);
    FaultInjectingFileSystem fs(base);
    bool fired = false;
    {
      auto c = Open(fs, "/c.edb");
      fs.FailWriteAt(n);
      try {
        operation(*c);
      } catch (const EVSFSError&) {
        // The operation reports the failed write; what matters is what is left on disk.
      }
      fired = fs.Fired();
      fs.Disarm();
    }
    std::unique_ptr<TVSingleFileSystem> c;
    try {
      c = Open(base, "/c.edb", "", kReadOnly);
    } catch (const EVSFSError& e) {
      ADD_FAILURE() << trace << ": " << e.what();
      return;
    }
    const TVSFSCheckReport report = CheckContainer(*c);
    EXPECT_TRUE(report.problems.empty()) << trace << ": " << report.problems[0];
    for (auto& [name, bytes] : FixtureFiles()) {
      bool ok = false;
      const std::vector<uint8_t> got = Get(*c, name, &ok);
      if (name == touched) {
        EXPECT_TRUE(ok || !c->FileExists(name)) << trace << ": " << name << " cannot be read";
      } else {
        EXPECT_TRUE(ok && got == bytes) << trace << ": " << name << " changed";
      }
    }
    if (!fired) return;
  }
  ADD_FAILURE() << touched << ": the operation never ran through";
}

TEST(VSFSDamage, InterruptedFileWrite) {
  FaultLoop(dfmNormal, "konsole.bdf", [](TVSingleFileSystem& c) {
    const int32_t h = c.FileOpen("konsole.bdf", kReadWrite);
    c.FileSeek(h, 2, -100);
    const std::vector<uint8_t> more = Pattern(4064 * 3, 9);
    c.FileWrite(h, more.data(), int64_t(more.size()));
    c.FileClose(h);
  });
}

TEST(VSFSDamage, InterruptedDelete) {
  FaultLoop(dfmNormal, "cheat.idx", [](TVSingleFileSystem& c) { c.FileDelete("cheat.idx"); });
}

TEST(VSFSDamage, InterruptedShrink) {
  FaultLoop(dfmCompact, "konsole.bdf", [](TVSingleFileSystem& c) {
    const int32_t h = c.FileOpen("konsole.bdf", kReadWrite);
    c.FileSetSize(h, 100);
    c.FileClose(h);
  });
}

// Compact directory pages hold one entry: every new file grows the directory chain.
TEST(VSFSDamage, InterruptedDirectoryGrowth) {
  FaultLoop(dfmCompact, "new.dat", [](TVSingleFileSystem& c) {
    const int32_t h = c.FileOpen("new.dat", vsfs::kModeCreate);
    if (h < 0) return;
    const std::vector<uint8_t> data = Pattern(1500, 7);
    c.FileWrite(h, data.data(), int64_t(data.size()));
    c.FileClose(h);
  });
}

}  // namespace
}  // namespace hf
