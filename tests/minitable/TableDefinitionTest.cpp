// Definition files: what the table writer stores is what the reader reads, the version gates, and
// definitions the reader refuses.
#include <gtest/gtest.h>

#include "minitable/TableWriter.h"
#include "minitable/usMiniTbConst.h"
#include "platform/ByteOrder.h"

namespace hf {
namespace {

// Declares one field of each type, so a single definition exercises every size and offset rule.
TableSchema AllTypes(double version) {
  TableSchema s;
  s.version = version;
  s.fields = {
      {"Titel", kMtString, 101},
      {"Text", kMtMemo},
      {"Date", kMtDateTime},
      {"Seite", kMtInteger},
      {"Nr", kMtAutoInc},
      {"Flag", kMtBoolean},
      {"Preis", kMtCurrency},
      {"Wert", kMtFloat},
      {"Alt", kMtReal},
      {"Bild", kMtGraphic},
      {"Roh", kMtBlob},
      {"Rich", kMtFmtMemo},
  };
  // AttributeText slots, as read back below: 0 is required, 1 is default, 2 is minimum and 3 is
  // maximum.
  s.fields[0].required = true;
  s.fields[3].defaultValue = "1";
  s.fields[3].minValue = "0";
  s.fields[3].maxValue = "999";
  s.indexes = {{"ByTitle", {"Titel"}, 0},
               {"ByDate", {"Date", "Seite"}, kIxDescending | kIxCaseInsensitive}};
  return s;
}

// Stores the bytes as an in-memory file so that ReadTableDefinition reads exactly them.
MtTableDef ReadBack(const std::vector<uint8_t>& bytes) {
  MemoryFileSystem fs;
  OpenOptions o{FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateAlways};
  fs.Open("/d.mti", o)->WriteAt(0, bytes.data(), bytes.size());
  auto f = fs.Open("/d.mti", {});
  return ReadTableDefinition(*f);
}

TEST(TableDefinition, WhatTheWriterStoresIsWhatTheReaderReads) {
  TableSchema s = AllTypes(4.0);
  MtTableDef want = LayoutSchema(s);
  MtTableDef got = ReadBack(EncodeDefinition(s));
  EXPECT_EQ(got.version10, 40);
  EXPECT_EQ(got.fieldCount, 12);
  EXPECT_EQ(got.recordSize, want.recordSize);
  // 12 header bytes followed by each field's width in declaration order.
  EXPECT_EQ(got.recordSize, 12 + 101 + 4 + 8 + 4 + 4 + 2 + 8 + 8 + 6 + 4 + 4 + 4);
  EXPECT_TRUE(got.HasMemo());
  // Field 4 is "Nr", the only AutoInc field.
  EXPECT_EQ(got.autoIncField, 4);
  for (int f = 0; f < 12; ++f) {
    SCOPED_TRACE(f);
    const auto& a = got.fields[size_t(f)];
    const auto& b = want.fields[size_t(f)];
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.attrPresent, b.attrPresent);
  }
  EXPECT_EQ(got.fields[0].AttributeText(0), "True");
  EXPECT_EQ(got.fields[3].AttributeText(1), "1");
  EXPECT_EQ(got.fields[3].AttributeText(3), "999");
  EXPECT_EQ(got.fields[3].AttributeText(0), "");
  ASSERT_EQ(got.indexCount, 2);
  // Declared with options 0, yet read back as primary.
  EXPECT_EQ(got.indexes[0].options, kIxPrimary);
  EXPECT_EQ(got.indexes[1].options, kIxDescending | kIxCaseInsensitive);
  EXPECT_EQ(got.indexes[1].keyCount, 2);
  // Key fields are stored as field numbers: Date is 2 and Seite is 3.
  EXPECT_EQ(got.indexes[1].keyFields[0], 2);
  EXPECT_EQ(got.indexes[1].keyFields[1], 3);
}

// Attributes are taken from version10 20, index options from 40, and the large index layout from
// 30. Versions such as 2.1 and 5.3 check the boundaries between these steps.
TEST(TableDefinition, VersionGatesAttributesAndIndexOptions) {
  struct Case {
    double version;
    int32_t version10;
    bool attributes;
    bool options;
  };
  const Case cases[] = {
      {1.0, 10, false, false}, {2.0, 20, true, false}, {3.9, 39, true, false},
      {4.0, 40, true, true},   {2.1, 21, true, false}, {5.3, 53, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // The bytes are written whatever the version; the reader decides what it takes.
    MtTableDef got = ReadBack(EncodeDefinition(AllTypes(c.version)));
    EXPECT_EQ(got.version10, c.version10);
    EXPECT_EQ(got.fields[0].attrPresent[0], c.attributes);
    // Slot 2 holds field 3's minimum, "0", and reads as empty when attributes are gated off.
    EXPECT_EQ(got.fields[3].AttributeText(2), c.attributes ? "0" : "");
    EXPECT_EQ(got.indexes[0].options, kIxPrimary);  // index 0 is primary in every version
    EXPECT_EQ(got.indexes[1].options, c.options ? kIxDescending | kIxCaseInsensitive : 0);
    EXPECT_EQ(got.IsLargeIndexLayout(), c.version10 >= 30);
  }
}

TEST(TableDefinition, DamagedDefinitionsAreRefused) {
  const std::vector<uint8_t> good = EncodeDefinition(AllTypes(4.0));
  // The definition is a series of 520-byte blocks: a header, one block per field (field k is block
  // k + 1), then the indexes from block 13. Within the header, 320, 324 and 328 are the field
  // count, index count and record size; within a field block, 324 is the offset; within an index
  // block, 320 is the key count and 324 the first key field.
  const size_t field = 520, index = 520 * 13;
  struct Case {
    const char* what;
    size_t offset;  // int32 to patch; SIZE_MAX cuts the file at `value`
    int32_t value;
    const char* message;
  };
  const char* invalid = kSmtDefinitionInvalid;
  // Field block 3 is the Date field, and 520 * 14 - 1 cuts the last byte of the first index block.
  const Case cases[] = {
      {"77 fields", 320, 77, kSmtFieldsExceedMax},
      {"27 indexes", 324, 27, kSmtIndexesExceedMax},
      {"negative field count", 320, -1, invalid},
      {"record too short for a free record", 328, 7, invalid},
      {"value beyond the record", field + 324, 180, invalid},
      {"negative offset", field + 324, -4, invalid},
      {"size too small for the type", field * 3 + 320, 7, invalid},  // a DateTime of 7 bytes
      {"no key field", index + 320, 0, invalid},
      {"eleven key fields", index + 320, 11, invalid},
      {"key field out of range", index + 324, 12, invalid},
      {"file cut inside the index blocks", SIZE_MAX, 520 * 14 - 1, invalid},
      {"file cut inside the header", SIZE_MAX, 100, invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = good;
    if (c.offset == SIZE_MAX)
      bytes.resize(size_t(c.value));
    else
      PutI32(bytes.data() + c.offset, c.value);
    // Each damaged copy must be refused with exactly its expected message.
    try {
      ReadBack(bytes);
      ADD_FAILURE() << "accepted";
    } catch (const EMiniTbDBError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// LayoutSchema must throw invalid_argument for each of these cases. They are: no index, an unknown
// type code, a DateTime of 4 bytes, a name equal to "Titel" but for case, an index naming a
// missing field, a 40000-byte string, and a memo block size of 24.
TEST(TableDefinition, SchemasTheWriterRefuses) {
  auto bad = [](auto change) {
    TableSchema s = AllTypes(3.0);
    change(s);
    EXPECT_THROW(LayoutSchema(s), std::invalid_argument);
  };
  bad([](TableSchema& s) { s.indexes.clear(); });
  bad([](TableSchema& s) { s.fields[1].type = 'Q'; });
  bad([](TableSchema& s) { s.fields[2].size = 4; });
  bad([](TableSchema& s) { s.fields.push_back({"titel", kMtInteger}); });
  bad([](TableSchema& s) { s.indexes[0].fields = {"Missing"}; });
  bad([](TableSchema& s) { s.fields[0].size = 40000; });
  bad([](TableSchema& s) { s.memoBlockSize = 24; });
}

}  // namespace
}  // namespace hf
