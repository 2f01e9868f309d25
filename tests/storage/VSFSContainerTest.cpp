// Part files, the container header, pages and page allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "VSFSTestSupport.h"
#include "storage/VSFSPassword.h"
#include "storage/VTblCipher.h"

namespace hf {
namespace {

using namespace vsfs_test;

TEST(VSFSContainer, EmptyContainerIsPartHeaderPlusContainerHeader) {
  MemoryFileSystem fs;
  Make(fs, "/c.edb", dfmNormal).reset();
  const auto& bytes = fs.Contents("/c.edb");
  ASSERT_EQ(bytes.size(), 280u + 256u);
  EXPECT_EQ(std::memcmp(bytes.data(), "AAMVHFSS", 8), 0);
  EXPECT_EQ(GetI64(&bytes[8]), 9223372036854775806LL);  // a memory volume has no part limit
  EXPECT_EQ(bytes[16], 0);                               // no next part
  const uint8_t* h = &bytes[280];
  EXPECT_EQ(std::memcmp(h, "AASFSSGN", 8), 0);
  uint32_t sum = 0;
  for (int at = 12; at < 256; at += 4) sum ^= GetU32(h + at);
  EXPECT_EQ(GetU32(h + 8), sum);
  const uint8_t version[4] = {0x66, 0x66, 0x26, 0x40};
  EXPECT_EQ(std::memcmp(h + 12, version, 4), 0);
  EXPECT_EQ(GetI32(h + 16), 4096);
  EXPECT_EQ(GetI32(h + 20), 8);
  EXPECT_EQ(GetI32(h + 24), 1);
  EXPECT_EQ(GetI32(h + 48), 1);  // PageCount
  for (int at = 28; at < 48; at += 4) EXPECT_EQ(GetI32(h + at), 0) << at;
  for (int at = 52; at < 256; ++at) EXPECT_EQ(h[at], 0) << at;  // no password record, not encrypted
}

// The first allocation in each mode: where the map pages go, which page is handed out, how far the
// file grows, and the stored bitmaps with their bit order (bit i = bit i%8 of byte i/8).
TEST(VSFSContainer, FirstAllocationInEachMode) {
  struct Case {
    TDatabaseFileMode mode;
    int32_t pageCount;  // after the first allocation
    uint8_t pfsByte0;   // pages 1-8 (set = free; pages of extents still unused are free too)
    uint8_t gamByte0;   // extents 0-7 (set = wholly free)
    uint8_t sgamByte0;  // extents 0-7 (set = mixed)
  };
  const Case cases[] = {
      // E = 2: pages 1-2 (extent 0) hold PFS and GAM, page 3 the SGAM, page 4 is handed out.
      {dfmCompact, 5, 0xF0, 0xFC, 0x00},
      // E = 8: extent 0 holds the three map pages and five free pages; it is mixed.
      {dfmNormal, 9, 0xF0, 0xFE, 0x01},
      {dfmLarge, 17, 0xF0, 0xFE, 0x01},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(int(t.mode));
    MemoryFileSystem fs;
    auto c = Make(fs, "/c.edb", t.mode);
    std::vector<int32_t> pages;
    ASSERT_TRUE(c->FreeSpace().GetPages(1, 1, pages, false));
    ASSERT_EQ(pages, std::vector<int32_t>{4});
    EXPECT_EQ(c->PageFile().Header().PageCount, t.pageCount);
    EXPECT_EQ(c->PageFile().Header().PFSPageCount, 1);
    EXPECT_EQ(c->PageFile().Header().GAMPageCount, 1);
    c.reset();
    const auto& bytes = fs.Contents("/c.edb");
    const size_t s = size_t(FileModePageSize(t.mode));
    ASSERT_EQ(bytes.size(), 280 + size_t(t.pageCount) * s);
    EXPECT_EQ(GetI32(&bytes[280 + 48]), t.pageCount);  // the header was saved
    auto page = [&](int n) { return &bytes[280 + size_t(n) * s]; };
    EXPECT_EQ(page(1)[8], vsfs::kPagePFS);
    EXPECT_EQ(page(2)[8], vsfs::kPageGAM);
    EXPECT_EQ(page(3)[8], vsfs::kPageSGAM);
    EXPECT_EQ(page(1)[32], t.pfsByte0);
    EXPECT_EQ(page(1)[33], 0xFF);
    EXPECT_EQ(page(2)[32], t.gamByte0);
    EXPECT_EQ(page(3)[32], t.sgamByte0);
    // The stored page checksums cover the bitmaps as written.
    const int32_t p = int32_t(s) - 32;
    EXPECT_EQ(GetU32(page(1) + 4), PageXorChecksum(page(1) + 32, size_t(p)));
    auto reopened = Open(fs, "/c.edb");
    EXPECT_TRUE(CheckContainer(*reopened).problems.empty());
  }
}

TEST(VSFSContainer, DamagedHeaderIsRefused) {
  struct Case {
    const char* what;
    size_t offset;  // from the start of the container header
  };
  const Case cases[] = {
      {"signature", 3}, {"checksum", 9}, {"page size", 17}, {"reserved byte", 250}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    MemoryFileSystem fs;
    Make(fs, "/c.edb", dfmNormal).reset();
    fs.Contents("/c.edb")[280 + t.offset] ^= 0x10;
    EXPECT_EQ(ExpectMessage([&] { Open(fs, "/c.edb"); }),
              "TVSingleFileSystem.LoadHeader - Invalid VSFS file, header is corrupted.");
  }
}

TEST(VSFSContainer, RefusesBadCreationArgumentsAndMissingFiles) {
  MemoryFileSystem fs;
  EXPECT_EQ(ExpectMessage([&] {
              TVSingleFileSystem("/c.edb", -1, -1, 8, 543, "", "", "", false, 0xFFFF, fs);
            }),
            "TPageFileManager.Create - page size should be >= 544bytes .");
  EXPECT_EQ(ExpectMessage([&] {
              TVSingleFileSystem("/c.edb", -1, -1, 0, 4096, "", "", "", false, 0xFFFF, fs);
            }),
            "TPageFileManager.Create - extent page count should be >= 1 Page.");
  EXPECT_EQ(ExpectMessage([&] { Make(fs, "/c.edb", dfmNormal, "", 379); }),
            "File part size is too small. Minimal part size is 380");
  EXPECT_EQ(ExpectMessage([&] { Open(fs, "/none.edb"); }), "File '/none.edb' not found");
  EXPECT_FALSE(fs.Exists("/c.edb"));
}

TEST(VSFSContainer, EmbeddedContainerOpensAfterForeignBytes) {
  MemoryFileSystem fs;
  auto c = Make(fs, "/c.edb", dfmNormal);
  Put(*c, "a.dat", Pattern(9000));
  c.reset();
  // Foreign bytes first, with a decoy part signature that is not followed by a container header.
  std::vector<uint8_t> image(1000, 0x5A);
  std::memcpy(&image[100], "AAMVHFSS", 8);
  const auto& original = fs.Contents("/c.edb");
  image.insert(image.end(), original.begin(), original.end());
  fs.Contents("/c.edb") = image;

  c = Open(fs, "/c.edb");
  EXPECT_EQ(c->PageFile().Stream().EmbeddedOffset(), 1000);
  bool ok = false;
  EXPECT_EQ(Get(*c, "a.dat", &ok), Pattern(9000));
  EXPECT_TRUE(ok);
  Put(*c, "b.dat", Pattern(5000, 2));
  c.reset();
  EXPECT_EQ(std::memcmp(fs.Contents("/c.edb").data(), image.data(), 1000), 0);
  c = Open(fs, "/c.edb");
  EXPECT_EQ(Get(*c, "b.dat"), Pattern(5000, 2));
  EXPECT_TRUE(CheckContainer(*c).problems.empty());
}

TEST(VSFSContainer, PartsFillUpChainAndShrinkBack) {
  MemoryFileSystem fs;
  constexpr int64_t kPart = 3000;  // 2720 data bytes per part: five compact pages
  // An unrelated file already has the first part name: the next name is taken instead.
  fs.Open("/c.edb1", {FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateAlways})
      ->WriteAt(0, "keep", 4);
  auto c = Make(fs, "/c.edb", dfmCompact, "", kPart);
  Put(*c, "a.dat", Pattern(6000));
  const int32_t h = c->FileOpen("b.dat", vsfs::kModeCreate);
  ASSERT_GE(h, 0);
  std::vector<uint8_t> b = Pattern(4000, 3);
  ASSERT_EQ(c->FileWrite(h, b.data(), 4000), 4000);
  c->FileClose(h);
  const std::vector<std::string> names = c->PageFile().Stream().PartNames();
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[1], "/c.edb2");
  EXPECT_EQ(names[2], "/c.edb3");
  c.reset();

