// The table manager: creating, opening, flushing, closing, deleting and renaming tables in every
// kind of store, the version rules of old tables, and failures on the way to the files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VTblTableTestSupport.h"
#include "platform/ByteOrder.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VTblDataManager.h"
#include "vaulttable/VTblExcept.h"

namespace hf {
namespace {

using namespace vtbl_test;

// Returns the field type as the raw byte that VTblFieldDef carries, so the definitions below can
// also hold a raw byte the manager does not accept, as the unsupported-type case does with 13.
uint8_t Code(TFieldType type) {
  return uint8_t(type);
}

// Builds an autoincrement "Nr", a required string of 40 and an integer, plus a memo when blobs is
// set. An opened table reports one field fewer than given, because the autoincrement becomes the
// record id: 2 fields without blobs, 3 with them, and field 2 is then the memo that WriteBlob and
// ReadBlob address.
std::vector<VTblFieldDef> Fields(bool blobs) {
  std::vector<VTblFieldDef> f = {
      {"Nr", Code(ftAutoInc), 0, false},
      {"Titel", Code(ftString), 40, true},
      {"Seite", Code(ftInteger), 0, false},
  };
  if (blobs) f.push_back({"Text", Code(ftMemo), 0, false});
  return f;
}

// Sets only the blob compression level and leaves every other option at its default; the hidden-id
// test reads level 2 back from the header.
VTblCreateOptions Compressed(uint8_t level) {
  VTblCreateOptions options;
  options.blobCompression = level;
  return options;
}

// Builds an index definition whose only varying part is its name, with a one-character 'a' as the
// second member; the tests use it only to reach the name checks of CreateTable.
VTblIndexDefinition Index(const std::string& name) {
  return VTblIndexDefinition{name, std::string(1, 'a'), {}, {}, 0};
}

// Records which lifecycle calls the index unit received.
struct CountingIndexes : VTblIndexes {
  // The tallies live outside the indexes object and are held by reference, so they outlast the
  // manager that owns the CountingIndexes, and one Counts can be handed to several managers in
  // turn, adding up across them.
  struct Counts {
    int create = 0, load = 0, convert = 0, save = 0, free = 0;
  };
  Counts& counts;
  explicit CountingIndexes(Counts& c) : counts(c) {}
  // Each override counts first and then forwards to VTblIndexes, so the manager behaves exactly as
  // with the plain unit and only the number of calls is observed.
  void CreateIndexes(const std::vector<VTblIndexDefinition>& indexes, bool autoIndexes) override {
    ++counts.create;
    VTblIndexes::CreateIndexes(indexes, autoIndexes);
  }
  void LoadIndexes() override {
    ++counts.load;
    VTblIndexes::LoadIndexes();
  }
  void ConvertIndexes() override {
    ++counts.convert;
    VTblIndexes::ConvertIndexes();
  }
  void SaveIndexes() override {
    ++counts.save;
    VTblIndexes::SaveIndexes();
  }
  void FreeIndexes() override {
    ++counts.free;
    VTblIndexes::FreeIndexes();
  }
};

// Appends ("Level A", 0), ("Level B", 10) and ("Level C", 20). Field numbers 0 and 1 are positions
// in the layout, which no longer holds the record id, so they are Titel and Seite.
void AppendThree(TVaultDataManager& m) {
  for (int i = 0; i < 3; ++i)
    AppendRecord(m, {{0, std::string("Level ") + char('A' + i)}, {1, int64_t(10 * i)}});
}

// ASSERT_EQ returns only from this helper, not from the calling test. Record ids are expected to
// run 1, 2, 3 in append order, so the first appended record gets id 1.
void ExpectThree(TVaultDataManager& m) {
  ASSERT_EQ(m.RecordCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::get<std::string>(ReadField(RecordAt(m, i), m.Layout(), 0)),
              std::string("Level ") + char('A' + i));
    EXPECT_EQ(std::get<int64_t>(ReadField(RecordAt(m, i), m.Layout(), 1)), 10 * i);
    EXPECT_EQ(GetRecordId(RecordAt(m, i), m.Layout()), uint32_t(i + 1));
  }
}

// ---- Create, close, reopen ----------------------------------------------------------------------

TEST(VTblDataManager, CreatedTableReopensWithItsHeaderFieldsAndRecords) {
  // Eight runs: two store kinds, with and without blob fields, plain and encrypted.
  for (StoreKind kind : {StoreKind::Memory, StoreKind::Container})
    for (bool blobs : {false, true})
      for (bool encrypted : {false, true}) {
        SCOPED_TRACE(std::string(StoreName(kind)) + (blobs ? " blobs" : "") +
                     (encrypted ? " encrypted" : ""));
        Store s(kind);
        VTblCreateOptions options;
        options.encrypted = encrypted;
        options.password = encrypted ? "geheim" : "";
        // Compression is only set when blob fields exist, and the reopened header must report the
        // same level.
        options.blobCompression = blobs ? 1 : 0;
        {
          // The inner scope destroys the creating manager before the files are checked, and
          // CreateTable leaves the table closed instead of opening it.
          TVaultDataManager m("t", *s.pfs);
          m.CreateTable(Fields(blobs), {}, options);
          EXPECT_FALSE(m.IsOpen());
        }
        EXPECT_TRUE(s.pfs->Exists("t.dat"));
        EXPECT_TRUE(s.pfs->Exists("t.idx"));
        // Blob files exist exactly when the definition has a memo field; .dat and .idx are always
        // made.
        EXPECT_EQ(s.pfs->Exists("t.bif"), blobs);
        EXPECT_EQ(s.pfs->Exists("t.bdf"), blobs);

        // The dataset link carries the password used at creation, an empty one for a plain table.
        VTblDatasetLink link{options.password};
        {
          TVaultDataManager m("t", *s.pfs);
          ASSERT_EQ(m.ConnectDataset(link), 0) << m.LastError();
          EXPECT_EQ(m.Header().recordIdName, "Nr");
          EXPECT_EQ(m.Header().recordIdMarker, kRecordIdVisible);
          // The data starts after a 284-byte header and one 267-byte header per field: with
          // Fields(false) that is 284 + 2 * 267 = 818.
          EXPECT_EQ(m.DataStart(), 284 + 267 * m.FieldCount());
          AppendThree(m);
          // Blob field 2 of record 1; record 0 is left without a value and must read back empty.
          if (blobs) WriteBlob(m, 2, 1, Text("Press up, up, down"));
          // Disconnecting the only dataset returns true and closes the table; with another dataset
          // still connected it returns false, as in the password test.
          EXPECT_TRUE(m.DisconnectDataset(link));
          EXPECT_FALSE(m.IsOpen());
        }
        TVaultDataManager m("t", *s.pfs);
        ASSERT_EQ(m.ConnectDataset(link), 0) << m.LastError();
        const VTblTableHeader& h = m.Header();
        EXPECT_EQ(h.version, 4.5);
        // Three appends move the last record id to 3, matching ids 1..3 checked by ExpectThree.
        EXPECT_EQ(h.lastRecordId, 3);
        EXPECT_EQ(h.encrypted, encrypted ? 1 : 0);
        EXPECT_EQ(h.blobCompression, blobs ? 1 : 0);
        EXPECT_GT(h.changeStamp, 0);
        ASSERT_EQ(m.FieldCount(), blobs ? 3 : 2);
        EXPECT_EQ(m.Layout().Field(0).name, "Titel");
        EXPECT_EQ(m.Layout().Field(0).type, ftString);
        // A string declared with 40 reads back with size 41.
        EXPECT_EQ(m.Layout().Field(0).size, 41);
        EXPECT_TRUE(m.Layout().Field(0).required);
        EXPECT_EQ(m.Layout().Field(1).type, ftInteger);
        // The file holds exactly the header and three records, with nothing after them.
        EXPECT_EQ(m.DataFile().GetSize(), m.DataStart() + 3 * m.RecordSize());
        ExpectThree(m);
        if (blobs) {
          EXPECT_EQ(ReadBlob(m, 2, 1), Text("Press up, up, down"));
          EXPECT_TRUE(ReadBlob(m, 2, 0).empty());
        }
        m.DisconnectDataset(link);
      }
}

// The worked example of docs/formats/vaulttable-table.md, byte for byte.
TEST(VTblDataManager, WorkedExampleOfTheFormatNotes) {
  Store s(StoreKind::Memory);
  VTblDatasetLink link;
  TVaultDataManager m("t", *s.pfs);
  // One data field after the record id, so the data starts at 284 + 267 = 551.
  m.CreateTable({{"Nr", Code(ftAutoInc), 0, false}, {"Seite", Code(ftInteger), 0, false}}, {}, {});
  ASSERT_EQ(m.ConnectDataset(link), 0);
  // Field 0 of the layout is Seite, since Nr became the record id.
  AppendRecord(m, {{0, int64_t(7)}});
  m.DisconnectDataset(link);
  const std::vector<uint8_t> b = s.Bytes("t.dat");
  // 551 bytes of headers plus one 36-byte record make 587.
  ASSERT_EQ(b.size(), 587u);
  // Copies n bytes from the given offset of the file for comparison.
  const auto at = [&b](size_t offset, size_t n) {
    return std::vector<uint8_t>(b.begin() + long(offset), b.begin() + long(offset + n));
  };
  EXPECT_EQ(at(0, 7), (std::vector<uint8_t>{1, 0, 0, 0, 2, 'N', 'r'}));
  // Everything after the record id's name up to offset 260 is zero.
  EXPECT_EQ(at(7, 253), std::vector<uint8_t>(253, 0));
  EXPECT_EQ(at(260, 24), (std::vector<uint8_t>{1, 0, 0,    0,    1,    0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0x12, 0x40, 0xF0, 0, 0, 1, 1, 0, 0, 0}));
  EXPECT_EQ(at(284, 6), (std::vector<uint8_t>{5, 'S', 'e', 'i', 't', 'e'}));
  // Offset 540 lies 256 bytes into the field header that begins at 284.
  EXPECT_EQ(at(540, 11), (std::vector<uint8_t>{3, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}));
  // The expected record is built byte by byte: 7 at offset 0, 1 at 4, 0xFE at 8, the rest zero.
  std::vector<uint8_t> record(36, 0);
  record[0] = 7;
  record[4] = 1;
  record[8] = 0xFE;  // Seite present; the unused bits as a new record sets them
  EXPECT_EQ(at(551, 36), record);
}

// A table without an autoincrement field has a hidden record id "id" + a number, found by name.
TEST(VTblDataManager, HiddenRecordIdAndFieldNumbers) {
  Store s(StoreKind::Memory);
  VTblDatasetLink link;
  TVaultDataManager m("t", *s.pfs);
  // No autoincrement field, so the manager must make a record id of its own; compression level 2
  // is checked in the header.
  m.CreateTable({{"Titel", Code(ftString), 40, false}, {"Seite", Code(ftInteger), 0, false}}, {},
                Compressed(2));
  ASSERT_EQ(m.ConnectDataset(link), 0);
  const std::string idName = m.Header().recordIdName;
  EXPECT_EQ(m.Header().recordIdMarker, kRecordIdHidden);
  EXPECT_EQ(m.Header().blobCompression, 2);
  // The name is "id" followed by at least one character, and every character after "id" is a
  // digit.
  ASSERT_GT(idName.size(), 2u);
  EXPECT_EQ(idName.substr(0, 2), "id");
  EXPECT_EQ(idName.find_first_not_of("0123456789", 2), std::string::npos);
  // The lookup ignores letter case, so "SEITE" finds Seite at 1; the hidden record id is numbered
  // after the two data fields, at 2.
  EXPECT_EQ(m.InternalGetFieldNo("SEITE", false), 1);
  EXPECT_EQ(m.InternalGetFieldNo(idName, false), 2);
  // With the second argument false an unknown name gives -2; with true the same lookup raises the
  // message below.
  EXPECT_EQ(m.InternalGetFieldNo("Nope", false), -2);
  EXPECT_EQ(Message([&] { m.InternalGetFieldNo("Nope", true); }),
            "Error in TVaultDataManager.InternalGetFieldNo - field \"Nope\" not found!");
  m.DisconnectDataset(link);
}

TEST(VTblDataManager, CreateRefusesBadDefinitionsBeforeTouchingAFile) {
  // Suffix that every "Invalid ..." message carries; the loop appends it only to expected messages
  // beginning with "Invalid".
  const std::string hint =
      ". Make sure that the name doen't contain a period (.),bracket ([]) leading or trailing "
      "space, or non-printable character such as a carriage return";
  // 254 characters, one over the limit of 253 stated by the messages.
  const std::string longName(254, 'x');
  // One bad definition: its fields, its indexes, whether encryption is asked for, and the expected
  // message without the hint.
  struct Case {
    std::vector<VTblFieldDef> fields;
    std::vector<VTblIndexDefinition> indexes;
    bool encrypted;
    std::string message;
  };
  // A valid single field, for cases where only the index definition is bad.
  const std::vector<VTblFieldDef> a = {{"a", Code(ftInteger), 0, false}};
  std::vector<Case> cases;
  cases.push_back(
      {{{longName, Code(ftInteger), 0, false}},
       {},
       false,
       "Field name must have <= 253 chars. Please shorten field name \"" + longName + "\""});
  cases.push_back(
      {a,
       {Index(longName)},
       false,
       "Index name must have <= 253 chars. Please shorten index name \"" + longName + "\""});
  // An index with an empty name is refused with its own message, not the "Invalid" one.
  cases.push_back(
      {a, {Index("")}, false, "Index name cannot be not blank. Please set non-blank index name."});
  cases.push_back({{{"a.b", Code(ftInteger), 0, false}}, {}, false, "Invalid field name \"a.b\""});
  cases.push_back(
      {{{" name", Code(ftInteger), 0, false}}, {}, false, "Invalid field name \" name\""});
  cases.push_back({a, {Index("by[a]")}, false, "Invalid index name \"by[a]\""});
  cases.push_back({{{"", Code(ftInteger), 0, false}},
                   {},
                   false,
                   "TVaultDataManager.CreateTable - field name is empty."});
  // A type byte that CreateTable does not accept.
  cases.push_back({{{"a", 13, 0, false}},
                   {},
                   false,
                   "Error in TVaultDataManager.CreateTable - Unsupported DB type!"});
  // Encryption asked for with the default password, which no case here sets, so the password check
  // is reached.
  cases.push_back(
      {a, {}, true, "TVaultDataManager.CreateTable - an encrypted table needs a password."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 60));
    Store s(StoreKind::Memory);
    TVaultDataManager m("t", *s.pfs);
    VTblCreateOptions options;
    options.encrypted = c.encrypted;
    const std::string text = Message([&] { m.CreateTable(c.fields, c.indexes, options); });
    // rfind with position 0 only matches at the start, so this is a prefix test.
    const bool named = c.message.rfind("Invalid", 0) == 0;
    EXPECT_EQ(text, named ? c.message + hint : c.message);
    // Every refusal comes before any file of the table exists.
    EXPECT_FALSE(s.pfs->Exists("t.dat"));
    EXPECT_FALSE(s.pfs->Exists("t.idx"));
  }
}

