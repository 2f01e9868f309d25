// The issue table over a dataset, run on the framework's in-memory reference dataset.
#include <gtest/gtest.h>

#include "../dataset/MemDataSet.h"
#include "browser/DataSetIssueTable.h"

namespace hf::browser {
namespace {

// Builds an open in-memory dataset with the fields Titel, Text and System, holding `count`
// records. Record i gets the title "Game %04d" of i, the text "text i", and "Wii" when i is odd or
// "PSP" when it is even, so every row shows its own index. The dataset is left on its first record
// and handed over as a unique_ptr.
std::unique_ptr<test::MemDataSet> Titles(int count) {
  auto ds = std::make_unique<test::MemDataSet>(
      std::vector<TFieldDef>{{"Titel", ftString, 40, false, 1},
                             {"Text", ftMemo, 0, false, 2},
                             {"System", ftString, 20, false, 3}});
  ds->Open();
  for (int i = 0; i < count; ++i) {
    char title[16];
    // Four-digit zero padding turns i = 7 into "Game 0007", which keeps the titles in index order.
    // The 16-byte buffer holds the 9 characters and the terminator.
    std::snprintf(title, sizeof title, "Game %04d", i);
    ds->AppendRecord({TVariant(std::string(title)), TVariant("text " + std::to_string(i)),
                      TVariant(i % 2 ? "Wii" : "PSP")});
  }
  ds->First();
  return ds;
}

TEST(DataSetIssueTableTest, ListsReadAnyEntryWithoutMovingTheCurrentOne) {
  DataSetIssueTable table(Titles(1000));
  table.SetCurrent(500);
  EXPECT_EQ(table.Current(), 500);
  // Reads far away in both directions, across the end, and near remembered blocks.
  struct Case {
    int64_t first, count;
    std::string firstTitle, lastTitle;
    size_t rows;
  } cases[] = {{0, 128, "Game 0000", "Game 0127", 128},
               {896, 128, "Game 0896", "Game 0999", 104},
               {130, 3, "Game 0130", "Game 0132", 3},
               {999, 1, "Game 0999", "Game 0999", 1}};
  // Case 896 asks for 128 rows, but only 1000 − 896 = 104 remain, so ReadRows returns a shorter
  // result rather than failing. Case 130 reads just past the 0–127 range of the first case.
  for (const Case& c : cases) {
    auto rows = table.ReadRows(c.first, c.count, {"Titel", "System"});
    ASSERT_EQ(rows.size(), c.rows) << c.first;
    EXPECT_EQ(rows.front()[0], c.firstTitle);
    EXPECT_EQ(rows.back()[0], c.lastTitle);
    // System alternates with the index, so the first row's value follows from c.first: 896 is even
    // and gives "PSP", 999 is odd and gives "Wii".
    EXPECT_EQ(rows.front()[1], c.first % 2 ? "Wii" : "PSP");
    EXPECT_EQ(table.Current(), 500) << "after reading from " << c.first;
  }
  EXPECT_EQ(table.FieldText(7, "text"), "text 7");  // field names ignore case
  EXPECT_EQ(table.FieldText(500, "Titel"), "Game 0500");
  EXPECT_EQ(table.Current(), 500);
  // The dataset's own cursor is also back on record 500, so reads restore the dataset position and
  // not only Current().
  EXPECT_EQ(table.dataSet().FieldByName("Titel").AsString(), "Game 0500");
}

TEST(DataSetIssueTableTest, SearchDeleteAndReopen) {
  DataSetIssueTable table(Titles(20));
  // The key matches the start of a title, ignoring case. The first title that begins with "game
  // 001" is "Game 0010", at index 10.
  EXPECT_TRUE(table.LocateTitle("game 001"));
  EXPECT_EQ(table.Current(), 10);
  EXPECT_FALSE(table.LocateTitle("game 001x"));
  EXPECT_EQ(table.Current(), 10);
  table.DeleteCurrent();
  EXPECT_EQ(table.Count(), 19);
  // After index 10 is deleted, the current entry is the following record, "Game 0011".
  EXPECT_EQ(table.FieldText(table.Current(), "Titel"), "Game 0011");
  table.Reopen();
  EXPECT_EQ(table.Current(), 0);
  EXPECT_EQ(table.Count(), 19);
}

TEST(DataSetIssueTableTest, EmptyTableHasNoCurrentEntry) {
  DataSetIssueTable table(Titles(0));
  EXPECT_EQ(table.Count(), 0);
  // -1 means there is no current entry.
  EXPECT_EQ(table.Current(), -1);
  EXPECT_TRUE(table.ReadRows(0, 10, {"Titel"}).empty());
  EXPECT_FALSE(table.LocateTitle("G"));
}

}  // namespace
}  // namespace hf::browser