  EXPECT_EQ(fs.Contents("/c.edb1").size(), 4u);  // untouched
  for (size_t k = 0; k + 1 < names.size(); ++k) {
    const auto& part = fs.Contents(names[k]);
    EXPECT_EQ(part.size(), size_t(kPart)) << names[k];
    EXPECT_EQ(GetI64(&part[8]), kPart);
    EXPECT_STREQ(reinterpret_cast<const char*>(&part[16]), names[k + 1].substr(1).c_str());
  }
  c = Open(fs, "/c.edb");
  EXPECT_EQ(Get(*c, "a.dat"), Pattern(6000));
  EXPECT_EQ(Get(*c, "b.dat"), b);
  EXPECT_TRUE(CheckContainer(*c).problems.empty());

  // Releasing the last file's pages cuts the stream: trailing parts go, the new last part ends the
  // chain, and the header keeps its page count.
  const int32_t pageCount = c->PageFile().Header().PageCount;
  ASSERT_TRUE(c->FileDelete("b.dat"));
  EXPECT_LT(c->PageFile().Stream().PartCount(), int(names.size()));
  EXPECT_EQ(c->PageFile().Header().PageCount, pageCount);
  const std::string last = c->PageFile().Stream().PartNames().back();
  c.reset();
  EXPECT_FALSE(fs.Exists(names.back()));
  EXPECT_EQ(fs.Contents(last)[16], 0);
  c = Open(fs, "/c.edb");
  EXPECT_EQ(Get(*c, "a.dat"), Pattern(6000));
  Put(*c, "c.dat", Pattern(4000, 4));  // the stream grows again into new parts
  c.reset();
  c = Open(fs, "/c.edb");
  EXPECT_EQ(Get(*c, "c.dat"), Pattern(4000, 4));
  EXPECT_TRUE(CheckContainer(*c).problems.empty());
}

TEST(VSFSContainer, BrokenPartChainIsACorruptedHeader) {
  auto build = [](MemoryFileSystem& fs) {
    auto c = Make(fs, "/c.edb", dfmCompact, "", 3000);
    Put(*c, "a.dat", Pattern(8000));
  };
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"middle part short", [](MemoryFileSystem& fs) { fs.Contents("/c.edb1").resize(2999); },
       "File c.edb1 has corrupted header."},
      {"part missing", [](MemoryFileSystem& fs) { fs.Remove("/c.edb2"); },
       "File c.edb2 has corrupted header."},
      {"part signature", [](MemoryFileSystem& fs) { fs.Contents("/c.edb1")[0] = 'X'; },
       "File c.edb1 has corrupted header."},
      {"chain loops back",
       [](MemoryFileSystem& fs) { std::memcpy(&fs.Contents("/c.edb1")[16], "c.edb\0", 6); },
       "File c.edb1 has corrupted header."},
      {"name leaves the folder",
       [](MemoryFileSystem& fs) { std::memcpy(&fs.Contents("/c.edb")[16], "../x\0", 5); },
       "File c.edb has corrupted header."},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    MemoryFileSystem fs;
    build(fs);
    t.damage(fs);
    EXPECT_EQ(ExpectMessage([&] { Open(fs, "/c.edb"); }), t.message);
  }
}

