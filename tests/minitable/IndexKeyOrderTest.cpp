// Key order and key prefixes: field comparisons, the index-0 tie-break with index 0's own options,
// descending and case-insensitive indexes, prefix plans and prefix decisions.
#include <cmath>
#include <functional>
#include <random>

#include "IndexTestSupport.h"
#include "platform/ByteOrder.h"

namespace hf::indextest {
namespace {

// Maps any comparison result to -1, 0 or 1, since only the sign of Compare is checked.
int Sgn(int v) {
  return (v > 0) - (v < 0);
}

// One field of each comparable type, all in index 0 in turn.
struct ValueCase {
  const char* what;
  char type;
  int size;
  // Records start zeroed, and a null setter leaves the field untouched, which the cases treat as
  // null.
  std::function<void(uint8_t*, const MtFieldDesc&)> s;  // nullptr: null
  std::function<void(uint8_t*, const MtFieldDesc&)> t;
  int expected;
};

auto Int(int32_t v) {
  return [v](uint8_t* r, const MtFieldDesc& f) { SetFieldInt(r, f, v); };
}
auto Dbl(double v) {
  return [v](uint8_t* r, const MtFieldDesc& f) { SetFieldDouble(r, f, v); };
}
auto Str(std::string v) {
  return [v](uint8_t* r, const MtFieldDesc& f) { SetFieldString(r, f, v); };
}
auto Bool(bool v) {
  return [v](uint8_t* r, const MtFieldDesc& f) { SetFieldBool(r, f, v); };
}
// Writes kMtFlagSentinel at byte f.number; the one-field records here place it in the byte the
// cases read as the field's flag.
auto Sentinel() {
  return [](uint8_t* r, const MtFieldDesc& f) { r[f.number] = kMtFlagSentinel; };
}

TEST(KeyOrderTest, FieldComparisons) {
  // 2^-130 lies below the 2^-128 difference that the float cases treat as equal, and 2^-120 lies
  // above it.
  const double tiny = std::ldexp(1.0, -130), small = std::ldexp(1.0, -120);
  const std::vector<ValueCase> cases = {
      {"int order", kMtInteger, 4, Int(-3), Int(7), -1},
      {"int extremes do not wrap", kMtInteger, 4, Int(INT32_MIN), Int(INT32_MAX), -1},
      {"int extremes do not wrap (other way)", kMtInteger, 4, Int(INT32_MAX), Int(-2), 1},
      {"autoinc", kMtAutoInc, 4, Int(5), Int(5), 0},
      {"null before every value", kMtInteger, 4, nullptr, Int(INT32_MIN), -1},
      {"two nulls are equal", kMtInteger, 4, nullptr, nullptr, 0},
      {"sentinel after every value", kMtInteger, 4, Sentinel(), Int(INT32_MAX), 1},
      {"float order", kMtFloat, 8, Dbl(1.5), Dbl(-2.0), 1},
      {"float difference below 2^-128 is equal", kMtFloat, 8, Dbl(1e-45), Dbl(1e-45 + tiny), 0},
      {"float difference above 2^-128 keeps its sign", kMtFloat, 8, Dbl(0.0), Dbl(small), -1},
      {"null float before zero", kMtFloat, 8, nullptr, Dbl(0.0), -1},
      {"date", kMtDateTime, 8, Dbl(36526.5), Dbl(36526.25), 1},
      {"currency", kMtCurrency, 8, Dbl(-1), Dbl(-1), 0},
      {"real", kMtReal, 6, Dbl(2.5), Dbl(3.0), -1},
      {"boolean", kMtBoolean, 2, Bool(false), Bool(true), -1},
      {"text bytes unsigned", kMtString, 10, Str("\xE9"), Str("z"), 1},
      {"shorter text first", kMtString, 10, Str("ab"), Str("abc"), -1},
      {"case counts", kMtString, 10, Str("a"), Str("B"), 1},
      {"empty text after null", kMtString, 10, Str(""), nullptr, 1},
  };
  for (const auto& c : cases) {
    MtTableDef def = MakeDef(false, {{"V", c.type, c.size}}, {{{0}, 0}});
    KeyOrder keys(def);
    std::vector<uint8_t> s(size_t(def.recordSize), 0), t = s;
    if (c.s) c.s(s.data(), def.fields[0]);
    if (c.t) c.t(t.data(), def.fields[0]);
    // Each case is checked both ways round, so Compare must be antisymmetric.
    EXPECT_EQ(Sgn(keys.Compare(0, s.data(), t.data())), c.expected) << c.what;
    EXPECT_EQ(Sgn(keys.Compare(0, t.data(), s.data())), -c.expected) << c.what << " (swapped)";
  }
}

TEST(KeyOrderTest, CaseInsensitiveFoldsToUpperCase) {
  // Folding to upper case puts '[', '_' and the other signs between 'Z' and 'a' after the letters.
  MtTableDef def = MakeDef(false, {{"T", kMtString, 10}}, {{{0}, kIxCaseInsensitive}});
  KeyOrder keys(def);
  auto rec = [&](const char* v) {
    std::vector<uint8_t> r(size_t(def.recordSize), 0);
    SetFieldString(r.data(), def.fields[0], v);
    return r;
  };
  EXPECT_EQ(keys.Compare(0, rec("abc").data(), rec("ABC").data()), 0);
  EXPECT_LT(keys.Compare(0, rec("z").data(), rec("_").data()), 0);
  EXPECT_LT(keys.Compare(0, rec("Z").data(), rec("[").data()), 0);
  EXPECT_GT(keys.Compare(0, rec("`").data(), rec("z").data()), 0);  // backquote is not folded
  // Partial comparison over a given length, as record matching uses it.
  EXPECT_EQ(keys.CompareField(0, rec("ab").data(), rec("ABCD").data(), true, 2), 0);
  // With the flag false the result is positive, since an unfolded 'a' is above 'A' as a byte.
  EXPECT_GT(keys.CompareField(0, rec("ab").data(), rec("ABCD").data(), false, 2), 0);
}

TEST(KeyOrderTest, FieldTypeWithoutOrderFailsTheComparison) {
  MtTableDef def = MakeDef(false, {{"M", kMtMemo, 4}}, {{{0}, 0}});
  KeyOrder keys(def);
  std::vector<uint8_t> s(size_t(def.recordSize), 0), t = s;
  // Both fields are marked present, so the comparison reaches the memo type instead of stopping at
  // a null.
  s[0] = t[0] = kMtFlagPresent;
  try {
    keys.Compare(0, s.data(), t.data());
    FAIL() << "expected an error";
  } catch (const EMiniTbDBError& e) {
    EXPECT_STREQ(e.what(), kSmtTableOpError);
  }
}

// Title (index 0, options given per case) and Cat (index 1): records equal in Cat are ordered by
// Title as index 0 orders them.
class TieBreakTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> Rec(const MtTableDef& def, const char* title, int32_t cat) {
    std::vector<uint8_t> r(size_t(def.recordSize), 0);
    SetFieldString(r.data(), def.fields[0], title);
    SetFieldInt(r.data(), def.fields[1], cat);
    return r;
  }
};

TEST_F(TieBreakTest, FollowsIndexZerosDirectionAndCase) {
  struct Case {
    int opt0, opt1;
    const char* a;
    const char* b;
    // A positive value means a sorts after b.
    int expected;  // a against b in index 1, both with Cat 1
  };
  const std::vector<Case> cases = {
      {0, 0, "apple", "bean", -1},
      {0, kIxDescending, "apple", "bean", -1},  // index 1 descends, the tie-break does not
      {kIxDescending, 0, "apple", "bean", 1},
      {kIxDescending, kIxDescending, "apple", "bean", 1},
      {kIxCaseInsensitive, 0, "APPLE", "apple", 0},   // duplicates in every index
      {0, kIxCaseInsensitive, "APPLE", "apple", -1},  // case counts in index 0's fields
  };
  for (const auto& c : cases) {
    for (bool large : {false, true}) {
      MtTableDef def = MakeDef(large, {{"Title", kMtString, 21}, {"Cat", kMtInteger, 4}},
                               {{{0}, c.opt0}, {{1}, c.opt1}});
      KeyOrder keys(def);
      auto a = Rec(def, c.a, 1), b = Rec(def, c.b, 1);
      EXPECT_EQ(Sgn(keys.Compare(1, a.data(), b.data())), c.expected)
          << c.a << " vs " << c.b << " opts " << c.opt0 << "/" << c.opt1;
      // A prefix result of 0 means undecided; only a decided result has to agree with the full
      // comparison.
      const int byPrefix = keys.ComparePrefix(1, a.data(), keys.MakePrefix(1, b.data()));
      if (byPrefix != 0) {
        EXPECT_EQ(Sgn(byPrefix), c.expected) << "prefix " << c.a << " vs " << c.b;
      }
    }
  }
}

TEST_F(TieBreakTest, DescendingIndexReversesItsFieldsOnly) {
  for (bool large : {false, true}) {
    IndexHarness h(MakeDef(large, {{"Title", kMtString, 21}, {"Cat", kMtInteger, 4}},
                           {{{0}, 0}, {{1}, kIxDescending}}),
                   1);
    h.Open();
    const std::vector<std::pair<const char*, int32_t>> rows = {
        {"delta", 1}, {"alpha", 2}, {"charlie", 1}, {"bravo", 2}, {"echo", 3}};
    for (size_t r = 0; r < rows.size(); ++r)
      h.Insert(int32_t(r), Rec(h.def, rows[r].first, rows[r].second));
    // Cat 3, then Cat 2 (alpha, bravo), then Cat 1 (charlie, delta).
    EXPECT_EQ(h.Walk(), (std::vector<int32_t>{4, 1, 3, 2, 0})) << (large ? "large" : "small");
  }
}

TEST(KeyOrderIndexTest, CaseInsensitiveIndexOrdersAndFindsRegardlessOfCase) {
  for (bool large : {false, true}) {
    IndexHarness h(MakeDef(large, {{"Title", kMtString, 21}}, {{{0}, kIxCaseInsensitive}}));
    h.Open();
    const std::vector<const char*> titles = {"beta", "Alpha", "_under", "GAMMA", "alpha2", "Zulu"};
    for (size_t r = 0; r < titles.size(); ++r) {
      auto rec = h.recs.Blank();
      SetFieldString(rec.data(), h.def.fields[0], titles[r]);
      h.Insert(int32_t(r), rec);
    }
    // Folded, the order is ALPHA, ALPHA2, BETA, GAMMA, ZULU, _UNDER, with '_' after every letter.
    EXPECT_EQ(h.Walk(), (std::vector<int32_t>{1, 4, 0, 3, 5, 2}));
    auto probe = h.recs.Blank();
    SetFieldString(probe.data(), h.def.fields[0], "ALPHA");
    EXPECT_TRUE(h.index->Search(probe.data()));
    // Record 1 ("Alpha") matches the probe exactly; "alpha2" is longer and sorts after it.
    EXPECT_EQ(h.index->RecAtPos(), 1);
  }
}

TEST(KeyOrderIndexTest, NullSecondFieldSortsBeforeAnyValue) {
  IndexHarness h(MakeDef(true, {{"A", kMtInteger, 4}, {"B", kMtFloat, 8}}, {{{0, 1}, 0}}));
  h.Open();
  auto rec = [&](int32_t a, std::optional<double> b) {
    auto r = h.recs.Blank();
    SetFieldInt(r.data(), h.def.fields[0], a);
    if (b) SetFieldDouble(r.data(), h.def.fields[1], *b);
    return r;
  };
  h.Insert(0, rec(1, -5.0));
  h.Insert(1, rec(1, std::nullopt));
  h.Insert(2, rec(0, 100.0));
  h.Insert(3, rec(1, 0.0));
  // Record 2 (A = 0) comes first; within A = 1, the null B of record 1 precedes -5.0 and 0.0.
  EXPECT_EQ(h.Walk(), (std::vector<int32_t>{2, 1, 0, 3}));
}

// ----- Prefix plans and prefixes

TEST(KeyPrefixTest, Plans) {
  struct Case {
    const char* what;
    std::vector<FieldSpec> fields;
    std::vector<IndexSpec> indexes;
    // Number of the index whose plan is checked; each plan entry is field, length and offset.
    int x;
    std::vector<std::array<int, 3>> plan;  // field, length, offset
  };
  // Together the cases show a 12-byte budget: 4 + 8 for integer then text, a 16-byte pair of
  // doubles stopping after the first, and index 0's fields appended as the tie-break.
  const std::vector<Case> cases = {
      {"long text takes 12 bytes", {{"T", 'S', 21}}, {{{0}}}, 0, {{0, 12, 0}}},
      {"index 0 appears twice in its own plan",
       {{"I", 'I', 4}},
       {{{0}}},
       0,
       {{0, 4, 0}, {0, 4, 4}}},
      {"integer then text", {{"I", 'I', 4}, {"T", 'S', 21}}, {{{0, 1}}}, 0, {{0, 4, 0}, {1, 8, 4}}},
      {"short text then the tie-break",
       {{"T", 'S', 5}, {"I", 'I', 4}},
       {{{1}}, {{0}}},
       1,
       {{0, 5, 0}, {1, 4, 5}}},
      {"a double that does not fit ends the plan",
       {{"A", 'F', 8}, {"B", 'F', 8}},
       {{{0, 1}}},
       0,
       {{0, 8, 0}}},
      {"three segments at most",
       {{"A", 'I', 4}, {"B", 'B', 2}, {"C", 'B', 2}, {"D", 'B', 2}},
       {{{0, 1, 2, 3}}},
       0,
       {{0, 4, 0}, {1, 2, 4}, {2, 2, 6}}},
  };
  for (const auto& c : cases) {
    // Only the large layout is used, because prefixes belong to it.
    MtTableDef def = MakeDef(true, c.fields, c.indexes);
    const auto& plan = def.indexes[c.x].prefixPlan;
    ASSERT_EQ(plan.size(), c.plan.size()) << c.what;
    for (size_t k = 0; k < plan.size(); ++k) {
      EXPECT_EQ(plan[k].field, c.plan[k][0]) << c.what;
      EXPECT_EQ(plan[k].length, c.plan[k][1]) << c.what;
      EXPECT_EQ(plan[k].offset, c.plan[k][2]) << c.what;
    }
  }
}

TEST(KeyPrefixTest, EncodingsKeepNullApartFromZero) {
  MtTableDef def = MakeDef(true, {{"F", kMtFloat, 8}, {"I", kMtInteger, 4}}, {{{0, 1}}});
  KeyOrder keys(def);
  auto rec = [&](std::optional<double> f, std::optional<int32_t> i) {
    std::vector<uint8_t> r(size_t(def.recordSize), 0);
    if (f) SetFieldDouble(r.data(), def.fields[0], *f);
    if (i) SetFieldInt(r.data(), def.fields[1], *i);
    return r;
  };
  const KeyPrefix zero = keys.MakePrefix(0, rec(0.0, 5).data());
  EXPECT_EQ(zero[7], 0x80);
  // Key 5 with its sign bit flipped, 5 ^ 0x80000000, stored as the segment at offset 8.
  EXPECT_EQ(GetU32(zero.data() + 8), 0x80000005u);  // top bit inverted
  const KeyPrefix null = keys.MakePrefix(0, rec(std::nullopt, std::nullopt).data());
  EXPECT_EQ(null, KeyPrefix{});
  // null < 0 decided by the prefix alone
  EXPECT_LT(keys.ComparePrefix(0, rec(std::nullopt, 5).data(), zero), 0);
  EXPECT_GT(keys.ComparePrefix(0, rec(0.0, 5).data(), null), 0);
  EXPECT_EQ(keys.ComparePrefix(0, rec(0.0, 5).data(), zero), 0);  // equal: the record decides
  // An integer segment that reads 0 is null or -2^31: no decision.
  const KeyPrefix minInt = keys.MakePrefix(0, rec(1.0, INT32_MIN).data());
  // INT32_MIN with its sign bit flipped reads 0, the same as a null segment, so the prefix cannot
  // separate them and ComparePrefix stays at 0 for both null and 7.
  EXPECT_EQ(GetU32(minInt.data() + 8), 0u);
  EXPECT_EQ(keys.ComparePrefix(0, rec(1.0, std::nullopt).data(), minInt), 0);
  EXPECT_EQ(keys.ComparePrefix(0, rec(1.0, 7).data(), minInt), 0);
}

TEST(KeyPrefixTest, LongTitlesDifferingAfterTwelveCharactersAreOrderedByReadingRecords) {
  IndexHarness h(MakeDef(true, {{"Titel", kMtString, 21}}, {{{0}}}));
  h.Open();
  auto rec = [&](const char* t) {
    auto r = h.recs.Blank();
    SetFieldString(r.data(), h.def.fields[0], t);
    return r;
  };
  h.Insert(0, rec("Grand Theft Auto 2"));
  h.Insert(1, rec("Grand Theft Auto 1"));
  h.Insert(2, rec("Half-Life"));
  // Both "Grand Theft Auto" titles share their first 12 bytes, so only the stored records put 1
  // ahead of 2.
  EXPECT_EQ(h.Walk(), (std::vector<int32_t>{1, 0, 2}));
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(h.keys.MakePrefix(0, h.recs.Get(0).data()).data()),
                  12),
      "Grand Theft ");

  // Same first 12 characters: the stored record is read.
  auto probe = rec("Grand Theft Auto 3");
  // The read counter is cleared to show whether a comparison had to fetch a stored record.
  h.recs.reads = 0;
  EXPECT_EQ(h.keys.ComparePrefix(0, probe.data(), h.keys.MakePrefix(0, h.recs.Get(0).data())), 0);
  EXPECT_FALSE(h.index->Search(probe.data()));
  EXPECT_GT(h.recs.reads, 0);
  // A different start is decided by the prefixes alone.
  auto other = rec("Doom");
  h.recs.reads = 0;
  EXPECT_FALSE(h.index->Search(other.data()));
  EXPECT_EQ(h.recs.reads, 0);
  // "Doom" sorts before every title, so the search stops at the first record in walk order, record
  // 1.
  EXPECT_EQ(h.index->AtOrAfterPos(), 1);
}

