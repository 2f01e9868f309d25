// Blob values of relational tables: round trips at every compression level, plain and enciphered,
// the run allocation from the free list's end, the blob information file and its damage, graphic
// streams, and the checks on reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VTblTableTestSupport.h"
#include "platform/ByteOrder.h"
#include "storage/VTblCompress.h"
#include "vaulttable/VTblBlob.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VTblDataManager.h"
#include "vaulttable/VTblExcept.h"

namespace hf {
namespace {

using namespace vtbl_test;

constexpr int kText = 1;  // field numbers of the table below
constexpr int kImage = 2;

uint8_t Code(TFieldType type) {
  return uint8_t(type);
}

// A table "t" with a title, a memo and a binary blob field, `records` records, open.
struct BlobTable {
  Store store;
  VTblDatasetLink link;
  std::unique_ptr<TVaultDataManager> m;

  explicit BlobTable(int records, uint8_t level = 0, bool encrypted = false,
                     StoreKind kind = StoreKind::Memory)
      : store(kind) {
    VTblCreateOptions options;
    options.blobCompression = level;
    options.encrypted = encrypted;
    options.password = encrypted ? "geheim" : "";
    link.password = options.password;
    TVaultDataManager("t", *store.pfs)
        .CreateTable({{"Titel", Code(ftString), 20, false},
                      {"Text", Code(ftMemo), 0, false},
                      {"Bild", Code(ftBlob), 0, false}},
                     {}, options);
    Open();
    for (int i = 0; i < records; ++i) AppendRecord(*m, {{0, std::string("Cheat")}});
  }
  ~BlobTable() { Close(); }
  void Open() {
    m = std::make_unique<TVaultDataManager>("t", *store.pfs);
    ASSERT_EQ(m->ConnectDataset(link), 0) << m->LastError();
  }
  void Close() {
    if (m && m->IsOpen()) m->DisconnectDataset(link);
    m.reset();
  }
  void Reopen() {
    Close();
    Open();
  }
  const TBLOBHeader& Header(int32_t record, int field) {
    return m->BLOBs().Header(record, field == kText ? 0 : 1);
  }
};

std::vector<uint8_t> Walkthrough(size_t size) {
  const std::string line = "Go north, take the lamp, light it, and go down into the cellar. ";
  std::string text;
  while (text.size() < size) text += line;
  text.resize(size);
  return Text(text);
}

// ---- Values -------------------------------------------------------------------------------------

TEST(VTblBlob, ValuesRoundTripAtEveryLevelPlainAndEnciphered) {
  for (uint8_t level : {0, 1, 2, 3})
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(std::to_string(level) + (encrypted ? " encrypted" : ""));
      BlobTable t(2, level, encrypted);
      const std::vector<uint8_t> text = Walkthrough(3000);
      const std::vector<uint8_t> one = {0x42};
      WriteBlob(*t.m, kText, 0, text);
      WriteBlob(*t.m, kImage, 1, one);
      EXPECT_EQ(ReadBlob(*t.m, kText, 0), text);  // written and read before any flush
      EXPECT_EQ(t.Header(0, kText).PlainSize, 3000);
      if (level == 0)
        EXPECT_EQ(t.Header(0, kText).StoredSize, 3000);
      else
        EXPECT_LT(t.Header(0, kText).StoredSize, 3000);
      t.Reopen();
      EXPECT_EQ(ReadBlob(*t.m, kText, 0), text);
      EXPECT_EQ(ReadBlob(*t.m, kImage, 1), one);
      EXPECT_TRUE(ReadBlob(*t.m, kImage, 0).empty());
      EXPECT_TRUE(ReadBlob(*t.m, kText, 1).empty());
    }
}

// The stored bytes of an enciphered value are not the plain ones, and the wrong password cannot
// read them back (the record check refuses it first).
TEST(VTblBlob, EncipheredValueIsNotStoredPlain) {
  BlobTable t(1, 0, true);
  const std::vector<uint8_t> text = Walkthrough(700);
  WriteBlob(*t.m, kText, 0, text);
  t.Close();
  const std::vector<uint8_t> bdf = t.store.Bytes("t.bdf");
  ASSERT_EQ(bdf.size(), 1024u);
  EXPECT_NE(std::vector<uint8_t>(bdf.begin(), bdf.begin() + 700), text);
}

// B = 512: a 1,000-byte memo takes one run of 2 blocks. Freed runs are held until the blob
// information that no longer names them is saved, and then reused from the end of the free list;
// a longer value takes the last run whole, continues with the next-to-last, and then with new
// blocks at the end.
TEST(VTblBlob, RunsComeFromTheEndOfTheFreeList) {
  BlobTable t(4);
  using Runs = std::vector<std::pair<int32_t, int32_t>>;
  const auto runs = [&t](int32_t record) {
    Runs out;
    for (const TaaBLOBPart& p : t.Header(record, kText).Runs)
      out.push_back({p.StartBlock, p.BlockCount});
    return out;
  };
  WriteBlob(*t.m, kText, 0, Walkthrough(1000));
  EXPECT_EQ(runs(0), (Runs{{0, 2}}));
  EXPECT_EQ(t.Header(0, kText).StoredSize, 1000);
  EXPECT_EQ(t.Header(0, kText).PlainSize, 1000);
  WriteBlob(*t.m, kText, 1, Walkthrough(1500));  // blocks 2-4
  WriteBlob(*t.m, kText, 2, Walkthrough(100));   // block 5
  EXPECT_EQ(runs(1), (Runs{{2, 3}}));

  t.m->FlushBuffers();
  WriteBlob(*t.m, kText, 1, {});   // an empty value deletes: hold [2,3]
  t.m->DeleteBLOBValue(kText, 0);  // hold [2,3] [0,2]
  EXPECT_TRUE(t.Header(1, kText).Runs.empty());
  EXPECT_TRUE(t.m->BLOBs().FreeList().empty());
  EXPECT_EQ(t.m->BLOBs().HeldRuns().size(), 2u);
  // The saved information still names the held blocks as the values of records 0 and 1: a value
  // written now goes to new blocks, so that an interruption before the save leaves them whole.
  WriteBlob(*t.m, kText, 3, Walkthrough(300));
  EXPECT_EQ(runs(3), (Runs{{6, 1}}));
  WriteBlob(*t.m, kText, 3, {});  // hold [6,1] too
  t.m->SaveBLOBHeaders();         // free [2,3] [0,2] [6,1]
  EXPECT_EQ(t.m->BLOBs().FreeList().size(), 3u);
  EXPECT_TRUE(t.m->BLOBs().HeldRuns().empty());
  WriteBlob(*t.m, kText, 3, Walkthrough(300));  // the last free run whole
  EXPECT_EQ(runs(3), (Runs{{6, 1}}));
  WriteBlob(*t.m, kText, 3, Walkthrough(300));  // hold [6,1]; 1 block from the start of [0,2]
  EXPECT_EQ(runs(3), (Runs{{0, 1}}));
  WriteBlob(*t.m, kText, 0, Walkthrough(2500));  // 5 blocks: [1,1] whole, [2,3] whole, 1 new
  EXPECT_EQ(runs(0), (Runs{{1, 1}, {2, 3}, {7, 1}}));
  EXPECT_TRUE(t.m->BLOBs().FreeList().empty());
  EXPECT_EQ(t.m->BLOBs().BlockCount(), 8);

  // A rewritten value never goes into its own old blocks (the saved headers still point there):
  // it takes the free [6,1] and new blocks, and its old runs are held.
  t.m->SaveBLOBHeaders();
  WriteBlob(*t.m, kText, 0, Walkthrough(2400));
  EXPECT_EQ(runs(0), (Runs{{6, 1}, {8, 4}}));
  EXPECT_EQ(t.m->BLOBs().HeldRuns().size(), 3u);

  // All of it survives the blob information file, the held runs as free ones.
  t.Reopen();
  EXPECT_EQ(runs(0), (Runs{{6, 1}, {8, 4}}));
  EXPECT_EQ(t.m->BLOBs().FreeList().size(), 3u);
  EXPECT_EQ(ReadBlob(*t.m, kText, 0), Walkthrough(2400));
  EXPECT_EQ(ReadBlob(*t.m, kText, 2), Walkthrough(100));
  EXPECT_EQ(ReadBlob(*t.m, kText, 3), Walkthrough(300));
  EXPECT_EQ(t.m->BLOBs().BlockCount(), 12);
}

TEST(VTblBlob, GraphicStreamIsStoredWithoutItsFirst8Bytes) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool graphic;
  };
  const Case cases[] = {
      {{1, 0, 0, 1, 9, 9, 9, 9, 'B', 'M'}, true},  {{1, 0, 0, 1, 9, 9, 9, 9, 'B', 'M', 7, 7}, true},
      {{1, 0, 0, 1, 9, 9, 9, 9, 'B'}, false},  // too short
      {{1, 0, 0, 2, 9, 9, 9, 9, 'B', 'M'}, false}, {{1, 0, 0, 1, 9, 9, 9, 9, 'B', 'N'}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsStreamGraphic(c.bytes), c.graphic);

  BlobTable t(1);
  std::vector<uint8_t> picture = {1, 0, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD, 'B', 'M', 1, 2, 3};
  WriteBlob(*t.m, kImage, 0, picture);
  EXPECT_EQ(t.Header(0, kImage).PlainSize, 5);
  t.Reopen();
  EXPECT_EQ(ReadBlob(*t.m, kImage, 0), (std::vector<uint8_t>{'B', 'M', 1, 2, 3}));
}

