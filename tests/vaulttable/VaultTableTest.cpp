// The relational dataset: opening and its messages, field values of every type with the null
// rules, the view shared by two datasets, Locate over several fields, the current index, table
// creation and emptying.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "VaultTableTestSupport.h"
#include "vaulttable/VTblExcept.h"

namespace hf {
namespace {

using namespace vtbl_test;

// Each test gets its own VaultWorld as a member and runs once for each database kind.
class VaultTableTest : public ::testing::TestWithParam<DatabaseKind> {
 protected:
  VaultWorld world;

  // A dataset bound to the table of the test's database kind, neither created nor opened.
  std::unique_ptr<TVaultTable> Table(const std::string& name) {
    return world.Table(GetParam(), name);
  }

  // "cheat": Titel (String 100), System (String 20), Seite (Integer), Text (Memo), indexes on
  // Titel (case-insensitive) and on System.
  std::unique_ptr<TVaultTable> Cheats(const std::vector<std::vector<TVariant>>& rows) {
    // The table is created and opened here, the rows are appended in order, and the cursor is left
    // on the first record.
    auto t = Table("cheat");
    t->FieldDefs().Add("Titel", ftString, 100);
    t->FieldDefs().Add("System", ftString, 20);
    t->FieldDefs().Add("Seite", ftInteger);
    t->FieldDefs().Add("Text", ftMemo);
    t->IndexDefs().Add("ixTitel", "Titel", {ixCaseInsensitive});
    t->IndexDefs().Add("ixSystem", "System", {});
    t->CreateTable();
    t->Open();
    for (const auto& row : rows) t->AppendRecord(row);
    t->First();
    return t;
  }

