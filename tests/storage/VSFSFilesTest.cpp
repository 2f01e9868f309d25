// Directory, page maps and the file operations of the container.
#include <gtest/gtest.h>

#include <algorithm>

#include "VSFSTestSupport.h"

namespace hf {
namespace {

using namespace vsfs_test;

// Data bytes a normal-mode page holds: a file of exactly this many bytes takes one data page, and
// one byte more makes two, as PageCountFollowsTheSize checks.
constexpr int32_t kNormalP = 4064;

// Seeking from the start (origin 0) to 10000 and writing one byte sets the size to 10001, which at
// 4064 bytes per page needs 3 data pages (2 * 4064 = 8128 < 10001), though only the last holds a
// written byte.
TEST(VSFSFiles, WriteFarPastTheEndOfAnEmptyFile) {
  MemoryFileSystem fs;
  auto c = Make(fs, "/c.edb", dfmNormal);
  const int32_t h = c->FileOpen("a.dat", vsfs::kModeCreate);
  ASSERT_EQ(c->FileSeek(h, 0, 10000), 10000);
  const uint8_t byte = 0xAB;
  ASSERT_EQ(c->FileWrite(h, &byte, 1), 1);
  EXPECT_EQ(c->FileGetSize(h), 10001);
  c->FileClose(h);
  const TDirEntry& e = c->Directory().ReadItem(0);
  const auto pages = c->PageMaps().GetMaps(e).dataPages;
  ASSERT_EQ(pages.size(), 3u);
  // The container is released first, so the raw image is inspected with no container open on it.
  c.reset();
  // Every page is stored as a data page; the two skipped pages are plain zero pages.
  const auto& bytes = fs.Contents("/c.edb");
  for (int32_t page : pages) {
    // The test locates page N of the image at 280 + N * 4096 and expects byte 8 of each such page
    // to be the file-data page type and byte 9 to be zero.
    const size_t at = 280 + size_t(page) * 4096;
    EXPECT_EQ(bytes[at + 8], vsfs::kPageFileData);
    EXPECT_EQ(bytes[at + 9], 0);
  }
  c = Open(fs, "/c.edb");
  std::vector<uint8_t> expected(10001, 0);
  expected[10000] = 0xAB;
  // The skipped range reads back as zeros; only offset 10000 holds the written byte.
  EXPECT_EQ(Get(*c, "a.dat"), expected);
  EXPECT_TRUE(CheckContainer(*c).problems.empty());
}

TEST(VSFSFiles, PageCountFollowsTheSize) {
  MemoryFileSystem fs;
  auto c = Make(fs, "/c.edb", dfmNormal);
  Put(*c, "a.dat", Pattern(kNormalP));
  EXPECT_EQ(c->PageMaps().DataPageCount(c->Directory().ReadItem(0)), 1);
  const int32_t h = c->FileOpen("a.dat", kReadWrite);
  // Origin 2 seeks from the end, so this one-byte write appends byte 4065 and needs a second page.
  c->FileSeek(h, 2, 0);
  const uint8_t one = 1;
  ASSERT_EQ(c->FileWrite(h, &one, 1), 1);
  EXPECT_EQ(c->PageMaps().DataPageCount(c->Directory().ReadItem(0)), 2);
  // Set-size both ways: grown pages read as zeros, a shrink keeps the head.
  ASSERT_EQ(c->FileSetSize(h, 3 * kNormalP + 5), 3 * kNormalP + 5);
  // 3 * 4064 + 5 bytes needs 4 pages: three full ones plus 5 bytes on a fourth.
  EXPECT_EQ(c->PageMaps().DataPageCount(c->Directory().ReadItem(0)), 4);
  EXPECT_EQ(c->FileSeek(h, 1, 0), 3 * kNormalP + 5);  // the position follows the size
  // Shrinking to 100 bytes drops the three later pages and leaves one.
  ASSERT_EQ(c->FileSetSize(h, 100), 100);
  EXPECT_EQ(c->PageMaps().DataPageCount(c->Directory().ReadItem(0)), 1);
  // Growing back to 200 stays inside the kept page, so no page is added.
  ASSERT_EQ(c->FileSetSize(h, 200), 200);
  c->FileClose(h);
  std::vector<uint8_t> expected = Pattern(kNormalP);
  expected.resize(200);
  std::fill(expected.begin() + 100, expected.end(), 0);  // the page was stored whole before
  std::vector<uint8_t> head = Pattern(kNormalP);
  // Copying bytes 100..199 of the pattern back over the zeros makes the expected content the
  // pattern's first 200 bytes: growing within the kept page shows what that page held before the
  // shrink.
  std::copy(head.begin() + 100, head.begin() + 200, expected.begin() + 100);
  EXPECT_EQ(Get(*c, "a.dat"), expected);
  EXPECT_TRUE(CheckContainer(*c).problems.empty());
}

// Compact pages hold 128 page numbers per map page: long files chain several map pages, and a
// shrink cuts the chain and releases what it dropped.
TEST(VSFSFiles, MapChainsGrowAndShrink) {
  MemoryFileSystem fs;
  auto c = Make(fs, "/c.edb", dfmCompact);
  // At 512 bytes per compact page this is 301 data pages (300 full plus 7 bytes), and at 128
  // numbers per map page those need 3 map pages (128 + 128 + 45).
  const std::vector<uint8_t> data = Pattern(512 * 300 + 7);
  // Written in uneven pieces so that the map grows in several steps.
  const int32_t h = c->FileOpen("long.dat", vsfs::kModeCreate);
  for (size_t at = 0; at < data.size();) {
    // Piece sizes run from 777 to 5776 bytes depending on the position, capped by what is left.
    const size_t n = std::min<size_t>(data.size() - at, 777 + at % 5000);
    ASSERT_EQ(c->FileWrite(h, data.data() + at, int64_t(n)), int64_t(n));
    at += n;
  }
  const auto& maps = c->PageMaps().GetMaps(c->Directory().ReadItem(0));
  EXPECT_EQ(maps.mapPages.size(), 3u);
  EXPECT_EQ(maps.dataPages.size(), 301u);
  c->FileClose(h);
  c.reset();
  c = Open(fs, "/c.edb");
  EXPECT_EQ(Get(*c, "long.dat"), data);
  EXPECT_TRUE(CheckContainer(*c).problems.empty());

  const int32_t h2 = c->FileOpen("long.dat", kReadWrite);
  // 100 data pages fit in the first map page, so the chain drops to one map page and the two
  // others are released.
  ASSERT_EQ(c->FileSetSize(h2, 512 * 100), 512 * 100);
  c->FileClose(h2);
  c.reset();
  c = Open(fs, "/c.edb");
  EXPECT_EQ(c->PageMaps().GetMaps(c->Directory().ReadItem(0)).mapPages.size(), 1u);
  EXPECT_EQ(Get(*c, "long.dat"), std::vector<uint8_t>(data.begin(), data.begin() + 512 * 100));
  const auto report = CheckContainer(*c);
  EXPECT_TRUE(report.problems.empty());
  EXPECT_TRUE(report.notes.empty());  // nothing lost: the dropped pages were released
}

TEST(VSFSFiles, DeletedSlotsAreReused) {
  MemoryFileSystem fs;
  auto c = Make(fs, "/c.edb", dfmCompact);  // one entry per directory page
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) Put(*c, name, Pattern(600));
  const int32_t pages = c->PageFile().Header().DirPageCount;
  // Names match without regard to case, so B.DAT deletes b.dat; a second delete finds nothing and
  // returns false.
  ASSERT_TRUE(c->FileDelete("B.DAT"));
  EXPECT_FALSE(c->FileExists("b.dat"));
  EXPECT_FALSE(c->FileDelete("b.dat"));
  // The new entry takes the freed slot 1, so the item count is back at 3 and no directory page is
  // added.
  Put(*c, "d.dat", Pattern(900, 4));
  EXPECT_EQ(c->PageFile().Header().DirItemCount, 3);
  EXPECT_EQ(c->PageFile().Header().DirPageCount, pages);
  EXPECT_EQ(c->Directory().ReadItem(1).FileName, "d.dat");
  c.reset();
  c = Open(fs, "/c.edb");
  EXPECT_EQ(Get(*c, "d.dat"), Pattern(900, 4));
  EXPECT_EQ(Get(*c, "c.dat"), Pattern(600));
  const auto report = CheckContainer(*c);
  EXPECT_TRUE(report.problems.empty());
  EXPECT_TRUE(report.notes.empty());
}

TEST(VSFSFiles, DirectoryGrowsPageByPage) {
  MemoryFileSystem fs;
  auto c = Make(fs, "/c.edb", dfmNormal);  // seven entries per directory page
  for (int i = 0; i < 40; ++i) Put(*c, "file" + std::to_string(i) + ".dat", Pattern(10, uint32_t(i)));
  // 40 entries at seven per page need 6 pages, since 5 pages hold only 35.
  EXPECT_EQ(c->PageFile().Header().DirPageCount, 6);
  EXPECT_EQ(c->PageFile().Header().DirItemCount, 40);
  c.reset();
  c = Open(fs, "/c.edb");
  // Lookups spelled in upper case find the entries written in lower case.
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(Get(*c, "FILE" + std::to_string(i) + ".DAT"), Pattern(10, uint32_t(i)));
  EXPECT_TRUE(CheckContainer(*c).problems.empty());
}

TEST(VSFSFiles, Renames) {
  MemoryFileSystem fs;
  auto c = Make(fs, "/c.edb", dfmNormal);
  Put(*c, "cheat.dat", Pattern(100));
  Put(*c, "walk.dat", Pattern(50, 2));
  // A rename that only changes case is allowed and stores the new spelling; renaming onto a name
  // another file has fails whatever the case.
  EXPECT_TRUE(c->FileRename("cheat.dat", "CHEAT.dat"));  // a change of case only
  EXPECT_EQ(c->Directory().ReadItem(0).FileName, "CHEAT.dat");
  EXPECT_FALSE(c->FileRename("cheat.dat", "Walk.DAT"));  // another file has that name
  EXPECT_FALSE(c->FileRename("missing.dat", "x.dat"));
  // A file that is open cannot be renamed.
  const int32_t h = c->FileOpen("walk.dat", kReadWrite);
  EXPECT_FALSE(c->FileRename("walk.dat", "w2.dat"));  // open
  c->FileClose(h);
  // A rename into a missing directory makes the directory.
  EXPECT_TRUE(c->FileRename("walk.dat", "old\\2008/walk.dat"));
  EXPECT_TRUE(c->DirectoryExists("old\\2008"));
  EXPECT_FALSE(c->FileExists("walk.dat"));
  EXPECT_EQ(Get(*c, "/old/2008/WALK.DAT"), Pattern(50, 2));
  // A .. component steps back to the parent while the path is resolved.
  EXPECT_EQ(Get(*c, "old\\2008\\..\\2008\\walk.dat"), Pattern(50, 2));
  // A directory cannot be moved below itself.
  EXPECT_FALSE(c->FileRename("old", "old\\2008\\inner"));  // not into itself
  c.reset();
  c = Open(fs, "/c.edb");
  EXPECT_EQ(Get(*c, "cheat.dat"), Pattern(100));
  EXPECT_EQ(Get(*c, "old/2008/walk.dat"), Pattern(50, 2));
  EXPECT_TRUE(CheckContainer(*c).problems.empty());
}

TEST(VSFSFiles, OpenResults) {
  MemoryFileSystem fs;
  auto c = Make(fs, "/c.edb", dfmNormal);
  Put(*c, "a.dat", Pattern(10));
  ASSERT_TRUE(c->CreateDir("sub"));
  struct Case {
    const char* name;
    int32_t result;
  };
  const Case cases[] = {
      {"sub", vsfs::kErrFileNotFound},          // a directory
      {"b.dat", vsfs::kErrFileNotFound},        // missing
      {"nodir\\a.dat", vsfs::kErrPathNotFound},  // a missing directory on the way
      {"sub\\\\a.dat", vsfs::kErrInvalidPath},  // an empty component
      {"..\\a.dat", 0},                         // the root is its own parent
      {"\\a.dat", 0},
  };
  // An expected result of 0 accepts any handle of zero or more; otherwise the open must return the
  // listed error code, and LastError must report the same code.
  for (const Case& t : cases) {
    const int32_t h = c->FileOpen(t.name, kReadWrite);
    if (t.result == 0) {
      EXPECT_GE(h, 0) << t.name;
      c->FileClose(h);
    } else {
      EXPECT_EQ(h, t.result) << t.name;
      EXPECT_EQ(c->LastError(), t.result) << t.name;
    }
  }
  // Handles are numbered on and never reused; unknown ones are refused.
  const int32_t h1 = c->FileOpen("a.dat", kReadWrite);
  const int32_t h2 = c->FileOpen("a.dat", kReadWrite);
  // Two opens of the same file give two handles, the second one higher by one.
  EXPECT_EQ(h2, h1 + 1);
  EXPECT_FALSE(c->FileDelete("a.dat"));  // open
  c->FileClose(h1);
  c->FileClose(h2);
  // Closing a handle twice raises an error; with no handle open the message reports an empty
  // array.
  EXPECT_EQ(ExpectMessage([&] { c->FileClose(h2); }),
            "TSortedPtrArray.Delete - no elements in array!");
  const int32_t h3 = c->FileOpen("a.dat", kReadWrite);
  // The next handle follows h2, so closed numbers are not reused; closing the stale h1 now reports
  // the one open handle as itemCount 1.
  EXPECT_EQ(h3, h2 + 1);
  EXPECT_EQ(ExpectMessage([&] { c->FileClose(h1); }),
            "TSortedPtrArray.Delete - element not found, key = " + std::to_string(h1) +
                ", itemCount = 1!");
  // A closed handle is refused with kErrInvalidHandle.
  EXPECT_EQ(c->FileSetSize(h1, 5), vsfs::kErrInvalidHandle);
  // Reads past the end, and reads and writes before the start, transfer nothing.
  uint8_t buf[4];
  // Position 20 lies past the 10-byte end and -8 before the start; in neither case does a read or
  // write move any bytes or change the size.
  c->FileSeek(h3, 0, 20);
  EXPECT_EQ(c->FileRead(h3, buf, 4), 0);
  c->FileSeek(h3, 0, -8);
  EXPECT_EQ(c->FileRead(h3, buf, 4), 0);
  EXPECT_EQ(c->FileWrite(h3, buf, 4), 0);
  EXPECT_EQ(c->FileGetSize(h3), 10);
  c->FileClose(h3);
}

TEST(VSFSFiles, FindFirstWithMasksAndAttributes) {
  MemoryFileSystem fs;
  auto c = Make(fs, "/c.edb", dfmNormal);
  for (const char* name : {"cheat.dat", "Walk.DAT", "cheat.idx", "konsole.Dat", "datx"})
    Put(*c, name, Pattern(3));
  ASSERT_TRUE(c->CreateDir("backup.dat"));
  Put(*c, "backup.dat\\inner.dat", Pattern(3));
  // Collects the name of every match, sorted so the directory's order does not matter; FindClose
  // ends each search.
  auto search = [&](const std::string& pattern, uint32_t attributes) {
    std::vector<std::string> names;
    TSearchRec rec;
    for (int32_t r = c->FindFirst(pattern, attributes, rec); r == 0; r = c->FindNext(rec))
      names.push_back(rec.Name);
    c->FindClose(rec);
    std::sort(names.begin(), names.end());
    return names;
  };
  using V = std::vector<std::string>;
  // Masks ignore case; without the directory attribute the directory backup.dat is left out, and
  // datx lacks the .dat extension.
  EXPECT_EQ(search("\\*.dat", 0), (V{"Walk.DAT", "cheat.dat", "konsole.Dat"}));
  EXPECT_EQ(search("\\*.dat", vsfs::kAttrDirectory),
            (V{"Walk.DAT", "backup.dat", "cheat.dat", "konsole.Dat"}));
  EXPECT_EQ(search("c?eat.*", 0), (V{"cheat.dat", "cheat.idx"}));
  // Only the five root files match: the subdirectory and what it holds are not listed.
  EXPECT_EQ(search("*", 0).size(), 5u);
  // A pattern with a directory part searches inside that directory.
  EXPECT_EQ(search("backup.dat/*.DAT", 0), (V{"inner.dat"}));
  EXPECT_TRUE(search("missing\\*", 0).empty());
  TSearchRec rec;
  ASSERT_EQ(c->FindFirst("cheat.dat", 0, rec), 0);
  EXPECT_EQ(rec.Size, 3);
  EXPECT_EQ(rec.FindData.SizeLow, 3u);
  EXPECT_NE(rec.Time, 0);  // a DOS date and time of the local clock
  c->FindClose(rec);
}

TEST(VSFSFiles, MaskMatching) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  };
  // *.* also matches a name without a dot, while *.dat must match through the end of the name, so
  // a later .bak extension fails.
  const Case cases[] = {
      {"anything", "*", true},     {"a.b", "*.*", true},        {"noext", "*.*", true},
      {"cheat.dat", "*.DAT", true}, {"cheat.dat", "*.da", false}, {"ab", "a?", true},
      {"a", "a?", false},          {"a0", "a\x10", false},       {"x.dat.bak", "*.dat", false},
      {"aXbXc", "a*b*c", true},
  };
  for (const Case& t : cases) EXPECT_EQ(MatchesMask(t.name, t.mask), t.match) << t.name << " " << t.mask;
}