// Deleting a record's blob headers moves the last record's into its place.
TEST(VTblBlob, DeletedBlobRecordTakesTheLastRecordsValues) {
  BlobTable t(3);
  for (int r = 0; r < 3; ++r) WriteBlob(*t.m, kText, r, Walkthrough(size_t(100 * (r + 1))));
  t.m->DeleteBLOBRecord(0);
  EXPECT_EQ(t.m->BLOBs().RecordCount(), 2);
  EXPECT_EQ(ReadBlob(*t.m, kText, 0), Walkthrough(300));
  EXPECT_EQ(ReadBlob(*t.m, kText, 1), Walkthrough(200));
  EXPECT_EQ(t.m->BLOBs().HeldRuns().size(), 1u);  // free once the blob information is saved
  EXPECT_TRUE(t.m->BLOBs().RecordsMovedSinceSave());
  EXPECT_THROW(t.m->BLOBs().Header(2, 0), EVTblError);
}

// ---- Reading checks -----------------------------------------------------------------------------

TEST(VTblBlob, ChangedStoredByteGivesTheCrcError) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    BlobTable t(1, 0, encrypted);
    WriteBlob(*t.m, kText, 0, Walkthrough(600));
    t.Close();
    std::vector<uint8_t> bdf = t.store.Bytes("t.bdf");
    bdf[599] ^= 0x20;
    t.store.Put("t.bdf", bdf);
    t.Open();
    EXPECT_EQ(Message([&] { ReadBlob(*t.m, kText, 0); }),
              "Error in TVaultDataManager.aaReadBLOBValue - crc error");
  }
}