  // Walks from First to Eof, so the cursor moves and the order follows the current index.
  std::vector<std::string> Titles(TDataSet& t) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Titel").AsString());
    return out;
  }
};

TEST_P(VaultTableTest, OpeningReportsMissingTablesAndPasswords) {
  // Opening a table that was never created raises, and the dataset stays closed.
  auto missing = Table("nothing");
  EXPECT_EQ(Message([&] { missing->Open(); }),
            "TVaultDataset.OpenTable - table \"nothing\" does not exist.");
  EXPECT_FALSE(missing->Active());
  EXPECT_FALSE(missing->Exists());

  // An encrypted table with one record, closed again so that a second dataset can open it with
  // other passwords.
  auto secret = Table("secret");
  secret->FieldDefs().Add("Titel", ftString, 10);
  secret->SetEncrypted(true);
  secret->SetPassword("right");
  secret->CreateTable();
  EXPECT_TRUE(secret->Exists());
  secret->Open();
  secret->AppendRecord({"one"});
  secret->Close();

  auto other = Table("secret");
  other->SetPassword("wrong");
  EXPECT_EQ(Message([&] { other->Open(); }), "TVaultDataset.OpenTable - invalid password.");
  // The session may ask for the password and try again.
  int asked = 0;
  // On the first ask the handler sets "still wrong" and on the second "right", asking for a retry
  // each time, so Open succeeds after exactly two asks.
  world.engine.DefaultSession().OnPassword = [&](TVaultSession&, bool& retry) {
    other->SetPassword(++asked == 1 ? "still wrong" : "right");
    retry = true;
  };
  other->Open();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(other->FieldByName("Titel").AsString(), "one");
  world.engine.DefaultSession().OnPassword = nullptr;
  EXPECT_TRUE(other->Encrypted());
}

// Runs for the container only, so it is a plain test.
TEST(VaultTableContainer, TablesLiveInTheEncryptedContainer) {
  VaultWorld world;
  auto t = world.Table(DatabaseKind::Container, "t");
  t->FieldDefs().Add("Titel", ftString, 10);
  t->CreateTable();
  EXPECT_TRUE(world.container->Encrypted());
  // The container file lies on the disk, and the table file "t.dat" lies inside the container's
  // store.
  EXPECT_TRUE(world.disk.Exists(kContainerFile));
  EXPECT_TRUE(world.Store(DatabaseKind::Container).Exists("t.dat"));
}

// One field of every type the engine stores: the value written, the value read back after the
// table was closed and opened again, and whether writing it makes the field NULL.
struct TypeCase {
  const char* name;
  TFieldType type;
  int size;
  TVariant written;
  TVariant read;  // Null: reads as NULL
};

TEST_P(VaultTableTest, FieldValuesOfEveryTypeWithTheNullRules) {
  const TDateTime day = EncodeDate(2008, 3, 15);
  const TDateTime stamp = day + EncodeTime(13, 45, 10, 250);
  // A String of size 5 keeps only the first five bytes of its value. Empty strings and the DZero
  // value read back as NULL. Bytes are padded with zero bytes to size 4. Unset is never written
  // and reads as NULL.
  const std::vector<TypeCase> cases = {
      {"S", ftString, 5,
       "\xDC"
       "berl\xE4nge",
       "\xDC"
       "berl"},
      {"SEmpty", ftString, 5, "", TVariant::Null()},
      {"Small", ftSmallint, 0, -1234, -1234},
      {"Int", ftInteger, 0, 2000000000, 2000000000},
      {"W", ftWord, 0, 65535, 65535},
      {"B", ftBoolean, 0, true, true},
      {"F", ftFloat, 0, 3.25, 3.25},
      {"C", ftCurrency, 0, 12.5, 12.5},
      {"Bcd", ftBCD, 0, 1.2345, 1.2345},
      {"D", ftDate, 0, TVariant::FromDateTime(day), TVariant::FromDateTime(day)},
      {"DZero", ftDate, 0, TVariant::FromDateTime(-693594), TVariant::Null()},
      {"T", ftTime, 0, TVariant::FromDateTime(EncodeTime(13, 45, 10, 250)),
       TVariant::FromDateTime(EncodeTime(13, 45, 10, 250))},
      {"DT", ftDateTime, 0, TVariant::FromDateTime(stamp), TVariant::FromDateTime(stamp)},
      {"Bytes", ftBytes, 4, "ab", std::string("ab\0\0", 4)},
      {"Wide", ftWideString, 8, "wide", "wide"},
      {"WEmpty", ftWideString, 8, "", TVariant::Null()},
      {"Large", ftLargeint, 0, int64_t(1) << 40, int64_t(1) << 40},
      {"Unset", ftInteger, 0, TVariant(), TVariant::Null()},
  };
  // Nr is added first, yet the check below finds it last.
  auto t = Table("types");
  t->FieldDefs().Add("Nr", ftAutoInc);
  for (const TypeCase& c : cases) t->FieldDefs().Add(c.name, c.type, c.size);
  t->FieldDefs().Add("Memo", ftMemo);
  t->CreateTable();
  t->Open();
  // The visible record id comes last, read-only.
  ASSERT_EQ(t->FieldDefs().Count(), int(cases.size()) + 2);
  EXPECT_EQ(t->FieldDefs()[t->FieldDefs().Count() - 1].Name, "Nr");
  EXPECT_EQ(t->FieldDefs()[t->FieldDefs().Count() - 1].DataType, ftAutoInc);
  EXPECT_TRUE(t->FieldByName("Nr").ReadOnly());

  // The Unset case has an empty written value and is skipped, so its field is never assigned.
  t->Append();
  for (const TypeCase& c : cases)
    if (!c.written.IsEmpty()) t->FieldByName(c.name).SetValue(c.written);
  // A memo longer than 65535 bytes.
  t->FieldByName("Memo").SetAsString(std::string(70000, 'm'));
  t->Post();
  // Closing and opening again makes every value come back from the store rather than from the
  // record buffer.
  t->Close();
  t->Open();
  EXPECT_EQ(t->FieldByName("Nr").AsInteger(), 1);
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TVariant v = t->FieldByName(c.name).Value();
    if (c.read.IsNull()) {
      EXPECT_TRUE(v.IsNull());
    } else if (c.read.VarType() == varDate) {
      EXPECT_NEAR(v.AsDateTime(), c.read.AsDateTime(), 1e-9);
    } else {
      EXPECT_EQ(v, c.read);
    }
  }
  EXPECT_EQ(t->FieldByName("Memo").AsString(), std::string(70000, 'm'));
  // After the reopen the dataset is browsing, so an assignment raises.
  EXPECT_EQ(Message([&] { t->FieldByName("Int").SetAsInteger(1); }),
            "Dataset not in edit or insert mode - Native error: 01085");
}

