/*
 * Checks the record layer: how field definitions become a record layout, how values are written
 * into and read from a record buffer, how record keys and search values compare, and how a
 * record's data area is enciphered and checked. Layouts are built from definitions through
 * MakeFieldHeaders and VTblRecordLayout, and the value, key and cipher tests all work on buffers
 * sized by RecordSize and prepared by InitRecord. Many tests are tables of cases run in one loop
 * with a trace per case, so that a failure names the row that broke.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "storage/VTblCipher.h"
#include "storage/VTblStrFunc.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VTblExcept.h"
#include "vaulttable/VTblRecord.h"
#include "vaulttable/VTblWideCollator.h"

namespace hf {
namespace {

// Field definitions hold the type as a byte code, so each TFieldType is cast before it goes into a
// VTblFieldDef.
uint8_t Code(TFieldType type) {
  return uint8_t(type);
}

// Builds a layout from definitions through MakeFieldHeaders. The format version defaults to 4.5;
// the tests pass lower versions to reach the old null-flag rules.
VTblRecordLayout LayoutOf(const std::vector<VTblFieldDef>& defs, double version = 4.5) {
  return VTblRecordLayout(MakeFieldHeaders(defs).headers, version);
}

// Makes `count` definitions of one type named F0, F1 and so on. The 65-field case below relies on
// these names, since its error text names "F64".
std::vector<VTblFieldDef> Repeat(TFieldType type, int count) {
  std::vector<VTblFieldDef> defs;
  for (int i = 0; i < count; ++i) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'F');
    defs.push_back({name, Code(type), 0, false});
  }
  return defs;
}

// ----- Layout

TEST(VTblRecordLayout, SizesOffsetsAndTrailer) {
  // Each row gives the expected data size, null-flag bytes, trailer size and blob field count. The
  // trailer numbers fit 4 id bytes plus the null flags plus a 13-byte check slot, with 32 bytes as
  // the least: 4 + 15 + 13 = 32 for 120 fields, 4 + 16 + 13 = 33 for 121, and 4 + 25 + 13 = 42 for
  // 200.
  struct Case {
    const char* what;
    VTblRecordLayout layout;
    int32_t data, nullFlags, trailer, blobs;
  };
  // Version 1.23 keeps 8 null-flag bytes whatever the field count, while 1.24 uses one bit per
  // field (3 fields, 1 byte). Blob fields take no data bytes but still count in the null flags.
  const Case cases[] = {
      {"blob fields only", LayoutOf({{"M", Code(ftMemo)}, {"B", Code(ftBlob)}}), 0, 1, 32, 2},
      {"no fields", VTblRecordLayout(), 0, 0, 32, 0},
      {"200 fields", LayoutOf(Repeat(ftInteger, 200)), 800, 25, 42, 0},
      {"120 fields fill 32", LayoutOf(Repeat(ftWord, 120)), 240, 15, 32, 0},
      {"121 fields need 33", LayoutOf(Repeat(ftWord, 121)), 242, 16, 33, 0},
      {"old format", LayoutOf(Repeat(ftSmallint, 3), 1.23), 6, 8, 32, 0},
      {"format 1.24", LayoutOf(Repeat(ftSmallint, 3), 1.24), 6, 1, 32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.layout.DataSize(), c.data);
    EXPECT_EQ(c.layout.NullFlagsSize(), c.nullFlags);
    EXPECT_EQ(c.layout.TrailerSize(), c.trailer);
    EXPECT_EQ(c.layout.RecordSize(), c.data + c.trailer);
    EXPECT_EQ(c.layout.BlobFieldCount(), c.blobs);
    // The check string slot follows the 4-byte record id and the null flags, and the dataset
    // buffer is the record plus 8 bytes.
    EXPECT_EQ(c.layout.CheckStringOffset(), c.data + 4 + c.nullFlags);
    EXPECT_EQ(c.layout.DataSetBufferSize(), c.data + c.trailer + 8);
  }

  // Every type's size, and the offsets as running sums.
  VTblRecordLayout mixed = LayoutOf({{"Titel", Code(ftString), 10},
                                     {"W", Code(ftWideString), 20},
                                     {"Memo", Code(ftMemo)},
                                     {"Bytes", Code(ftBytes), 3},
                                     {"S", Code(ftSmallint)},
                                     {"I", Code(ftInteger)},
                                     {"Wd", Code(ftWord)},
                                     {"Bo", Code(ftBoolean)},
                                     {"F", Code(ftFloat)},
                                     {"C", Code(ftCurrency)},
                                     {"BCD", Code(ftBCD)},
                                     {"D", Code(ftDate)},
                                     {"T", Code(ftTime)},
                                     {"DT", Code(ftDateTime)},
                                     {"L", Code(ftLargeint)}});
  // A string of 10 gets 11 bytes and a wide string of 20 gets 22, so both add terminator room to
  // the declared size. Memo takes 0 bytes, and each offset is the sum of the sizes before it.
  const int32_t sizes[] = {11, 22, 0, 3, 2, 4, 2, 2, 8, 8, 8, 4, 4, 8, 8};
  int32_t offset = 0;
  for (int i = 0; i < mixed.FieldCount(); ++i) {
    EXPECT_EQ(mixed.Field(i).size, sizes[i]) << mixed.Field(i).name;
    EXPECT_EQ(mixed.Offset(i), offset) << mixed.Field(i).name;
    offset += sizes[i];
  }
  EXPECT_EQ(mixed.DataSize(), offset);
}

// Only the first AutoInc field becomes the record id and leaves the header list. A later AutoInc
// becomes a 4-byte integer that keeps its required flag, so two headers remain out of three
// definitions.
TEST(VTblRecordLayout, FirstAutoIncBecomesTheRecordIdAndLaterOnesIntegers) {
  VTblDefinedFields f = MakeFieldHeaders(
      {{"Nr", Code(ftAutoInc)}, {"Titel", Code(ftString), 5}, {"Other", Code(ftAutoInc), 0, true}});
  ASSERT_TRUE(f.recordIdName);
  EXPECT_EQ(*f.recordIdName, "Nr");
  ASSERT_EQ(f.headers.size(), 2u);
  EXPECT_EQ(f.headers[1].type, ftInteger);
  EXPECT_EQ(f.headers[1].size, 4);
  EXPECT_TRUE(f.headers[1].required);
  EXPECT_FALSE(MakeFieldHeaders({{"Titel", Code(ftString), 5}}).recordIdName);
}

// Each row pairs a refused type code or size with the exact error text; any accepted definition
// fails the test.
TEST(VTblRecordLayout, CreationRefusesTypesAndSizes) {
  struct Case {
    uint8_t type;
    int32_t declared;
    const char* message;
  };
  // A string of INT32_MAX bytes is refused, since its size plus a terminator cannot be held.
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  const Case cases[] = {
      {0, 10, vtbl::kUnsupportedDbType},
      {13, 10, vtbl::kUnsupportedDbType},  // ftVarBytes
      {19, 10, vtbl::kUnsupportedDbType},
      {23, 10, vtbl::kUnsupportedDbType},
      {26, 10, vtbl::kUnsupportedDbType},
      {Code(ftString), 0, vtbl::kIllegalStringSize},
      {Code(ftString), kMax, vtbl::kIllegalStringSize},
      {Code(ftWideString), 0, vtbl::kIllegalWideStringSize},
      {Code(ftBytes), -1, vtbl::kIllegalBytesSize},
  };
  for (const Case& c : cases) {
    try {
      MakeFieldHeaders({{"F", c.type, c.declared}});
      ADD_FAILURE() << "accepted type " << int(c.type) << " size " << c.declared;
    } catch (const EVTblError& e) {
      EXPECT_STREQ(e.what(), c.message) << int(c.type);
    }
  }
  // Fields that fit alone but not together leave no room in a record.
  EXPECT_THROW(MakeFieldHeaders({{"A", Code(ftBytes), 1 << 30}, {"B", Code(ftBytes), 1 << 30}}),
               EVTblError);
  // A wide string declared as 1 takes 3 bytes, which agrees with the declared size plus 2.
  EXPECT_EQ(RecordFieldSize(Code(ftWideString), 1), 3);
}

// These headers are as read from a stored table rather than made from definitions. They are
// refused because their sizes disagree with their types (an integer of 2, a memo of 4), because
// the type is unknown or is AutoInc, or because the size is negative or overflows once the trailer
// is added.
TEST(VTblRecordLayout, RefusesStoredHeadersThatCannotFormARecord) {
  auto header = [](TFieldType type, int32_t size) {
    return VTblFieldHeader{"Bad", type, size, false};
  };
  const std::vector<std::vector<VTblFieldHeader>> bad = {
      {header(TFieldType(13), 4)},
      {header(TFieldType(99), 4)},
      {header(ftAutoInc, 4)},
      {header(ftInteger, 2)},
      {header(ftString, 1)},
      {header(ftWideString, 2)},
      {header(ftMemo, 4)},
      {header(ftBytes, -8)},
      {header(ftBytes, std::numeric_limits<int32_t>::max() - 8)},
  };
  // The type code goes into the failure text, so a row that is wrongly accepted can be told apart.
  for (const auto& headers : bad) {
    EXPECT_THROW(VTblRecordLayout(headers, 4.5), EVTblError) << int(headers[0].type);
  }
  // An old table marks at most 64 fields in its eight null-flag bytes.
  EXPECT_NO_THROW(VTblRecordLayout(MakeFieldHeaders(Repeat(ftWord, 64)).headers, 1.1));
  try {
    VTblRecordLayout(MakeFieldHeaders(Repeat(ftWord, 65)).headers, 1.1);
    ADD_FAILURE();
  } catch (const EVTblError& e) {
    // The error text names the first field that has no flag bit left; with 0-based names that is
    // F64.
    EXPECT_EQ(std::string(e.what()), std::string(vtbl::kInvalidFieldHeader) + "\"F64\"");
  }
}

TEST(VTblRecordLayout, FieldHeaderBytes) {
  // Filling the buffer with 0xEE first shows which bytes EncodeFieldHeader writes and which it
  // leaves alone.
  VTblFieldHeader h{"Titel", ftString, 51, true};
  std::vector<uint8_t> bytes(size_t(FieldHeaderBytes(kFieldNameSlot)), 0xEE);
  // With the current name slot, a field header takes 267 bytes.
  ASSERT_EQ(bytes.size(), 267u);
  EncodeFieldHeader(h, kFieldNameSlot, bytes.data());
  // Byte 0 holds the name length (5) and the name follows from byte 1. The bytes at 256 and 259
  // carry values the encoder writes from the header, and the size 51 lands at 259.
  EXPECT_EQ(bytes[0], 5);
  EXPECT_EQ(std::memcmp(&bytes[1], "Titel", 5), 0);
  EXPECT_EQ(bytes[256], 1);
  EXPECT_EQ(bytes[259], 51);
  // Bytes not modelled keep what was there: the rest of the name slot, the skipped bytes, and a
  // required byte that already reads as required.
  EXPECT_EQ(bytes[6], 0xEE);
  EXPECT_EQ(bytes[257], 0xEE);
  EXPECT_EQ(bytes[263], 0xEE);
  EXPECT_EQ(bytes[266], 0xEE);
  // Decoding gives back name, type, size and required, so an encode followed by a decode is
  // lossless for the modelled members.
  VTblFieldHeader back = DecodeFieldHeader(bytes.data(), kFieldNameSlot);
  EXPECT_EQ(back.name, "Titel");
  EXPECT_EQ(back.type, ftString);
  EXPECT_EQ(back.size, 51);
  EXPECT_TRUE(back.required);

  // A stored name length beyond an old 21-byte slot stays inside the slot.
  std::vector<uint8_t> old(size_t(FieldHeaderBytes(kOldFieldNameSlot)), 'x');
  // A length byte of 200 in a 21-byte slot is clamped, so only the 20 name bytes after the length
  // byte are read.
  old[0] = 200;
  EXPECT_EQ(DecodeFieldHeader(old.data(), kOldFieldNameSlot).name, std::string(20, 'x'));
}

// ----- Records and values

class VTblRecordValues : public ::testing::Test {
 protected:
  // Covers one field of most fixed-size types plus a memo. The enum below must follow this order,
  // because field numbers are positions.
  VTblRecordLayout layout = LayoutOf({{"Titel", Code(ftString), 10},
                                      {"Wide", Code(ftWideString), 4},
                                      {"Date", Code(ftDate)},
                                      {"Stamp", Code(ftDateTime)},
                                      {"Small", Code(ftSmallint)},
                                      {"Word", Code(ftWord)},
                                      {"Flag", Code(ftBoolean)},
                                      {"Price", Code(ftFloat)},
                                      {"Raw", Code(ftBytes), 3},
                                      {"Memo", Code(ftMemo)}});
  // The buffer is RecordSize long; the read and write functions refuse a shorter one, as the
  // refusal test shows.
  std::vector<uint8_t> record = std::vector<uint8_t>(size_t(layout.RecordSize()));
  enum { kTitel, kWide, kDate, kStamp, kSmall, kWord, kFlag, kPrice, kRaw, kMemo };

  // InitRecord is given 41 and the record takes id 42, so InitRecord sets the id one above the
  // given last id.
  void SetUp() override { InitRecord(record, layout, 41); }
};

TEST_F(VTblRecordValues, NewRecordIsAllNullWithTheNextId) {
  // Every non-blob field starts NULL and reads as monostate, and the whole data area is zero.
  EXPECT_EQ(GetRecordId(record, layout), 42u);
  for (int f = 0; f < kMemo; ++f) {
    EXPECT_TRUE(IsFieldNull(record, layout, f)) << f;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ReadField(record, layout, f))) << f;
  }
  // The memo is not flagged NULL even in a fresh record, because its value lives in the blob files
  // rather than in this record.
  EXPECT_FALSE(IsFieldNull(record, layout, kMemo));  // blob values live in the blob files
  for (int32_t i = 0; i < layout.DataSize(); ++i) EXPECT_EQ(record[size_t(i)], 0) << i;
}

TEST_F(VTblRecordValues, WritingAppliesNullRulesAndTruncation) {
  const double kDay = kMSecsPerDay;
  struct Case {
    int field;
    VTblValue written;
    // Each row writes a value over a present one and gives what reads back: truncation to the
    // field size, a cut at an embedded NUL, empty strings as NULL, a date of 0 or less as NULL, a
    // date-time whose day part is 0 as NULL, and integers widened to float or date-time
    // milliseconds.
    VTblValue read;  // std::monostate: reads as NULL
  };
  // A present value per field, so that each NULL write has a value to replace.
  const VTblValue present[] = {std::string("x"),
                               std::u16string(u"x"),
                               int64_t(1),
                               7 * kDay,
                               int64_t(1),
                               int64_t(1),
                               true,
                               1.0,
                               std::vector<uint8_t>{1}};
  // With 4 bytes the wide field holds two code units. "a" plus a surrogate pair would split the
  // pair, so only "a" is kept.
  const std::u16string smile = u"a\U0001F600";  // 'a' and a surrogate pair
  const Case cases[] = {
      {kTitel, std::string("abcdefghijk"), std::string("abcdefghij")},
      {kTitel, std::string("abcdefghij"), std::string("abcdefghij")},
      {kTitel, std::string("ab\0cd", 5), std::string("ab")},
      {kTitel, std::string(), std::monostate{}},
      {kWide, std::u16string(u"xyz"), std::u16string(u"xy")},
      {kWide, smile, std::u16string(u"a")},
      {kWide, std::u16string(), std::monostate{}},
      {kDate, int64_t(693594), int64_t(693594)},
      {kDate, int64_t(0), std::monostate{}},
      {kDate, int64_t(-7), std::monostate{}},  // stored, but reads as no date
      {kStamp, 693594 * kDay + 1000, 693594 * kDay + 1000},
      {kStamp, 5000.0, std::monostate{}},  // day part 0
      {kStamp, int64_t(2 * 86400000LL), 2 * kDay},
      {kSmall, int64_t(-32768), int64_t(-32768)},
      {kWord, int64_t(65535), int64_t(65535)},
      {kFlag, true, true},
      {kFlag, int64_t(0), false},
      {kPrice, int64_t(3), 3.0},
      {kRaw, std::vector<uint8_t>{1, 2, 3, 4}, std::vector<uint8_t>{1, 2, 3}},
      {kRaw, std::vector<uint8_t>{9}, std::vector<uint8_t>{9, 0, 0}},
      {kPrice, std::monostate{}, std::monostate{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "field " << c.field << " case " << (&c - cases));
    // Start from a present value so that a NULL write has something to clear.
    WriteField(record, layout, c.field, present[c.field]);
    ASSERT_FALSE(IsFieldNull(record, layout, c.field));
    WriteField(record, layout, c.field, c.written);
    EXPECT_EQ(ReadField(record, layout, c.field), c.read);
    bool readsNull = std::holds_alternative<std::monostate>(c.read);
    EXPECT_EQ(IsFieldNull(record, layout, c.field), readsNull);
  }
}

TEST_F(VTblRecordValues, NullWriteClearsTheBytesAndLeavesOtherFields) {
  // A NULL write sets the flag and zeroes the field's bytes. The next field, the record id and any
  // other value stay as they were.
  WriteField(record, layout, kTitel, std::string("Hint"));
  WriteField(record, layout, kSmall, int64_t(7));
  WriteField(record, layout, kTitel, std::string());
  EXPECT_TRUE(NullFlag(record, layout, kTitel));
  for (int32_t i = 0; i < layout.Field(kTitel).size; ++i) EXPECT_EQ(record[size_t(i)], 0);
  EXPECT_EQ(ReadField(record, layout, kSmall), VTblValue(int64_t(7)));
  EXPECT_EQ(GetRecordId(record, layout), 42u);
}

TEST_F(VTblRecordValues, RefusedValuesLeaveTheRecordUnchanged) {
  // Every value refused here is the wrong type or out of range for its field: smallint 32768, word
  // -1, a fraction for smallint, a number for a string, a narrow string for a wide field, a double
  // for a date, and anything for a memo. Each throws with kErrInvalidTypeCast, and the
  // byte-for-byte compare afterwards shows that none touched the record.
  WriteField(record, layout, kSmall, int64_t(5));
  const std::vector<uint8_t> before = record;
  const std::pair<int, VTblValue> refused[] = {
      {kSmall, int64_t(32768)},  {kWord, int64_t(-1)},      {kSmall, 1.5},
      {kTitel, int64_t(1)},      {kWide, std::string("a")}, {kDate, 2.0},
      {kMemo, std::string("x")}, {kMemo, std::monostate{}},
  };
  for (const auto& [field, value] : refused) {
    try {
      WriteField(record, layout, field, value);
      ADD_FAILURE() << "field " << field;
    } catch (const EVTblException& e) {
      EXPECT_EQ(e.NativeError(), vtbl::kErrInvalidTypeCast);
    }
  }
  EXPECT_EQ(record, before);
  // Memo values are read through blob streams, so ReadField on a memo throws as well.
  EXPECT_THROW(ReadField(record, layout, kMemo), EVTblException);
  // Field 10 is one past the last of the ten fields, and a record one byte short is refused before
  // any read.
  EXPECT_THROW(WriteField(record, layout, 10, int64_t(1)), std::out_of_range);
  std::vector<uint8_t> shortRecord(size_t(layout.RecordSize() - 1));
  EXPECT_THROW(ReadField(shortRecord, layout, kTitel), std::invalid_argument);
}

TEST(VTblRecordBytes, StoredRecordOfTheFormatNotes) {
  // The data area is 6 + 2 + 4 = 12 bytes, followed by the trailer. The record is 44 bytes, which
  // is 12 plus the 32-byte least trailer.
  VTblRecordLayout layout =
      LayoutOf({{"Titel", Code(ftString), 5}, {"Seite", Code(ftSmallint)}, {"Date", Code(ftDate)}});
  std::vector<uint8_t> record(size_t(layout.RecordSize()));
  InitRecord(record, layout, 6);
  WriteField(record, layout, 0, std::string("Doom"));
  WriteField(record, layout, 1, int64_t(3));
  // Title "Doom" padded to 6 bytes, smallint 3, a NULL date of zeros, then record id 7 as
  // little-endian (InitRecord was given 6). The byte after the id is the null-flag byte with this
  // date field still flagged NULL.
  std::vector<uint8_t> expected = {'D', 'o', 'o', 'm', 0, 0, 3, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0xFC};
  expected.resize(44, 0);
  EXPECT_EQ(record, expected);

  // Values in their little-endian encodings.
  WriteField(record, layout, 1, int64_t(-2));
  // -2 as a 16-bit value is FE FF, and 693594 is 0x0A955A, stored low byte first.
  WriteField(record, layout, 2, int64_t(693594));
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 6, record.begin() + 12),
            (std::vector<uint8_t>{0xFE, 0xFF, 0x5A, 0x95, 0x0A, 0x00}));
}

TEST(VTblDates, EncodingsOfTheSharedDateTime) {
  // Day number 693594 is the date-time 0.0, and EncodeDate(1, 1, 1) is day 1. Record milliseconds
  // are the day number times 86400000 plus the time of day; 1.5 gives day 693595 plus 43200000.
  EXPECT_EQ(DateTimeToDayNumber(0.0), 693594);
  EXPECT_EQ(DateTimeToDayNumber(EncodeDate(1, 1, 1)), 1);
  EXPECT_EQ(DayNumberToDateTime(693594), 0.0);
  EXPECT_EQ(DateTimeToTimeMSecs(0.25), 6 * 3600 * 1000);
  EXPECT_EQ(TimeMSecsToDateTime(12 * 3600 * 1000), 0.5);
  EXPECT_EQ(DateTimeToRecordMSecs(1.5), 693595.0 * 86400000 + 43200000);
  // Before 30 December 1899 the fraction still counts forward from midnight.
  EXPECT_EQ(DateTimeToRecordMSecs(-1.25), 693593.0 * 86400000 + 6 * 3600 * 1000);
  const double values[] = {0.0, 1.5, -1.25, 45000.123456, EncodeDate(1, 1, 1)};
  for (double v : values) {
    // Round trips hold to 1e-8 days, well under a millisecond. 5000 ms has day part 0 and yields
    // no date-time.
    std::optional<TDateTime> back = RecordMSecsToDateTime(DateTimeToRecordMSecs(v));
    ASSERT_TRUE(back) << v;
    EXPECT_NEAR(*back, v, 1e-8) << v;
  }
  EXPECT_EQ(RecordMSecsToDateTime(5000.0), std::nullopt);
}

// ----- Key comparison

class VTblKeyCompare : public ::testing::Test {
 protected:
  // The enum must match the field order of the layout below, since it gives the field numbers used
  // in keys and values.
  enum { kTitel, kNum, kWord, kPrice, kDate, kFlag, kWide, kStamp, kSmall, kLarge, kBcd };
  VTblRecordLayout layout = LayoutOf({{"Titel", Code(ftString), 10},
                                      {"Num", Code(ftInteger)},
                                      {"Word", Code(ftWord)},
                                      {"Price", Code(ftFloat)},
                                      {"Date", Code(ftDate)},
                                      {"Flag", Code(ftBoolean)},
                                      {"Wide", Code(ftWideString), 20},
                                      {"Stamp", Code(ftDateTime)},
                                      {"Small", Code(ftSmallint)},
                                      {"Large", Code(ftLargeint)},
                                      {"Bcd", Code(ftBCD)}});
  // Narrow and wide collations share one locale. The key and search comparisons that take
  // `collations` use them for string fields.
  TStrCollation narrow{"en_US"};
  VTblWideCollator wide{"en_US"};
  VTblCollations collations{&narrow, &wide};

  using Values = std::vector<std::pair<int, VTblValue>>;
  // Builds a record with id `id` by passing id - 1 to InitRecord, then writes the given fields;
  // every field not listed stays NULL.
  std::vector<uint8_t> Record(const Values& values, uint32_t id = 1) {
    std::vector<uint8_t> r(size_t(layout.RecordSize()));
    InitRecord(r, layout, id - 1);
    for (const auto& [field, value] : values) WriteField(r, layout, field, value);
    return r;
  }
};

TEST_F(VTblKeyCompare, TableOfCases) {
  const double kDay = kMSecsPerDay;
  // Takes the descending flag before the case flag, while VTblKeyDef holds case before descending,
  // so rows read as key(fields, allDescending, allCaseInsensitive).
  auto key = [](std::vector<VTblKeyField> fields, bool allDesc = false, bool allCase = false) {
    return VTblKeyDef{std::move(fields), allCase, allDesc};
  };
  using S = std::string;
  using W = std::u16string;
  struct Case {
    const char* what;
    VTblKeyDef key;
    Values a;
    Values b;
    // The expected sign is that of comparing a with b. The ids default to 1 and 2, so rows that
    // expect 0 show the id is not part of the key unless field -1 is listed.
    int expected;
    uint32_t idA = 1, idB = 2;
  };
  // Field number -1 in a key means the record id. A key field is {field, ascending,
  // caseInsensitive}, so {kTitel, false} is descending and {kTitel, true, true} is ascending
  // without case.
  const Case cases[] = {
      {"integer signed", key({{kNum}}), {{kNum, int64_t(-1)}}, {{kNum, int64_t(1)}}, -1},
      {"word unsigned", key({{kWord}}), {{kWord, int64_t(65535)}}, {{kWord, int64_t(1)}}, 1},
      {"smallint", key({{kSmall}}), {{kSmall, int64_t(-2)}}, {{kSmall, int64_t(3)}}, -1},
      {"largeint", key({{kLarge}}), {{kLarge, int64_t(-5)}}, {{kLarge, int64_t(1) << 40}}, -1},
      {"bcd signed 64-bit", key({{kBcd}}), {{kBcd, int64_t(-10000)}}, {{kBcd, int64_t(5)}}, -1},
      {"float equal", key({{kPrice}}), {{kPrice, 1.5}}, {{kPrice, 1.5}}, 0},
      {"float order", key({{kPrice}}), {{kPrice, -0.5}}, {{kPrice, 0.25}}, -1},
      {"boolean", key({{kFlag}}), {{kFlag, true}}, {{kFlag, false}}, 1},
      {"date below 1 counts as 1",
       key({{kDate}}),
       {{kDate, int64_t(-3)}},
       {{kDate, int64_t(1)}},
       0},
      {"date", key({{kDate}}), {{kDate, int64_t(693594)}}, {{kDate, int64_t(693595)}}, -1},
      {"date-time within a millisecond",
       key({{kStamp}}),
       {{kStamp, 700000 * kDay + 10.2}},
       {{kStamp, 700000 * kDay + 9.9}},
       0},
      {"date-time", key({{kStamp}}), {{kStamp, 700000 * kDay + 11}}, {{kStamp, 700000 * kDay}}, 1},
      {"string", key({{kTitel}}), {{kTitel, S("abc")}}, {{kTitel, S("abd")}}, -1},
      {"string case bit",
       key({{kTitel, true, true}}),
       {{kTitel, S("abc")}},
       {{kTitel, S("ABC")}},
       0},
      {"string index-wide case",
       key({{kTitel}}, false, true),
       {{kTitel, S("ABC")}},
       {{kTitel, S("abc")}},
       0},
      {"wide", key({{kWide}}), {{kWide, W(u"b")}}, {{kWide, W(u"a")}}, 1},
      {"wide symbols before letters", key({{kWide}}), {{kWide, W(u"-b")}}, {{kWide, W(u"a")}}, -1},
      {"wide case bit",
       key({{kWide, true, true}}),
       {{kWide, W(u"Hint")}},
       {{kWide, W(u"hINT")}},
       0},
      {"NULL first", key({{kTitel}}), {}, {{kTitel, S("a")}}, -1},
      {"empty string is NULL", key({{kTitel}}), {{kTitel, S("")}}, {{kTitel, S("a")}}, -1},
      {"NULL last when descending", key({{kTitel, false}}), {}, {{kTitel, S("a")}}, 1},
      {"NULL last when all descending", key({{kNum}}, true), {}, {{kNum, int64_t(0)}}, 1},
      {"both NULL go on", key({{kNum}, {kWord}}), {{kWord, int64_t(2)}}, {{kWord, int64_t(1)}}, 1},
      {"descending field", key({{kNum, false}}), {{kNum, int64_t(1)}}, {{kNum, int64_t(2)}}, 1},
      {"first field decides",
       key({{kNum}, {kWord}}),
       {{kNum, int64_t(1)}, {kWord, int64_t(9)}},
       {{kNum, int64_t(2)}, {kWord, int64_t(0)}},
       -1},
      {"equal keys, ids ignored",
       key({{kNum}}),
       {{kNum, int64_t(4)}},
       {{kNum, int64_t(4)}},
       0,
       9,
       1},
      {"record id unsigned", key({{-1}}), {}, {}, -1, 5, 0x80000000u},
      {"record id ascending in descending index",
       key({{kNum}, {-1, false}}, true),
       {{kNum, int64_t(4)}},
       {{kNum, int64_t(4)}},
       -1,
       1,
       2},
  };
  // Each row also runs with the records swapped and must give the negated sign, which catches
  // comparisons that are not antisymmetric.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> a = Record(c.a, c.idA), b = Record(c.b, c.idB);
    EXPECT_EQ(CompareRecordKeys(a, b, layout, c.key, collations), c.expected);
    EXPECT_EQ(CompareRecordKeys(b, a, layout, c.key, collations), -c.expected);
  }
  std::vector<uint8_t> r = Record({});
  // Field 11 is past the eleven fields of the layout and throws out_of_range.
  EXPECT_THROW(CompareRecordKeys(r, r, layout, key({{11}}), collations), std::out_of_range);
}

TEST_F(VTblKeyCompare, SearchValueWithCaseAndPartialOptions) {
  using S = std::string;
  using W = std::u16string;
  struct Case {
    int field;
    VTblValue stored;
    VTblValue searched;
    bool ignoreCase;
    bool partial;
    int expected;
  };
  // With partial set, a stored value that starts with the searched text compares equal
  // ("Hintfolio" against "Hint"); without it, the longer stored value is greater. A stored value
  // shorter than the search ("Hi") is less, and a NULL stored value is less than any searched one.
  const Case cases[] = {
      {kTitel, S("Hintfolio"), S("Hint"), false, true, 0},
      {kTitel, S("Hintfolio"), S("Hint"), false, false, 1},
      {kTitel, S("Hintfolio"), S("hint"), true, true, 0},
      {kTitel, S("Hintfolio"), S("hint"), false, true, 1},
      {kTitel, S("Hi"), S("Hint"), false, true, -1},
      {kTitel, S("Hint"), S("Hint"), false, true, 0},
      {kWide, W(u"Hintfolio"), W(u"hint"), true, true, 0},
      {kWide, W(u"Hintfolio"), W(u"Hint"), false, false, 1},
      {kWide, W(u"Hi"), W(u"Hint"), false, true, -1},
      {kNum, int64_t(3), int64_t(3), true, true, 0},
      {kNum, std::monostate{}, int64_t(3), false, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    std::vector<uint8_t> record = Record({{c.field, c.stored}});
    std::vector<uint8_t> search = Record({{c.field, c.searched}});
    EXPECT_EQ(CompareWithSearchValue(record, search, layout, c.field, c.ignoreCase, c.partial,
                                     collations),
              c.expected);
  }
}

// Sort keys give every pair of records the order CompareRecordKeys gives them, and every record
// against a search value the answer of CompareWithSearchValue; wide texts have none.
TEST_F(VTblKeyCompare, SortKeysOrderAsTheRecordsDo) {
  using S = std::string;
  // The pools include edge values such as infinities, NaN, signed zeros, the integer limits and
  // non-ASCII bytes, so that any sort-key encoding must match the record comparison at the
  // extremes.
  const double inf = std::numeric_limits<double>::infinity();
  const double kDay = kMSecsPerDay;
  const std::vector<std::pair<int, std::vector<VTblValue>>> pools = {
      {kTitel,
       {std::monostate{}, S("a"), S("A"), S("ab"), S("aB"), S("abc"), S("b"), S("\xe4"),
        S("\xc4"
          "b"),
        S("z-a"), S("za"), S("1"), S("0123456789")}},
      {kNum,
       {std::monostate{}, int64_t(-2147483647 - 1), int64_t(-1), int64_t(0), int64_t(7),
        int64_t(2147483647)}},
      {kWord, {std::monostate{}, int64_t(0), int64_t(1), int64_t(65535)}},
      {kPrice,
       {std::monostate{}, -inf, -1.5, -0.0, 0.0, 1e-300, 2.25, inf,
        std::numeric_limits<double>::quiet_NaN()}},
      {kDate, {std::monostate{}, int64_t(-3), int64_t(1), int64_t(693594)}},
      {kFlag, {std::monostate{}, false, true}},
      {kStamp,
       {std::monostate{}, 700000 * kDay + 9.9, 700000 * kDay + 10.2, -5 * kDay, 700001 * kDay}},
      {kSmall, {std::monostate{}, int64_t(-32768), int64_t(-1), int64_t(32767)}},
      {kLarge,
       {std::monostate{}, std::numeric_limits<int64_t>::min(), int64_t(-1), int64_t(1) << 40}},
      {kBcd, {std::monostate{}, int64_t(-10000), int64_t(5)}},
  };
  std::vector<std::vector<uint8_t>> records;
  uint32_t seed = 12345;
  // A fixed-seed linear congruential generator, so the 160 records are the same on every run and a
  // failure can be reproduced.
  const auto next = [&seed](size_t n) {
    seed = seed * 1103515245u + 12345u;
    return size_t(seed >> 8) % n;
  };
  for (int i = 0; i < 160; ++i) {
    Values values;
    for (const auto& [field, pool] : pools) {
      const VTblValue& v = pool[next(pool.size())];
      // A monostate drawn from a pool is simply not written, which leaves that field NULL.
      if (!std::holds_alternative<std::monostate>(v)) values.push_back({field, v});
    }
    // Ids collide now and then (equal keys apart from the id), and reach the top bit.
    records.push_back(Record(values, i % 7 == 0 ? 0x80000001u : uint32_t(1 + next(40))));
  }
  auto key = [](std::vector<VTblKeyField> fields, bool allDesc = false, bool allCase = false) {
    return VTblKeyDef{std::move(fields), allCase, allDesc};
  };
  // Every pool field is keyed both ascending and descending, followed by mixed keys with case
  // options, the record id in both directions, and a key on the id alone.
  std::vector<VTblKeyDef> keys;
  for (const auto& [field, pool] : pools) {
    keys.push_back(key({{field}}));
    keys.push_back(key({{field, false}}));
  }
  keys.push_back(key({{kTitel, true, true}}));
  keys.push_back(key({{kTitel}}, false, true));
  keys.push_back(key({{kTitel, false, true}, {kNum}, {-1}}));
  keys.push_back(key({{kFlag}, {kPrice, false}, {kTitel}, {-1, false}}, true));
  keys.push_back(key({{kDate}, {kStamp}, {kSmall}, {kLarge}, {kBcd}, {kWord}, {-1}}));
  keys.push_back(key({{-1}}));
  for (const VTblKeyDef& k : keys) {
    ASSERT_TRUE(SortKeyable(layout, k));
    std::vector<std::string> sortKeys(records.size());
    for (size_t i = 0; i < records.size(); ++i) AppendSortKey(records[i], layout, k, sortKeys[i]);
    // All 160 × 160 ordered pairs are checked, so sort keys must agree with CompareRecordKeys in
    // both sign and equality. CompareRecordKeys is called here without collations.
    for (size_t i = 0; i < records.size(); ++i)
      for (size_t j = 0; j < records.size(); ++j)
        ASSERT_EQ(CompareSortKeys(sortKeys[i], sortKeys[j]),
                  CompareRecordKeys(records[i], records[j], layout, k))
            << "key field " << k.fields[0].fieldNo << ", records " << i << " and " << j;
    // A search on the key's first field, when it ascends.
    const VTblKeyField& first = k.fields[0];
    // Search keys are checked only for an ascending first field that is not the record id, in an
    // index that is not all descending.
    if (first.fieldNo < 0 || !first.ascending || k.allDescending) continue;
    const bool ignoreCase = first.caseInsensitive || k.allCaseInsensitive;
    for (bool partial : {false, true})
      for (const std::vector<uint8_t>& search : records) {
        const std::string run = SearchSortKey(search, layout, first.fieldNo, ignoreCase, partial);
        for (size_t i = 0; i < records.size(); ++i)
          ASSERT_EQ(CompareSortKeyWithSearch(sortKeys[i], run),
                    CompareWithSearchValue(records[i], search, layout, first.fieldNo, ignoreCase,
                                           partial))
              << "field " << first.fieldNo << ", partial " << partial << ", record " << i;
      }
  }
  // A key with a wide string field cannot be sort-keyed, and neither can an empty key.
  EXPECT_FALSE(SortKeyable(layout, key({{kNum}, {kWide}})));
  EXPECT_FALSE(SortKeyable(layout, key({})));
}

// ----- Encrypted records

TEST(VTblRecordEncryption, RoundTripAndCheckString) {
  VTblRecordLayout layout = LayoutOf({{"Raw", Code(ftBytes), 3}, {"N", Code(ftInteger)}});
  std::vector<uint8_t> plain(size_t(layout.RecordSize()));
  InitRecord(plain, layout, 0);
  WriteField(plain, layout, 0, std::vector<uint8_t>{'a', 'b', 'c'});
  WriteField(plain, layout, 1, int64_t(0x01020304));

  std::vector<uint8_t> record = plain;
  // Encryption changes the data area and writes the check text of the plain data into the check
  // slot as a length byte followed by the text. The id and the null flags stay readable.
  EncryptRecordData(record, layout, "secret");
  std::string check = RecordCheckText(std::span(plain).first(size_t(layout.DataSize())));
  ASSERT_EQ(check, DigestText(plain.data(), size_t(layout.DataSize())));
  const uint8_t* slot = record.data() + layout.CheckStringOffset();
  EXPECT_EQ(slot[0], check.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot + 1), check.size()), check);
  EXPECT_NE(std::memcmp(record.data(), plain.data(), size_t(layout.DataSize())), 0);
  // Only the data area is enciphered.
  EXPECT_EQ(GetRecordId(record, layout), 1u);
  EXPECT_EQ(NullFlag(record, layout, 0), false);

  std::vector<uint8_t> decoded = record;
  DecryptRecordData(decoded, layout, "secret");
  std::vector<uint8_t> expected = plain;
  // After decryption the record equals the plain one except the 13-byte check slot, which keeps
  // what encryption wrote there.
  std::memcpy(expected.data() + layout.CheckStringOffset(), slot, 13);
  EXPECT_EQ(decoded, expected);

  // Flipping one bit anywhere in the enciphered data area must make decryption fail with the CRC
  // decoding error, so every data byte is covered by the check.
  for (size_t changed = 0; changed < size_t(layout.DataSize()); ++changed) {
    std::vector<uint8_t> damaged = record;
    damaged[changed] ^= 0x01;
    try {
      DecryptRecordData(damaged, layout, "secret");
      ADD_FAILURE() << "byte " << changed;
    } catch (const EVTblError& e) {
      EXPECT_STREQ(e.what(), vtbl::kCrcErrorDecoding);
    }
  }
  std::vector<uint8_t> wrong = record;
  // A password that differs only in case is refused, and enciphering with an empty password throws
  // a cipher error instead.
  EXPECT_THROW(DecryptRecordData(wrong, layout, "Secret"), EVTblError);
  EXPECT_THROW(EncryptRecordData(wrong, layout, ""), ECipherError);
}

TEST(VTblRecordEncryption, CheckStringIsTheCrcDigestText) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  // The check text for a fixed three-byte input is pinned, so any change in how the check text is
  // made shows here.
  EXPECT_EQ(RecordCheckText(abc), "wkEkNQ==");
}

}  // namespace
}  // namespace hf
