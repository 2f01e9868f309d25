// The record engine: ordering and duplicate refusal, ranges with null ends, movement and ordinals,
// changes and deletes with the upkeep of every index and the memo file, Goto, Locate with and
// without an index, filtered movement, EmptyTable, and failed writes leaving the files as they
// were. Every test that writes ends with a check of the closed table's files.
#include <gtest/gtest.h>

#include <functional>

#include "EngineTestSupport.h"
#include "minitable/TableCheck.h"

namespace hf::enginetest {
namespace {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateTable(fs_, kTable, GamesSchema());
    Open();
  }
  void TearDown() override {
    if (eng_) {
      eng_->Close();
      eng_.reset();
      VerifyTable(fs_);
    }
  }
  void Open() {
    eng_ = std::make_unique<TmtbDBEng>(fs_);
    ASSERT_GE(eng_->Open(kTable, kRW, 0), 0) << eng_->LastError();
  }
  void Reopen() {
    eng_->Close();
    Open();
  }
  void Seed() {
    for (const Game& g : std::vector<Game>{{3, "Quake", 30, "q"},
                                           {1, "Doom", 10, "d1"},
                                           {5, "doom 3", 50, ""},
                                           {2, "Halo", 20, "h"},
                                           {4, "Do", 40, "do"}}) {
      InsertGame(*eng_, g);
    }
  }
  std::vector<uint8_t> Rec() { return std::vector<uint8_t>(size_t(eng_->RecordSize()), 0); }

  MemoryFileSystem fs_;
  std::unique_ptr<TmtbDBEng> eng_;
};

