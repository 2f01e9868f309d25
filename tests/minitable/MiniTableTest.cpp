// TMiniTable beyond the dataset contract: open messages, the sharing mode between processes,
// attributes, ranges and record numbers, EmptyTable, master and detail, blob streams.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "../dataset/DbErrorExpect.h"
#include "EngineTestSupport.h"
#include "minitable/MiniTable.h"
#include "minitable/TableCheck.h"

namespace hf::test {
namespace {

using enginetest::VerifyTable;

// Titel S(31) with default "untitled", Seite I required with 1 .. 999, Text M, System S(21);
// 0 ByTitel [Titel; System] case-insensitive, 1 BySystem [System; Titel].
TableSchema KonsSchema() {
  TableSchema s;
  s.version = 4.0;
  TableSchema::Field titel("Titel", kMtString, 31);
  titel.defaultValue = "untitled";
  TableSchema::Field seite("Seite", kMtInteger);
  seite.required = true;
  seite.minValue = "1";
  seite.maxValue = "999";
  s.fields = {titel, seite, {"Text", kMtMemo}, {"System", kMtString, 21}};
  s.indexes = {{"ByTitel", {"Titel", "System"}, kIxCaseInsensitive},
               {"BySystem", {"System", "Titel"}, 0}};
  return s;
}

class MiniTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateTable(fs_, kName, KonsSchema());
    table_.SetTableName(kName);
    table_.Open();
    const char* rows[][3] = {{"Halo", "X.Box 360", "10"},
                             {"Gran Turismo", "Playstation", "20"},
                             {"Doom", "Playstation", "30"},
                             {"Doom", "X.Box 360", "40"},
                             {"Zelda", "Wii", "50"}};
    for (auto& r : rows) AppendEntry(r[0], r[1], r[2]);
    table_.First();
  }
  // Appends and posts one entry; the cursor stays on it.
  void AppendEntry(const char* titel, const char* system, const char* seite) {
    table_.Append();
    F("Titel").SetAsString(titel);
    F("System").SetAsString(system);
    F("Seite").SetAsString(seite);
    table_.Post();
  }
  void TearDown() override {
    table_.Close();
    VerifyTable(fs_, kName);
  }
  TField& F(const char* name) { return table_.FieldByName(name); }
  std::vector<std::string> Titles() {
    std::vector<std::string> out;
    for (table_.First(); !table_.Eof(); table_.Next())
      out.push_back(F("Titel").AsString() + "/" + F("System").AsString());
    return out;
  }

  static constexpr const char* kName = "/k/kons.mti";
  MemoryFileSystem fs_;
  TMiniTable table_{fs_};
};

TEST_F(MiniTableTest, OpenFailuresGiveTheDatasetMessages) {
  TMiniTable other(fs_);
  other.SetTableName("/k/missing.mti");
  EXPECT_DB_ERROR(other.Open(), "File not found: /k/missing.mti");
  EXPECT_FALSE(other.Active());

  // No data file: the open code -3.
  CreateTable(fs_, "/k/broken.mti", KonsSchema());
  fs_.Remove("/k/broken.MTD");
  other.SetTableName("/k/broken.mti");
  EXPECT_DB_ERROR(other.Open(),
                  "/k/broken.mti cannot be opened for exclusive use.  The table may be corrupted. "
                  "Suggest rebuild");
  // A damaged index file: still the message, never a crash; repaired, the same dataset opens.
  CreateTable(fs_, "/k/broken.mti", KonsSchema());
  auto& key = fs_.Contents("/k/broken.mb2");
  key.assign(3, 0x7F);
  EXPECT_THROW(other.Open(), EDatabaseError);
  CreateTable(fs_, "/k/broken.mti", KonsSchema());
  other.Open();
  EXPECT_TRUE(other.IsEmpty());
  other.Close();

  other.SetIndexName("Nope");
  EXPECT_DB_ERROR(other.Open(), "Nope is not a valid index name");
  EXPECT_DB_ERROR(table_.SetIndexName("Nope"), "Nope is not a valid index name");
}