// A prefix decision never contradicts the full comparison: random records over every prefixable
// type, with nulls, zeros, extremes, case and direction options.
TEST(KeyPrefixTest, PrefixNeverContradictsTheFullComparison) {
  // A fixed seed keeps every run on the same records.
  std::mt19937 rng(20240611);
  const std::vector<std::vector<FieldSpec>> layouts = {
      {{"S", 'S', 6}, {"I", 'I', 4}},
      {{"S", 'S', 30}, {"F", 'F', 8}},
      {{"I", 'I', 4}, {"S", 'S', 4}, {"F", 'F', 8}},
      {{"D", 'D', 8}, {"A", 'A', 4}},
      {{"B", 'B', 2}, {"I", 'I', 4}},
      {{"R", 'R', 6}, {"S", 'S', 8}},
  };
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "A",
                                          "ab",
                                          "aB",
                                          "abc",
                                          "b",
                                          "_",
                                          "z",
                                          "\xE9",
                                          "abcdefghijklmnop",
                                          "ABCDEFGHIJKLMNOQ"};
  const std::vector<int32_t> ints = {0, 1, -1, INT32_MIN, INT32_MAX, 7, -7};
  const std::vector<double> dbls = {0.0, -0.0, 1.0, -1.0, 1e-300, 5e-324, 2.5, -2.5};
  int decided = 0;
  for (const auto& fields : layouts) {
    for (int opt0 : {0, kIxDescending, kIxCaseInsensitive, kIxDescending | kIxCaseInsensitive}) {
      for (int opt1 : {0, kIxDescending | kIxCaseInsensitive}) {
        // Index 0 covers field 0; index 1 covers field 1 and then field 0.
        MtTableDef def = MakeDef(true, fields, {{{0}, opt0}, {{1, 0}, opt1}});
        KeyOrder keys(def);
        auto random = [&](bool searchKey) {
          std::vector<uint8_t> r(size_t(def.recordSize), 0);
          for (const auto& f : def.fields) {
            // About one field in five is left null.
            if (rng() % 5 == 0) continue;  // null
            switch (f.type) {
              case 'S':
                SetFieldString(r.data(), f, texts[rng() % texts.size()]);
                break;
              case 'I':
              case 'A':
                SetFieldInt(r.data(), f, ints[rng() % ints.size()]);
                break;
              case 'B':
                SetFieldBool(r.data(), f, rng() % 2);
                break;
              default:
                SetFieldDouble(r.data(), f, dbls[rng() % dbls.size()]);
                break;
            }
          }
          // Now and then a search key gets the sentinel flag written at a byte chosen by field
          // count.
          if (searchKey && rng() % 10 == 0) r[rng() % def.fields.size()] = kMtFlagSentinel;
          return r;
        };
        for (int i = 0; i < 400; ++i) {
          auto s = random(true), t = random(false);
          for (int x = 0; x < 2; ++x) {
            const int byPrefix = keys.ComparePrefix(x, s.data(), keys.MakePrefix(x, t.data()));
            // Undecided prefix comparisons are skipped; a decided one must have the sign of the
            // full comparison.
            if (byPrefix == 0) continue;
            ++decided;
            ASSERT_EQ(Sgn(byPrefix), Sgn(keys.Compare(x, s.data(), t.data())))
                << "index " << x << " options " << opt0 << "/" << opt1;
          }
        }
      }
    }
  }
  // Keeps the test meaningful by requiring that prefixes actually decide a good number of
  // comparisons.
  EXPECT_GT(decided, 1000);
}

}  // namespace
}  // namespace hf::indextest
