// What restricts a relational dataset's view: filter expressions with their messages and options,
// FindFirst and FindNext, ranges over the current index, master/detail; and the indexes a dataset
// adds, deletes and makes for the moment, in-memory tables saved into the database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VaultTableTestSupport.h"
#include "dataset/DataSource.h"

namespace hf {
namespace {

using namespace vtbl_test;

// Each test gets its own VaultWorld, because gtest builds a new fixture per test, so tables
// created in one test never reach another.
class VaultTableView : public ::testing::Test {
 protected:
  VaultWorld world;

  // "cheat" in the folder: Titel (String 40), System (String 10), Seite (Integer), Text (Memo);
  // an index on System, Seite.
  std::unique_ptr<TVaultTable> Cheats() {
    // The dataset comes back closed. Field and index definitions have to be added before
    // CreateTable, and the table has to be opened before records can be appended.
    auto t = world.Table(DatabaseKind::Folder, "cheat");
    t->FieldDefs().Add("Titel", ftString, 40);
    t->FieldDefs().Add("System", ftString, 10);
    t->FieldDefs().Add("Seite", ftInteger);
    t->FieldDefs().Add("Text", ftMemo);
    t->IndexDefs().Add("ixSystemSeite", "System;Seite", {});
    t->CreateTable();
    t->Open();
    // The rows are chosen for the filters below. "doom 3" differs from "Doom" only in case, Quake
    // has a null Seite and an empty memo, and two memos start with "rocket".
    const std::vector<std::vector<TVariant>> rows = {
        {"Doom", "PC", 10, "rocket launcher"}, {"doom 3", "PC", 20, "flashlight"},
        {"Quake", "PC", TVariant::Null(), ""}, {"Halo", "Xbox", 40, "needler"},
        {"Do it", "PS2", 50, "rocket jump"},
    };
    for (const auto& row : rows) t->AppendRecord(row);
    // The cursor is left on the first record, so a caller's first move starts from a known place.
    t->First();
    return t;
  }

  // Titles walks from First to Eof, so it moves the cursor. It reports the current view (filter,
  // range or index order) in the order the dataset delivers it.
  static std::vector<std::string> Titles(TDataSet& t) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Titel").AsString());
    return out;
  }
};

TEST_F(VaultTableView, FilterExpressionsSelectRecords) {
  auto t = Cheats();
  struct Case {
    const char* filter;
    TFilterOptions options;
    std::vector<std::string> titles;
  };
  // Worked case: "Seite >= 20 and not (System = 'Xbox')" keeps doom 3 (PC, 20) and Do it (PS2,
  // 50). It drops Doom (10), Halo (Xbox) and Quake (null). Field names match in any case, strings
  // take either quote, and the case on 'rocket%' with not like expects Quake's empty memo to be
  // left out.
  const Case cases[] = {
      {"Titel = 'Do*'", {}, {"Doom", "Do it"}},
      {"[Titel] = 'Do*'", {foCaseInsensitive}, {"Doom", "doom 3", "Do it"}},
      {"Titel = 'Do*'", {foNoPartialCompare}, {}},
      {"Seite >= 20 and not (System = 'Xbox')", {}, {"doom 3", "Do it"}},
      {"seite < 15 or system = \"PS2\"", {}, {"Doom", "Quake", "Do it"}},
      {"Seite is null", {}, {"Quake"}},
      {"Seite is not null and Seite <> 40", {}, {"Doom", "doom 3", "Do it"}},
      {"Titel like '%oo%'", {}, {"Doom", "doom 3"}},
      {"Text like 'rocket%'", {}, {"Doom", "Do it"}},
      {"Text not like 'rocket%'", {}, {"doom 3", "Halo"}},
      {"Titel = 'It''s'", {}, {}},
      {"Text = ''", {}, {"Quake"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // The options are set before the text, and filtering is switched off at the end of each pass,
    // so every case starts from the unfiltered table.
    t->SetFilterOptionsProp(c.options);
    t->SetFilter(c.filter);
    t->SetFilteredProp(true);
    EXPECT_EQ(Titles(*t), c.titles);
    // RecordCount counts the filtered view, not the whole table.
    EXPECT_EQ(t->RecordCount(), int(c.titles.size()));
    t->SetFilteredProp(false);
  }
  // With the options cleared and filtering off, all five records count again.
  t->SetFilterOptionsProp({});
  EXPECT_EQ(t->RecordCount(), 5);

  // A posted record joins or leaves the filtered view by the filter.
  t->SetFilter("System = 'PC'");
  t->SetFilteredProp(true);
  // Both appended records are posted to the table. Only Blood, with System PC, enters the filtered
  // view; Gears, on Xbox, stays out.
  t->AppendRecord({"Blood", "PC", 60});
  t->AppendRecord({"Gears", "Xbox", 70});
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"Doom", "doom 3", "Quake", "Blood"}));
  // Changing Blood's System to N64 and posting takes it back out of the view.
  ASSERT_TRUE(t->Locate("Titel", "Blood", {}));
  t->Edit();
  t->FieldByName("System").SetAsString("N64");
  t->Post();
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"Doom", "doom 3", "Quake"}));
}