TEST(VTblBlob, RefusedCalls) {
  BlobTable t(1);
  TMemoryStream stream;
  const std::string text =
      "Error in TVaultDataManager.ReadBLOBValue - 0 pointer to pFieldHeader, "
      "fieldNum = .0";
  EXPECT_EQ(Message([&] { t.m->ReadBLOBValue(&stream, 0, 0); }), text);
  EXPECT_EQ(Message([&] { t.m->WriteBLOBValue(&stream, 3, 0); }),
            "Error in TVaultDataManager.WriteBLOBValue - 0 pointer to pFieldHeader, fieldNum = .3");
  EXPECT_EQ(
      Message([&] { t.m->DeleteBLOBValue(-1, 0); }),
      "Error in TVaultDataManager.DeleteBLOBValue - 0 pointer to pFieldHeader, fieldNum = .-1");
  EXPECT_EQ(Message([&] { t.m->ReadBLOBValue(nullptr, kText, 0); }),
            "Error in TVaultDataManager.aaReadBLOBValue - stream is not opened.");
  EXPECT_EQ(Message([&] { t.m->WriteBLOBValue(nullptr, kText, 0); }),
            "Error in TVaultDataManager.aaWriteBLOBValue - stream is not opened.");
  EXPECT_EQ(Message([&] { WriteBlob(*t.m, kText, 1, {1}); }),
            std::string(vtbl::kBlobRecordRange) + "1");
}

// A value whose runs point past the end of the data file is refused, not read out of bounds.
TEST(VTblBlob, RunsOutsideTheDataFileAreRefused) {
  BlobTable t(1);
  WriteBlob(*t.m, kText, 0, Walkthrough(1200));
  t.Close();
  t.store.Put("t.bdf", std::vector<uint8_t>(512, 0));  // one block of the three
  t.Open();
  EXPECT_EQ(Message([&] { ReadBlob(*t.m, kText, 0); }),
            std::string(vtbl::kReadBlobRuns) + std::to_string(kText));
}

// ---- The blob information file ------------------------------------------------------------------