TEST_F(MiniTableTest, AttributesBecomeDefaultsRequiredAndBounds) {
  table_.Append();
  EXPECT_EQ(F("Titel").AsString(), "untitled");
  EXPECT_DB_ERROR(F("Seite").SetAsInteger(1000),
                  "1000 is not a valid value for field 'Seite'. The allowed range is 1 to 999");
  EXPECT_DB_ERROR(table_.Post(), "Field 'Seite' must have a value");
  F("Seite").SetAsInteger(5);
  F("Titel").SetAsString("");  // an empty text is null
  EXPECT_TRUE(F("Titel").IsNull());
  table_.Post();
  EXPECT_TRUE(F("Titel").IsNull());
  EXPECT_EQ(table_.RecordCount(), 6);
}

TEST_F(MiniTableTest, IndexRangesRecNoAndEmptyTable) {
  EXPECT_EQ(Titles(),
            (std::vector<std::string>{"Doom/Playstation", "Doom/X.Box 360",
                                      "Gran Turismo/Playstation", "Halo/X.Box 360", "Zelda/Wii"}));
  table_.SetIndexName("BySystem");
  EXPECT_EQ(table_.IndexName(), "BySystem");
  table_.SetRangeFromStrings({"Playstation"}, 0, {"Playstation"}, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Doom/Playstation", "Gran Turismo/Playstation"}));
  EXPECT_EQ(table_.RecordCount(), 2);  // the range, not the file
  table_.First();
  EXPECT_EQ(table_.RecNo(), 1);
  table_.Next();
  EXPECT_EQ(table_.RecNo(), 2);
  // A record appended inside the range is current after the post.
  AppendEntry("Ape Escape", "Playstation", "7");
  EXPECT_EQ(F("Titel").AsString(), "Ape Escape");
  EXPECT_EQ(table_.RecNo(), 1);
  EXPECT_EQ(table_.IndexDefs().Count(), 2);
  EXPECT_EQ(table_.IndexDefs()[1].Fields, "System;Titel");
  EXPECT_TRUE(table_.IndexDefs()[0].Options.Contains(ixCaseInsensitive));
  EXPECT_TRUE(table_.IndexDefs()[0].Options.Contains(ixPrimary));
  table_.CancelRange();
  EXPECT_EQ(table_.RecordCount(), 6);

  table_.EmptyTable();
  EXPECT_TRUE(table_.IsEmpty());
  EXPECT_EQ(fs_.Contents("/k/kons.MTD").size(), 0u);
  EXPECT_EQ(fs_.Contents("/k/kons.blb").size(),
            size_t(table_.Iface().Engine().BlobFile().BlockSize()));
}

// A Locate that searches another index than the current one leaves the current index's position
// to be found later: record numbers, moves, edits and deletes must still act on the located
// record, with no window and with a window of three rows around it.
TEST_F(MiniTableTest, LocateThroughAnotherIndexActsOnTheLocatedRecord) {
  for (int window : {0, 3}) {
    SCOPED_TRACE(window);
    TDataSource source(&table_);
    TDataLink link;
    if (window > 0) {
      link.SetBufferCount(window);
      link.SetDataSource(&source);
    }
    // ByTitel is current; "System;Titel" leads BySystem, which the Locate searches (both fields
    // are given: Titel's default would otherwise fill the search).
    auto locate = [&](const char* system, const char* titel) {
      return table_.Locate("System;Titel", TVariant(std::vector<TVariant>{system, titel}), {});
    };
    ASSERT_TRUE(locate("Wii", "Zelda"));
    EXPECT_EQ(F("Titel").AsString(), "Zelda");
    EXPECT_EQ(table_.RecNo(), 5);
    table_.Prior();
    EXPECT_EQ(F("Titel").AsString() + "/" + F("System").AsString(), "Halo/X.Box 360");
    EXPECT_EQ(table_.RecNo(), 4);

    ASSERT_TRUE(locate("X.Box 360", "Doom"));
    EXPECT_EQ(F("Titel").AsString(), "Doom");
    EXPECT_EQ(table_.RecNo(), 2);
    table_.Next();
    EXPECT_EQ(F("Titel").AsString(), "Gran Turismo");
    EXPECT_EQ(table_.RecNo(), 3);

    ASSERT_TRUE(locate("Playstation", "Doom"));
    table_.Edit();
    F("Seite").SetAsInteger(99);
    table_.Post();
    EXPECT_EQ(table_.RecNo(), 1);
    EXPECT_EQ(F("Titel").AsString() + "/" + F("System").AsString(), "Doom/Playstation");
    table_.Next();
    EXPECT_EQ(F("System").AsString(), "X.Box 360");

    // Deleting the located last record leaves the cursor on the new last one.
    ASSERT_TRUE(locate("Wii", "Zelda"));
    table_.Delete();
    EXPECT_EQ(F("Titel").AsString(), "Halo");
    EXPECT_EQ(table_.RecNo(), 4);
    EXPECT_EQ(table_.RecordCount(), 4);
    AppendEntry("Zelda", "Wii", "50");
    link.SetDataSource(nullptr);
  }
  table_.First();
  EXPECT_EQ(F("Seite").AsInteger(), 99);
}

// A Locate keeps its field list and index choice between calls; a table closed and opened again
// has new fields, so nothing of the earlier choice may be used.
TEST_F(MiniTableTest, LocateAfterReopeningUsesTheNewFields) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(table_.Locate("Titel;System", TVariant(std::vector<TVariant>{"zelda", "wii"}),
                              {loCaseInsensitive}));
    EXPECT_EQ(F("Seite").AsInteger(), 50);
    EXPECT_FALSE(table_.Locate("Titel;System", TVariant(std::vector<TVariant>{"zelda", "Xbox"}),
                               {loCaseInsensitive}));
    table_.Close();
    table_.Open();
  }
}