// A table without blob fields leaves no stale blob files of its name behind.
TEST(VTblDataManager, CreateWithoutBlobFieldsDeletesStaleBlobFiles) {
  // Blob files of the table's name are planted in the container before creating.
  Store s(StoreKind::Container);
  s.Put("t.bif", {1, 2, 3});
  s.Put("t.bdf", {4, 5, 6});
  // A temporary manager; no dataset is ever connected.
  TVaultDataManager("t", *s.pfs).CreateTable(Fields(false), {}, {});
  EXPECT_FALSE(s.pfs->Exists("t.bif"));
  EXPECT_FALSE(s.pfs->Exists("t.bdf"));
}

// ---- Opening ------------------------------------------------------------------------------------

// A table of the old layout: 21-byte names, counts at 28 and 32, version at 40, the marker at 48,
// the stamp at 52, field headers of 32 bytes from 56. Fields "Name" (string of 10) and "Zahl"
// (integer), the record id "Nr" visible; `records` records ("n0", 0), ("n1", 1), ...
std::vector<uint8_t> OldTable(double version, int records, bool memo = false,
                              uint8_t encrypted = 0) {
  // String size 11 and integer size 4 are stored as given; the memo field, when asked for, has
  // size 0.
  std::vector<VTblFieldHeader> fields = {{"Name", ftString, 11, false},
                                         {"Zahl", ftInteger, 4, true}};
  if (memo) fields.push_back({"Text", ftMemo, 0, false});
  // The layout is built for the given version, so record size and field encoding follow that
  // version's rules.
  const VTblRecordLayout layout(fields, version);
  // 56 header bytes plus 32 per field, all zero unless set below.
  std::vector<uint8_t> b(56 + 32 * fields.size(), 0);
  // The record count goes both to offset 0 and to offset 32.
  PutI32(&b[0], records);
  // The record id name "Nr" is stored as a length byte followed by its characters.
  b[4] = 2;
  b[5] = 'N';
  b[6] = 'r';
  PutI32(&b[28], int32_t(fields.size()));
  PutI32(&b[32], records);
  PutF64(&b[40], version);
  b[48] = kRecordIdVisible;
  b[50] = encrypted;
  // Change stamp 7, which the open reads back unchanged.
  PutI32(&b[52], 7);
  // Each field header holds a length-prefixed name at 0, the type at 21, the size at 24 and the
  // required flag at 28.
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* f = &b[56 + 32 * i];
    f[0] = uint8_t(fields[i].name.size());
    std::memcpy(f + 1, fields[i].name.data(), fields[i].name.size());
    f[21] = uint8_t(fields[i].type);
    PutI32(f + 24, fields[i].size);
    f[28] = fields[i].required ? 1 : 0;
  }
  // Records follow the field headers directly; record r holds the name "n" plus r and the integer
  // r.
  for (int r = 0; r < records; ++r) {
    std::vector<uint8_t> rec(size_t(layout.RecordSize()));
    InitRecord(rec, layout, uint32_t(r));
    std::string name(1, 'n');
    name += std::to_string(r);
    WriteField(rec, layout, 0, name);
    WriteField(rec, layout, 1, int64_t(r));
    b.insert(b.end(), rec.begin(), rec.end());
  }
  return b;
}