TEST(VSFSFiles, DirectoriesWithEntriesAreKept) {
  MemoryFileSystem fs;
  auto c = Make(fs, "/c.edb", dfmNormal);
  // ForceDirectories creates each missing level of the path.
  ASSERT_TRUE(c->ForceDirectories("a\\b\\c"));
  EXPECT_TRUE(c->DirectoryExists("a/b/c"));
  EXPECT_TRUE(c->DirectoryExists("\\"));
  EXPECT_FALSE(c->CreateDir("a\\b"));  // exists
  Put(*c, "a\\b\\c\\f.dat", Pattern(20));
  // A directory that still holds an entry is not deleted; once its file is gone, it is.
  EXPECT_FALSE(c->FileDelete("a\\b"));
  EXPECT_TRUE(c->FileDelete("a\\b\\c\\f.dat"));
  EXPECT_TRUE(c->FileDelete("a\\b\\c"));
  EXPECT_FALSE(c->DirectoryExists("a\\b\\c"));
  // The freed slot goes to the next entry; nothing shows up inside it.
  ASSERT_TRUE(c->CreateDir("fresh"));
  TSearchRec rec;
  // A nonzero result means the search inside the new directory finds nothing, not even entries
  // that lived under the deleted one.
  EXPECT_NE(c->FindFirst("fresh\\*", vsfs::kAttrDirectory, rec), 0);
}