TEST_F(VaultTableView, FilterMessages) {
  auto t = Cheats();
  const std::pair<const char*, const char*> cases[] = {
      {"Seite = 1 Titel", "End of line expected, but \"Titel\" found"},
      {"(Seite = 1", "Closing bracket \")\" expected, but \"\" found"},
      {"[Titel = 'x'", "Closing square bracket \"]\" expected, but not found in \"[Titel = 'x'\""},
      {"Nope = 1", "Invalid field name \"Nope\""},
      {"Seite ~ 1", "Operator expected, but \"~ 1\"  found"},
      {"Seite = x", "Number expected, but \"x\" found"},
      {"Titel = 'open", "Unterminated string 'open"},
      {"= 1", "Unexpected meet of \"= 1\"  found"},
      {"Seite like '1%'",
       "Error in TVaultDataSet.PrepareValueBuffer - 'like / not like' operation call with not "
       "string field!"},
  };
  // Filtering is on while the bad texts are set. The unchanged count of 5 shows that each rejected
  // text leaves the earlier filter in force.
  t->SetFilteredProp(true);
  for (const auto& [filter, message] : cases) {
    SCOPED_TRACE(filter);
    // The messages are compared exactly, including the double space before "found" in two of them.
    EXPECT_EQ(Message([&] { t->SetFilter(filter); }), message);
    EXPECT_EQ(t->RecordCount(), 5);  // the filter before stays
  }
  // A blank filter restricts nothing; finding over it is refused.
  t->SetFilter("  ");
  EXPECT_EQ(t->RecordCount(), 5);
  EXPECT_EQ(Message([&] { t->FindFirst(); }), "TSearchParser.Parse - Expression is blank.");
}

TEST_F(VaultTableView, FindFirstAndFindNextFollowTheFilterText) {
  auto t = Cheats();
  // Filtering stays off here, so FindFirst works from the filter text alone. Only doom 3 is PC
  // with Seite above 10: Doom has 10 and Quake has null. That is why FindNext finds nothing and
  // FindLast lands on doom 3 again.
  t->SetFilter("System = 'PC' and Seite > 10");
  ASSERT_TRUE(t->FindFirst());
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "doom 3");
  EXPECT_FALSE(t->FindNext());
  ASSERT_TRUE(t->FindLast());
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "doom 3");
  EXPECT_EQ(t->RecordCount(), 5);
  // With BDELikeFilter and no filtering, the find operations are plain moves.
  t->BDELikeFilter = true;
  // Doom comes first although the filter text excludes it; FindNext then moves on to the next
  // record, doom 3.
  ASSERT_TRUE(t->FindFirst());
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "Doom");
  ASSERT_TRUE(t->FindNext());
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "doom 3");
}

