// The dataset contract: what every dataset component of the system does the same way, written
// once and run against each implementation (the in-memory reference, the flat-file table and,
// later, the relational table). An executable includes this header once and instantiates
// DataSetContract with its factories.
//
// The contract table: Nr (Integer, the table's order), Titel (String 40), Seite (Integer),
// Datum (DateTime), Aktiv (Boolean), Text (Memo). Each test starts on an open dataset seeded with
// five rows through Append and Post, in ascending Nr.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dataset/DataSet.h"
#include "dataset/DataSource.h"
#include "dataset/DbConsts.h"
#include "DbErrorExpect.h"

namespace hf::test {

// One implementation under test, returned by GetParam() in each test; every member except make is
// optional behaviour the tests adapt to.
struct ContractFactory {
  // Shown as the parameter's name in test output through PrintTo.
  std::string name;
  // A closed dataset over a new, empty contract table.
  std::function<std::unique_ptr<TDataSet>()> make;
  // Checks the stored table after a test (file invariants); may be empty.
  std::function<void(TDataSet&)> verify;
  // The Filter text form "Titel = 'Do*'" (prefix) and FindFirst/FindNext over it are supported.
  bool filterText = false;
  // What writing a field outside the edit states raises (an engine may add its error code).
  std::string notEditingMessage = "Dataset not in edit or insert mode";
};

// Lets googletest print a failing parameter by its name instead of its raw bytes.
inline void PrintTo(const ContractFactory& factory, std::ostream* os) { *os << factory.name; }

inline std::vector<TFieldDef> ContractSchema() {
  // The last number is each field's position, counted from 1; Titel is the only sized field, at 40
  // characters.
  return {
      {"Nr", ftInteger, 0, false, 1},     {"Titel", ftString, 40, false, 2},
      {"Seite", ftInteger, 0, false, 3},  {"Datum", ftDateTime, 0, false, 4},
      {"Aktiv", ftBoolean, 0, false, 5},  {"Text", ftMemo, 0, false, 6},
  };
}

// One seed row; an empty seite and an empty text are left unwritten by AppendRow, so those fields
// stay null.
struct ContractRow {
  int nr;
  std::string titel;
  std::optional<int> seite;
  TDateTime datum;
  bool aktiv;
  std::string text;
};

// A function-local static: all tests and factories share one list, built on first use.
inline const std::vector<ContractRow>& ContractRows() {
  // "Doom", "doom 3" and "Do" share a prefix with different case, and row 3 has no Seite, so the
  // Locate and filter cases can tell case-sensitive, partial and null matches apart.
  static const std::vector<ContractRow> rows = {
      {1, "Doom", 10, 39722.5, true, "first text"},
      {2, "doom 3", 20, 39723.0, false, ""},
      {3, "Quake", std::nullopt, 39724.25, true, "third"},
      {4, "Halo", 40, 39725.0, false, "fourth"},
      {5, "Do", 50, 39726.0, true, "fifth"},
  };
  return rows;
}

// Holds one open dataset per test; the helpers reach the implementation only through TDataSet.
class DataSetContract : public ::testing::TestWithParam<ContractFactory> {
 protected:
  void SetUp() override {
    // make returns a closed dataset, so Open must come before the seeding appends.
    ds_ = GetParam().make();
    ds_->Open();
    for (const ContractRow& r : ContractRows()) AppendRow(r);
    // Seeding leaves the cursor on the last appended row; First puts every test on Nr 1.
    ds_->First();
  }

  void TearDown() override {
    // ds_ is empty when SetUp stopped before make returned.
    if (!ds_) return;
    // A test that stopped in the middle of an edit is cancelled first, so verify never sees a
    // half-posted record.
    if (ds_->Active() && (ds_->State() == dsEdit || ds_->State() == dsInsert)) ds_->Cancel();
    // verify runs on the still-open dataset before ds_ is released.
    if (GetParam().verify) GetParam().verify(*ds_);
    ds_.reset();
  }

  // Append, set the fields, Post; optional values that are absent are not written at all, so those
  // fields stay null.
  void AppendRow(const ContractRow& r) {
    ds_->Append();
    F("Nr").SetAsInteger(r.nr);
    F("Titel").SetAsString(r.titel);
    if (r.seite) F("Seite").SetAsInteger(*r.seite);
    F("Datum").SetAsDateTime(r.datum);
    F("Aktiv").SetAsBoolean(r.aktiv);
    // An empty text is skipped, in line with the rule that an empty string posts as null.
    if (!r.text.empty()) F("Text").SetAsString(r.text);
    ds_->Post();
  }

