// vtbl-tool table: a table's description from a directory and from a container, and the values it
// cannot read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "VTblTableTestSupport.h"
#include "VtblTool.h"
#include "platform/ByteOrder.h"
#include "storage/VTblCompress.h"

namespace hf {
namespace {

namespace fsys = std::filesystem;
using namespace vtbl_test;

// Each test works in a fresh temporary directory. It is removed both before and after, so
// leftovers of an earlier run cannot change the results.
class VtblToolTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps runs in separate processes apart.
    dir_ = fsys::temp_directory_path() / ("vtbl-tool-table-" + std::to_string(::getpid()));
    fsys::remove_all(dir_);
    fsys::create_directories(dir_);
  }
  void TearDown() override { fsys::remove_all(dir_); }

  // Table "t": a title, a memo; two records, the second with a memo.
  static void MakeTable(TAbstractPlainFileSystem& files) {
    VTblCreateOptions options;
    // Memos are stored as level 1 streams. ReportsWhatItCannotRead relies on this when it flips a
    // byte and expects a decompression or crc error.
    options.blobCompression = 1;
    TVaultDataManager m("t", files);
    m.CreateTable({{"Nr", uint8_t(ftAutoInc), 0, false},
                   {"Titel", uint8_t(ftString), 20, false},
                   {"Text", uint8_t(ftMemo), 0, false}},
                  {}, options);
    VTblDatasetLink link;
    ASSERT_EQ(m.ConnectDataset(link), 0);
    // Field numbers here start at Titel, as the description's "field 0 Titel" shows. Nr is the
    // autoinc record id and is not given a value.
    AppendRecord(m, {{0, std::string("One")}});
    AppendRecord(m, {{0, std::string("Two")}});
    // A 2000-byte memo goes into field 1 (Text) of record 1. It is the table's only blob value,
    // hence "1 blob values" in the check.
    WriteBlob(m, 1, 1, Text(std::string(2000, 'x')));
    m.DisconnectDataset(link);
  }

  int Run(const std::vector<std::string>& args) {
    // Both streams are cleared so each run's output and errors stand alone.
    out_.str("");
    err_.str("");
    return RunVtblTool(args, out_, err_);
  }

  fsys::path dir_;
  std::ostringstream out_, err_;
};