TEST_F(VaultTableView, RangesOverTheCurrentIndex) {
  auto t = Cheats();
  t->SetIndexName("ixSystemSeite");
  // Worked range over System;Seite: from (PC, 15) up to PS2, where only the first key field is
  // given. The index holds PC with Quake (null), Doom 10 and doom 3 20, then PS2 with Do it, then
  // Xbox. The range therefore keeps doom 3 and Do it.
  t->SetRange({"PC", 15}, {"PS2"});
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"doom 3", "Do it"}));
  // EditRangeStart keeps the start key's System PC. Making it exclusive at Seite 20 skips doom 3
  // and leaves Do it.
  t->EditRangeStart();
  t->SetKeyExclusive(true);
  t->FieldByName("Seite").SetAsInteger(20);
  t->ApplyRange();
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"Do it"}));
  // Only indexed fields can be set while a range key is edited, and Titel is not in ixSystemSeite.
  t->SetRangeStart();
  EXPECT_EQ(Message([&] { t->FieldByName("Titel").SetAsString("x"); }),
            "Field 'Titel' is not indexed and cannot be modified - Native error: 01086");
  // With System PC and no Seite at both ends, the range covers every PC record in index order. The
  // null Seite of Quake sorts first.
  t->FieldByName("System").SetAsString("PC");
  t->SetRangeEnd();
  t->FieldByName("System").SetAsString("PC");
  t->ApplyRange();
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"Quake", "Doom", "doom 3"}));
  // CancelRange lifts the range, and all five records count again.
  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), 5);
}

TEST_F(VaultTableView, DetailFollowsItsMaster) {
  auto master = world.Table(DatabaseKind::Folder, "system");
  master->FieldDefs().Add("Name", ftString, 10);
  master->CreateTable();
  master->Open();
  for (const char* name : {"PC", "Xbox", "N64"}) master->AppendRecord({name});
  auto detail = Cheats();
  detail->SetIndexFieldNames("System");
  TDataSource source(master.get());
  detail->SetMasterSource(&source);
  detail->SetMasterFields("Name");
  // Master on PC: the detail shows the PC cheats in index order, Quake's null Seite first.
  master->First();
  // The link takes the leading fields of the index on System and Seite.
  EXPECT_EQ(Titles(*detail), (std::vector<std::string>{"Quake", "Doom", "doom 3"}));
  master->Next();
  EXPECT_EQ(Titles(*detail), std::vector<std::string>{"Halo"});
  // Appending in the detail fills System from the master's current Name, Xbox.
  detail->Append();
  EXPECT_EQ(detail->FieldByName("System").AsString(), "Xbox");
  detail->FieldByName("Titel").SetAsString("Gears");
  detail->Post();
  // Gears has no Seite, so it sorts before Halo's 40.
  EXPECT_EQ(Titles(*detail), (std::vector<std::string>{"Gears", "Halo"}));
  // N64 has no cheats, so the detail view is empty.
  master->Next();
  EXPECT_TRUE(detail->IsEmpty());
  // A dataset cannot be linked to a data source over itself.
  TDataSource own(detail.get());
  EXPECT_EQ(Message([&] { detail->SetMasterSource(&own); }),
            "TVaultDataSet.SetDataSource - Invalid DataSource");
}