// A new container replaces the old one's parts, but follows only files that are parts: a damaged
// chain naming an unrelated file must not delete it.
TEST(VSFSContainer, ReplacingAContainerDeletesOnlyItsParts) {
  MemoryFileSystem fs;
  {
    auto c = Make(fs, "/c.edb", dfmCompact, "", 3000);
    Put(*c, "a.dat", Pattern(8000));
  }
  ASSERT_TRUE(fs.Exists("/c.edb2"));
  fs.Open("/victim.txt", {FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateAlways})
      ->WriteAt(0, "data", 4);
  std::memcpy(&fs.Contents("/c.edb1")[16], "victim.txt\0", 11);
  Make(fs, "/c.edb", dfmNormal).reset();
  EXPECT_TRUE(fs.Exists("/victim.txt"));
  EXPECT_FALSE(fs.Exists("/c.edb1"));
  EXPECT_TRUE(fs.Exists("/c.edb2"));  // no longer reachable through the damaged chain: left alone
  EXPECT_EQ(fs.Contents("/c.edb").size(), 536u);
}

TEST(VSFSContainer, FreedPagesAtTheEndShortenTheFileAndAreReused) {
  MemoryFileSystem fs;
  auto c = Make(fs, "/c.edb", dfmNormal);
  Put(*c, "a.dat", Pattern(4064 * 3));
  Put(*c, "b.dat", Pattern(4064 * 20, 2));
  const size_t grown = fs.Contents("/c.edb").size();
  const int32_t pageCount = c->PageFile().Header().PageCount;
  const int32_t h = c->FileOpen("b.dat", kReadWrite);
  const auto bPages = c->PageMaps().GetMaps(c->Directory().ReadItem(1)).dataPages;
  ASSERT_EQ(c->FileSetSize(h, 0), 0);
  EXPECT_EQ(c->Directory().ReadItem(1).FirstMapPageNo, -1);
  EXPECT_LT(fs.Contents("/c.edb").size(), grown);
  EXPECT_EQ(c->PageFile().Header().PageCount, pageCount);
  std::vector<uint8_t> again = Pattern(4064 * 20, 5);
  ASSERT_EQ(c->FileWrite(h, again.data(), int64_t(again.size())), int64_t(again.size()));
  c->FileClose(h);
  // The released pages come back before the file grows.
  const auto reused = c->PageMaps().GetMaps(c->Directory().ReadItem(1)).dataPages;
  EXPECT_EQ(reused, bPages);
  EXPECT_EQ(c->PageFile().Header().PageCount, pageCount);
  c.reset();
  c = Open(fs, "/c.edb");
  EXPECT_EQ(Get(*c, "b.dat"), again);
  EXPECT_EQ(Get(*c, "a.dat"), Pattern(4064 * 3));
  EXPECT_TRUE(CheckContainer(*c).problems.empty());
}