TEST_F(MiniTableTest, BlobStreamsWriteOnPostAndRefuseFilterState) {
  table_.Edit();
  {
    auto s = table_.CreateBlobStream(F("Text"), bmWrite);
    s->Write("first part, ", 12);
    s->Write("second part", 11);
    s->Seek(0, soBeginning);
    char head[5] = {};
    EXPECT_EQ(s->Read(head, 5), 5);
    EXPECT_EQ(std::string(head, 5), "first");
    EXPECT_EQ(s->Seek(0, soEnd), 23);
  }
  table_.Post();
  EXPECT_EQ(F("Text").AsString(), "first part, second part");
  EXPECT_DB_ERROR(table_.CreateBlobStream(F("Text"), bmWrite),
                  "Dataset not in edit or insert mode");
  // A write stream does not read the stored value first: one refused on a record whose value was
  // not read since leaves that value readable, and one that writes the value whole replaces it.
  table_.Next();
  EXPECT_EQ(F("Text").AsString(), "");
  table_.Prior();
  EXPECT_DB_ERROR(table_.CreateBlobStream(F("Text"), bmWrite),
                  "Dataset not in edit or insert mode");
  EXPECT_EQ(F("Text").AsString(), "first part, second part");
  table_.Next();
  EXPECT_EQ(F("Text").AsString(), "");
  table_.Prior();
  table_.Edit();
  F("Text").SetAsString("replaced");
  table_.Post();
  EXPECT_EQ(F("Text").AsString(), "replaced");

  std::string seen;
  table_.SetOnFilterRecordProp([&seen](TDataSet& ds, bool& accept) {
    try {
      ds.FieldByName("Text").AsString();
    } catch (const EDatabaseError& e) {
      seen = e.what();
    }
    accept = true;
  });
  table_.SetFilteredProp(true);
  EXPECT_EQ(seen, "Unable to access blob fields in filter mode");
  table_.SetFilteredProp(false);
}