TEST_F(VaultTableView, IndexesAddedDeletedAndTemporary) {
  auto t = Cheats();
  std::vector<std::string> progress;
  // Each callback adds the whole percent, tagged "s" for start and "f" for finish. The test checks
  // only the first entry's tag and the final "100f".
  t->OnBuildIndexesProgress = [&](TDataSet&, double percent, bool start, bool finish) {
    progress.push_back(std::to_string(int(percent)) + (start ? "s" : "") + (finish ? "f" : ""));
  };
  t->AddIndex("ixTitel", "Titel", {ixDescending});
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().back(), 's');
  EXPECT_EQ(progress.back(), "100f");
  t->SetIndexName("ixTitel");
  // The locale's order, descending: a lower-case letter sorts before its capital, a blank before
  // a letter.
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"Quake", "Halo", "Doom", "Do it", "doom 3"}));
  // Two indexes: ixSystemSeite from Cheats and the newly added ixTitel.
  EXPECT_EQ(t->UserIndexDefs().size(), 2u);
  const std::string temporary = t->CreateTemporaryIndex("Seite", "Seite");
  t->SetIndexName(temporary);
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"Do it", "Halo", "doom 3", "Doom", "Quake"}));
  // Deleting ixTitel, which is not the current index, leaves the temporary index current.
  t->DeleteIndex("ixTitel");
  EXPECT_EQ(t->IndexName(), temporary);
  // While `other` holds the table open, DeleteIndex is refused with the table-busy message.
  auto other = world.Table(DatabaseKind::Folder, "cheat");
  other->Open();
  EXPECT_EQ(Message([&] { t->DeleteIndex("ixSystemSeite"); }),
            "TVaultDataSet.InternalDeleteTable - Table is busy, table cheat");
  other->Close();
  // Closing and reopening reads the indexes back from the table. The temporary index was never
  // stored, and ixTitel was deleted.
  t->Close();
  t->SetIndexName("");
  t->Open();
  EXPECT_EQ(t->IndexDefs().Find(temporary), nullptr);  // never saved
  EXPECT_EQ(t->IndexDefs().Find("ixTitel"), nullptr);
}

TEST_F(VaultTableView, WorkRunsInsideTheSessionLockAndReadOnlyDatasetsRefuseChanges) {
  auto t = Cheats();
  int locked = 0;
  // The callback counts the calls made while the default session's lock nesting is above zero.
  t->SetOnFilterRecordProp([&](TDataSet&, bool& accept) {
    locked += world.engine.DefaultSession().LockNesting() > 0 ? 1 : 0;
    accept = true;
  });
  t->SetFilteredProp(true);
  t->First();
  EXPECT_GT(locked, 0);
  // Back at zero after First returns, so the lock taken around the filtering is released again.
  EXPECT_EQ(world.engine.DefaultSession().LockNesting(), 0);

  auto reader = world.Table(DatabaseKind::Folder, "cheat");
  // The read-only flag is set before Open. Both a plain Edit and a blob stream opened for writing
  // are refused, each with its own message.
  reader->SetReadOnly(true);
  reader->Open();
  EXPECT_FALSE(reader->CanModify());
  EXPECT_EQ(Message([&] { reader->Edit(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(Message([&] { reader->CreateBlobStream(reader->FieldByName("Text"), bmWrite); }),
            "Error in TVaultDataset.CreateBlobStream - Dataset is read only!");
  // The writer still writes, and the reader sees it.
  t->AppendRecord({"Blood", "PC", 1});
  // The reader counts the writer's new record without being reopened.
  EXPECT_EQ(reader->RecordCount(), 6);
}

TEST_F(VaultTableView, InMemoryTableSavedIntoTheDatabase) {
  auto t = world.Table(DatabaseKind::Container, "scratch");
  // The dataset is in memory: CreateTable and AppendRecord write no scratch.dat into the container
  // until SaveToDisk.
  t->SetInMemory(true);
  t->FieldDefs().Add("Titel", ftString, 20);
  t->FieldDefs().Add("Text", ftMemo);
  t->CreateTable();
  t->Open();
  t->AppendRecord({"kept", "memo text"});
  EXPECT_FALSE(world.Store(DatabaseKind::Container).Exists("scratch.dat"));
  t->SaveToDisk();
  t->Close();
  // A separate dataset opened from the container's files reads the saved string and memo back.
  auto disk = world.Table(DatabaseKind::Container, "scratch");
  disk->Open();
  EXPECT_EQ(disk->FieldByName("Titel").AsString(), "kept");
  EXPECT_EQ(disk->FieldByName("Text").AsString(), "memo text");
  // An in-memory dataset cannot join the table open in the database's own files.
  t->Close();
  EXPECT_EQ(Message([&] { t->Open(); }),
            "TVaultDataManager.ConnectDataset - Cannot open dataset in both InMemory and other "
            "modes.");
}

}  // namespace
}  // namespace hf