TEST_P(VaultTableTest, TwoDatasetsSeeEachOthersChanges) {
  auto a = Cheats({{"Doom", "PC", 1}, {"Halo", "Xbox", 2}});
  auto b = Table("cheat");
  b->Open();
  EXPECT_EQ(b->RecordCount(), 2);
  // B's count follows A's append without B being reopened.
  a->AppendRecord({"Quake", "PC", 3});
  EXPECT_EQ(b->RecordCount(), 3);
  // B deletes the first record: the last record takes its number; A's edit still finds Quake.
  ASSERT_TRUE(a->Locate("Titel", "Quake", {}));
  b->First();
  b->Delete();
  a->Edit();
  a->FieldByName("Seite").SetAsInteger(30);
  a->Post();
  EXPECT_EQ(Titles(*a), (std::vector<std::string>{"Halo", "Quake"}));
  ASSERT_TRUE(b->Locate("Titel", "Quake", {}));
  EXPECT_EQ(b->FieldByName("Seite").AsInteger(), 30);
  // A bookmark is the record id: it survives the other dataset's delete.
  TBookmark quake = b->GetBookmark();
  a->First();
  a->Delete();
  b->First();
  EXPECT_TRUE(b->BookmarkValid(quake));
  b->GotoBookmark(quake);
  EXPECT_EQ(b->FieldByName("Titel").AsString(), "Quake");
}