TEST(VSFSFiles, NoSpaceIsReportedThroughTheHook) {
  MemoryFileSystem base;
  FaultInjectingFileSystem fs(base);
  auto c = Make(fs, "/c.edb", dfmNormal);
  int calls = 0;
  c->OnNoSpace = [&](TVSingleFileSystem&) { ++calls; };
  // FailWriteAt(1) makes the next write fail; creating a file needs a write, so the open returns
  // kErrNoSpace and the hook runs once.
  fs.FailWriteAt(1);  // the stream cannot grow
  EXPECT_EQ(c->FileOpen("a.dat", vsfs::kModeCreate), vsfs::kErrNoSpace);
  EXPECT_EQ(calls, 1);
  fs.Disarm();
  const int32_t h = c->FileOpen("a.dat", vsfs::kModeCreate);
  ASSERT_GE(h, 0);
  std::vector<uint8_t> data = Pattern(100000);
  fs.FailWriteAt(1);
  // The failed write transfers nothing, sets LastError to kErrNoSpace and calls the hook a second
  // time.
  EXPECT_EQ(c->FileWrite(h, data.data(), int64_t(data.size())), 0);
  EXPECT_EQ(c->LastError(), vsfs::kErrNoSpace);
  EXPECT_EQ(calls, 2);
  c->FileClose(h);
}

}  // namespace
}  // namespace hf