TEST(VSFSContainer, ReadOnlyContainerIsNeverWritten) {
  MemoryFileSystem fs;
  {
    auto c = Make(fs, "/c.edb", dfmCompact);
    Put(*c, "a.dat", Pattern(3000));
  }
  const std::vector<uint8_t> before = fs.Contents("/c.edb");
  {
    auto c = Open(fs, "/c.edb", "", kReadOnly);
    EXPECT_TRUE(c->ReadOnly());
    const int32_t h = c->FileOpen("a.dat", kReadOnly);
    ASSERT_GE(h, 0);
    std::vector<uint8_t> buf(3000);
    EXPECT_EQ(c->FileRead(h, buf.data(), 3000), 3000);
    EXPECT_EQ(c->FileWrite(h, buf.data(), 10), 0);
    EXPECT_LT(c->FileSetSize(h, 0), 0);
    c->FileClose(h);
    EXPECT_LT(c->FileOpen("new.dat", vsfs::kModeCreate), 0);
    EXPECT_FALSE(c->FileDelete("a.dat"));
    EXPECT_FALSE(c->FileRename("a.dat", "b.dat"));
  }
  EXPECT_EQ(fs.Contents("/c.edb"), before);
}

// With the in-memory flag the container is loaded whole and worked on in memory; nothing goes back
// to the file, and a create request for an existing file loads it instead of replacing it.
TEST(VSFSContainer, InMemoryContainerIsNeverWrittenBack) {
  MemoryFileSystem fs;
  Put(*Make(fs, "/c.edb", dfmCompact, "", 3000), "a.dat", Pattern(6000));
  const std::vector<uint8_t> first = fs.Contents("/c.edb");
  const std::vector<uint8_t> second = fs.Contents("/c.edb1");
  {
    TVSingleFileSystem c("/c.edb", -1, -1, 2, 544, "", "", "", true, vsfs::kModeCreate, fs);
    EXPECT_EQ(Get(c, "a.dat"), Pattern(6000));
    Put(c, "b.dat", Pattern(9000, 2));  // grows into new parts, in memory only
    EXPECT_TRUE(c.FileDelete("a.dat"));
    EXPECT_EQ(Get(c, "b.dat"), Pattern(9000, 2));
    EXPECT_TRUE(CheckContainer(c).problems.empty());
  }
  EXPECT_EQ(fs.Contents("/c.edb"), first);
  EXPECT_EQ(fs.Contents("/c.edb1"), second);
  EXPECT_EQ(Get(*Open(fs, "/c.edb"), "a.dat"), Pattern(6000));
}