TEST_F(VtblToolTable, DescribesATableInADirectoryAndInAContainer) {
  {
    // The scope closes the folder's files before the container is made, so the table is complete
    // on disk when the tool reads it.
    TDiskPlainFileSystem files(DiskFileSystem(), dir_.string());
    MakeTable(files);
  }
  const std::string container = (dir_ / "c.edb").string();
  {
    TPFSManager manager(DiskFileSystem());
    ASSERT_TRUE(manager.CreateDatabase(container, "", dfmNormal, false));
    bool readOnly = false;
    // The same table goes into the new container through a VSFS handle. Both places must give the
    // same description lines.
    MakeTable(*manager.GetPFSHandle(container, "", dfmNormal, false, readOnly, kStoreVSFS));
  }
  for (const std::string& where : {dir_.string(), container}) {
    SCOPED_TRACE(where);
    ASSERT_EQ(Run({"table", where, "t"}), 0) << err_.str();
    const std::string out = out_.str();
    EXPECT_NE(
        out.find("table t: format 4.50, current layout, 2 records of 53 bytes from byte 818\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("record id \"Nr\" (visible), last 2"), std::string::npos) << out;
    EXPECT_NE(out.find("field 0 Titel: type 1, size 21, offset 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("blob files: 1 fields, block size 512, 1 blocks, 0 free runs\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("blob blocks unused: 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("checked 2 records, 1 blob values, 0 errors\n"), std::string::npos) << out;
    EXPECT_NE(out.find("index 0 @Nr: fields Nr, options 2\n"), std::string::npos) << out;
  }

  // An index file whose array holds every record but out of order: reported, exit 1.
  const fsys::path idx = dir_ / "t.idx";
  std::string bytes;
  {
    std::ifstream in(idx, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Worked size: a 16-byte head, then the one 269-byte index header of @Nr, then two 4-byte
  // entries. The array therefore starts at byte 285.
  ASSERT_EQ(bytes.size(), 16u + 269 + 8);
  // The entries become 1 then 0: each record still appears once, but in reverse.
  PutI32(reinterpret_cast<uint8_t*>(&bytes[285]), 1);
  PutI32(reinterpret_cast<uint8_t*>(&bytes[289]), 0);
  std::ofstream(idx, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(Run({"table", dir_.string(), "t"}), 1);
  EXPECT_NE(err_.str().find("index @Nr: entries 0 and 1 are out of order\n"), std::string::npos)
      << err_.str();
}

TEST_F(VtblToolTable, ReportsWhatItCannotRead) {
  {
    TDiskPlainFileSystem files(DiskFileSystem(), dir_.string());
    MakeTable(files);
  }
  // A table that cannot be opened exits 1 with the open status.
  EXPECT_EQ(Run({"table", dir_.string(), "missing"}), 1);
  EXPECT_EQ(err_.str(), "table: \"missing\" cannot be opened (status -1)\n");

  // The stored memo is a level 1 stream: a changed byte in it is a decompression or crc error.
  const std::string bdf = (dir_ / "t.bdf").string();
  std::string bytes;
  {
    auto file = DiskFileSystem().Open(bdf, OpenOptions{});
    bytes.resize(file->Size());
    file->ReadExactly(0, bytes.data(), bytes.size());
  }
  // The byte is flipped inside the stored memo stream. The file is written back whole at offset 0,
  // so its size stays the same.
  bytes[4] = char(bytes[4] ^ 0x40);
  {
    OpenOptions options;
    options.access = FileAccess::ReadWrite;
    DiskFileSystem().Open(bdf, options)->WriteAt(0, bytes.data(), bytes.size());
  }
  EXPECT_EQ(Run({"table", dir_.string(), "t"}), 1);
  EXPECT_NE(err_.str().find("record 1, field Text: Error in TVaultDataManager.aaReadBLOBValue"),
            std::string::npos)
      << err_.str();
  // The unreadable value counts as an error, not as a checked blob value.
  EXPECT_NE(out_.str().find("checked 2 records, 0 blob values, 1 errors"), std::string::npos);
  // Leaving out the table name is a usage error, exit 2.
  EXPECT_EQ(Run({"table", dir_.string()}), 2);
}

// A block listed both in a value and in the free list is reported.
TEST_F(VtblToolTable, ReportsABlockUsedTwice) {
  {
    TDiskPlainFileSystem files(DiskFileSystem(), dir_.string());
    MakeTable(files);
  }
  // The blob information with block 0 added to its free list.
  const std::string bif = (dir_ / "t.bif").string();
  std::vector<uint8_t> bytes;
  {
    auto file = DiskFileSystem().Open(bif, OpenOptions{});
    bytes.resize(file->Size());
    file->ReadExactly(0, bytes.data(), bytes.size());
  }
  std::vector<uint8_t> image;
  // The .bif file holds a 4-byte length of the unpacked image, then the image packed at clFastest.
  // It is unpacked here so it can be edited.
  ASSERT_TRUE(aaDecompressBuffer(bytes.data() + 4, bytes.size() - 4, clFastest,
                                 size_t(GetI32(bytes.data())), image));
  // The count at offset 4 grows by one, and an 8-byte entry is appended whose last four bytes are
  // set to 1.
  PutI32(&image[4], GetI32(&image[4]) + 1);
  image.resize(image.size() + 8, 0);
  PutI32(&image[image.size() - 4], 1);
  std::vector<uint8_t> packed;
  // The file is repacked in the same layout: length prefix, then packed bytes.
  ASSERT_TRUE(aaCompressBuffer(image.data(), image.size(), clFastest, packed));
  std::vector<uint8_t> out(4 + packed.size());
  PutI32(out.data(), int32_t(image.size()));
  std::copy(packed.begin(), packed.end(), out.begin() + 4);
  {
    OpenOptions options;
    options.access = FileAccess::ReadWrite;
    // CreateAlways ensures no bytes of the old file remain past the new content.
    options.creation = FileCreation::CreateAlways;
    DiskFileSystem().Open(bif, options)->WriteAt(0, out.data(), out.size());
  }
  EXPECT_EQ(Run({"table", dir_.string(), "t"}), 1);
  // The overlap is the only finding, on a single line.
  EXPECT_EQ(err_.str(), "free list: block 0 is used twice\n");
}

}  // namespace
}  // namespace hf
