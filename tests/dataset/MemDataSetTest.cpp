// The dataset contract against the in-memory reference, and the framework's own pieces that no
// component changes: date-time stamps, variants, messages.
#include <gtest/gtest.h>

#include "DataSetContract.h"
#include "MemDataSet.h"
#include "dataset/DbCommon.h"

namespace hf::test {
namespace {

// Each contract test gets a fresh MemDataSet built on the contract schema, and the test names
// carry "Memory".
INSTANTIATE_TEST_SUITE_P(
    Memory, DataSetContract,
    ::testing::Values(ContractFactory{"Memory",
                                      [] { return std::make_unique<MemDataSet>(ContractSchema()); },
                                      nullptr, false}),
    [](const auto& info) { return info.param.name; });

TEST(DateTimeStamp, DayNumbersAndMillisecondsFollowTheFrameworkEpochs) {
  struct Case {
    TDateTime value;
    int32_t date;
    int32_t time;
  };
  // Whole days add to stamp day 693594, and the fraction becomes milliseconds: 0.5 × 86,400,000 =
  // 43,200,000 and 0.25 × 86,400,000 = 21,600,000.
  const Case cases[] = {
      {0.0, 693594, 0},            // 1899-12-30
      {1.5, 693595, 43200000},     // 1899-12-31 12:00
      {-1.25, 693593, 21600000},   // 1899-12-29 06:00: the fraction stays positive
      {39722.999999999, 693594 + 39723, 0},  // rounds into the next day
  };
  for (const Case& c : cases) {
    TTimeStamp ts = DateTimeToTimeStamp(c.value);
    EXPECT_EQ(ts.Date, c.date) << c.value;
    EXPECT_EQ(ts.Time, c.time) << c.value;
  }
  TTimeStamp ts = DateTimeToTimeStamp(-1.25);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(ts), -1.25);
  EXPECT_DOUBLE_EQ(EncodeDate(2008, 10, 1), 39722.0);
  // Together with case 0.0, this puts 1 January of year 1 at stamp day 1.
  EXPECT_DOUBLE_EQ(EncodeDate(1, 1, 1), 1.0 - 693594.0);
  TTimeStamp back;
  EXPECT_FALSE(MSecsToTimeStamp(0, back));  // no day 0
  EXPECT_TRUE(MSecsToTimeStamp(TimeStampToMSecs(DateTimeToTimeStamp(39722.75)), back));
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(back), 39722.75);
}

TEST(DateTimeText, ParsesAndFormatsInTheSettingsOrder) {
  // The settings are global, so they are saved here and restored at the end.
  TFormatSettings saved = FormatSettings();
  EXPECT_EQ(DateTimeToStr(EncodeDate(2008, 10, 1) + EncodeTime(13, 5, 0, 0)), "2008-10-01 13:05:00");
  EXPECT_DOUBLE_EQ(StrToDateTime("2008-10-01 13:05"), EncodeDate(2008, 10, 1) + EncodeTime(13, 5, 0, 0));
  FormatSettings().ShortDateFormat = "dd.mm.yyyy";
  FormatSettings().DateSeparator = '.';
  EXPECT_EQ(DateToStr(EncodeDate(2008, 10, 1)), "01.10.2008");
  // Parsing accepts a one-digit day once the separator is '.'.
  EXPECT_DOUBLE_EQ(StrToDateTime("1.10.2008"), EncodeDate(2008, 10, 1));
  TDateTime v;
  EXPECT_FALSE(TryStrToDateTime("31.02.2008", v));
  EXPECT_FALSE(TryStrToDateTime("12:61", v));
  EXPECT_FALSE(TryStrToDateTime("", v));
  FormatSettings() = saved;
}

TEST(Variant, ComparesAsTheFrameworkDoes) {
  EXPECT_EQ(TVariant::Null(), TVariant::Null());
  // Null equals only null; string comparison keeps case, while numbers and numeric strings compare
  // by value.
  EXPECT_FALSE(TVariant::Null() == TVariant(0));
  EXPECT_FALSE(TVariant("abc") == TVariant("ABC"));
  EXPECT_EQ(TVariant(3), TVariant(int64_t(3)));
  EXPECT_EQ(TVariant(3), TVariant(3.0));
  EXPECT_EQ(TVariant("12"), TVariant(12));
  EXPECT_EQ(TVariant::Compare(TVariant("a"), TVariant("b")), -1);
  // 39722 is the date EncodeDate(2008, 10, 1) gives above, so it equals its text form.
  EXPECT_EQ(TVariant::Compare(TVariant::FromDateTime(39722), TVariant("2008-10-01")), 0);
  EXPECT_THROW(TVariant("x").AsInteger(), EDatabaseError);
  EXPECT_EQ(VarArrayOf({1, "a"})[1], TVariant("a"));
  EXPECT_THROW(VarArrayOf({1})[1], EDatabaseError);
}

TEST(FormatMsg, FillsPlaceholdersInOrder) {
  EXPECT_EQ(FormatMsg("Field '%s' is %d%%", {"Titel", "5"}), "Field 'Titel' is 5%");
  // "%%" yields "%", and a placeholder with no argument left stays as written.
  EXPECT_EQ(FormatMsg("%s and %s", {"one"}), "one and %s");
}

TEST(DataSource, RefusesACircularMasterChain) {
  // A dataset whose master source is the source that shows it.
  class Detail : public MemDataSet {
   public:
    Detail() : MemDataSet(ContractSchema()) {}
    TDataSource* master = nullptr;
    TDataSource* GetDataSource() override { return master; }
  };
  Detail a, b;
  TDataSource sa(&a), sb;
  b.master = &sa;  // a drives b
  a.master = &sb;  // b is to drive a: sb may not show b
  // The refusal must also leave sb without a dataset.
  EXPECT_DB_ERROR(sb.SetDataSet(&b), "Circular datalinks are not allowed");
  EXPECT_EQ(sb.DataSet(), nullptr);
  a.master = nullptr;
  sb.SetDataSet(&b);
  EXPECT_TRUE(a.IsLinkedTo(&sb));  // so a may not take sb as its master
}

TEST(IntegerField, RangeAndConversionMessages) {
  MemDataSet ds(ContractSchema());
  ds.Open();
  ds.Append();
  // The cast relies on "Nr" being an integer field in the contract schema.
  auto& nr = static_cast<TIntegerField&>(ds.FieldByName("Nr"));
  nr.MinValue = 1;
  nr.MaxValue = 9;
  EXPECT_DB_ERROR(nr.SetAsInteger(10),
                  "10 is not a valid value for field 'Nr'. The allowed range is 1 to 9");
  EXPECT_DB_ERROR(nr.SetAsString("x1"), "'x1' is not a valid integer value for field 'Nr'");
  EXPECT_DB_ERROR(ds.FieldByName("Aktiv").SetAsString("vielleicht"),
                  "'vielleicht' is not a valid boolean value for field 'Aktiv'");
  EXPECT_DB_ERROR(ds.FieldByName("Aktiv").AsDateTime(), "Cannot access field 'Aktiv' as type DateTime");
  nr.SetAsString("7");
  EXPECT_EQ(nr.AsInteger(), 7);
  // Cancel discards the appended record.
  ds.Cancel();
}

}  // namespace
}  // namespace hf::test