// Regression: a memo cleared through its field (TField::Clear, as minitable-tool edit does for a
// null, or a null value) left the blocks of its old value in no chain, and a clear after a write
// in the same edit or insert was ignored. Each way is posted; the closed table must check clean.
TEST_F(MiniTableTest, AMemoSetToNullFreesItsBlocks) {
  const std::string longText(1500, 'x');
  const std::vector<std::pair<const char*, std::function<void(TField&)>>> clears = {
      {"Clear", [](TField& f) { f.Clear(); }},
      {"null value", [](TField& f) { f.SetValue(TVariant::Null()); }},
      {"written, then cleared",
       [](TField& f) {
         f.SetAsString(std::string(900, 'w'));
         f.Clear();
       }},
      {"empty text", [](TField& f) { f.SetAsString(""); }},
  };
  for (const auto& [what, clear] : clears) {
    SCOPED_TRACE(what);
    table_.First();
    table_.Edit();
    F("Text").SetAsString(longText);
    table_.Post();
    table_.Edit();
    clear(F("Text"));
    EXPECT_TRUE(F("Text").IsNull());
    table_.Post();
    EXPECT_TRUE(F("Text").IsNull());

    table_.Append();  // a new record whose text is cleared before it is posted
    F("Titel").SetAsString(std::string("New ") + what);
    F("Seite").SetAsInteger(5);
    F("Text").SetAsString(longText);
    clear(F("Text"));
    table_.Post();
    EXPECT_TRUE(F("Text").IsNull());

    table_.Close();
    for (const std::string& problem : CheckTable(fs_, kName).problems) ADD_FAILURE() << problem;
    table_.Open();
  }
}

TEST_F(MiniTableTest, MasterMovesTheDetailRangeAndNewDetailsTakeItsKey) {
  // Master: the systems; detail: the games of the current system through index BySystem.
  const char* masterName = "/k/systems.mti";
  TableSchema ms;
  ms.version = 4.0;
  ms.fields = {{"Name", kMtString, 21}};
  ms.indexes = {{"ByName", {"Name"}, 0}};
  CreateTable(fs_, masterName, ms);
  TMiniTable master(fs_);
  master.SetTableName(masterName);
  master.Open();
  for (const char* n : {"Playstation", "Wii", "X.Box 360"}) master.AppendRecord({TVariant(n)});
  master.First();

  TDataSource source(&master);
  table_.SetIndexName("BySystem");
  table_.SetMasterFields("Name");
  table_.SetMasterSource(&source);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Doom/Playstation", "Gran Turismo/Playstation"}));
  master.Next();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Zelda/Wii"}));
  table_.Append();
  EXPECT_EQ(F("System").AsString(), "Wii");  // the master's key
  F("Titel").SetAsString("Metroid");
  F("Seite").SetAsInteger(3);
  table_.Post();
  EXPECT_EQ(table_.RecordCount(), 2);

  TDataSource self(&table_);
  EXPECT_DB_ERROR(master.SetMasterSource(&self), "Circular datalinks are not allowed");
  table_.SetIndexName("ByTitel");  // the master field now meets Titel, the first key field
  table_.SetMasterSource(nullptr);
  EXPECT_EQ(table_.RecordCount(), 6);
  master.Close();
  VerifyTable(fs_, masterName);
}

// The sharing mode between processes: while a child process holds the table open for writing,
// this process's writable open fails after its retries with the message for code -1; a
// read-only open is refused too (the writer denies nothing but write, the reader denies write).
#ifndef _WIN32
// (On Windows the same rule is tested with a second program: tests/win32.)
TEST(MiniTableSharing, ASecondProcessCannotOpenATableOpenForWriting) {
  namespace fsys = std::filesystem;
  fsys::path dir = fsys::temp_directory_path() / ("hf-share-" + std::to_string(getpid()));
  fsys::create_directories(dir);
  const std::string name = (dir / "kons.mti").string();
  CreateTable(DiskFileSystem(), name, KonsSchema());

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TMiniTable holder;
    holder.SetTableName(name);
    char c = '1';
    try {
      holder.Open();
    } catch (...) {
      c = '0';
    }
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    holder.Close();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');

  TMiniTable second;
  second.SetTableName(name);
  second.OpenRetryCount = 2;
  auto start = std::chrono::steady_clock::now();
  EXPECT_DB_ERROR(second.Open(), name + " cannot be opened for exclusive use.");
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(350));  // two retries, 200 ms apart
  EXPECT_FALSE(second.Active());

  (void)!write(release[1], &c, 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  second.OpenRetryCount = 0;
  second.Open();  // the holder is gone
  EXPECT_TRUE(second.Active());
  second.Close();
  fsys::remove_all(dir);
}
#endif

}  // namespace
}  // namespace hf::test
