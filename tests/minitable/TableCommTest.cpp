// Field types, the 6-byte real, name derivation and joined messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dataset/DbCommon.h"
#include "minitable/usMiniTbComm.h"
#include "minitable/usMiniTbConst.h"

namespace hf {
namespace {

// Byte 0 is the exponent biased by 129 and byte 5 holds the sign bit above the fraction. For
// example, 3.0 = 1.5 * 2^1 gives exponent 0x82 and fraction .5 = 0x40; -2.5 = -1.25 * 2^1 sets the
// sign bit, giving 0x80 | 0x20 = 0xA0. Zero is all zero bytes.
TEST(Real48, KnownEncodingsDecodeAndEncode) {
  struct Case {
    double value;
    std::array<uint8_t, 6> bytes;
  };
  const Case cases[] = {
      {0.0, {0, 0, 0, 0, 0, 0}},
      {1.0, {0x81, 0, 0, 0, 0, 0}},
      {3.0, {0x82, 0, 0, 0, 0, 0x40}},
      {-2.5, {0x82, 0, 0, 0, 0, 0xA0}},
      {0.5, {0x80, 0, 0, 0, 0, 0}},
      {7.0, {0x83, 0, 0, 0, 0, 0x60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Real48ToDouble(c.bytes.data()), c.value);
    uint8_t out[6];
    ASSERT_TRUE(DoubleToReal48(c.value, out));
    EXPECT_EQ(0, std::memcmp(out, c.bytes.data(), 6));
  }
}

TEST(Real48, RoundTripKeepsThirtyNineBitsAndRangeLimits) {
  for (double v : {3.9, -123456.789, 1e30, 1e-30, 6.02e23}) {
    uint8_t b[6];
    ASSERT_TRUE(DoubleToReal48(v, b));
    // The relative tolerance of 1e-11 allows for a fraction of 39 bits, which is about 1.8e-12 of
    // relative precision.
    EXPECT_NEAR(Real48ToDouble(b), v, std::fabs(v) * 1e-11) << v;
  }
  uint8_t b[6] = {1, 2, 3, 4, 5, 6};
  // 2^127 is about 1.7e38, so 1e39 has no encoding.
  EXPECT_FALSE(DoubleToReal48(1e39, b));  // beyond 2^127
  EXPECT_FALSE(DoubleToReal48(NAN, b));
  EXPECT_EQ(b[0], 1);  // untouched on failure
  // 2^-128 is about 2.9e-39, so 1e-40 encodes as zero rather than failing.
  ASSERT_TRUE(DoubleToReal48(1e-40, b));  // below 2^-128: zero
  EXPECT_EQ(Real48ToDouble(b), 0.0);
  // The smallest nonzero value has exponent byte 1, and it decodes back exactly.
  ASSERT_TRUE(DoubleToReal48(kReal48Min, b));
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(Real48ToDouble(b), kReal48Min);
}

// Multiplies by ten and truncates toward zero: 3.89999999 gives 38 rather than 39, and -1.0 gives
// -10. A value too large to fit gives no result.
TEST(Real48, Version10TruncatesAndRefusesHugeValues) {
  EXPECT_EQ(Version10Of(3.0), 30);
  EXPECT_EQ(Version10Of(3.89999999), 38);
  EXPECT_EQ(Version10Of(-1.0), -10);
  EXPECT_FALSE(Version10Of(1e30).has_value());
}

// Only an extension after the last separator is replaced; a dot in a directory name does not
// count, and a path without an extension has one appended.
TEST(TableNames, DerivedFromTheDefinitionPath) {
  struct Case {
    const char* table;
    const char* data;
    const char* memo;
  };
  const Case cases[] = {
      {"News.mti", "News.MTD", "News.blb"},
      {"/x/walks.mti", "/x/walks.MTD", "/x/walks.blb"},
      {"dir.d/kons", "dir.d/kons.MTD", "dir.d/kons.blb"},
      {"C:\\a.b\\t.x.mti", "C:\\a.b\\t.x.MTD", "C:\\a.b\\t.x.blb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataFileName(c.table), c.data);
    EXPECT_EQ(MemoFileName(c.table), c.memo);
  }
  // Index file names are ".m", then a letter for the index number (0 is a, 1 is b, 25 is z), then
  // 1 for the key file or 2 for the directory file.
  EXPECT_EQ(IndexKeyFileName("t.mti", 0), "t.ma1");
  EXPECT_EQ(IndexDirFileName("t.mti", 1), "t.mb2");
  EXPECT_EQ(IndexDirFileName("t.mti", 25), "t.mz2");
}

TEST(TableMessages, JoinedTexts) {
  // The parts are joined with no separator between them, hence "file5/5".
  EXPECT_EQ(MtdIoErrorText(5, 5), "I/O error on mtd file5/5");
  EXPECT_EQ(OpenFailedText("News.mti", -1), "News.mti cannot be opened for exclusive use.");
  EXPECT_EQ(OpenFailedText("News.mti", -3),
            "News.mti cannot be opened for exclusive use.  The table may be corrupted. Suggest "
            "rebuild");
  EXPECT_EQ(FormatMsg(kSmtPersistentField, {"A", "B"}), "Persistant field: A - Table field B");
}

TEST(RecordValues, StringsAreCutAndZeroPadded) {
  MtFieldDesc f;
  f.number = 1;
  f.type = kMtString;
  f.size = 5;
  f.offset = 3;
  uint8_t rec[8];
  std::memset(rec, 0xAA, sizeof rec);
  // The field is 5 bytes at offset 3, so at most 4 characters fit, followed by a terminating zero.
  // The null flag is byte f.number.
  SetFieldString(rec, f, "abcdefg");
  EXPECT_EQ(rec[1], kMtFlagPresent);
  EXPECT_EQ(GetFieldString(rec, f), "abcd");
  EXPECT_EQ(rec[7], 0);
  SetFieldNull(rec, f);
  EXPECT_TRUE(FieldIsNull(rec, f));
  EXPECT_EQ(GetFieldString(rec, f), "");
}

}  // namespace
}  // namespace hf