TEST_P(VaultTableTest, LocateOverSeveralFieldsTakesTheFirstInIndexOrder) {
  auto t = Cheats({{"Doom", "PC", 1},
                   {"Doom", "PS2", 2},
                   {"doom", "PC", 3},
                   {"Doom", "PC", 4},
                   {"Halo", "Xbox", 5}});
  // Under ixSystem the PC records 1, 3 and 4 come before PS2 and Xbox. The case-insensitive search
  // matches both 1 and 3 and must take 1.
  t->SetIndexName("ixSystem");
  struct Case {
    const char* fields;
    TVariant values;
    TLocateOptions options;
    int seite;  // 0: not found
  };
  // The second case also writes the field names in lower case and separates them with a comma. A
  // Null value finds nothing.
  const Case cases[] = {
      {"Titel;System", VarArrayOf({"Doom", "PC"}), {}, 1},
      {"titel,system", VarArrayOf({"DOOM", "pc"}), {loCaseInsensitive}, 1},
      {"Titel;System", VarArrayOf({"Doom", "PS2"}), {}, 2},
      {"Titel;System", VarArrayOf({"Doom", "N64"}), {}, 0},
      {"Titel;Seite", VarArrayOf({"Doom", 4}), {}, 4},
      {"Titel", "do", {loCaseInsensitive, loPartialKey}, 1},
      {"Titel", "Ha", {loPartialKey}, 5},
      {"Titel", TVariant::Null(), {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    // Every case starts on the last record, Halo with Seite 5, so a miss must leave the cursor
    // there.
    t->Last();
    EXPECT_EQ(t->Locate(c.fields, c.values, c.options), c.seite != 0);
    EXPECT_EQ(t->FieldByName("Seite").AsInteger(), c.seite != 0 ? c.seite : 5);
  }
  EXPECT_EQ(t->Lookup("Titel;System", VarArrayOf({"Halo", "Xbox"}), "Seite"), TVariant(5));
  // An unassigned variant raises, whereas Null above only fails to find.
  EXPECT_EQ(Message([&] { t->Locate("Titel", TVariant(), {}); }),
            "TVaultDataset.PrepareAndLocate - Unsupported variant type 0");
}

// Locate on a table larger than its record cache: with CacheEnabled off the cache holds 25 records,
// and each read may reuse the page of the record read before it. Locate once compared records
// through such pages and so missed most of them. What it finds must not depend on the cache.
TEST_P(VaultTableTest, LocateFindsRecordsOfATableLargerThanTheRecordCache) {
  const char* const systems[] = {"PC", "PS2", "Xbox"};
  constexpr int kRecords = 300;
  // Since 37 and 300 share no factor, every i gives its own title: i=1 gives "Title 37" and i=10
  // gives "Title 70". Titles therefore come out of insertion order.
  const auto title = [](int i) { return "Title " + std::to_string(i * 37 % kRecords); };
  // Six records share a page number, two of them a system: two candidates for each pair.
  Cheats({})->Close();
  {
    // The appending dataset lives in its own scope, so it is gone before the two reading runs open
    // the table.
    auto t = Table("cheat");
    t->Open();
    // Seite is i/6, so i = 0 to 5 share page 0, and i%3 gives PC to i = 0 and 3.
    for (int i = 0; i < kRecords; ++i) t->AppendRecord({title(i), systems[i % 3], i / 6});
  }
  // The results are indexed by the bool. The cached run fills found[1] first, then the uncached
  // run fills found[0].
  std::vector<std::string> found[2];
  for (const bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "cached" : "25 records cached");
    auto t = Table("cheat");
    t->SetCacheEnabled(cached);
    t->Open();
    t->SetIndexName("ixTitel");
    int missed = 0;
    for (int i = 0; i < kRecords; ++i)
      missed += !t->Locate("Titel", title(i), {}) || t->FieldByName("Seite").AsInteger() != i / 6;
    EXPECT_EQ(missed, 0);
    // 50 pages times 3 systems give 150 lookups per run. Either of the two candidates may be
    // found, as long as both runs find the same one; a miss adds an empty title.
    for (int page = 0; page < kRecords / 6; ++page)
      for (const char* system : systems)
        found[cached].push_back(t->Locate("System;Seite", VarArrayOf({system, page}), {})
                                    ? t->FieldByName("Titel").AsString()
                                    : "");
  }
  EXPECT_EQ(found[false], found[true]);
}

TEST_P(VaultTableTest, CurrentIndexOrdersTheViewAndKeepsTheRecord) {
  auto t = Cheats({{"Quake", "PC"}, {"doom", "PC"}, {"Halo", "Xbox"}});
  // The record is found before any index is set, so switching to ixTitel must keep the cursor on
  // Halo. In case-insensitive order (doom, Halo, Quake) that is RecNo 2.
  ASSERT_TRUE(t->Locate("Titel", "Halo", {}));
  t->SetIndexName("ixTitel");
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "Halo");
  EXPECT_EQ(t->RecNo(), 2);
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"doom", "Halo", "Quake"}));
  // An unknown name raises and leaves the current index unchanged.
  EXPECT_EQ(Message([&] { t->SetIndexName("nope"); }),
            "Error in TVaultDataSet.OpenIndex - index \"nope\" not found!");
  EXPECT_EQ(t->IndexName(), "ixTitel");
  // The index is chosen by its field list.
  t->SetIndexFieldNames("System");
  EXPECT_EQ(t->IndexDefs()[t->CurrentIndex()].Name, "ixSystem");
  // Only a case-insensitive index on Titel exists.
  EXPECT_EQ(Message([&] { t->SetIndexFieldNames("Titel"); }),
            "Index for fields \"Titel\" does not exist.");
  // An empty name returns to the order of appending.
  t->SetIndexName("");
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"Quake", "doom", "Halo"}));
  // An insert goes to its place in the current index.
  t->SetIndexName("ixTitel");
  // Blood sorts first, and the cursor stays on the new record, so RecNo is 1.
  t->AppendRecord({"Blood", "PC"});
  EXPECT_EQ(t->RecNo(), 1);
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"Blood", "doom", "Halo", "Quake"}));

  t->Close();
  // On a closed dataset the name is accepted; the error comes only at Open, and the dataset stays
  // closed.
  t->SetIndexName("gone");
  EXPECT_EQ(Message([&] { t->Open(); }), "TVaultDataSet.InternalOpen - Invalid index name 'gone'");
  EXPECT_FALSE(t->Active());
}

TEST_P(VaultTableTest, ProviderNamesTheTableItsKeyAndItsOrder) {
  auto t = Cheats({{"Quake", "PC"}, {"Halo", "Xbox"}});
  EXPECT_EQ(t->PSGetTableName(), "cheat");
  // The record-id index keys a hidden field, so it is no key a provider could use.
  EXPECT_EQ(t->PSGetKeyFields(), "");
  // A unique index on two visible fields supplies the key fields.
  t->AddIndex("ixTitelSystem", "Titel;System", {ixUnique});
  EXPECT_EQ(t->PSGetKeyFields(), "Titel;System");
  t->SetIndexName("ixSystem");
  EXPECT_EQ(t->PSGetDefaultOrder().Name, "ixSystem");
  EXPECT_EQ(t->PSGetDefaultOrder().Fields, "System");
}