TEST_F(EngineTest, InsertPlacesByKeyAndSecondaryTiesFollowThePrimaryKey) {
  Seed();
  EXPECT_EQ(WalkNrs(*eng_), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(eng_->RangeCount(), 5);
  EXPECT_EQ(eng_->RecMgr().RecordCount(), 10);  // ten reserved at the first insert
  InsertGame(*eng_, {6, "DOOM", 60, ""});        // equal to "Doom" ignoring case
  eng_->SetIndex(1);
  EXPECT_EQ(WalkNrs(*eng_), (std::vector<int32_t>{4, 1, 6, 5, 2, 3}));
  eng_->SetIndex(2);
  EXPECT_EQ(WalkNrs(*eng_), (std::vector<int32_t>{6, 5, 4, 3, 2, 1}));
  eng_->Last();
  EXPECT_EQ(CurNr(*eng_), 1);
  EXPECT_EQ(eng_->RecOrdinal(), 6);
  eng_->Prior();
  EXPECT_EQ(CurNr(*eng_), 2);
  EXPECT_EQ(eng_->RecOrdinal(), 5);
}

TEST_F(EngineTest, DuplicateKeyChangesNothing) {
  Seed();
  eng_->SetIndex(1);
  eng_->First();
  eng_->Next();
  const int32_t before = CurNr(*eng_);
  auto files = [&] {
    std::map<std::string, std::vector<uint8_t>> m;
    for (const char* ext : {".MTD", ".blb", ".ma1", ".ma2", ".mb1", ".mb2", ".mc1", ".mc2"}) {
      m[ext] = fs_.Contents(ChangeFileExt(kTable, ext));
    }
    return m;
  };
  auto snapshot = files();
  try {
    InsertGame(*eng_, {2, "Another", 99, "memo that must not stay"});
    ADD_FAILURE() << "duplicate accepted";
  } catch (const EDuplicateKeyError& e) {
    EXPECT_STREQ(e.what(), "Key violation due to duplicate record.");
  }
  EXPECT_EQ(files(), snapshot);
  EXPECT_EQ(CurNr(*eng_), before);  // the cursor is back where it was
  EXPECT_EQ(eng_->RangeCount(), 5);
}

TEST_F(EngineTest, RangesFromTextsIncludingNullEnds) {
  Seed();
  InsertGame(*eng_, {6, "", 0, ""});  // null title
  eng_->SetIndex(1);
  eng_->SetRange({"D"}, 0, {"DOOM 3"}, 0);
  EXPECT_EQ(WalkNrs(*eng_), (std::vector<int32_t>{4, 1, 5}));
  EXPECT_EQ(eng_->RangeCount(), 3);
  eng_->First();
  EXPECT_EQ(eng_->RecOrdinal(), 1);
  eng_->SetRange({"Null"}, 0, {"Do"}, 0);  // a "Null" low end takes the null titles in
  EXPECT_EQ(WalkNrs(*eng_), (std::vector<int32_t>{6, 4}));
  eng_->SetRange({"X"}, 0, {"Y"}, 0);
  EXPECT_EQ(eng_->RangeCount(), 0);
  EXPECT_LT(eng_->CurrentRecNo(), 0);
  EXPECT_TRUE(eng_->Bof() && eng_->Eof());
  eng_->SetIndex(0);
  try {
    eng_->SetRange({"zehn"}, 0, {"20"}, 0);
    ADD_FAILURE();
  } catch (const EMiniTbDBError& e) {
    EXPECT_STREQ(e.what(), "Unable to convert array to field values");
  }
  eng_->CancelRange();
  EXPECT_EQ(eng_->RangeCount(), 6);
  // A record inserted inside the range becomes current and counts.
  eng_->SetRange({"2"}, 0, {"8"}, 0);
  InsertGame(*eng_, {7, "Seven", 70, ""});
  EXPECT_EQ(CurNr(*eng_), 7);
  EXPECT_EQ(eng_->RangeCount(), 6);
  EXPECT_EQ(eng_->RecOrdinal(), 6);
  InsertGame(*eng_, {9, "Nine", 90, ""});  // outside: the cursor goes to the range's last
  EXPECT_EQ(CurNr(*eng_), 7);
  EXPECT_EQ(eng_->RangeCount(), 6);
}

TEST_F(EngineTest, ChangesMoveRecordsBetweenIndexesAndKeepMemos) {
  Seed();
  auto key = [&](const char* ext) { return fs_.Contents(ChangeFileExt(kTable, ext)); };
  ASSERT_TRUE(eng_->Goto(0));  // record 0 holds Nr 3, Quake
  EXPECT_EQ(CurNr(*eng_), 3);
  // (index 0's key file holds the info record, whose change counter moves)
  auto ma = key(".ma2"), mb = key(".mb1"), mc = key(".mc1");
  eng_->BeginEdit();
  auto rec = Rec();
  eng_->CopyCurrentOut(rec.data());
  TBlob* b = eng_->GetBlob(3, rec.data(), 0);
  b->Truncate();
  b->Write(0, "new memo", 8);
  eng_->PostChange();  // no key changed: the indexes stay byte for byte
  EXPECT_EQ(key(".ma2"), ma);
  EXPECT_EQ(key(".mb1"), mb);
  EXPECT_EQ(key(".mc1"), mc);

  eng_->BeginEdit();
  eng_->CopyCurrentOut(rec.data());
  SetFieldString(rec.data(), eng_->Field(1), "Aardvark");
  SetFieldInt(rec.data(), eng_->Field(2), 99);
  eng_->CopyCurrentIn(rec.data());
  eng_->PostChange();
  eng_->SetIndex(1);
  EXPECT_EQ(WalkNrs(*eng_), (std::vector<int32_t>{3, 4, 1, 5, 2}));
  eng_->SetIndex(2);
  EXPECT_EQ(WalkNrs(*eng_), (std::vector<int32_t>{3, 5, 4, 2, 1}));

  // A change to another record's primary key is refused and changes nothing.
  eng_->SetIndex(0);
  eng_->First();
  eng_->BeginEdit();
  eng_->CopyCurrentOut(rec.data());
  SetFieldInt(rec.data(), eng_->Field(0), 2);
  eng_->CopyCurrentIn(rec.data());
  EXPECT_THROW(eng_->PostChange(), EDuplicateKeyError);
  EXPECT_EQ(CurNr(*eng_), 1);
  Reopen();
  ASSERT_TRUE(eng_->Goto(0));
  eng_->CopyCurrentOut(rec.data());
  TBlob* memo = eng_->GetBlob(3, rec.data(), 0);
  EXPECT_EQ(std::string(memo->Data().begin(), memo->Data().end()), "new memo");
  EXPECT_EQ(GetFieldString(rec.data(), eng_->Field(1)), "Aardvark");
}

TEST_F(EngineTest, DeletesKeepTheRangeAndTheOnlyRecordTruncates) {
  Seed();
  eng_->First();
  eng_->Next();
  eng_->DeleteCurrent();  // Nr 2: the cursor goes on to Nr 3
  EXPECT_EQ(CurNr(*eng_), 3);
  EXPECT_EQ(eng_->RecOrdinal(), 2);
  eng_->Last();
  eng_->DeleteCurrent();  // the range's last: the new last becomes current
  EXPECT_EQ(CurNr(*eng_), 4);
  eng_->First();
  eng_->DeleteCurrent();  // the range's first
  EXPECT_EQ(CurNr(*eng_), 3);
  EXPECT_EQ(WalkNrs(*eng_), (std::vector<int32_t>{3, 4}));
  eng_->First();
  eng_->DeleteCurrent();
  eng_->DeleteCurrent();  // the only live record
  EXPECT_EQ(eng_->RecMgr().RecordCount(), 0);
  EXPECT_EQ(eng_->Indexes().Get(0).KeyCount(), 0);
  EXPECT_LT(eng_->CurrentRecNo(), 0);
  EXPECT_THROW(eng_->DeleteCurrent(), EMiniTbDBError);
  InsertGame(*eng_, {8, "Again", 1, "m"});
  EXPECT_EQ(eng_->RecMgr().RecordCount(), 10);
  EXPECT_EQ(eng_->RecMgr().FreeCount(), 9);
}

TEST_F(EngineTest, EmptyTableRestartsAutoIncAndLeavesOneMemoBlock) {
  Seed();
  eng_->EmptyTable();
  EXPECT_EQ(eng_->RecMgr().RecordCount(), 0);
  EXPECT_LT(eng_->CurrentRecNo(), 0);
  EXPECT_EQ(fs_.Contents(MemoFileName(kTable)).size(), size_t(eng_->BlobFile().BlockSize()));
  InsertGame(*eng_, {1, "First again", 1, ""});
  auto rec = Rec();
  eng_->CopyCurrentOut(rec.data());
  EXPECT_EQ(GetFieldInt(rec.data(), eng_->Field(4)), 0);
  InsertGame(*eng_, {2, "Second", 2, ""});
  eng_->CopyCurrentOut(rec.data());
  EXPECT_EQ(GetFieldInt(rec.data(), eng_->Field(4)), 1);
}

TEST_F(EngineTest, GotoStaysInsideTheRange) {
  Seed();
  eng_->SetIndex(0);
  eng_->SetRange({"2"}, 0, {"4"}, 0);
  ASSERT_TRUE(eng_->Goto(4));  // record 4 holds Nr 4
  EXPECT_EQ(CurNr(*eng_), 4);
  EXPECT_EQ(eng_->RecOrdinal(), 3);
  EXPECT_FALSE(eng_->Goto(1));   // Nr 1: below the range
  EXPECT_FALSE(eng_->Goto(42));  // beyond the file
  EXPECT_FALSE(eng_->Goto(7));   // a free record
  EXPECT_EQ(CurNr(*eng_), 4);    // unmoved
}

TEST_F(EngineTest, LocateThroughAnIndexLooksAtOneRecordOnly) {
  Seed();
  auto search = Rec();
  const std::vector<int32_t> titel = {1};
  auto locate = [&](const char* text, bool ci, int32_t partial, int32_t index) {
    std::fill(search.begin(), search.end(), 0);
    SetFieldString(search.data(), eng_->Field(1), text);
    return eng_->Locate(titel, search.data(), true, ci, partial, index);
  };
  // Through index 1 (case-insensitive): the first title not below "DOO" is "Doom".
  ASSERT_TRUE(locate("doo", true, 3, 1));
  EXPECT_EQ(CurNr(*eng_), 1);
  EXPECT_EQ(GetFieldInt(search.data(), eng_->Field(0)), 1);  // the found record comes back
  // Walking the range instead: the first title beginning with "doo" ignoring case, in Nr order.
  eng_->First();
  ASSERT_TRUE(locate("doo", true, 3, -1));
  EXPECT_EQ(CurNr(*eng_), 1);
  ASSERT_TRUE(locate("doom 3", false, 0, -1));
  EXPECT_EQ(CurNr(*eng_), 5);
  // The one candidate the index leads to lies outside the range: not found, though "doom 3"
  // inside the range would match.
  eng_->SetIndex(0);
  eng_->SetRange({"3"}, 0, {"5"}, 0);
  eng_->First();
  EXPECT_FALSE(locate("doo", true, 3, 1));
  EXPECT_EQ(CurNr(*eng_), 3);
  EXPECT_TRUE(locate("doo", true, 3, -1));
  EXPECT_EQ(CurNr(*eng_), 5);
  EXPECT_FALSE(locate("Halo", false, 0, -1));  // outside the range
  EXPECT_FALSE(locate("", true, 0, -1));        // null title: no record has one
}

TEST_F(EngineTest, FilteredMovementCountsAndSkips) {
  Seed();
  int exprCalls = 0;
  eng_->SetFilterTests(
      [&](const uint8_t* rec) {
        ++exprCalls;
        return GetFieldInt(rec, eng_->Field(2)) % 20 != 0;  // Seite 10, 30, 50
      },
      [&](const uint8_t* rec) { return GetFieldInt(rec, eng_->Field(0)) != 5; });
  eng_->SetFilterTestsInUse(true, false);
  eng_->SetFiltered(true);
  EXPECT_EQ(eng_->RangeCount(), 3);
  EXPECT_EQ(WalkNrs(*eng_), (std::vector<int32_t>{1, 3, 5}));
  const int calls = exprCalls;
  EXPECT_EQ(WalkNrs(*eng_), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(exprCalls, calls);  // the expression is asked once per record
  eng_->SetFilterTestsInUse(true, true);
  EXPECT_EQ(eng_->RangeCount(), 2);
  eng_->Last();
  EXPECT_EQ(CurNr(*eng_), 3);
  InsertGame(*eng_, {6, "Six", 60, ""});  // rejected by the expression: cursor on a passing one
  EXPECT_EQ(eng_->RangeCount(), 2);
  EXPECT_NE(CurNr(*eng_), 6);
  eng_->SetRange({"2"}, 0, {"2"}, 0);  // only Nr 2, which does not pass
  eng_->First();
  EXPECT_LT(eng_->CurrentRecNo(), 0);
  EXPECT_TRUE(eng_->Bof() && eng_->Eof());
  EXPECT_FALSE(eng_->FilterFound());
  eng_->CancelRange();
  eng_->SetFiltered(false);
  EXPECT_EQ(eng_->RangeCount(), 6);
  eng_->SetFilterTests(nullptr, nullptr);
  try {
    eng_->SetFiltered(true);
    ADD_FAILURE();
  } catch (const EMiniTbDBError& e) {
    EXPECT_STREQ(e.what(), "Internal error in filter operations");
  }
}

TEST_F(EngineTest, TextToFieldValueByType) {
  auto rec = Rec();
  eng_->TextToFieldValue(0, "42", rec.data());
  EXPECT_EQ(GetFieldInt(rec.data(), eng_->Field(0)), 42);
  eng_->TextToFieldValue(1, std::string(60, 'x'), rec.data());
  EXPECT_EQ(GetFieldString(rec.data(), eng_->Field(1)).size(), 40u);  // cut to size - 1
  eng_->TextToFieldValue(0, "", rec.data());
  EXPECT_TRUE(FieldIsNull(rec.data(), eng_->Field(0)));
  EXPECT_THROW(eng_->TextToFieldValue(0, "4x", rec.data()), std::invalid_argument);
  EXPECT_THROW(eng_->TextToFieldValue(0, "99999999999", rec.data()), std::invalid_argument);
  try {
    eng_->TextToFieldValue(3, "x", rec.data());  // a memo field
    ADD_FAILURE();
  } catch (const EMTBError& e) {
    EXPECT_STREQ(e.what(), "Invalid field type for field Text");
  }
}

// Fails the Nth write of an insert, a change and a delete for N = 1, 2, ... until nothing is
// injected: the operation either completes or leaves the files as they were, and the table opens
// and checks clean either way.
TEST(EngineFaults, AFailedWriteLeavesAConsistentTable) {
  enum Op { kInsert, kChange, kDelete };
  for (Op op : {kInsert, kChange, kDelete}) {
    for (int n = 1; n < 200; ++n) {
      SCOPED_TRACE("op " + std::to_string(op) + " write " + std::to_string(n));
      MemoryFileSystem base;
      CreateTable(base, kTable, GamesSchema());
      {
        TmtbDBEng seed(base);
        ASSERT_GE(seed.Open(kTable, kRW, 0), 0);
        for (int i = 1; i <= 12; ++i) {
          InsertGame(seed, {i * 2, "Game " + std::to_string(i), i, std::string(700, char('a' + i))});
        }
        seed.Close();
      }
      FaultInjectingFileSystem fs(base);
      TmtbDBEng eng(fs);
      ASSERT_GE(eng.Open(kTable, kRW, 0), 0);
      eng.First();
      eng.Next();
      fs.FailWriteAt(n);
      bool failed = false;
      try {
        switch (op) {
          case kInsert: InsertGame(eng, {7, "Inserted", 77, std::string(1500, 'z')}); break;
          case kChange: {
            std::vector<uint8_t> rec(size_t(eng.RecordSize()));
            eng.BeginEdit();
            eng.CopyCurrentOut(rec.data());
            SetFieldString(rec.data(), eng.Field(1), "Changed title");
            SetFieldInt(rec.data(), eng.Field(2), 500);
            eng.CopyCurrentIn(rec.data());
            TBlob* b = eng.GetBlob(3, rec.data(), eng.CurrentRecNo());
            b->Truncate();
            b->Write(0, std::string(1200, 'c').data(), 1200);
            eng.PostChange();
            break;
          }
          case kDelete: eng.DeleteCurrent(); break;
        }
      } catch (const std::exception&) {
        failed = true;
      }
      const bool fired = fs.Fired();
      fs.Disarm();
      if (failed) {
        EXPECT_GE(eng.CurrentRecNo(), 0) << "the cursor stays on a record";
      }
      try {
        eng.Close();
      } catch (const std::exception&) {
      }
      VerifyTable(base);
      if (!fired) break;
    }
  }
}

// Regression: a memo write that failed part way left the blocks it had taken on no chain (and at
// times the free chain's head on a block it had used), and a close whose memo compaction stopped
// half way left blocks on two chains or on none. The Nth write of each memo change and of the close
// after it fails, for N = 1, 2, ... until nothing is injected; the closed table must check clean
// every time.
TEST(EngineFaults, AFailedMemoWriteLeavesNoBlockOutsideTheChains) {
  auto setMemo = [](TmtbDBEng& eng, const std::string& text) {
    std::vector<uint8_t> rec(size_t(eng.RecordSize()));
    eng.BeginEdit();
    eng.CopyCurrentOut(rec.data());
    TBlob* b = eng.GetBlob(3, rec.data(), eng.CurrentRecNo());
    b->Truncate();
    if (!text.empty()) b->Write(0, text.data(), int32_t(text.size()));
    eng.PostChange();
  };
  struct Case {
    const char* what;
    bool onPlainRecord;  // the record without a memo value (else one with 700 bytes)
    std::function<void(TmtbDBEng&)> op;
  };
  const std::vector<Case> cases = {
      {"insert with a long value", false,
       [](TmtbDBEng& eng) {
         InsertGame(eng, {7, "Inserted", 77, std::string(3000, 'z')});
       }},
      {"first value of a record", true,
       [&](TmtbDBEng& eng) { setMemo(eng, std::string(1800, 'f')); }},
      {"value grows", false, [&](TmtbDBEng& eng) { setMemo(eng, std::string(2600, 'g')); }},
      {"value shrinks", false, [&](TmtbDBEng& eng) { setMemo(eng, std::string(90, 's')); }},
      {"value emptied", false, [&](TmtbDBEng& eng) { setMemo(eng, ""); }},
      {"delete", false, [](TmtbDBEng& eng) { eng.DeleteCurrent(); }},
      {"deletes that leave the close a memo file to compact", false,
       [](TmtbDBEng& eng) {
         for (int i = 0; i < 4; ++i) eng.DeleteCurrent();
         ASSERT_GT(eng.BlobFile().FreeBlocks().size(), 10u);
       }},
  };
  auto makeTable = [](MemoryFileSystem& fs) {
    CreateTable(fs, kTable, GamesSchema());
    TmtbDBEng seed(fs);
    ASSERT_GE(seed.Open(kTable, kRW, 0), 0);
    InsertGame(seed, {1, "Plain", 1, ""});
    for (int i = 1; i <= 12; ++i)
      InsertGame(seed, {i * 2, "Game " + std::to_string(i), i, std::string(700, char('a' + i))});
    seed.Close();
    ASSERT_TRUE(CheckTable(fs, kTable).Clean());
  };
  for (const Case& c : cases) {
    bool completed = false;
    for (int n = 1; n < 300 && !completed; ++n) {
      SCOPED_TRACE(std::string(c.what) + ", write " + std::to_string(n));
      MemoryFileSystem base;
      makeTable(base);
      FaultInjectingFileSystem fs(base);
      TmtbDBEng eng(fs);
      ASSERT_GE(eng.Open(kTable, kRW, 0), 0);
      eng.First();  // "Plain", number 1
      if (!c.onPlainRecord) eng.Next();
      fs.FailWriteAt(n);
      try {
        c.op(eng);
      } catch (const std::exception&) {
      }
      // The close writes under the same fault: the info record, the free chains, the compaction.
      // A close whose own write failed says so; the next writable open and close then leave the
      // table as a close leaves it.
      try {
        eng.Close();
      } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::Injected);
        TmtbDBEng again(base);
        ASSERT_GE(again.Open(kTable, kRW, 0), 0) << again.LastError();
        again.Close();
      }
      completed = !fs.Fired();
      fs.Disarm();
      VerifyTable(base);
      const TableCheckResult check = CheckTable(base, kTable);
      for (const std::string& problem : check.problems) ADD_FAILURE() << problem;
    }
    EXPECT_TRUE(completed) << c.what;
  }
}

}  // namespace
}  // namespace hf::enginetest
