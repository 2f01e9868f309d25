// Opening and closing tables: result codes, retries, what a failed open leaves, what a close writes,
// the data-file compaction at open, and the memo cache.
#include <gtest/gtest.h>

#include <random>

#include "TableTestSupport.h"
#include "minitable/TableCheck.h"
#include "platform/ByteOrder.h"

namespace hf {
namespace {

using namespace tabletest;

constexpr int32_t kWrite = kFmOpenReadWrite | kFmShareDenyWrite;
constexpr int32_t kRead = kFmOpenRead | kFmShareDenyWrite;

// Every file of the table can be opened exclusively: nothing of an engine holds it.
void ExpectNothingOpen(MemoryFileSystem& fs) {
  for (const auto& name : fs.List("/t")) {
    OpenOptions excl{FileAccess::ReadWrite, FileShare::Exclusive, FileCreation::OpenExisting};
    EXPECT_NO_THROW(fs.Open(JoinPath("/t", name), excl)) << name << " is still open";
  }
}

class TableEngineTest : public ::testing::Test {
 public:
  void SetUp() override { MakeNewsTable(fs_, 12); }
  std::vector<uint8_t>& Bytes(const std::string& ext) {
    return fs_.Contents(ChangeFileExt(kTable, ext));
  }
  MemoryFileSystem fs_;
};

TEST_F(TableEngineTest, OpenResultCodesLeaveNothingOpenAndAllowARepairedOpen) {
  struct Case {
    const char* what;
    int32_t code;
    std::function<void(TableEngineTest&)> damage;
  };
  const Case cases[] = {
      {"definition file missing", -1, [](auto& t) { t.fs_.Remove(kTable); }},
      {"77 fields", -2, [](auto& t) { PutI32(t.Bytes(".mti").data() + 320, 77); }},
      {"27 indexes", -2, [](auto& t) { PutI32(t.Bytes(".mti").data() + 324, 27); }},
      {"definition cut short", -2, [](auto& t) { t.Bytes(".mti").resize(600); }},
      {"data file missing", -3, [](auto& t) { t.fs_.Remove(DataFileName(kTable)); }},
      {"key file of index 1 missing", -4, [](auto& t) { t.fs_.Remove(IndexKeyFileName(kTable, 1)); }},
      {"no index declared", -5, [](auto& t) { PutI32(t.Bytes(".mti").data() + 324, 0); }},
      {"memo file missing", -5, [](auto& t) { t.fs_.Remove(MemoFileName(kTable)); }},
      {"free head on a live record", -5,
       [](auto& t) {
         // Info record: logical record 1 of index 0's key file (large layout: byte 4096).
         PutI32(t.Bytes(".ma1").data() + 4096, 1);
         PutI32(t.Bytes(".ma1").data() + 4096 + 4, 0);
       }},
      {"eleven free memo blocks", -5,
       [](auto& t) {
         // Chain eleven new free blocks from block 0.
         auto& m = t.Bytes(".blb");
         auto start = int32_t(m.size());
         m.resize(m.size() + 11 * 512, 0);
         for (int k = 0; k < 11; ++k) {
           uint8_t* h = m.data() + start + k * 512;
           for (int i = 0; i < 6; ++i) PutI32(h + 4 * i, -1);
           PutI32(h + 16, k < 10 ? start + (k + 1) * 512 : -1);
         }
         PutI32(m.data() + 4, start);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto good = Snapshot(fs_);
    c.damage(*this);
    TmtbDBEng eng(fs_);
    EXPECT_EQ(eng.Open(kTable, kWrite, 0), c.code) << eng.LastError();
    EXPECT_FALSE(eng.IsOpen());
    EXPECT_EQ(eng.FieldCount(), 0);
    ExpectNothingOpen(fs_);
    eng.Close();  // harmless
    // The same engine opens the repaired table.
    for (const auto& [name, bytes] : good) {
      OpenOptions o{FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::OpenAlways};
      fs_.Open(JoinPath("/t", name), o);
      fs_.Contents(JoinPath("/t", name)) = bytes;
    }
    EXPECT_GE(eng.Open(kTable, kWrite, 0), 0) << eng.LastError();
    EXPECT_EQ(TitlesInOrder(eng).size(), 12u);
    eng.Close();
  }
}

TEST_F(TableEngineTest, AWriterKeepsOthersOutAndTheyRetryTwoHundredMillisecondsApart) {
  TmtbDBEng writer(fs_);
  ASSERT_GE(writer.Open(kTable, kWrite, 0), 0);
  for (int32_t retries : {0, 3}) {
    TmtbDBEng other(fs_);
    std::vector<int> waits;
    other.SetSleep([&](int ms) { waits.push_back(ms); });
    EXPECT_EQ(other.Open(kTable, kWrite, retries), -1);
    EXPECT_EQ(waits, std::vector<int>(size_t(retries), 200));
    EXPECT_EQ(other.Open(kTable, kRead, 0), -1);  // a reader that denies writing, too
    EXPECT_GE(other.Open(kTable, kFmOpenRead | kFmShareDenyNone, 0), 0);  // design-time read
    other.Close();
  }
  writer.Close();
  TmtbDBEng later(fs_);
  EXPECT_GE(later.Open(kTable, kWrite, 0), 0);
}

TEST_F(TableEngineTest, ReadOnlyOpenAndCloseChangeNoByte) {
  // A table with many free records and free memo blocks, which a writable open would compact.
  {
    TmtbDBEng eng(fs_);
    ASSERT_GE(eng.Open(kTable, kWrite, 0), 0);
    for (int i = 0; i < 25; ++i) AddEntry(eng, {"More " + std::to_string(i), LongText(900, 'x')});
    for (int32_t r = 5; r < 30; ++r) RemoveEntry(eng, r);
    eng.Close();
  }
  auto before = Snapshot(fs_);
  TmtbDBEng eng(fs_);
  ASSERT_GE(eng.Open(kTable, kRead, 0), 0);
  EXPECT_TRUE(eng.ReadOnly());
  EXPECT_EQ(TitlesInOrder(eng, 1).size(), 12u);
  EXPECT_EQ(TextOf(eng, 0), LongText(100, 0));
  eng.Close();
  EXPECT_EQ(Snapshot(fs_), before);
}

TEST_F(TableEngineTest, CloseWritesTheFreeChainAscendingAndTheInfoRecord) {
  TmtbDBEng eng(fs_);
  ASSERT_GE(eng.Open(kTable, kWrite, 0), 0);
  // Twelve entries took records 0 to 11 of the twenty reserved; take the rest too.
  for (int i = 0; i < 8; ++i) AddEntry(eng, {"Fill " + std::to_string(i), ""});
  ASSERT_EQ(eng.RecMgr().FreeCount(), 0);
  int32_t changes = eng.Info().changeCount;
  for (int32_t r : {7, 3, 12}) RemoveEntry(eng, r);
  eng.Close();

  const auto& data = Bytes(".MTD");
  const int32_t R = 4 + 41 + 4 + 8 + 4;
  auto link = [&](int32_t r) { return GetI32(data.data() + r * R + 4); };
  EXPECT_EQ(link(3), 7);
  EXPECT_EQ(link(7), 12);
  EXPECT_EQ(link(12), -1);
  ASSERT_GE(eng.Open(kTable, kRead, 0), 0);
  EXPECT_EQ(eng.Info().freeCount, 3);
  EXPECT_EQ(eng.Info().freeHead, 3);
  EXPECT_EQ(eng.Info().changeCount, changes + 3 + 1);  // three deletes and the close
  EXPECT_EQ(std::vector<int32_t>(eng.RecMgr().FreeList().begin(), eng.RecMgr().FreeList().end()),
            (std::vector<int32_t>{3, 7, 12}));
}

TEST_F(TableEngineTest, WritableOpenCompactsADataFileWithMoreThanTwentyFreeRecords) {
  std::map<std::string, std::string> texts;
  {
    TmtbDBEng eng(fs_);
    ASSERT_GE(eng.Open(kTable, kWrite, 0), 0);
    for (int i = 0; i < 30; ++i) AddEntry(eng, {"Late " + std::to_string(i), LongText(600 + i, 'q')});
    // Free 25 records, most of them early ones, so that late records must move down.
    for (int32_t r = 0; r < 25; ++r) RemoveEntry(eng, r);
    for (int32_t r = 0; r < eng.RecMgr().RecordCount(); ++r)
      if (!eng.RecMgr().IsListedFree(r)) texts[TitleOf(eng, r)] = TextOf(eng, r);
    eng.Close();
  }
  const size_t live = texts.size();
  ASSERT_EQ(live, 17u);
  const int32_t R = 61;
  auto readOnlyCopy = Snapshot(fs_);
  {
    TmtbDBEng eng(fs_);
    ASSERT_GE(eng.Open(kTable, kRead, 0), 0);  // a read-only open leaves the file as it is
    EXPECT_EQ(eng.RecMgr().RecordCount(), 50);
  }
  EXPECT_EQ(Snapshot(fs_), readOnlyCopy);

  TmtbDBEng eng(fs_);
  ASSERT_GE(eng.Open(kTable, kWrite, 0), 0) << eng.LastError();
  EXPECT_EQ(eng.RecMgr().RecordCount(), int32_t(live) + 10);
  EXPECT_EQ(Bytes(".MTD").size(), (live + 10) * R);
  EXPECT_EQ(eng.RecMgr().FreeCount(), 10);
  // Every record is still found through both indexes, with its memo value and owner.
  auto titles = TitlesInOrder(eng, 0);
  EXPECT_EQ(titles.size(), live);
  EXPECT_EQ(TitlesInOrder(eng, 1).size(), live);
  TIndex& x = eng.Indexes().Get(0);
  for (int32_t r = x.First(); r >= 0; r = x.Next()) {
    EXPECT_LT(r, int32_t(live) + 10);
    EXPECT_EQ(TextOf(eng, r), texts[TitleOf(eng, r)]) << r;
  }
  eng.Close();
  ASSERT_GE(eng.Open(kTable, kWrite, 0), 0);
  EXPECT_EQ(eng.RecMgr().FreeCount(), 10);
}

TEST_F(TableEngineTest, MemoCacheLoadsWritesBackAndRefusesAForeignChain) {
  TmtbDBEng eng(fs_);
  ASSERT_GE(eng.Open(kTable, kWrite, 0), 0);
  std::vector<uint8_t> rec(size_t(eng.RecordSize()));
  eng.RecMgr().ReadRecord(rec.data(), 1);
  EXPECT_EQ(eng.GetBlob(0, rec.data(), 1), nullptr);  // not a memo field
  TBlob* b = eng.GetBlob(1, rec.data(), 1);
  EXPECT_EQ(b->GetState(), TBlob::kLoaded);
  EXPECT_EQ(std::string(b->Data().begin(), b->Data().end()), LongText(257, 1));
  // A record whose reference names another record's chain.
  std::vector<uint8_t> other(size_t(eng.RecordSize()));
  eng.RecMgr().ReadRecord(other.data(), 0);
  eng.ResetBlobs();
  EXPECT_THROW(eng.GetBlob(1, other.data(), 1), EBlobError);

  // An emptied value frees its chain and nulls the field; the record is reported changed.
  eng.ResetBlobs();
  b = eng.GetBlob(1, rec.data(), 1);
  b->Truncate();
  EXPECT_EQ(eng.WriteBackBlobs(1, rec.data()), 1);
  EXPECT_TRUE(FieldIsNull(rec.data(), eng.Field(1)));
  EXPECT_EQ(GetFieldInt(rec.data(), eng.Field(1)), 0);
  // A rewrite in place keeps the reference: nothing to write again.
  eng.RecMgr().ReadRecord(rec.data(), 0);
  eng.ResetBlobs();
  b = eng.GetBlob(1, rec.data(), 0);
  b->Write(b->Size(), "tail", 4);
  EXPECT_EQ(eng.WriteBackBlobs(0, rec.data()), 0);
  eng.ResetBlobs();
  EXPECT_EQ(TextOf(eng, 0), LongText(100, 0) + "tail");
}

TEST_F(TableEngineTest, MemoCompactionAtCloseRewritesTheOwnerRecords) {
  TmtbDBEng eng(fs_);
  ASSERT_GE(eng.Open(kTable, kWrite, 0), 0);
  std::map<int32_t, std::string> texts;
  for (int32_t r = 0; r < 12; ++r) texts[r] = TextOf(eng, r);
  for (int32_t r : {0, 1, 3, 4, 6}) {  // the early chains go; later ones move into their blocks
    RemoveEntry(eng, r);
    texts.erase(r);
  }
  ASSERT_GT(eng.BlobFile().FreeBlocks().size(), 10u);
  size_t before = Bytes(".blb").size();
  eng.Close();
  EXPECT_LT(Bytes(".blb").size(), before);
  ASSERT_GE(eng.Open(kTable, kRead, 0), 0);
  EXPECT_EQ(eng.BlobFile().FreeBlocks().size(), 5u);
  for (auto& [r, text] : texts) EXPECT_EQ(TextOf(eng, r), text) << r;
}


// Searches of nodes searched before compare with copies of their records, which the index's own
// inserts, splits and removals keep up to date: every search still finds each key at its record,
// misses every removed key, and the order stays right. Titles share far more than the 12-byte key
// prefix, so every comparison goes to the records.
TEST(TableEngineKeys, SearchesStayRightWhileNodesAreSearchedAgainAndChanged) {
  MemoryFileSystem fs;
  fs.MakeDirectory("/t");
  CreateTable(fs, kTable, NewsSchema(4.0));
  TmtbDBEng eng(fs);
  ASSERT_GE(eng.Open(kTable, kWrite, 0), 0) << eng.LastError();
  auto title = [](int k) {
    char t[48];
    std::snprintf(t, sizeof t, "A title longer than its prefix %05d", k);
    return std::string(t);
  };
  auto searchRecord = [&](const std::string& t, int k) {
    std::vector<uint8_t> rec(size_t(eng.RecordSize()), 0);
    SetFieldString(rec.data(), eng.Field(0), t);
    SetFieldDouble(rec.data(), eng.Field(2), 30000.0 + k % 97);
    return rec;
  };
  std::map<int, int32_t> present;  // key number -> record number
  std::mt19937 rng(18);
  auto checkSome = [&](int probes) {
    for (int q = 0; q < probes; ++q) {
      const int k = int(rng() % 3000);
      const auto rec = searchRecord(title(k), k);
      for (int i = 0; i < eng.IndexCount(); ++i) {
        TIndex& x = eng.Indexes().Get(i);
        const bool found = x.Search(rec.data());
        ASSERT_EQ(found, present.count(k) == 1) << "key " << k << " index " << i;
        if (found) {
          ASSERT_EQ(x.RecAtPos(), present[k]) << "key " << k << " index " << i;
        }
      }
    }
  };
  for (int step = 0; step < 2500; ++step) {
    const int k = int(rng() % 3000);
    if (present.count(k) == 0) {
      present[k] = AddEntry(eng, {title(k), "", 30000.0 + k % 97, k});
    } else if (rng() % 3 == 0) {
      RemoveEntry(eng, present[k]);
      present.erase(k);
    }
    checkSome(8);
  }
  std::vector<std::string> expected;
  for (const auto& [k, n] : present) expected.push_back(title(k));
  EXPECT_EQ(TitlesInOrder(eng, 0), expected);
  eng.Close();
  const TableCheckResult check = CheckTable(fs, kTable);
  EXPECT_TRUE(check.Clean()) << (check.problems.empty() ? "" : check.problems.front());
}

}  // namespace
}  // namespace hf