TEST(VSFSContainer, PageChecksumsOfBothTypes) {
  MemoryFileSystem fs;
  auto c = Make(fs, "/c.edb", dfmCompact);
  Put(*c, "a.dat", Pattern(512));
  const int32_t page = c->PageMaps().GetMaps(c->Directory().ReadItem(0)).dataPages[0];
  const size_t at = PageOffset(*c, page);
  c.reset();
  auto& bytes = fs.Contents("/c.edb");
  // A page with checksum type 1 (CRC-16/ARC in the low half) is read as well.
  bytes[at + 10] = 1;
  PutU32(&bytes[at + 4], Crc16Arc(&bytes[at + 32], 512));
  c = Open(fs, "/c.edb");
  bool ok = false;
  EXPECT_EQ(Get(*c, "a.dat", &ok), Pattern(512));
  EXPECT_TRUE(ok);
  c.reset();
  // One changed data byte: the read stops with -11 and the check names the page.
  bytes[at + 40] ^= 1;
  c = Open(fs, "/c.edb");
  Get(*c, "a.dat", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(c->LastError(), vsfs::kErrChecksum);
  auto report = CheckContainer(*c);
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_NE(report.problems[0].find("checksum"), std::string::npos);
}

TEST(VSFSContainer, PasswordsAndPageEncryption) {
  const std::string same = std::string(4064 * 2, 'z');
  MemoryFileSystem fs;
  {
    auto c = Make(fs, "/c.edb", dfmNormal, "Sesame-1");
    EXPECT_TRUE(c->IsEncrypted());
    Put(*c, "first.dat", std::vector<uint8_t>(same.begin(), same.end()));
    Put(*c, "second.dat", std::vector<uint8_t>(same.begin(), same.end()));
  }
  EXPECT_EQ(ExpectMessage([&] { Open(fs, "/c.edb", "Sesame-2"); }),
            "TVSingleFileSystem.Create - invalid password specified, file name = \"/c.edb\"");
  EXPECT_EQ(ExpectMessage([&] { Open(fs, "/c.edb", ""); }),
            "TVSingleFileSystem.Create - invalid password specified, file name = \"/c.edb\"");
  auto c = Open(fs, "/c.edb", "Sesame-1");
  EXPECT_EQ(Get(*c, "second.dat"), std::vector<uint8_t>(same.begin(), same.end()));
  const auto first = c->PageMaps().GetMaps(c->Directory().ReadItem(0)).dataPages;
  const auto second = c->PageMaps().GetMaps(c->Directory().ReadItem(1)).dataPages;
  const size_t a = PageOffset(*c, first[0]), b = PageOffset(*c, second[0]);
  const int32_t dirPage = c->Directory().DirPages()[0];
  const size_t d = PageOffset(*c, dirPage);
  c.reset();
  const auto& bytes = fs.Contents("/c.edb");
  // Equal plain pages encrypt to equal stored pages; nothing of the content or names shows.
  EXPECT_EQ(std::memcmp(&bytes[a], &bytes[b], 4096), 0);
  EXPECT_EQ(bytes[a + 9], 1);
  // One stored byte may match its plain byte by chance (the salt is random); 64 bytes may not.
  EXPECT_NE(std::memcmp(&bytes[a + 32], same.data(), 64), 0);
  EXPECT_EQ(bytes[d + 9], 1);
  const std::string image(bytes.begin(), bytes.end());
  EXPECT_EQ(image.find("first.dat"), std::string::npos);
}

TEST(VSFSContainer, PasswordLengthLimit) {
  MemoryFileSystem fs;
  const std::string p32(32, 'k');
  Make(fs, "/c.edb", dfmCompact, p32).reset();
  EXPECT_NO_THROW(Open(fs, "/c.edb", p32));
  EXPECT_EQ(ExpectMessage([&] { Make(fs, "/d.edb", dfmCompact, p32 + "k"); }),
            "Password length should be shorter then 32");
  EXPECT_FALSE(fs.Exists("/d.edb"));
}

TEST(VSFSContainer, UnencryptedContainerIgnoresThePassword) {
  MemoryFileSystem fs;
  Put(*Make(fs, "/c.edb", dfmCompact), "a.dat", Pattern(700));
  auto c = Open(fs, "/c.edb", "anything");
  EXPECT_FALSE(c->IsEncrypted());
  EXPECT_EQ(Get(*c, "a.dat"), Pattern(700));
}

// A file with its own password: its pages use its own key, and opening it without the password
// goes through the request hook until the password fits or the request is cancelled.
TEST(VSFSContainer, FileWithItsOwnPassword) {
  MemoryFileSystem fs;
  auto c = Make(fs, "/c.edb", dfmCompact);
  Put(*c, "locked.dat", Pattern(1000), "inner");
  Put(*c, "open.dat", Pattern(1000));
  int asked = 0;
  c->OnPasswordRequest = [&](const std::string& name, std::string& password, bool& cancel) {
    EXPECT_EQ(name, "locked.dat");
    ++asked;
    if (asked == 1)
      password = "wrong";
    else if (asked == 2)
      password = "inner";
    else
      cancel = true;
  };
  bool ok = false;
  EXPECT_EQ(Get(*c, "locked.dat", &ok), Pattern(1000));
  EXPECT_TRUE(ok);
  EXPECT_EQ(asked, 2);
  c->OnPasswordRequest = [](const std::string&, std::string&, bool& cancel) { cancel = true; };
  EXPECT_EQ(c->FileOpen("locked.dat", kReadWrite), vsfs::kErrFileNotFound);
  const int32_t h = c->FileOpen("locked.dat", kReadWrite, "inner");
  ASSERT_GE(h, 0);
  c->FileClose(h);
  const auto locked = c->PageMaps().GetMaps(c->Directory().ReadItem(0)).dataPages;
  const size_t at = PageOffset(*c, locked[0]);
  c.reset();
  EXPECT_EQ(fs.Contents("/c.edb")[at + 9], 1);  // encrypted although the container is not
}

}  // namespace
}  // namespace hf