// Damaged T.bif: the table does not open (-5), the message names the table, no file stays open.
TEST(VTblBlob, DamagedInformationFileGivesStatusMinus5) {
  const auto compressed = [](std::vector<uint8_t> image) {
    std::vector<uint8_t> packed;
    EXPECT_TRUE(aaCompressBuffer(image.data(), image.size(), clFastest, packed));
    std::vector<uint8_t> out(4 + packed.size());
    PutI32(out.data(), int32_t(image.size()));
    std::copy(packed.begin(), packed.end(), out.begin() + 4);
    return out;
  };
  // One record, both headers empty, but the first claims a run list beyond the image.
  std::vector<uint8_t> runBeyond(24 + 64, 0);
  PutI32(&runBeyond[0], 512);
  PutI32(&runBeyond[8], 2);
  PutI32(&runBeyond[12], 1);
  PutF64(&runBeyond[16], 4.5);
  PutI32(&runBeyond[24], 1);
  PutI32(&runBeyond[28], 88);
  std::vector<uint8_t> wrongFieldCount = runBeyond;
  PutI32(&wrongFieldCount[8], 3);
  PutI32(&wrongFieldCount[24], 0);

  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> damage;
  };
  const Case cases[] = {
      {"a changed byte of the stream",
       [](std::vector<uint8_t> b) {
         b[b.size() - 3] ^= 0x55;
         return b;
       }},
      {"cut short",
       [](std::vector<uint8_t> b) { return std::vector<uint8_t>(b.begin(), b.begin() + 6); }},
      {"no size word",
       [](std::vector<uint8_t>) {
         return std::vector<uint8_t>{1, 2};
       }},
      {"a size word larger than the image",
       [](std::vector<uint8_t> b) {
         PutI32(b.data(), GetI32(b.data()) + 8);
         return b;
       }},
      {"a run list beyond the image", [&](std::vector<uint8_t>) { return compressed(runBeyond); }},
      {"another blob field count",
       [&](std::vector<uint8_t>) { return compressed(wrongFieldCount); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlobTable t(1);
    WriteBlob(*t.m, kText, 0, Walkthrough(100));
    t.Close();
    t.store.Put("t.bif", c.damage(t.store.Bytes("t.bif")));
    TVaultDataManager m("t", *t.store.pfs);
    EXPECT_EQ(m.ConnectDataset(t.link), TVaultDataManager::kConnectBlobHeaders);
    EXPECT_EQ(m.LastError(),
              "Table is corrupted - blob headers cannot be decompressed. TableName = t");
    EXPECT_FALSE(m.IsOpen());
  }
}

// A blob file that is missing: -4, with the file named.
TEST(VTblBlob, MissingBlobDataFileGivesStatusMinus4) {
  BlobTable t(1, 0, false, StoreKind::Container);
  t.Close();
  ASSERT_TRUE(t.store.pfs->Delete("t.bdf"));
  TVaultDataManager m("t", *t.store.pfs);
  EXPECT_EQ(m.ConnectDataset(t.link), TVaultDataManager::kConnectFilesMissing);
  EXPECT_EQ(
      m.LastError(),
      "TVaultDataManager.OpenFiles - can not open file \"t.bdf\", bCreated = 0, ReadOnly = 0");
  EXPECT_EQ(t.store.pfs->FileCount(), 0);  // no file stays open
}

// An empty table's T.bif is its 24-byte file header behind the size word; T.bdf is empty.
TEST(VTblBlob, EmptyTableInformationFile) {
  BlobTable t(2);
  WriteBlob(*t.m, kText, 1, Walkthrough(900));
  t.m->DeleteBLOBRecord(1);
  t.m->DeleteBLOBRecord(0);
  t.m->Header().RecordCount = 0;
  t.m->IncChangeStamp();
  t.Close();
  EXPECT_TRUE(t.store.Bytes("t.bdf").empty());
  const std::vector<uint8_t> bif = t.store.Bytes("t.bif");
  ASSERT_GT(bif.size(), 4u);
  EXPECT_EQ(GetI32(bif.data()), 24);
  std::vector<uint8_t> image;
  ASSERT_TRUE(aaDecompressBuffer(bif.data() + 4, bif.size() - 4, clFastest, 24, image));
  std::vector<uint8_t> expected(24, 0);
  PutI32(&expected[0], 512);
  PutI32(&expected[8], 2);
  PutF64(&expected[16], 4.5);
  EXPECT_EQ(image, expected);
}

// Blob records that disagree with the table's record count are added or dropped at open, and the
// table is flushed.
TEST(VTblBlob, BlobRecordsFollowTheRecordCountAtOpen) {
  BlobTable t(0);
  t.Close();
  const std::vector<uint8_t> noRecords = t.store.Bytes("t.bif");
  t.Open();
  for (int i = 0; i < 3; ++i) AppendRecord(*t.m, {{0, std::string("Cheat")}});
  WriteBlob(*t.m, kText, 2, Walkthrough(700));
  t.Close();
  const std::vector<uint8_t> threeRecords = t.store.Bytes("t.bif");

  t.store.Put("t.bif", noRecords);
  t.Open();
  EXPECT_EQ(t.m->BLOBs().RecordCount(), 3);
  EXPECT_TRUE(ReadBlob(*t.m, kText, 2).empty());
  const std::vector<uint8_t> dat = t.store.Bytes("t.dat");
  EXPECT_EQ(GetI32(&dat[280]), t.m->Header().changeStamp);  // flushed at once
  t.Close();

  // More blob records than records: the surplus goes.
  t.store.Put("t.bif", threeRecords);
  t.Open();
  t.m->Header().RecordCount = 1;
  t.m->IncChangeStamp();
  t.m->FlushBuffers();
  t.Reopen();
  EXPECT_EQ(t.m->RecordCount(), 1);
  EXPECT_EQ(t.m->BLOBs().RecordCount(), 1);
}

}  // namespace
}  // namespace hf