TEST(VTblDataManager, OldLayoutTableOpensAndKeepsItsBytes) {
  Store s(StoreKind::Memory);
  // Version 4.49 is not below 2.199, so it opens in the old layout without conversion.
  const std::vector<uint8_t> bytes = OldTable(4.49, 2);
  s.Put("t.dat", bytes);
  VTblDatasetLink link;
  {
    TVaultDataManager m("t", *s.pfs);
    ASSERT_EQ(m.ConnectDataset(link), 0) << m.LastError();
    EXPECT_TRUE(m.OldLayout());
    EXPECT_EQ(m.Header().version, 4.49);
    EXPECT_EQ(m.Header().recordIdName, "Nr");
    EXPECT_EQ(m.Header().changeStamp, 7);
    // 56 + 2 * 32 = 120 bytes of headers for the two fields.
    EXPECT_EQ(m.DataStart(), 56 + 64);
    ASSERT_EQ(m.FieldCount(), 2);
    EXPECT_EQ(m.Layout().Field(1).name, "Zahl");
    EXPECT_EQ(std::get<std::string>(ReadField(RecordAt(m, 1), m.Layout(), 0)), "n1");
    m.DisconnectDataset(link);
  }
  EXPECT_EQ(s.Bytes("t.dat"), bytes);   // closing an unchanged table writes nothing to it
  EXPECT_TRUE(s.pfs->Exists("t.idx"));  // a missing index file is created

  // A change is written back in the same layout.
  TVaultDataManager m("t", *s.pfs);
  ASSERT_EQ(m.ConnectDataset(link), 0);
  // Appending to an old-layout table makes the close write.
  AppendRecord(m, {{0, std::string("n2")}, {1, int64_t(2)}});
  m.DisconnectDataset(link);
  const std::vector<uint8_t> after = s.Bytes("t.dat");
  // The record count at 32 becomes 3 and the version at 40 stays 4.49, so the header keeps the old
  // layout.
  EXPECT_EQ(GetI32(&after[32]), 3);
  EXPECT_EQ(GetF64(&after[40]), 4.49);
  // 120 header bytes and three records, with no current-layout header written.
  EXPECT_EQ(after.size(), size_t(120 + 3 * m.RecordSize()));
}