namespace hf {
namespace {

using namespace vsfs_test;

// Long reads take runs of consecutive pages in one transfer: from a position inside a page, on the
// disk and in memory, plain and encrypted, they return the file's bytes, and a damaged page in the
// middle of a run ends the read exactly before it with the checksum error.
// Pages read before are kept deciphered; every later write of a page, partial or whole, and
// every change of the file's size shows in the next read.
TEST(VSFSContainer, ReadsSeeEveryWriteOfAPageReadBefore) {
  MemoryFileSystem fs;
  auto c = Make(fs, "/k.edb", dfmCompact, "secret");
  constexpr int64_t kP = 512;
  std::vector<uint8_t> content = Pattern(size_t(kP) * 6, 3);
  Put(*c, "a.dat", content);
  const int32_t h = c->FileOpen("a.dat", kReadWrite);
  // Small reads of every page, so that each was deciphered once and kept.
  const auto readAll = [&] {
    std::vector<uint8_t> out(content.size());
    for (size_t at = 0; at < out.size(); at += 100) {
      c->FileSeek(h, 0, int64_t(at));
      c->FileRead(h, out.data() + at, int64_t(std::min<size_t>(100, out.size() - at)));
    }
    return out;
  };
  const auto write = [&](int64_t at, const std::vector<uint8_t>& bytes) {
    c->FileSeek(h, 0, at);
    ASSERT_EQ(c->FileWrite(h, bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
    content.resize(std::max(content.size(), size_t(at) + bytes.size()));
    std::copy(bytes.begin(), bytes.end(), content.begin() + at);
  };
  ASSERT_EQ(readAll(), content);
  write(kP + 7, Pattern(30, 9));  // inside one page
  EXPECT_EQ(readAll(), content);
  write(2 * kP, Pattern(size_t(kP) * 2, 11));  // whole pages
  EXPECT_EQ(readAll(), content);
  write(kP * 4 - 5, Pattern(size_t(kP) + 10, 13));  // across three pages
  EXPECT_EQ(readAll(), content);
  ASSERT_EQ(c->FileSetSize(h, kP + 3), kP + 3);
  content.resize(size_t(kP) + 3);
  EXPECT_EQ(readAll(), content);
  write(kP + 3, Pattern(size_t(kP) * 2, 17));  // grown again over the freed pages
  EXPECT_EQ(readAll(), content);
  c->FileClose(h);
  c.reset();
  c = Open(fs, "/k.edb", "secret");
  bool ok = false;
  EXPECT_EQ(Get(*c, "a.dat", &ok), content);
  EXPECT_TRUE(ok);
}

TEST(VSFSContainer, LongReadsStopAtADamagedPageInsideARun) {
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("hf-vsfs-" + std::to_string(std::random_device{}())))
                              .string();
  std::filesystem::create_directories(dir);
  MemoryFileSystem memory;
  struct Case {
    FileSystem* fs;
    std::string name;
    std::string password;
  };
  const Case cases[] = {{&memory, "/m.edb", ""},
                        {&memory, "/e.edb", "secret"},
                        {&DiskFileSystem(), dir + "/d.edb", ""},
                        {&DiskFileSystem(), dir + "/x.edb", "secret"}};
  constexpr int64_t kP = 512;  // page data of a compact container
  const auto content = Pattern(size_t(kP) * 40 + 100, 7);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = Make(*k.fs, k.name, dfmCompact, k.password);
    Put(*c, "a.dat", content);
    const auto pages = c->PageMaps().GetMaps(c->Directory().ReadItem(0)).dataPages;
    ASSERT_EQ(pages.size(), 41u);
    const size_t damaged = PageOffset(*c, pages[25]) + 32 + 100;
    auto readFrom = [&](int64_t from, std::vector<uint8_t>& out) {
      const int32_t h = c->FileOpen("a.dat", kReadWrite);
      c->FileSeek(h, 0, from);
      out.assign(content.size() - size_t(from), 0);
      const int64_t n = c->FileRead(h, out.data(), int64_t(out.size()));
      c->FileClose(h);
      return n;
    };
    std::vector<uint8_t> out;
    EXPECT_EQ(readFrom(300, out), int64_t(content.size()) - 300);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin() + 300));
    c.reset();
    {
      auto file = k.fs->Open(k.name, OpenOptions{FileAccess::ReadWrite});
      uint8_t b = 0;
      file->ReadAt(damaged, &b, 1);
      b ^= 0x10;
      file->WriteAt(damaged, &b, 1);
    }
    c = Open(*k.fs, k.name, k.password);
    EXPECT_EQ(readFrom(300, out), 25 * kP - 300);
    EXPECT_EQ(c->LastError(), vsfs::kErrChecksum);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 25 * kP - 300, content.begin() + 300));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace hf