TEST_P(VaultTableTest, ClosedAndBrowsingDatasetsRefuseWithTheirMessages) {
  auto t = Cheats({{"Doom", "PC", 1, "memo"}});
  EXPECT_EQ(Message([&] { t->FieldByName("Text").SetAsString("x"); }),
            "Dataset not in edit or insert mode - Native error: 01085");
  // Once the dataset has a Name, the message starts with it.
  t->Name = "tblCheat";
  EXPECT_EQ(Message([&] { t->FieldByName("Titel").SetAsString("x"); }),
            "tblCheat: Dataset not in edit or insert mode - Native error: 01085");
  t->SetRecNo(5);  // beyond the records: nothing happens
  EXPECT_EQ(t->RecNo(), 1);
  t->Close();
  // While closed, RecordCount and RecNo raise, but CurrentVersion still answers.
  EXPECT_EQ(Message([&] { t->RecordCount(); }),
            "Error in TVaultDataSet.GetRecordCount - no table was opened.");
  EXPECT_EQ(Message([&] { t->RecNo(); }), "Error in TVaultDataSet.GetRecNo - no table was opened.");
  EXPECT_EQ(t->CurrentVersion(), "6.20 ");
}

TEST_P(VaultTableTest, CreateEmptyRenameAndDeleteTables) {
  auto t = Cheats({{"Doom", "PC"}, {"Halo", "Xbox"}});
  auto other = Table("cheat");
  // A second dataset cannot create the table while the first holds it open, and the open dataset
  // refuses its own CreateTable.
  EXPECT_EQ(Message([&] { other->CreateTable(); }),
            "TVaultDataSet.InternalCreateTable - Table is busy, table cheat");
  EXPECT_EQ(
      Message([&] { t->CreateTable(); }),
      "TVaultDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
  // Emptied while another dataset holds the table, and alone.
  auto reader = Table("cheat");
  reader->Open();
  // Emptying while a reader holds the table clears the records for both datasets.
  t->EmptyTable();
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_EQ(reader->RecordCount(), 0);
  t->AppendRecord({"Quake", "PC"});
  reader->Close();
  // Emptying alone keeps the index definitions.
  t->EmptyTable();
  EXPECT_TRUE(t->IsEmpty());
  EXPECT_NE(t->IndexDefs().Find("ixTitel"), nullptr);
  t->AppendRecord({"Quake", "PC"});
  ASSERT_TRUE(t->Locate("Titel", "quake", {loCaseInsensitive}));
  // Doom, Halo and two Quakes were appended, so the counter stands at 4 though one record remains.
  EXPECT_EQ(t->Table()->Header().lastRecordId, 4);  // ids are not handed out twice
  t->Close();
  // The table is closed first, and the check must report nothing.
  EXPECT_EQ(CheckTable(world.Store(GetParam()), "cheat"), std::vector<std::string>{});

  // After the rename, a dataset still bound to "cheat" finds no table.
  t->RenameTable("cheat2");
  EXPECT_FALSE(other->Exists());
  t->Open();
  EXPECT_EQ(Titles(*t), std::vector<std::string>{"Quake"});
  // Deleting is refused while the table is open and is allowed after Close.
  EXPECT_EQ(Message([&] { t->DeleteTable(); }),
            "Error in TVaultDataset.InternalDeleteTable - table is opened.");
  t->Close();
  t->DeleteTable();
  EXPECT_FALSE(t->Exists());

  auto bad = Table("bad");
  bad->FieldDefs().Add("Titel", ftString, 10);
  // A block size of 0 is rejected when the table is created.
  bad->SetBLOBBlockSize(0);
  EXPECT_EQ(Message([&] { bad->CreateTable(); }),
            "TVaultDataSet.InternalCreateTable - BlobBlockSize must be > 0");
}

// Instance names come from the kind, giving suffixes Container and Folder.
INSTANTIATE_TEST_SUITE_P(Databases, VaultTableTest,
                         ::testing::Values(DatabaseKind::Container, DatabaseKind::Folder),
                         [](const auto& info) {
                           return info.param == DatabaseKind::Container ? "Container" : "Folder";
                         });

}  // namespace
}  // namespace hf