  TField& F(const std::string& name) { return ds_->FieldByName(name); }
  // AsInteger narrowed to int, for comparisons with std::vector<int>.
  int Nr() { return int(F("Nr").AsInteger()); }

  // Walks from First to Eof, so the cursor ends past the last record; a caller that needs a
  // position must set it again.
  std::vector<int> ForwardNrs() {
    std::vector<int> out;
    for (ds_->First(); !ds_->Eof(); ds_->Next()) out.push_back(Nr());
    return out;
  }

  // Closing and reopening makes the checks that follow see only what was stored.
  void Reopen() {
    ds_->Close();
    ds_->Open();
  }

  std::unique_ptr<TDataSet> ds_;
};


TEST_P(DataSetContract, NavigatesForwardBackwardAndByDistance) {
  EXPECT_EQ(ds_->RecordCount(), 5);
  EXPECT_EQ(ForwardNrs(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(ds_->Eof());
  std::vector<int> back;
  for (ds_->Last(); !ds_->Bof(); ds_->Prior()) back.push_back(Nr());
  EXPECT_EQ(back, (std::vector<int>{5, 4, 3, 2, 1}));

  ds_->First();
  EXPECT_TRUE(ds_->Bof());
  EXPECT_FALSE(ds_->Eof());
  EXPECT_EQ(ds_->RecNo(), 1);
  // MoveBy returns the distance actually moved: from record 1, a move of 2 lands on record 3.
  EXPECT_EQ(ds_->MoveBy(2), 2);
  EXPECT_EQ(Nr(), 3);
  EXPECT_EQ(ds_->RecNo(), 3);
  // From record 3, a move of 10 goes only 2 and sets Eof, and the cursor stays on record 5.
  EXPECT_EQ(ds_->MoveBy(10), 2);  // stops on the last record
  EXPECT_TRUE(ds_->Eof());
  EXPECT_EQ(Nr(), 5);
  // From record 5, going back 3 lands on record 2.
  EXPECT_EQ(ds_->MoveBy(-3), -3);
  EXPECT_EQ(Nr(), 2);
  ds_->SetRecNo(4);
  EXPECT_EQ(Nr(), 4);
}

TEST_P(DataSetContract, ReadsTypedFieldsByNameWithoutRegardToCase) {
  ds_->SetRecNo(1);
  EXPECT_EQ(F("TITEL").AsString(), "Doom");
  EXPECT_EQ(F("nr").AsInteger(), 1);
  EXPECT_EQ(F("Seite").AsFloat(), 10.0);
  EXPECT_DOUBLE_EQ(F("Datum").AsDateTime(), 39722.5);
  EXPECT_TRUE(F("Aktiv").AsBoolean());
  EXPECT_EQ(F("Aktiv").AsString(), "True");
  EXPECT_EQ(F("Text").AsString(), "first text");
  EXPECT_EQ(F("Titel").Value(), TVariant("Doom"));
  // FieldValues takes names separated by semicolons and returns a variant array in that order.
  EXPECT_EQ(ds_->FieldValues("Nr;Titel"), VarArrayOf({1, "Doom"}));

  ds_->SetRecNo(3);
  // Row 3's Seite was never set: the null reads as an empty string and as a null variant.
  EXPECT_TRUE(F("Seite").IsNull());
  EXPECT_EQ(F("Seite").AsString(), "");
  EXPECT_TRUE(F("Seite").Value().IsNull());
  ds_->SetRecNo(2);
  EXPECT_TRUE(F("Text").AsString().empty());

  EXPECT_EQ(ds_->FindField("missing"), nullptr);
  EXPECT_DB_ERROR(ds_->FieldByName("missing"), "Field 'missing' not found");
  EXPECT_ERROR_TEXT(F("Titel").SetAsString("x"), GetParam().notEditingMessage);
  EXPECT_EQ(ds_->FieldDefs().Count(), 6);
  // Field definitions are indexed from 0, so [1] is Titel.
  EXPECT_EQ(ds_->FieldDefs()[1].DataType, ftString);
  EXPECT_EQ(ds_->FieldDefs()[1].Size, 40);
}

TEST_P(DataSetContract, EditPostsAndCancelRestores) {
  ds_->SetRecNo(4);
  ds_->Edit();
  EXPECT_EQ(ds_->State(), dsEdit);
  // Modified stays false until a field is written.
  EXPECT_FALSE(ds_->Modified());
  F("Titel").SetAsString("Halo 2");
  F("Text").SetAsString("changed memo");
  EXPECT_TRUE(ds_->Modified());
  // While the edit is pending, OldValue still gives the stored value.
  EXPECT_EQ(F("Titel").OldValue(), TVariant("Halo"));
  ds_->Post();
  EXPECT_EQ(ds_->State(), dsBrowse);
  EXPECT_EQ(Nr(), 4);
  EXPECT_EQ(F("Titel").AsString(), "Halo 2");

  ds_->Edit();
  F("Titel").SetAsString("never stored");
  F("Text").SetAsString("never stored either");
  // Cancel drops both changes, the memo included.
  ds_->Cancel();
  EXPECT_EQ(F("Titel").AsString(), "Halo 2");
  EXPECT_EQ(F("Text").AsString(), "changed memo");

  // Locate by Nr, so the check does not depend on where the reopened cursor stands.
  Reopen();
  ASSERT_TRUE(ds_->Locate("Nr", 4, {}));
  EXPECT_EQ(F("Titel").AsString(), "Halo 2");
  EXPECT_EQ(F("Text").AsString(), "changed memo");
  EXPECT_EQ(ds_->RecordCount(), 5);
}

TEST_P(DataSetContract, AppendAndInsertLeaveTheCursorOnTheNewRecord) {
  ds_->SetRecNo(2);
  ds_->Append();
  EXPECT_EQ(ds_->State(), dsInsert);
  F("Nr").SetAsInteger(6);
  F("Titel").SetAsString("");  // an empty text is a null field
  ds_->Post();
  // Post leaves the cursor on the appended row, not on record 2 where Append was called.
  EXPECT_EQ(Nr(), 6);
  EXPECT_TRUE(F("Titel").IsNull());
  EXPECT_EQ(ds_->RecordCount(), 6);

  ds_->First();
  // Insert on the first record; only that the cursor sits on the new row is checked, not where the
  // row lands.
  ds_->Insert();
  F("Nr").SetAsInteger(7);
  F("Titel").SetAsString("Inserted");
  ds_->Post();
  EXPECT_EQ(F("Titel").AsString(), "Inserted");
  EXPECT_EQ(ds_->RecordCount(), 7);

  ds_->Append();
  F("Nr").SetAsInteger(8);
  ds_->Cancel();  // a cancelled append stores nothing
  EXPECT_EQ(ds_->RecordCount(), 7);

  Reopen();
  std::vector<int> nrs = ForwardNrs();
  // Sorted because the place of the inserted row after reopening is not part of the contract.
  std::sort(nrs.begin(), nrs.end());
  EXPECT_EQ(nrs, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_P(DataSetContract, DeleteMovesToTheNextRecordOrTheNewLast) {
  ds_->SetRecNo(3);
  // Deleting record 3 moves the cursor to the next record, Nr 4.
  ds_->Delete();
  EXPECT_EQ(Nr(), 4);
  EXPECT_EQ(ds_->RecordCount(), 4);
  ds_->Last();
  // Deleting the last record moves the cursor to the new last one, again Nr 4.
  ds_->Delete();
  EXPECT_EQ(Nr(), 4);
  EXPECT_EQ(ForwardNrs(), (std::vector<int>{1, 2, 4}));
  // Deletes from the front until the dataset is empty, after which both Eof and Bof hold.
  while (!ds_->IsEmpty()) {
    ds_->First();
    ds_->Delete();
  }
  EXPECT_TRUE(ds_->Eof());
  EXPECT_TRUE(ds_->Bof());
  EXPECT_EQ(ds_->RecordCount(), 0);
  EXPECT_DB_ERROR(ds_->Delete(), "Cannot perform this operation on an empty dataset");
  // Locate on an empty dataset returns false instead of raising.
  EXPECT_FALSE(ds_->Locate("Titel", "Doom", {}));
  Reopen();
  EXPECT_TRUE(ds_->IsEmpty());
  AppendRow(ContractRows()[0]);  // an emptied table takes new records
  EXPECT_EQ(ds_->RecordCount(), 1);
}

// One Locate case; an expectedNr of -1 means the call must raise for an unknown field.
struct LocateCase {
  const char* fields;
  TVariant values;
  TLocateOptions options;
  int expectedNr;  // 0: not found
};

TEST_P(DataSetContract, LocatesWithCaseAndPartialOptions) {
  // Without loPartialKey the whole value must match, so "Doo" finds nothing. With it, "Doo" finds
  // 1 and "doo" finds 2 case-sensitively, "DOO" case-insensitively finds 1 first, and an empty key
  // finds nothing. Field lists are semicolon-separated and ignore case.
  const LocateCase cases[] = {
      {"Titel", "Quake", {}, 3},
      {"Titel", "quake", {}, 0},
      {"Titel", "quake", {loCaseInsensitive}, 3},
      {"Titel", "Doo", {}, 0},
      {"Titel", "Doo", {loPartialKey}, 1},
      {"Titel", "doo", {loPartialKey}, 2},
      {"Titel", "DOO", {loCaseInsensitive, loPartialKey}, 1},
      {"Titel", "", {loCaseInsensitive, loPartialKey}, 0},
      {"titel;seite", VarArrayOf({"doom 3", 20}), {}, 2},
      {"Titel;Seite", VarArrayOf({"doom 3", 21}), {}, 0},
      {"Seite", 40, {}, 4},
      {"Nope", "x", {}, -1},
  };
  for (const LocateCase& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + " = " +
                 (c.values.IsArray() ? c.values[0].AsString() + ";..." : c.values.AsString()));
    // Every case starts from record 4, so a failed Locate can be seen to leave the cursor there.
    ds_->SetRecNo(4);
    if (c.expectedNr < 0) {
      EXPECT_DB_ERROR(ds_->Locate(c.fields, c.values, c.options), "Field 'Nope' not found");
      continue;
    }
    bool found = ds_->Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.expectedNr != 0);
    EXPECT_EQ(Nr(), c.expectedNr != 0 ? c.expectedNr : 4);  // not found: the cursor stays
  }
}

TEST_P(DataSetContract, LookupReturnsValuesWithoutMoving) {
  ds_->SetRecNo(2);
  // Several result fields give a variant array and a single field gives a plain value; a
  // case-sensitive miss gives null, and the cursor does not move.
  EXPECT_EQ(ds_->Lookup("Titel", "Halo", "Nr;Seite"), VarArrayOf({4, 40}));
  EXPECT_EQ(ds_->Lookup("Titel", "Halo", "Aktiv"), TVariant(false));
  EXPECT_TRUE(ds_->Lookup("Titel", "halo", "Nr").IsNull());
  EXPECT_EQ(Nr(), 2);
  EXPECT_EQ(ds_->RecNo(), 2);
}

TEST_P(DataSetContract, BookmarksReturnToTheirRecord) {
  ds_->SetRecNo(3);
  TBookmark bm = ds_->GetBookmark();
  ASSERT_FALSE(bm.empty());
  EXPECT_TRUE(ds_->BookmarkValid(bm));
  ds_->First();
  TBookmark other = ds_->GetBookmark();
  EXPECT_EQ(ds_->CompareBookmarks(bm, bm), 0);
  // Different records give unequal bookmarks; only zero against non-zero is checked, so the sign
  // is left open.
  EXPECT_NE(ds_->CompareBookmarks(bm, other), 0);
  ds_->GotoBookmark(bm);
  EXPECT_EQ(Nr(), 3);
  EXPECT_EQ(ds_->RecNo(), 3);
}

TEST_P(DataSetContract, OnFilterRecordRestrictsTheRecordsWhileFiltered) {
  int calls = 0;
  // The handler counts its calls and accepts only rows whose Aktiv is true, that is Nr 1, 3 and 5.
  ds_->SetOnFilterRecordProp([&calls](TDataSet& ds, bool& accept) {
    ++calls;
    accept = ds.FieldByName("Aktiv").AsBoolean();
  });
  // Until Filtered is set, the handler has no effect on the walk.
  EXPECT_EQ(ForwardNrs(), (std::vector<int>{1, 2, 3, 4, 5}));
  ds_->SetFilteredProp(true);
  // Turning the filter on has already called the handler.
  EXPECT_GT(calls, 0);
  EXPECT_EQ(ForwardNrs(), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(ds_->RecordCount(), 3);
  ds_->Last();
  EXPECT_EQ(Nr(), 5);
  ds_->Prior();
  EXPECT_EQ(Nr(), 3);
  // Locate sees only filtered rows, so the inactive Nr 2 is not found.
  EXPECT_FALSE(ds_->Locate("Nr", 2, {}));
  EXPECT_TRUE(ds_->Locate("Nr", 3, {}));
  ds_->SetFilteredProp(false);
  EXPECT_EQ(ds_->RecordCount(), 5);
}

TEST_P(DataSetContract, FilterTextWithAPrefixAndFindNext) {
  if (!GetParam().filterText) GTEST_SKIP() << "no Filter text in this dataset";
  // The trailing * makes a prefix match that is case-sensitive, so it fits Doom and Do but not
  // "doom 3".
  ds_->SetFilter("Titel = 'Do*'");
  ASSERT_TRUE(ds_->FindFirst());  // unfiltered: finds without restricting
  EXPECT_EQ(Nr(), 1);
  ASSERT_TRUE(ds_->FindNext());
  EXPECT_EQ(Nr(), 5);
  // No third match after Nr 5.
  EXPECT_FALSE(ds_->FindNext());
  EXPECT_EQ(ds_->RecordCount(), 5);
  ds_->SetFilteredProp(true);
  EXPECT_EQ(ForwardNrs(), (std::vector<int>{1, 5}));
}

TEST_P(DataSetContract, EventsRunAroundEditsAndScrolls) {
  std::vector<std::string> log;
  // note builds a handler that logs its name; log is captured by reference, so one vector collects
  // every event.
  auto note = [&log](const char* what) { return [&log, what](TDataSet&) { log.push_back(what); }; };
  ds_->BeforeEdit = note("BeforeEdit");
  ds_->AfterEdit = note("AfterEdit");
  ds_->BeforePost = note("BeforePost");
  ds_->AfterPost = note("AfterPost");
  ds_->BeforeScroll = note("BeforeScroll");
  ds_->AfterScroll = note("AfterScroll");
  // OnNewRecord's default is visible right after Append, before any field is written.
  ds_->OnNewRecord = [](TDataSet& ds) { ds.FieldByName("Seite").SetAsInteger(99); };

  // One Next fires exactly one scroll pair.
  ds_->Next();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeScroll", "AfterScroll"}));
  log.clear();
  ds_->Edit();
  F("Seite").SetAsInteger(21);
  ds_->Post();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));

  ds_->Append();
  EXPECT_EQ(F("Seite").AsInteger(), 99);  // OnNewRecord's default
  F("Nr").SetAsInteger(6);
  ds_->Post();
  EXPECT_EQ(F("Seite").AsInteger(), 99);

  // A failing post keeps the insert state; the error handler may abort silently.
  ds_->BeforePost = [](TDataSet&) { DatabaseError("refused"); };
  ds_->Append();
  F("Nr").SetAsInteger(7);
  // The raising BeforePost aborts the post and keeps dsInsert; the Cancel below then drops the
  // row, so the count stays at 6.
  EXPECT_DB_ERROR(ds_->Post(), "refused");
  EXPECT_EQ(ds_->State(), dsInsert);
  ds_->Cancel();
  EXPECT_EQ(ds_->RecordCount(), 6);
}

TEST_P(DataSetContract, PersistentCalculatedAndRequiredFields) {
  // A separate dataset whose fields are declared before Open, so it has only these three and not
  // the full schema; names are matched without case, so "titel" serves FieldByName("Titel").
  auto ds = GetParam().make();
  ds->AddField<TIntegerField>("Nr", fkData);
  TField* titel = ds->AddField<TStringField>("titel", fkData, 40);
  titel->SetRequired(true);
  // A calculated field, filled by OnCalcFields from the data fields.
  ds->AddField<TStringField>("Label", fkCalculated, 60);
  ds->OnCalcFields = [](TDataSet& d) {
    d.FieldByName("Label").SetAsString(d.FieldByName("Titel").AsString() + "/" +
                                       d.FieldByName("Nr").AsString());
  };
  ds->Open();
  EXPECT_EQ(ds->FieldCount(), 3);
  ds->Append();
  ds->FieldByName("Nr").SetAsInteger(1);
  // The error quotes the required field by its declared name, in lower case.
  EXPECT_DB_ERROR(ds->Post(), "Field 'titel' must have a value");
  ds->FieldByName("Titel").SetAsString("Doom");
  // Setting Titel recalculates Label at once, before Post.
  EXPECT_EQ(ds->FieldByName("Label").AsString(), "Doom/1");  // recalculated on change
  ds->Post();
  ds->First();
  EXPECT_EQ(ds->FieldByName("Label").AsString(), "Doom/1");
  // Seite is in the contract schema, but only the declared fields exist here.
  EXPECT_EQ(ds->FindField("Seite"), nullptr);
  EXPECT_DB_ERROR(ds->AddField<TIntegerField>("Seite", fkData),
                  "Cannot add or remove fields of an open dataset");
  // ds is local, not ds_, so TearDown does not verify it and the test calls verify itself.
  if (GetParam().verify) GetParam().verify(*ds);
}

// A view over the dataset: a window of three rows like a small grid.
class CountingLink : public TDataLink {
 public:
  // Counters for the three notifications the link receives.
  int changes = 0;
  int scrolls = 0;
  int activeChanges = 0;

 protected:
  void DataSetChanged() override { ++changes; }
  void DataSetScrolled(int) override { ++scrolls; }
  void ActiveChanged() override { ++activeChanges; }
};

TEST_P(DataSetContract, DataLinkWindowServesAViewOfSeveralRows) {
  TDataSource source(ds_.get());
  CountingLink link;
  // A buffer of three records makes the link hold a window of up to three rows.
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  EXPECT_TRUE(link.Active());
  ds_->First();
  EXPECT_EQ(link.RecordCount(), 3);
  EXPECT_EQ(link.ActiveRecord(), 0);

  std::vector<std::string> rows;
  // Reads each window row by moving the link's active record and then restores it; F reads through
  // ds_, so the dataset follows the active record.
  auto readWindow = [&] {
    rows.clear();
    int saved = link.ActiveRecord();
    for (int i = 0; i < link.RecordCount(); ++i) {
      link.SetActiveRecord(i);
      rows.push_back(F("Titel").AsString());
    }
    link.SetActiveRecord(saved);
  };
  readWindow();
  EXPECT_EQ(rows, (std::vector<std::string>{"Doom", "doom 3", "Quake"}));
  ds_->Next();
  ds_->Next();
  // Two Next calls from the first row move the active record to the window's last slot, 2.
  EXPECT_EQ(link.ActiveRecord(), 2);
  ds_->Next();  // scrolls the window by one
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_GE(link.scrolls, 1);
  readWindow();
  EXPECT_EQ(rows, (std::vector<std::string>{"doom 3", "Quake", "Halo"}));
  EXPECT_EQ(Nr(), 4);  // reading the window did not move the cursor
  ds_->Last();
  readWindow();
  // After Last the window ends on the last row, which is the active one.
  EXPECT_EQ(rows, (std::vector<std::string>{"Quake", "Halo", "Do"}));
  EXPECT_EQ(link.ActiveRecord(), 2);

  // An edit posted through ds_ reaches the link as a change notification.
  int before = link.changes;
  ds_->Edit();
  F("Seite").SetAsInteger(1);
  ds_->Post();
  EXPECT_GT(link.changes, before);
  ds_->Close();
  // Closing makes the link and the source inactive; reopening brings the window back at its full
  // size of three.
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(source.State(), dsInactive);
  ds_->Open();
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(link.RecordCount(), 3);
}

TEST_P(DataSetContract, ClosedDatasetRefusesCursorWork) {
  ds_->Close();
  // Both navigation and Edit raise on a closed dataset.
  EXPECT_DB_ERROR(ds_->First(), "Cannot perform this operation on a closed dataset");
  EXPECT_DB_ERROR(ds_->Edit(), "Cannot perform this operation on a closed dataset");
  ds_->Open();
  EXPECT_EQ(ds_->RecordCount(), 5);
  // After reopening, the cursor is on the first record.
  EXPECT_EQ(Nr(), 1);
}

}  // namespace hf::test