// Tables below format 2.199 are converted on first open: the version becomes 4.5 (still read at
// offset 40 of the old layout), indexes of tables below 2.099 are converted, and the index file is
// saved. Encrypted records of tables below 1.24 get their check string where 4.5 expects it.
TEST(VTblDataManager, OldTablesAreConvertedOnFirstOpen) {
  // Both versions are below 2.199 and are converted; only 1.2 is also below 2.099 and gets its
  // indexes converted.
  for (double version : {2.0, 1.2}) {
    SCOPED_TRACE(version);
    Store s(StoreKind::Memory);
    s.Put("t.dat", OldTable(version, 2));
    CountingIndexes::Counts counts;
    VTblDatasetLink link;
    {
      // Counting indexes show that the conversion ran once and the index file was saved.
      TVaultDataManager m("t", *s.pfs, std::make_unique<CountingIndexes>(counts));
      ASSERT_EQ(m.ConnectDataset(link), 0) << m.LastError();
      EXPECT_EQ(m.Header().version, 4.5);
      EXPECT_EQ(counts.convert, 1);
      // At least one save: conversion and close may both save.
      EXPECT_GE(counts.save, 1);
      // Below 2.099 every string field gains its case-insensitive index.
      EXPECT_EQ(m.Indexes().IndexOf("@@Name") >= 0, version < 2.099);
      m.DisconnectDataset(link);
    }
    const std::vector<uint8_t> b = s.Bytes("t.dat");
    // The converted version 4.5 is written at offset 40 of the old layout.
    EXPECT_EQ(GetF64(&b[40]), 4.5);
    TVaultDataManager m("t", *s.pfs);
    ASSERT_EQ(m.ConnectDataset(link), 0);
    // After conversion the table still opens in the old layout, with its records.
    EXPECT_TRUE(m.OldLayout());
    EXPECT_EQ(std::get<int64_t>(ReadField(RecordAt(m, 1), m.Layout(), 1)), 1);
    m.DisconnectDataset(link);
  }

  // A read-only table is not converted.
  Store s(StoreKind::Memory);
  s.Put("t.dat", OldTable(2.0, 1));
  VTblDatasetLink readOnly;
  // A read-only dataset cannot convert, so the open raises and the table stays closed.
  readOnly.readOnly = true;
  TVaultDataManager m("t", *s.pfs);
  EXPECT_EQ(Message([&] { m.ConnectDataset(readOnly); }),
            "Error in TVaultDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
  EXPECT_FALSE(m.IsOpen());
}

TEST(VTblDataManager, VersionRules) {
  // A current table whose bytes at 40 are anything but a version is still current.
  {
    Store s(StoreKind::Memory);
    TVaultDataManager("t", *s.pfs).CreateTable(Fields(false), {}, {});
    std::vector<uint8_t> b = s.Bytes("t.dat");
    // Eight 0xFF bytes at 40 do not read as an old version, so the current layout is kept.
    std::memset(&b[40], 0xFF, 8);
    s.Put("t.dat", b);
    VTblDatasetLink link;
    TVaultDataManager m("t", *s.pfs);
    ASSERT_EQ(m.ConnectDataset(link), 0);
    EXPECT_FALSE(m.OldLayout());
    m.DisconnectDataset(link);
  }
  // A newer format is refused with its version, before anything is written.
  {
    Store s(StoreKind::Memory);
    TVaultDataManager("t", *s.pfs).CreateTable(Fields(false), {}, {});
    std::vector<uint8_t> b = s.Bytes("t.dat");
    // 4.6 at offset 268 of the current layout, above the supported 4.5.
    PutF64(&b[268], 4.6);
    // The 100 extra bytes would be cut at a normal open; the byte comparison below shows the
    // version refusal comes first and even the padding stays.
    b.resize(b.size() + 100);
    s.Put("t.dat", b);
    VTblDatasetLink link;
    TVaultDataManager m("t", *s.pfs);
    // Both versions appear in the message with two decimals.
    EXPECT_EQ(Message([&] { m.ConnectDataset(link); }),
              "Error in TVaultDataManager.OpenTable - Invalid db engine version in file t.dat "
              "(version = 4.60, internalCurrentVersion = 4.50) !");
    EXPECT_EQ(s.Bytes("t.dat"), b);
    EXPECT_FALSE(m.IsOpen());
  }
  // Blob tables: the information of 1.249 to below 2.199 cannot be read (-5); below 1.249 it is
  // read uncompressed, and the conversion refuses the table.
  {
    Store s(StoreKind::Memory);
    // A 2.0 table with a memo, 24 zero bytes of blob information and an empty blob data file.
    s.Put("t.dat", OldTable(2.0, 0, true));
    s.Put("t.bif", std::vector<uint8_t>(24, 0));
    s.Put("t.bdf", {});
    VTblDatasetLink link;
    TVaultDataManager m("t", *s.pfs);
    // This failure is returned as a status with the message in LastError, not raised, and the
    // table stays closed.
    EXPECT_EQ(m.ConnectDataset(link), TVaultDataManager::kConnectBlobHeaders);
    EXPECT_EQ(m.LastError(), std::string(vtbl::kBlobFormatUnsupported) + "t");
    EXPECT_FALSE(m.IsOpen());
  }
  {
    Store s(StoreKind::Memory);
    s.Put("t.dat", OldTable(1.2, 0, true));
    // A 24-byte blob information image with 512 at 0, 1 at 8 and version 1.2 at 16, matching the
    // table's version.
    std::vector<uint8_t> image(24, 0);
    PutI32(&image[0], 512);
    PutI32(&image[8], 1);
    PutF64(&image[16], 1.2);
    s.Put("t.bif", image);
    s.Put("t.bdf", {});
    VTblDatasetLink link;
    TVaultDataManager m("t", *s.pfs);
    const std::string text = Message([&] { m.ConnectDataset(link); });
    // Only the beginning of the message is compared, up to the newline after the version.
    EXPECT_EQ(text.rfind("Error in TVaultDataManager.ConvertToCurrentTable - this table format is "
                         "not supported, version = 1.20\n",
                         0),
              0u)
        << text;
  }
}

// Offset 40 of the current layout lies in the record id's name slot; bytes there that read as an
// old version (2.0) must not turn a current table into an old one to be "converted".
TEST(VTblDataManager, CurrentTableWhoseNameSlotReadsAsAnOldVersionWasConverted) {
  Store s(StoreKind::Memory);
  // The table is created in the current layout, then given three records.
  TVaultDataManager("t", *s.pfs).CreateTable(Fields(false), {}, {});
  VTblDatasetLink link;
  {
    TVaultDataManager m("t", *s.pfs);
    ASSERT_EQ(m.ConnectDataset(link), 0);
    AppendThree(m);
    m.DisconnectDataset(link);
  }
  std::vector<uint8_t> b = s.Bytes("t.dat");
  // Writes 2.0 into the record id's name slot of the current layout.
  PutF64(&b[40], 2.0);
  s.Put("t.dat", b);
  TVaultDataManager m("t", *s.pfs);
  ASSERT_EQ(m.ConnectDataset(link), 0) << m.LastError();
  EXPECT_FALSE(m.OldLayout());
  EXPECT_EQ(m.Header().version, 4.5);
  ExpectThree(m);
  m.DisconnectDataset(link);
  // Nothing was converted or written, so the file is byte for byte what was put.
  EXPECT_EQ(s.Bytes("t.dat"), b);
}

// A flush writes the values the headers model over the bytes as read: alignment and unused bytes,
// the rest of each name slot and the skipped bytes of field headers keep what another writer put
// there, in both layouts.
TEST(VTblDataManager, HeaderWriteZeroedBytesWeDoNotModel) {
  // A layout to test: its file bytes, offsets the manager does not model, and where its record
  // count is kept.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<size_t> unmodelled;
    size_t recordCountAt;
  };
  Store current(StoreKind::Memory);
  TVaultDataManager("t", *current.pfs).CreateTable(Fields(false), {}, {});
  // The current layout's two field headers start at 284 and at 284 + 267 = 551.
  const size_t field0 = 284, field1 = 284 + 267;
  const std::vector<Case> cases = {
      {"current",
       current.Bytes("t.dat"),
       {40, 47, 259, field0 + 10, field0 + 257, field0 + 258, field0 + 264, field1 + 266},
       264},
      {"old",
       OldTable(4.49, 1),
       {10, 24, 25, 27, 36, 39, 56 + 10, 56 + 22, 56 + 23, 56 + 29, 56 + 32 + 31},
       32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s(StoreKind::Memory);
    std::vector<uint8_t> b = c.bytes;
    // Each poked byte gets its own value 0xA0 + offset % 16; offset 40, for example, gets 0xA8.
    for (size_t at : c.unmodelled) b[at] = uint8_t(0xA0 + at % 16);
    s.Put("t.dat", b);
    VTblDatasetLink link;
    TVaultDataManager m("t", *s.pfs);
    ASSERT_EQ(m.ConnectDataset(link), 0) << m.LastError();
    // Appending makes the close rewrite the headers.
    AppendRecord(m, {{0, std::string("neu")}});
    m.DisconnectDataset(link);
    const std::vector<uint8_t> after = s.Bytes("t.dat");
    // The count grew by one, so the header was rewritten, while every poked byte kept its value.
    EXPECT_EQ(GetI32(&after[c.recordCountAt]), GetI32(&b[c.recordCountAt]) + 1);
    for (size_t at : c.unmodelled) EXPECT_EQ(after[at], b[at]) << "byte " << at;
  }
}

TEST(VTblDataManager, FileLongerThanItsRecordsIsCutAtOpen) {
  // Runs in the memory store and in the container.
  for (StoreKind kind : {StoreKind::Memory, StoreKind::Container}) {
    SCOPED_TRACE(StoreName(kind));
    Store s(kind);
    VTblDatasetLink link;
    {
      TVaultDataManager m("t", *s.pfs);
      m.CreateTable(Fields(false), {}, {});
      ASSERT_EQ(m.ConnectDataset(link), 0);
      AppendThree(m);
      m.DisconnectDataset(link);
    }
    std::vector<uint8_t> b = s.Bytes("t.dat");
    const size_t size = b.size();
    // 500 bytes of 0xEE after the last record.
    b.resize(size + 500, 0xEE);
    s.Put("t.dat", b);
    TVaultDataManager m("t", *s.pfs);
    ASSERT_EQ(m.ConnectDataset(link), 0);
    // The open cut the file back to exactly its header and three records.
    EXPECT_EQ(s.pfs->FindFile("t.dat")->GetSize(), int32_t(size));
    ExpectThree(m);
    m.DisconnectDataset(link);

    // Shorter than its records: not this table's file, refused untouched.
    b.resize(size - 1);
    s.Put("t.dat", b);
    TVaultDataManager shorter("t", *s.pfs);
    EXPECT_EQ(Message([&] { shorter.ConnectDataset(link); }),
              std::string(vtbl::kInvalidTableHeader) + "\"t.dat\"");
  }
}

// The index file is saved at close only when its stamp differs from the table's; a missing one is
// created at open.
TEST(VTblDataManager, IndexFileIsSavedWhenItsStampDiffers) {
  Store s(StoreKind::Container);
  CountingIndexes::Counts counts;
  VTblDatasetLink link;
  // Creating makes the index unit create its indexes and save once.
  TVaultDataManager("t", *s.pfs, std::make_unique<CountingIndexes>(counts))
      .CreateTable(Fields(false), {}, {});
  EXPECT_EQ(counts.create, 1);
  EXPECT_EQ(counts.save, 1);
  {
    // Opening and closing an unchanged table loads the index file but does not save it again.
    TVaultDataManager m("t", *s.pfs, std::make_unique<CountingIndexes>(counts));
    ASSERT_EQ(m.ConnectDataset(link), 0);
    m.DisconnectDataset(link);
  }
  EXPECT_EQ(counts.save, 1);
  {
    TVaultDataManager m("t", *s.pfs, std::make_unique<CountingIndexes>(counts));
    ASSERT_EQ(m.ConnectDataset(link), 0);
    // A change moves the stamp, so the close saves the index file, which then begins with the
    // table's stamp.
    AppendThree(m);
    m.DisconnectDataset(link);
    EXPECT_EQ(GetI32(s.Bytes("t.idx").data()), m.Header().changeStamp);
  }
  EXPECT_EQ(counts.save, 2);
  // Both opens loaded the index file; creating did not.
  EXPECT_EQ(counts.load, 2);

  // With the index file deleted, the open makes a new one.
  ASSERT_TRUE(s.pfs->Delete("t.idx"));
  TVaultDataManager m("t", *s.pfs);
  ASSERT_EQ(m.ConnectDataset(link), 0);
  EXPECT_TRUE(s.pfs->Exists("t.idx"));
  m.DisconnectDataset(link);
}

TEST(VTblDataManager, OpenStatusesAndPasswords) {
  Store s(StoreKind::Memory);
  VTblDatasetLink plain;
  {
    TVaultDataManager m("t", *s.pfs);
    // With no table file the open returns kConnectNoTable instead of raising.
    EXPECT_EQ(m.ConnectDataset(plain), TVaultDataManager::kConnectNoTable);
  }
  VTblCreateOptions options;
  options.encrypted = true;
  options.password = "geheim";
  TVaultDataManager("t", *s.pfs).CreateTable(Fields(false), {}, options);

  // No records yet: any password opens, none does not.
  for (const char* password : {"", "anything"}) {
    VTblDatasetLink link{password};
    TVaultDataManager m("t", *s.pfs);
    // An empty password is refused with kConnectBadPassword; any non-empty one opens the empty
    // table.
    EXPECT_EQ(m.ConnectDataset(link), *password ? 0 : TVaultDataManager::kConnectBadPassword);
    // Only a successful connect is disconnected.
    if (m.IsOpen()) m.DisconnectDataset(link);
  }
  {
    VTblDatasetLink link{"geheim"};
    TVaultDataManager m("t", *s.pfs);
    ASSERT_EQ(m.ConnectDataset(link), 0);
    AppendThree(m);
    // A second dataset must bring the same password.
    VTblDatasetLink other{"other"};
    // A second dataset on the same open manager with another password raises instead of returning
    // a status.
    EXPECT_EQ(Message([&] { m.ConnectDataset(other); }),
              "TVaultDataManager.ConnectDataset - Inavlid password for table \"t\"");
    VTblDatasetLink same{"geheim"};
    // The same password joins; disconnecting it returns false because the first dataset stays.
    EXPECT_EQ(m.ConnectDataset(same), 0);
    EXPECT_FALSE(m.DisconnectDataset(same));
    m.DisconnectDataset(link);
  }
  // With records present, an empty and a wrong password are both refused with a status and the
  // table stays closed.
  for (const char* password : {"", "wrong"}) {
    VTblDatasetLink link{password};
    TVaultDataManager m("t", *s.pfs);
    EXPECT_EQ(m.ConnectDataset(link), TVaultDataManager::kConnectBadPassword);
    EXPECT_FALSE(m.IsOpen());
  }
  VTblDatasetLink link{"geheim"};
  TVaultDataManager m("t", *s.pfs);
  ASSERT_EQ(m.ConnectDataset(link), 0);
  ExpectThree(m);
  m.DisconnectDataset(link);

  // The password is kept to its first 255 characters.
  Store longer(StoreKind::Memory);
  // A 259-character password at creation; reopening with only its first 255 characters reads the
  // records.
  options.password = std::string(255, 'p') + "tail";
  TVaultDataManager created("t", *longer.pfs);
  created.CreateTable(Fields(false), {}, options);
  VTblDatasetLink full{options.password};
  ASSERT_EQ(created.ConnectDataset(full), 0);
  AppendThree(created);
  created.DisconnectDataset(full);
  VTblDatasetLink cut{std::string(255, 'p')};
  ASSERT_EQ(created.ConnectDataset(cut), 0);
  ExpectThree(created);
  created.DisconnectDataset(cut);
}

// A table file that can only be opened for reading makes the table read-only for every dataset:
// nothing is cut, converted or flushed. A table opened read-only at a dataset's request becomes
// writable when a writable dataset joins.
TEST(VTblDataManager, ReadOnlyTables) {
  // The faulty store exposes the disk below it, so file bytes and the read-only flag can be set
  // directly.
  Store s(StoreKind::Faulty);
  VTblDatasetLink writer;
  {
    TVaultDataManager m("t", *s.pfs);
    m.CreateTable(Fields(false), {}, {});
    ASSERT_EQ(m.ConnectDataset(writer), 0);
    AppendThree(m);
    m.DisconnectDataset(writer);
  }
  std::vector<uint8_t> longer = s.disk.Contents("/db/t.dat");
  // 50 padding bytes that a writable open would cut.
  longer.resize(longer.size() + 50, 0xEE);
  s.disk.Contents("/db/t.dat") = longer;
  s.disk.SetReadOnly("/db/t.dat", true);
  {
    TVaultDataManager m("t", *s.pfs);
    ASSERT_EQ(m.ConnectDataset(writer), 0);
    // The dataset asked to write, but the manager marks its link read-only because the file can
    // only be read.
    EXPECT_TRUE(writer.readOnly);
    EXPECT_TRUE(m.IsReadOnly());
    ExpectThree(m);
    VTblDatasetLink second;
    ASSERT_EQ(m.ConnectDataset(second), 0);
    // A second dataset joining the read-only table is also made read-only.
    EXPECT_TRUE(second.readOnly);
    EXPECT_TRUE(m.IsReadOnly());
    m.DisconnectDataset(second);
    m.DisconnectDataset(writer);
  }
  // The padding survives: nothing was cut or flushed.
  EXPECT_EQ(s.disk.Contents("/db/t.dat"), longer);

  s.disk.SetReadOnly("/db/t.dat", false);
  VTblDatasetLink reader;
  reader.readOnly = true;
  VTblDatasetLink writable;
  TVaultDataManager m("t", *s.pfs);
  // Now the file is writable, but the only dataset asks for read-only, so the table opens
  // read-only.
  ASSERT_EQ(m.ConnectDataset(reader), 0);
  EXPECT_TRUE(m.IsReadOnly());
  EXPECT_EQ(s.disk.Contents("/db/t.dat"), longer);  // not cut while read-only
  // A writable dataset joining makes the table writable and leaves its link writable.
  ASSERT_EQ(m.ConnectDataset(writable), 0);
  EXPECT_FALSE(m.IsReadOnly());
  EXPECT_FALSE(writable.readOnly);
  AppendRecord(m, {{0, std::string("Level D")}, {1, int64_t(30)}});
  m.DisconnectDataset(reader);
  m.DisconnectDataset(writable);
  // After the close the file holds exactly four records: the padding is gone and the appended
  // record is written.
  EXPECT_EQ(s.disk.Contents("/db/t.dat").size(), size_t(m.DataStart() + 4 * m.RecordSize()));
}

// A read-only open of a table without T.idx builds its indexes in memory and writes nothing; a
// writable dataset that joins gets the file made.
TEST(VTblDataManager, ReadOnlyOpenCreatedTheIndexFile) {
  for (StoreKind kind : {StoreKind::Faulty, StoreKind::Container}) {
    SCOPED_TRACE(StoreName(kind));
    Store s(kind);
    VTblDatasetLink writer;
    {
      TVaultDataManager m("t", *s.pfs);
      m.CreateTable(Fields(false), {}, {});
      ASSERT_EQ(m.ConnectDataset(writer), 0);
      AppendThree(m);
      m.DisconnectDataset(writer);
    }
    // The index file is removed before a read-only open.
    ASSERT_TRUE(s.pfs->Delete("t.idx"));
    const std::vector<uint8_t> dat = s.Bytes("t.dat");
    VTblDatasetLink reader;
    reader.readOnly = true;
    {
      TVaultDataManager m("t", *s.pfs);
      ASSERT_EQ(m.ConnectDataset(reader), 0) << m.LastError();
      ExpectThree(m);
      // The first index was built in memory and orders the three records by position 0, 1, 2.
      const std::span<const int32_t> byId = m.Indexes().IndexArray(0);
      EXPECT_EQ(std::vector<int32_t>(byId.begin(), byId.end()), (std::vector<int32_t>{0, 1, 2}));
      m.DisconnectDataset(reader);
    }
    // No index file was written and the table file is unchanged.
    EXPECT_FALSE(s.pfs->Exists("t.idx"));
    EXPECT_EQ(s.Bytes("t.dat"), dat);

    TVaultDataManager m("t", *s.pfs);
    ASSERT_EQ(m.ConnectDataset(reader), 0);
    // A writable dataset joining the read-only open makes the index file, which exists after both
    // leave.
    ASSERT_EQ(m.ConnectDataset(writer), 0);
    EXPECT_FALSE(writer.readOnly);
    m.DisconnectDataset(writer);
    m.DisconnectDataset(reader);
    EXPECT_TRUE(s.pfs->Exists("t.idx"));
  }
}

TEST(VTblDataManager, StoreModesOfConnectedDatasets) {
  Store s(StoreKind::Memory);
  TVaultDataManager("t", *s.pfs).CreateTable(Fields(false), {}, {});
  TVaultDataManager m("t", *s.pfs);
  // With no dataset connected there is no mode to detect, and the call raises.
  EXPECT_EQ(Message([&] { m.DetectFileStoreMode(); }),
            "TVaultDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = 0");
  VTblDatasetLink memory, memory2, temporary, normal;
  // Two datasets in memory mode, one temporary, and one left in the default mode.
  memory.storeMode = memory2.storeMode = FileStoreMode::Memory;
  temporary.storeMode = FileStoreMode::Temporary;
  ASSERT_EQ(m.ConnectDataset(memory), 0);
  EXPECT_EQ(m.DetectFileStoreMode(), FileStoreMode::Memory);
  // A dataset of the same memory mode joins.
  EXPECT_EQ(m.ConnectDataset(memory2), 0);
  // A default-mode dataset is refused by DetectFileStoreMode, a temporary one by ConnectDataset;
  // neither joins, so two stay connected.
  EXPECT_EQ(Message([&] { m.ConnectDataset(normal); }),
            "TVaultDataManager.DetectFileStoreMode - Cannot open table in both InMemory and not "
            "InMemory modes.");
  EXPECT_EQ(Message([&] { m.ConnectDataset(temporary); }),
            "TVaultDataManager.ConnectDataset - Cannot open dataset in both Temporary and other "
            "modes.");
  EXPECT_EQ(m.ConnectedCount(), 2);
  m.DisconnectDataset(memory2);
  m.DisconnectDataset(memory);

  // Once every dataset has left, a default-mode dataset opens, and a memory-mode one is then
  // refused.
  ASSERT_EQ(m.ConnectDataset(normal), 0);
  EXPECT_EQ(Message([&] { m.ConnectDataset(memory); }),
            "TVaultDataManager.ConnectDataset - Cannot open dataset in both InMemory and other "
            "modes.");
  m.DisconnectDataset(normal);
}

// An in-memory table saved into a container opens from there with its records and blob values.
TEST(VTblDataManager, InMemoryTableIsSavedIntoTheDatabase) {
  Store memory(StoreKind::Memory);
  Store database(StoreKind::Container);
  VTblDatasetLink link;
  link.storeMode = FileStoreMode::Memory;
  {
    TVaultDataManager m("t", *memory.pfs);
    // The in-memory table has blob fields, so their files must reach the container too.
    m.CreateTable(Fields(true), {}, {});
    ASSERT_EQ(m.ConnectDataset(link), 0);
    AppendThree(m);
    WriteBlob(m, 2, 1, Text("saved"));
    // Saved while still connected; the container gets its own copy of the table.
    m.SaveTableTo(*database.pfs);
    m.DisconnectDataset(link);
  }
  VTblDatasetLink normal;
  // The container opens the table with a default-mode dataset.
  TVaultDataManager m("t", *database.pfs);
  ASSERT_EQ(m.ConnectDataset(normal), 0) << m.LastError();
  ExpectThree(m);
  EXPECT_EQ(ReadBlob(m, 2, 1), Text("saved"));
  m.DisconnectDataset(normal);
}

// A database that is a name and one plain file system.
struct PlainDatabase : VTblDatabaseRef {
  // GetStore ignores the mode and always returns the same file system.
  std::string name;
  TAbstractPlainFileSystem* files;
  PlainDatabase(std::string n, TAbstractPlainFileSystem* f) : name(std::move(n)), files(f) {}
  const std::string& DatabaseName() const override { return name; }
  TAbstractPlainFileSystem* GetStore(FileStoreMode) override { return files; }
};

// One manager per table and database, whatever the letter case; freed from the list when its
// last dataset has gone.
TEST(VTblDataManager, OneManagerPerTableAndDatabase) {
  Store a(StoreKind::Memory), b(StoreKind::Memory);
  // first and same differ only in the letter case of the database name and share a store; other
  // has its own name and store.
  PlainDatabase first{"Cheats", a.pfs}, same{"CHEATS", a.pfs}, other{"Other", b.pfs};
  // A null database raises instead of returning a manager.
  EXPECT_EQ(Message([] { aaGetDataManager("t", nullptr); }),
            "aaGetDataManager - nil pointer to DatabaseManager.");
  // The count is taken relative to before, since the list is shared and other managers may already
  // be in it.
  const int32_t before = aaDataManagerCount();
  auto m1 = aaGetDataManager("cheat", &first);
  // Table and database names are matched regardless of letter case, so the same manager comes
  // back.
  EXPECT_EQ(aaGetDataManager("CHEAT", &same), m1);
  auto m2 = aaGetDataManager("cheat", &other);
  EXPECT_NE(m2, m1);
  EXPECT_NE(aaGetDataManager("walk", &first), m1);
  // Three managers were listed: cheat in first, cheat in other, walk in first.
  EXPECT_EQ(aaDataManagerCount(), before + 3);
  // With no dataset connected, freeing removes m1 from the list, so the next lookup makes a new
  // manager while m1 is still held here.
  aaFreeDataManager(m1.get());
  EXPECT_NE(aaGetDataManager("cheat", &first), m1);
  // Frees the three managers still listed, bringing the count back.
  aaFreeDataManager(aaGetDataManager("cheat", &first).get());
  aaFreeDataManager(m2.get());
  aaFreeDataManager(aaGetDataManager("walk", &first).get());
  EXPECT_EQ(aaDataManagerCount(), before);
}

TEST(VTblDataManager, DeleteAndRename) {
  for (bool blobs : {false, true}) {
    SCOPED_TRACE(blobs);
    Store s(StoreKind::Container);
    TVaultDataManager m("t", *s.pfs);
    m.CreateTable(Fields(blobs), {}, {});
    // Renaming a closed table moves every file it has to the new name.
    m.RenameTable("u");
    EXPECT_EQ(m.TableName(), "u");
    for (const char* ext : {".dat", ".idx", ".bif", ".bdf"}) {
      // .dat and .idx always exist; .bif and .bdf only with blob fields.
      const bool present = std::string(ext) == ".dat" || std::string(ext) == ".idx" || blobs;
      EXPECT_FALSE(s.pfs->Exists(std::string("t") + ext)) << ext;
      EXPECT_EQ(s.pfs->Exists(std::string("u") + ext), present) << ext;
    }
    VTblDatasetLink link;
    ASSERT_EQ(m.ConnectDataset(link), 0);
    m.DisconnectDataset(link);
    // Deleting removes every file of the renamed table.
    m.DeleteTable();  // without blob fields there is no T.bdf to delete
    for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
      EXPECT_FALSE(s.pfs->Exists(std::string("u") + ext)) << ext;
  }
}

// ---- Failures on the way to the files
// ------------------------------------------------------------

// Fail the Nth write of the close, for every N the close makes: the failure is shown, the files are
// closed, and the table opens again with either its old or its new records.
TEST(VTblDataManager, FailedCloseIsShownAndTheTableOpensAgain) {
  // n counts up until a run whose nth write never fires, that is, until n is past the close's last
  // write.
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE(n);
    Store s(StoreKind::Faulty);
    Messages messages;
    VTblDatasetLink link;
    {
      TVaultDataManager m("t", *s.pfs);
      m.CreateTable(Fields(true), {}, {});
      ASSERT_EQ(m.ConnectDataset(link), 0);
      AppendThree(m);
      // A 1500-byte blob value gives the close blob data to write as well.
      WriteBlob(m, 2, 2, Text(std::string(1500, 'w')));
      // The nth write from here on fails.
      s.faulty.FailWriteAt(n);
      m.DisconnectDataset(link);
      // Whether or not the write failed, the close left no file open.
      EXPECT_EQ(s.pfs->FileCount(), 0);
    }
    const bool fired = s.faulty.Fired();
    s.faulty.Disarm();
    // A failed close shows exactly one message, kCloseCannotFlush; a successful one shows none.
    EXPECT_EQ(messages.shown.size(), fired ? 1u : 0u);
    if (fired) {
      EXPECT_EQ(messages.shown[0], vtbl::kCloseCannotFlush);
    }

    TVaultDataManager m("t", *s.pfs);
    ASSERT_EQ(m.ConnectDataset(link), 0) << m.LastError();
    // The table reopens either as created, with no records, or with all three.
    EXPECT_TRUE(m.RecordCount() == 0 || m.RecordCount() == 3) << m.RecordCount();
    if (m.RecordCount() == 3) {
      ExpectThree(m);
      const std::vector<uint8_t> value = ReadBlob(m, 2, 2);
      EXPECT_TRUE(value.empty() || value == Text(std::string(1500, 'w')));
    }
    // The blob file's record count always matches the table's, so the two files agree after any
    // failed write.
    EXPECT_EQ(m.BLOBs().RecordCount(), m.RecordCount());
    m.DisconnectDataset(link);
    if (!fired) break;
  }
  // The loop ran at least five times, so the close made at least four writes.
  EXPECT_GT(n, 4);  // every write of the operation was failed once
}

// A flush that fails is raised, the table keeps answering from its cache, and the next flush writes
// everything, even when the failure came after the header had been written.
TEST(VTblDataManager, FailedFlushIsRaisedAndTheNextFlushWritesEverything) {
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE(n);
    Store s(StoreKind::Faulty);
    VTblDatasetLink link;
    TVaultDataManager m("t", *s.pfs);
    m.CreateTable(Fields(true), {}, {});
    ASSERT_EQ(m.ConnectDataset(link), 0);
    AppendThree(m);
    // Blob value in record 0, to be checked after the flushes.
    WriteBlob(m, 2, 0, Text("the blob"));
    s.faulty.FailWriteAt(n);
    bool raised = false;
    try {
      // The failed write surfaces as an exception from FlushBuffers.
      m.FlushBuffers();
    } catch (const std::exception&) {
      raised = true;
    }
    const bool fired = s.faulty.Fired();
    s.faulty.Disarm();
    // A flush raises exactly when the armed write failed.
    EXPECT_EQ(raised, fired);
    // The records are still answered from the cache after the failure.
    ExpectThree(m);
    // A flush with no fault armed must write everything again, which the reopen below checks.
    m.FlushBuffers();
    m.DisconnectDataset(link);

    TVaultDataManager again("t", *s.pfs);
    ASSERT_EQ(again.ConnectDataset(link), 0) << again.LastError();
    // A new manager reads the records and the blob value from the files.
    ExpectThree(again);
    EXPECT_EQ(ReadBlob(again, 2, 0), Text("the blob"));
    again.DisconnectDataset(link);
    if (!fired) break;
  }
  EXPECT_GT(n, 4);  // every write of the operation was failed once
}

}  // namespace
}  // namespace hf
