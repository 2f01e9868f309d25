// Table indexes: building and searching on a table of a few hundred records of several field
// types, NULL ordering, case handling, the record id's index, adding and deleting indexes, upkeep
// on append, change and delete, T.idx saved and loaded, lost index files, and build progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "VTblTableTestSupport.h"
#include "platform/ByteOrder.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VTblDataManager.h"
#include "vaulttable/VTblExcept.h"
#include "vaulttable/VTblIndex.h"

namespace hf {
namespace {

using namespace vtbl_test;

// Field numbers of the fixture table; its record id is the visible "Nr".
enum : int { kTitel, kSeite, kPreis, kDatum, kName, kBig, kFlag, kText };

std::vector<VTblFieldDef> FixtureFields() {
  return {{"Nr", uint8_t(ftAutoInc), 0, false},    {"Titel", uint8_t(ftString), 20, false},
          {"Seite", uint8_t(ftInteger), 0, false}, {"Preis", uint8_t(ftFloat), 0, false},
          {"Datum", uint8_t(ftDate), 0, false},    {"Name", uint8_t(ftWideString), 40, false},
          {"Big", uint8_t(ftLargeint), 0, false},  {"Flag", uint8_t(ftBoolean), 0, false},
          {"Text", uint8_t(ftMemo), 0, false}};
}

// Record i's values: duplicates, case variants and NULLs in every indexable field.
std::vector<std::pair<int, VTblValue>> FixtureValues(int i) {
  static const char* const kWords[] = {"alpha", "Alpha", "ALPHA", "beta", "Gamma",
                                       "delta", "Level", "level", ""};
  const uint32_t h = uint32_t(i) * 2654435761u >> 7;
  const auto nullIf = [](bool isNull, VTblValue v) { return isNull ? VTblValue{} : v; };
  std::string word = kWords[h % 9];
  if (!word.empty() && (h / 9) % 3) word += std::to_string(h % 5);
  std::u16string wide = u"w" + std::u16string(1, char16_t(u'a' + h % 7));
  return {{kTitel, word},
          {kSeite, nullIf(h % 11 == 0, int64_t(h % 50) - 10)},
          {kPreis, nullIf(h % 13 == 0, double(h % 1000) / 8)},
          {kDatum, nullIf(h % 17 == 0, int64_t(693594 + h % 40))},
          {kName, nullIf(h % 19 == 0, wide)},
          {kBig, int64_t(h % 97) * 1000000007LL - 40000000000LL},
          {kFlag, bool(h % 2)}};
}

// A table of `records` fixture records in a memory store, open through one dataset.
struct Fixture {
  Store s{StoreKind::Memory};
  VTblDatasetLink link;
  std::unique_ptr<TVaultDataManager> m;

  explicit Fixture(int records, std::vector<VTblIndexDefinition> indexes = {},
                   bool autoIndexes = false, SystemFigures figures = {}, bool cache = true) {
    link.cacheEnabled = cache;
    VTblCreateOptions options;
    options.autoIndexes = autoIndexes;
    TVaultDataManager("t", *s.pfs).CreateTable(FixtureFields(), indexes, options);
    Open(figures);
    for (int i = 0; i < records; ++i) AppendRecord(*m, FixtureValues(i));
  }
  void Open(SystemFigures figures = {}) {
    m = std::make_unique<TVaultDataManager>("t", *s.pfs, nullptr, figures);
    ASSERT_EQ(m->ConnectDataset(link), 0) << m->LastError();
  }
  void Reopen() {
    Close();
    Open();
  }
  void Close() {
    if (m) m->DisconnectDataset(link);
    m.reset();
  }
  ~Fixture() { Close(); }
  VTblIndexes& Ix() { return m->Indexes(); }
};

std::vector<uint8_t> Copy(std::span<const uint8_t> r) {
  return {r.begin(), r.end()};
}

// Every array holds each record number once and is ordered by its key.
void ExpectConsistent(TVaultDataManager& m) {
  VTblIndexes& ix = m.Indexes();
  for (int32_t i = 0; i < ix.Count(); ++i) {
    SCOPED_TRACE(ix.Header(i).name);
    const std::span<const int32_t> span = ix.IndexArray(i);
    const std::vector<int32_t> a(span.begin(), span.end());
    ASSERT_EQ(int32_t(a.size()), m.RecordCount());
    std::vector<int32_t> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t k = 0; k < int32_t(sorted.size()); ++k) ASSERT_EQ(sorted[size_t(k)], k);
    for (size_t k = 1; k < a.size(); ++k) {
      const std::vector<uint8_t> before = Copy(RecordAt(m, a[k - 1]));
      ASSERT_LE(CompareRecordKeys(before, RecordAt(m, a[k]), m.Layout(), ix.KeyOf(i)), 0)
          << "entries " << k - 1 << " and " << k;
    }
  }
}

std::vector<VTblValue> ValuesInOrder(TVaultDataManager& m, int32_t index, int field) {
  std::vector<VTblValue> values;
  for (int32_t n : m.Indexes().IndexArray(index))
    values.push_back(ReadField(RecordAt(m, n), m.Layout(), field));
  return values;
}

std::vector<VTblValue> AllValues(TVaultDataManager& m, int field) {
  std::vector<VTblValue> values;
  for (int32_t n = 0; n < m.RecordCount(); ++n)
    values.push_back(ReadField(RecordAt(m, n), m.Layout(), field));
  return values;
}

// The record operations' steps around the upkeep calls: a change writes the new values into the
// cache and the log after the indexes moved; a delete moves the last record into the freed slot.
void ModifyRecord(TVaultDataManager& m, int32_t recNo, int field, const VTblValue& value) {
  const std::vector<uint8_t> old = Copy(RecordAt(m, recNo));
  std::vector<uint8_t> changed = old;
  WriteField(changed, m.Layout(), field, value);
  m.Indexes().RecordChanging(recNo, old, changed, -1);
  std::memcpy(m.Cache()->RecordAddress(recNo), changed.data(), changed.size());
  m.WriteLog()->AddRecord(recNo, changed.data(), int32_t(changed.size()));
  m.IncChangeStamp();
}

void DeleteRecord(TVaultDataManager& m, int32_t recNo) {
  const int32_t last = m.RecordCount() - 1;
  const std::vector<uint8_t> moved = Copy(RecordAt(m, last));
  m.DeleteBLOBRecord(recNo);
  m.Indexes().RecordDeleting(recNo, -1);
  --m.Header().RecordCount;
  if (recNo != last) m.WriteLog()->AddRecord(recNo, moved.data(), int32_t(moved.size()));
  m.Cache()->Delete(recNo);
  m.IncChangeStamp();
}

// A record buffer holding one search value.
std::vector<uint8_t> SearchValue(TVaultDataManager& m, int field, const VTblValue& value) {
  std::vector<uint8_t> r(size_t(m.Layout().RecordSize()));
  InitRecord(r, m.Layout(), 0);
  WriteField(r, m.Layout(), field, value);
  return r;
}

// ---- Building -----------------------------------------------------------------------------------

// Each index orders the records as sorting their values does: NULL first ascending, last
// descending; a key on two fields orders by the first, then the second; the record id ascends
// even in a descending index.
TEST(VTblIndexes, BuiltIndexesOrderEveryFieldTypeBothWays) {
  Fixture f(300);
  ASSERT_EQ(f.m->RecordCount(), 300);
  struct Case {
    const char* fields;
    const char* descending;
    uint8_t options;
    int field;
    bool ascending;
  };
  const Case cases[] = {
      {"Seite", "", 0, kSeite, true},
      {"Seite", "seite", 0, kSeite, false},
      {"Preis", "", vtbl_ix::kDescending, kPreis, false},
      {"Datum", "", 0, kDatum, true},
      {"Big", "Big", 0, kBig, false},
      {"Flag", "", 0, kFlag, true},
      {"Nr", "", vtbl_ix::kDescending, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + " desc=" + c.descending +
                 " options=" + std::to_string(c.options));
    const std::string name = std::string("x") + std::to_string(&c - cases);
    f.Ix().InternalAddIndex(name, c.fields, false, "", c.descending, c.options);
    const int32_t index = f.Ix().IndexOf(name);
    if (c.field < 0) {
      std::vector<uint32_t> ids;
      for (int32_t n : f.Ix().IndexArray(index))
        ids.push_back(GetRecordId(RecordAt(*f.m, n), f.m->Layout()));
      EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
      continue;
    }
    std::vector<VTblValue> expected = AllValues(*f.m, c.field);
    std::sort(expected.begin(), expected.end());  // std::monostate (NULL) sorts first
    if (!c.ascending) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(ValuesInOrder(*f.m, index, c.field), expected);
  }

  // Two fields, the first descending and the record id breaking ties ascending.
  f.Ix().InternalAddIndex("two", "Seite;Nr", false, "", "", vtbl_ix::kDescending);
  const std::span<const int32_t> a = f.Ix().IndexArray(f.Ix().IndexOf("two"));
  using Key = std::tuple<VTblValue, uint32_t>;
  std::vector<Key> got, want;
  for (int32_t n : a)
    got.emplace_back(ReadField(RecordAt(*f.m, n), f.m->Layout(), kSeite),
                     GetRecordId(RecordAt(*f.m, n), f.m->Layout()));
  want = got;
  std::sort(want.begin(), want.end(), [](const Key& x, const Key& y) {
    if (std::get<0>(x) != std::get<0>(y)) return std::get<0>(y) < std::get<0>(x);
    return std::get<1>(x) < std::get<1>(y);
  });
  EXPECT_EQ(got, want);
  ExpectConsistent(*f.m);
}

// The built-in index is the record id's, unique, first; auto-indexes add a case-insensitive and a
// plain index per string field and a plain one per other field, none for bytes or blobs.
TEST(VTblIndexes, DefaultIndexes) {
  Fixture plain(0);
  ASSERT_EQ(plain.Ix().Count(), 1);
  EXPECT_EQ(plain.Ix().Header(0).name, "@Nr");
  EXPECT_EQ(plain.Ix().Header(0).fieldNumbers, std::vector<int32_t>{kRecordIdFieldNo});
  EXPECT_EQ(plain.Ix().Header(0).options, vtbl_ix::kUnique);

  Fixture autoIx(20, {}, true);
  std::vector<std::string> names;
  for (int32_t i = 0; i < autoIx.Ix().Count(); ++i) names.push_back(autoIx.Ix().Header(i).name);
  EXPECT_EQ(names, (std::vector<std::string>{"@Nr", "@@Titel", "@Titel", "@Seite", "@Preis",
                                             "@Datum", "@@Name", "@Name", "@Big", "@Flag"}));
  EXPECT_EQ(autoIx.Ix().Header(1).allCaseInsensitive, 1);
  ExpectConsistent(*autoIx.m);

  // What datasets are shown: the visible record id makes the built-in index unique.
  const std::vector<VTblIndexDefinition> defs = autoIx.Ix().IndexDefinitions(false);
  EXPECT_EQ(defs[0].fields, "Nr");
  EXPECT_EQ(defs[0].options, vtbl_ix::kUnique);
  EXPECT_EQ(defs[1].options, vtbl_ix::kCaseInsensitive);
  EXPECT_EQ(defs[1].caseInsensitiveFields, "Titel");
  EXPECT_TRUE(autoIx.Ix().IndexDefinitions(true).empty());
}

// Case-insensitive indexes keep the case variants of a word together; an index is chosen for a
// string field only with the wanted case handling.
TEST(VTblIndexes, CaseInsensitiveIndexesAndChoosingAnIndex) {
  Fixture f(300, {{"ci", "Titel", "", "", vtbl_ix::kCaseInsensitive}});
  const int32_t ci = f.Ix().IndexOf("CI");
  ASSERT_EQ(ci, 1);
  EXPECT_EQ(f.Ix().ChooseIndex("titel", true, ""), ci);
  EXPECT_EQ(f.Ix().ChooseIndex("Titel", false, ""), -1);
  EXPECT_EQ(f.Ix().ChooseIndex("Seite", false, ""), -1);
  EXPECT_EQ(f.Ix().ChooseIndex("Nr", false, "*"), 0);

  // Lower-cased, the words of the case-insensitive order never come back to an earlier word.
  std::vector<std::string> seen;
  for (const VTblValue& v : ValuesInOrder(*f.m, ci, kTitel)) {
    std::string word = std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "";
    std::transform(word.begin(), word.end(), word.begin(), ::tolower);
    if (seen.empty() || seen.back() != word) {
      EXPECT_EQ(std::find(seen.begin(), seen.end(), word), seen.end()) << word;
      seen.push_back(word);
    }
  }

  f.Ix().InternalAddIndex("cs", "Titel", false, "", "", 0);
  const std::vector<uint8_t> alpha = SearchValue(*f.m, kTitel, std::string("alpha"));
  const std::vector<int32_t> caseless =
      f.Ix().MatchRecords(kTitel, VTblSearchOp::Equal, alpha, true, false, false);
  const std::vector<int32_t> exact =
      f.Ix().MatchRecords(kTitel, VTblSearchOp::Equal, alpha, false, false, false);
  ASSERT_FALSE(exact.empty());
  EXPECT_GT(caseless.size(), exact.size());
  for (int32_t n : caseless) {
    std::string word = std::get<std::string>(ReadField(RecordAt(*f.m, n), f.m->Layout(), kTitel));
    std::transform(word.begin(), word.end(), word.begin(), ::tolower);
    EXPECT_EQ(word, "alpha");
  }
  ExpectConsistent(*f.m);
}

// ---- Searching ----------------------------------------------------------------------------------

// Every operator gives the same records through a fitting index (in index order) as through a
// walk over the records; a partial string matches every value that begins with it; a missing
// value's range is empty at its insertion point.
TEST(VTblIndexes, SearchingThroughAnIndexAndWithout) {
  Fixture indexed(300, {{"bySeite", "Seite", "", "", 0}, {"byTitel", "Titel", "", "", 0}});
  Fixture walked(300);
  struct Case {
    int field;
    VTblValue value;
    bool partial;
  };
  const Case cases[] = {{kSeite, int64_t(7), false},
                        {kSeite, int64_t(1000), false},
                        {kTitel, std::string("Level"), true},
                        {kTitel, std::string("beta1"), false}};
  const VTblSearchOp ops[] = {VTblSearchOp::Equal,   VTblSearchOp::NotEqual,
                              VTblSearchOp::Less,    VTblSearchOp::LessOrEqual,
                              VTblSearchOp::Greater, VTblSearchOp::GreaterOrEqual};
  for (const Case& c : cases)
    for (VTblSearchOp op : ops) {
      SCOPED_TRACE(std::to_string(c.field) + " op " + std::to_string(int(op)));
      const std::vector<uint8_t> search = SearchValue(*indexed.m, c.field, c.value);
      std::vector<int32_t> viaIndex =
          indexed.Ix().MatchRecords(c.field, op, search, false, c.partial, false);
      const std::vector<int32_t> viaWalk =
          walked.Ix().MatchRecords(c.field, op, search, false, c.partial, false);
      EXPECT_TRUE(std::is_sorted(viaWalk.begin(), viaWalk.end()));
      std::sort(viaIndex.begin(), viaIndex.end());
      EXPECT_EQ(viaIndex, viaWalk);
      // Checked against the values themselves for equality.
      if (op == VTblSearchOp::Equal) {
        int32_t want = 0;
        for (int32_t n = 0; n < walked.m->RecordCount(); ++n)
          want += CompareWithSearchValue(RecordAt(*walked.m, n), search, walked.m->Layout(),
                                         c.field, false, c.partial) == 0;
        EXPECT_EQ(int32_t(viaWalk.size()), want);
      }
      const std::vector<int32_t> first =
          indexed.Ix().MatchRecords(c.field, op, search, false, c.partial, true);
      EXPECT_EQ(first.size(), std::min<size_t>(1, viaWalk.size()));
    }

  // "Level" partially matches "Level", "Level1", ... but not "level2".
  const std::vector<uint8_t> level = SearchValue(*indexed.m, kTitel, std::string("Level"));
  for (int32_t n :
       indexed.Ix().MatchRecords(kTitel, VTblSearchOp::Equal, level, false, true, false))
    EXPECT_EQ(std::get<std::string>(ReadField(RecordAt(*indexed.m, n), indexed.m->Layout(), kTitel))
                  .substr(0, 5),
              "Level");

  // Nearest: a value between two keys lies at the boundary of the entries before and after it.
  const int32_t bySeite = indexed.Ix().IndexOf("bySeite");
  const std::vector<uint8_t> missing = SearchValue(*indexed.m, kSeite, int64_t(1000));
  const VTblIndexes::KeyRange r = indexed.Ix().FindKeyRange(bySeite, kSeite, missing, false, false);
  EXPECT_EQ(r.first, r.last);
  EXPECT_EQ(r.first, indexed.m->RecordCount());
  const VTblIndexes::KeyRange seven = indexed.Ix().FindKeyRange(
      bySeite, kSeite, SearchValue(*indexed.m, kSeite, int64_t(7)), false, false);
  ASSERT_LT(seven.first, seven.last);
  const std::span<const int32_t> a = indexed.Ix().IndexArray(bySeite);
  EXPECT_NE(
      ReadField(RecordAt(*indexed.m, a[size_t(seven.first - 1)]), indexed.m->Layout(), kSeite),
      VTblValue{int64_t(7)});
}

// The uniqueness test finds an equal key only on another record (another record id).
TEST(VTblIndexes, EqualKeysOnOtherRecords) {
  Fixture f(50, {{"uSeite", "Seite", "", "", vtbl_ix::kUnique}});
  const int32_t u = f.Ix().IndexOf("uSeite");
  std::vector<uint8_t> record = Copy(RecordAt(*f.m, 10));
  EXPECT_EQ(f.Ix().FindEqualKeyEntry(0, record), -1);  // itself by its record id
  const int32_t sameKey = f.Ix().FindEqualKeyEntry(u, record);
  SetRecordId(record, f.m->Layout(), 999);
  const int32_t other = f.Ix().FindEqualKeyEntry(u, record);
  ASSERT_GE(other, 0);
  EXPECT_EQ(
      CompareWithSearchValue(RecordAt(*f.m, other), record, f.m->Layout(), kSeite, false, false),
      0);
  if (sameKey >= 0) {
    EXPECT_NE(sameKey, 10);
  }
  WriteField(record, f.m->Layout(), kSeite, int64_t(123456));
  EXPECT_EQ(f.Ix().FindEqualKeyEntry(u, record), -1);
}

// ---- Adding and deleting ------------------------------------------------------------------------

TEST(VTblIndexes, AddingAndDeletingRefusals) {
  Fixture f(5, {{"bySeite", "Seite", "", "", 0}});
  struct Case {
    std::string name, fields;
    std::string message;
  };
  const std::string p = "Error in TVaultDataManager.InternalAddIndex - ";
  const Case cases[] = {
      {"x", "Seite;Nope", "Cannot add index. Field 'Nope' not found - Native error: 01067"},
      {"", "Nope", "Cannot add index. Field 'Nope' not found - Native error: 01067"},
      {"", "Seite", p + "name is empty."},
      {std::string(256, 'n'), "Seite", p + "name length > .253"},
      {"x", " ; ,", p + "empty field name list"},
      {"BYSEITE", "Seite", p + "index \"BYSEITE\" already exists!"},
      {"x", "Titel,Text", p + "unsupported field type!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Message([&] { f.Ix().InternalAddIndex(c.name, c.fields, false, "", "", 0); }),
              c.message);
    EXPECT_EQ(f.Ix().Count(), 2);
  }
  try {
    f.Ix().InternalAddIndex("x", "Nope", false, "", "", 0);
  } catch (const EVTblException& e) {
    EXPECT_EQ(e.NativeError(), 1067);
  }
  const std::string d = "Error in TVaultDataManager.DeleteIndex - ";
  EXPECT_EQ(Message([&] { f.Ix().DeleteIndex("", false); }), d + "name is empty.");
  EXPECT_EQ(Message([&] { f.Ix().DeleteIndex("none", false); }),
            d + "index \"none\" doesn't exist!");

  // Names of 255 characters fit; lists take "," and ";" with blanks.
  f.Ix().InternalAddIndex(std::string(255, 'n'), " Seite , Titel ", false, "titel", "", 0);
  EXPECT_EQ(f.Ix().Header(2).fieldNumbers, (std::vector<int32_t>{kSeite, kTitel}));
  EXPECT_TRUE(f.Ix().Header(2).CaseInsensitive(1));

  EXPECT_EQ(f.Ix().DeleteIndex("@nr", false), 0);
  EXPECT_EQ(f.Ix().DeleteIndex(std::string(255, 'N'), false), 1);
  EXPECT_EQ(Message([&] { f.Ix().DeleteIndex("bySeite", false); }),
            "TVaultDataManager.DeleteIndex - last index deleted!");
  EXPECT_EQ(f.Ix().Count(), 1);

  // Deleted and added indexes are in the saved file; a temporary one is not.
  const std::string temporary = f.Ix().CreateTemporaryIndex("Preis", "Preis", "");
  EXPECT_EQ(temporary.rfind("$_IDX_", 0), 0u);
  EXPECT_EQ(f.Ix().Count(), 2);
  ExpectConsistent(*f.m);
  f.Reopen();
  ASSERT_EQ(f.Ix().Count(), 1);
  EXPECT_EQ(f.Ix().Header(0).name, "bySeite");

  f.Close();
  TVaultDataManager closed("t", *f.s.pfs);
  EXPECT_EQ(Message([&] { closed.Indexes().DeleteIndex("bySeite", false); }),
            d + "table is not opened.");
}

// ---- Upkeep -------------------------------------------------------------------------------------

// Appends, changes and deletes through the upkeep calls keep every index whole and in order, in a
// table that stays small and in one that grows past ten records, also when the record cache holds
// one record per page and reuses its pages while an index is sorted.
TEST(VTblIndexes, UpkeepOnAppendChangeAndDelete) {
  for (bool cache : {true, false})
    for (int start : {3, 120}) {
      SCOPED_TRACE(std::to_string(start) + (cache ? " cached" : " single pages"));
      Fixture f(start, {}, true, {}, cache);
      for (int i = 0; i < 40; ++i) {
        AppendRecord(*f.m, FixtureValues(1000 + i));
        ModifyRecord(*f.m, (i * 7) % f.m->RecordCount(), kSeite, int64_t(i % 5));
        ModifyRecord(*f.m, (i * 3) % f.m->RecordCount(), kTitel, std::string(i % 2 ? "" : "Zeta"));
        if (i % 3 == 0) DeleteRecord(*f.m, (i * 5) % f.m->RecordCount());
      }
      ExpectConsistent(*f.m);
      // Saved, reopened and still whole.
      f.Reopen();
      ExpectConsistent(*f.m);
    }
}

// The position returned to the dataset is where its index holds the record.
TEST(VTblIndexes, UpkeepReturnsThePositionInTheCurrentIndex) {
  Fixture f(30, {{"bySeite", "Seite", "", "", 0}});
  const int32_t bySeite = f.Ix().IndexOf("bySeite");
  std::vector<uint8_t> record(size_t(f.m->Layout().RecordSize()));
  InitRecord(record, f.m->Layout(), uint32_t(f.m->Header().lastRecordId));
  WriteField(record, f.m->Layout(), kSeite, int64_t(7));
  ++f.m->Header().lastRecordId;
  f.m->WriteLog()->AddRecord(f.m->RecordCount(), record.data(), int32_t(record.size()));
  f.m->Cache()->Append(record.data());
  ++f.m->Header().RecordCount;
  f.m->AddBLOBRecord();
  const int32_t at = f.Ix().RecordAppended(record, bySeite);
  EXPECT_EQ(f.Ix().IndexArray(bySeite)[size_t(at)], 30);
  EXPECT_EQ(f.Ix().FindEntry(bySeite, 30), at);

  std::vector<uint8_t> changed = record;
  WriteField(changed, f.m->Layout(), kSeite, int64_t(-100));
  const int32_t moved = f.Ix().RecordChanging(30, record, changed, bySeite);
  std::memcpy(f.m->Cache()->RecordAddress(30), changed.data(), changed.size());
  EXPECT_EQ(f.Ix().FindEntry(bySeite, 30), moved);

  // Deleting record 5 of 31: the last record becomes number 5 and 30 is gone from every array.
  const uint32_t lastId = GetRecordId(RecordAt(*f.m, 30), f.m->Layout());
  DeleteRecord(*f.m, 5);
  EXPECT_EQ(GetRecordId(RecordAt(*f.m, 5), f.m->Layout()), lastId);
  for (int32_t i = 0; i < f.Ix().Count(); ++i) {
    const std::span<const int32_t> a = f.Ix().IndexArray(i);
    EXPECT_EQ(std::find(a.begin(), a.end(), 30), a.end());
  }
  // The smallest value follows only NULLs.
  const int32_t five = f.Ix().FindEntry(bySeite, 5);
  for (int32_t k = 0; k < five; ++k)
    EXPECT_TRUE(
        IsFieldNull(RecordAt(*f.m, f.Ix().IndexArray(bySeite)[size_t(k)]), f.m->Layout(), kSeite));
  EXPECT_FALSE(IsFieldNull(RecordAt(*f.m, 5), f.m->Layout(), kSeite));
  ExpectConsistent(*f.m);
}

// In a burst of quick appends to a table of at most ten records, only the dataset's own index is
// kept up to date; the others are rebuilt when next used.
TEST(VTblIndexes, BurstOfAppendsLeavesOtherIndexesToBeRebuilt) {
  SystemFigures still;
  still.tickCount = [] { return 5000u; };
  Fixture f(0, {{"bySeite", "Seite", "", "", 0}}, false, still);
  const int32_t bySeite = f.Ix().IndexOf("bySeite");
  for (int i = 0; i < 110; ++i) {
    if (f.m->RecordCount() == 5) DeleteRecord(*f.m, 0);
    AppendRecord(*f.m, FixtureValues(i));
  }
  // The last append's own index (-1 in the helper) is none: both fell behind.
  EXPECT_FALSE(f.Ix().IsBuilt(0));
  EXPECT_FALSE(f.Ix().IsBuilt(bySeite));
  ExpectConsistent(*f.m);

  std::vector<uint8_t> record = Copy(RecordAt(*f.m, 0));
  SetRecordId(record, f.m->Layout(), uint32_t(++f.m->Header().lastRecordId));
  f.m->WriteLog()->AddRecord(f.m->RecordCount(), record.data(), int32_t(record.size()));
  f.m->Cache()->Append(record.data());
  ++f.m->Header().RecordCount;
  f.m->AddBLOBRecord();
  EXPECT_GE(f.Ix().RecordAppended(record, bySeite), 0);
  EXPECT_TRUE(f.Ix().IsBuilt(bySeite));
  EXPECT_FALSE(f.Ix().IsBuilt(0));
  ExpectConsistent(*f.m);
}

// ---- The index file -----------------------------------------------------------------------------

// The worked example of the format notes: two indexes over three records.
TEST(VTblIndexes, IndexFileBytes) {
  Store s(StoreKind::Memory);
  TVaultDataManager("t", *s.pfs)
      .CreateTable({{"Nr", uint8_t(ftAutoInc), 0, false}, {"A", uint8_t(ftInteger), 0, false}},
                   {{"ByA", "A", "", "A", 0}}, {});
  VTblDatasetLink link;
  {
    TVaultDataManager m("t", *s.pfs);
    ASSERT_EQ(m.ConnectDataset(link), 0);
    AppendRecord(m, {{0, int64_t(5)}});
    AppendRecord(m, {});
    AppendRecord(m, {{0, int64_t(7)}});
    m.DisconnectDataset(link);
  }
  const std::vector<uint8_t> b = s.Bytes("t.idx");
  const size_t header = 256 + 4 + 4 + 1 + 1 + 2 + 1;  // one field: 269 bytes
  ASSERT_EQ(b.size(), 16 + 2 * header + 2 * 3 * 4);
  EXPECT_EQ(GetI32(&b[0]), 3);  // three appends
  EXPECT_EQ(GetI32(&b[4]), 2);
  EXPECT_EQ(GetF64(&b[8]), 4.5);
  const uint8_t* h = &b[16];
  EXPECT_EQ(std::string(h + 1, h + 1 + h[0]), "@Nr");
  EXPECT_EQ(GetI32(h + 256), 1);
  EXPECT_EQ(GetI32(h + 260), -1);
  EXPECT_EQ(std::vector<uint8_t>(h + 264, h + 269), (std::vector<uint8_t>{1, 0, 0, 0, 2}));
  h += header;
  EXPECT_EQ(std::string(h + 1, h + 1 + h[0]), "ByA");
  EXPECT_EQ(GetI32(h + 260), 0);
  EXPECT_EQ(std::vector<uint8_t>(h + 264, h + 269), (std::vector<uint8_t>{0, 0, 0, 0, 0}));
  const uint8_t* arrays = &b[16 + 2 * header];
  std::vector<int32_t> numbers;
  for (int i = 0; i < 6; ++i) numbers.push_back(GetI32(arrays + 4 * i));
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 2, 2, 0, 1}));  // descending: NULL last

  // Opened and closed unchanged: not written. Saved again: the same bytes.
  {
    TVaultDataManager m("t", *s.pfs);
    ASSERT_EQ(m.ConnectDataset(link), 0);
    EXPECT_TRUE(m.Indexes().IsBuilt(1));
    m.DisconnectDataset(link);
  }
  EXPECT_EQ(s.Bytes("t.idx"), b);
  TVaultDataManager m("t", *s.pfs);
  ASSERT_EQ(m.ConnectDataset(link), 0);
  m.Indexes().SaveIndexes();
  EXPECT_EQ(s.Bytes("t.idx"), b);
  m.DisconnectDataset(link);
}

// A damaged or missing T.idx never fails the open: a lost file gives the default indexes, a
// stale or damaged array is rebuilt; the file is then saved whole.
TEST(VTblIndexes, DamagedIndexFilesAreRebuilt) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool userIndexesKept;
  };
  // Offsets into the file of the fixture below: header 0 ("@Nr"), then header 1 ("bySeite").
  const size_t header = 269;
  const Case cases[] = {
      {"missing", nullptr, false},
      {"shorter than its head", [](auto& b) { b.resize(10); }, false},
      {"no index", [](auto& b) { PutI32(&b[4], 0); }, false},
      {"header cut off", [&](auto& b) { b.resize(16 + header + 100); }, false},
      {"field count too large", [&](auto& b) { PutI32(&b[16 + header + 256], 10 * 81 + 1); },
       false},
      {"field number of no field", [&](auto& b) { PutI32(&b[16 + header + 260], 99); }, false},
      {"stamp of another state", [](auto& b) { PutI32(&b[0], GetI32(&b[0]) - 1); }, true},
      {"arrays cut short", [](auto& b) { b.resize(b.size() - 4); }, true},
      {"record number twice", [&](auto& b) { PutI32(&b[16 + 2 * header], 1); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(40, {{"bySeite", "Seite", "", "", 0}}, false);
    f.Close();
    if (c.damage) {
      std::vector<uint8_t> b = f.s.Bytes("t.idx");
      c.damage(b);
      f.s.Put("t.idx", b);
    } else {
      ASSERT_TRUE(f.s.pfs->Delete("t.idx"));
    }
    f.Open();
    EXPECT_EQ(f.Ix().IndexOf("bySeite") >= 0, c.userIndexesKept);
    EXPECT_EQ(f.Ix().Header(0).name, "@Nr");
    ExpectConsistent(*f.m);
    f.Close();
    const std::vector<uint8_t> saved = f.s.Bytes("t.idx");
    ASSERT_GE(saved.size(), 16u);
    EXPECT_EQ(GetI32(&saved[4]), c.userIndexesKept ? 2 : 1);
    const std::vector<uint8_t> dat = f.s.Bytes("t.dat");
    EXPECT_EQ(GetI32(&saved[0]), GetI32(&dat[280]));
  }

  // A lost file that had more than one "@" index comes back with the auto-indexes.
  Fixture f(12, {}, true);
  const int32_t count = f.Ix().Count();
  f.Close();
  std::vector<uint8_t> b = f.s.Bytes("t.idx");
  b.resize(16 + 2 * header + 10);
  f.s.Put("t.idx", b);
  f.Open();
  EXPECT_EQ(f.Ix().Count(), count);
  ExpectConsistent(*f.m);
}

// The stamp T.idx is saved with and the array of index `name`, read from the file's bytes.
struct SavedIndexFile {
  int32_t stamp = 0;
  std::vector<int32_t> array;
  size_t arrayAt = 0;
};
SavedIndexFile ReadIndexFile(const std::vector<uint8_t>& b, int32_t position, int32_t records) {
  SavedIndexFile saved;
  saved.stamp = GetI32(&b[0]);
  size_t pos = 16;
  for (int32_t i = 0; i < GetI32(&b[4]); ++i) {
    const size_t n = size_t(GetI32(&b[pos + 256]));
    pos += 256 + 4 + 4 * n + 2 * ((n + 7) / 8) + 3;
  }
  saved.arrayAt = pos + size_t(position) * 4 * size_t(records);
  for (int32_t r = 0; r < records; ++r) saved.array.push_back(GetI32(&b[saved.arrayAt + 4 * r]));
  return saved;
}

// A table changed here leaves T.idx one stamp behind T.dat when a saved index has a text key, so
// that another program opening it sorts those arrays again under its own collation; with numbers
// only, or nothing to order, the stamps agree and the arrays are used as saved.
TEST(VTblIndexes, IndexFilesOverTextKeysAreSavedOneStampBehind) {
  const struct {
    const char* what;
    std::vector<VTblIndexDefinition> indexes;
    int records;
    bool behind;
  } cases[] = {
      {"numbers only", {{"bySeite", "Seite", "", "", 0}}, 30, false},
      {"a string key",
       {{"bySeite", "Seite", "", "", 0}, {"byTitel", "Titel", "", "", 0}},
       30,
       true},
      {"a wide string behind a number", {{"byBoth", "Seite;Name", "", "", 0}}, 30, true},
      {"one record", {{"byTitel", "Titel", "", "", 0}}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.records, c.indexes);
    const int32_t stamp = f.m->Header().changeStamp;
    f.Close();
    EXPECT_EQ(GetI32(f.s.Bytes("t.idx").data()), c.behind ? stamp - 1 : stamp);
    EXPECT_EQ(GetI32(&f.s.Bytes("t.dat")[280]), stamp);
  }
  // An index added to an open table is saved at once; T.dat is flushed first, so the file one
  // behind never meets a T.dat that has not caught up with it.
  Fixture f(30, {{"bySeite", "Seite", "", "", 0}});
  f.Ix().InternalAddIndex("byName", "Name", false, "", "", 0);
  const int32_t stamp = f.m->Header().changeStamp;
  EXPECT_EQ(GetI32(f.s.Bytes("t.idx").data()), stamp - 1);
  EXPECT_EQ(GetI32(&f.s.Bytes("t.dat")[280]), stamp);
  // A temporary index is never saved, so its text key leaves the stamps as they are.
  Fixture g(30, {{"bySeite", "Seite", "", "", 0}});
  g.Ix().CreateTemporaryIndex("Titel", "", "");
  g.Close();
  EXPECT_EQ(GetI32(g.s.Bytes("t.idx").data()), GetI32(&g.s.Bytes("t.dat")[280]));
}

// Opening T.idx as this engine saved it (one behind), or as the table's writer saved it (stamps
// equal), uses the arrays as they lie once they are confirmed in order: no rebuild, and closing
// the unchanged table writes nothing. The arrays of the file hold runs of equal titles in an order
// a rebuild does not make, which shows which of the two happened.
TEST(VTblIndexes, IndexFilesInOrderAreUsedWithoutARebuild) {
  Fixture f(200, {{"byTitel", "Titel", "", "", 0}});
  const int32_t byTitel = f.Ix().IndexOf("byTitel");
  const int32_t stamp = f.m->Header().changeStamp;
  // Runs of equal keys reversed.
  const std::span<const int32_t> span = f.Ix().IndexArray(byTitel);
  const std::vector<int32_t> built(span.begin(), span.end());
  std::vector<int32_t> reordered = built;
  const VTblKeyDef key = f.Ix().KeyOf(byTitel);
  for (size_t start = 0; start < reordered.size();) {
    size_t end = start + 1;
    while (end < reordered.size() &&
           CompareRecordKeys(Copy(RecordAt(*f.m, reordered[start])), RecordAt(*f.m, reordered[end]),
                             f.m->Layout(), key) == 0)
      ++end;
    std::reverse(reordered.begin() + std::ptrdiff_t(start),
                 reordered.begin() + std::ptrdiff_t(end));
    start = end;
  }
  f.Close();
  const std::vector<uint8_t> ours = f.s.Bytes("t.idx");
  const SavedIndexFile saved = ReadIndexFile(ours, byTitel, 200);
  ASSERT_EQ(saved.stamp, stamp - 1);
  ASSERT_EQ(saved.array, built);
  for (const int32_t fileStamp : {stamp - 1, stamp}) {
    SCOPED_TRACE(fileStamp);
    std::vector<uint8_t> b = ours;
    PutI32(&b[0], fileStamp);
    for (size_t k = 0; k < reordered.size(); ++k) PutI32(&b[saved.arrayAt + 4 * k], reordered[k]);
    f.s.Put("t.idx", b);
    f.Open();
    const std::span<const int32_t> loaded = f.Ix().IndexArray(byTitel);
    EXPECT_EQ(std::vector<int32_t>(loaded.begin(), loaded.end()), reordered);
    f.Close();
    EXPECT_EQ(f.s.Bytes("t.idx"), b);
    // A rebuild orders the runs otherwise, so the comparison above tells the two apart.
    f.Open();
    f.Ix().RebuildAllIndexes();
    const std::span<const int32_t> rebuilt = f.Ix().IndexArray(byTitel);
    EXPECT_NE(std::vector<int32_t>(rebuilt.begin(), rebuilt.end()), reordered);
    f.Close();
  }
}

// A T.idx one stamp behind T.dat looks like one this engine saved, but the table may have changed
// after it was saved (a program stopped before saving its indexes leaves it so): every array is
// confirmed against the records, numbers included, and rebuilt when it disagrees.
TEST(VTblIndexes, AnIndexFileOneStampBehindIsCheckedAgainstTheRecords) {
  const struct {
    const char* what;
    std::function<void(TVaultDataManager&)> change;
  } cases[] = {
      {"record appended", [](TVaultDataManager& m) { AppendRecord(m, FixtureValues(7)); }},
      {"text key changed", [](TVaultDataManager& m) { ModifyRecord(m, 0, kTitel, "zzz"); }},
      {"number key changed",
       [](TVaultDataManager& m) { ModifyRecord(m, 0, kSeite, int64_t(100000)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(40, {{"byTitel", "Titel", "", "", 0}, {"bySeite", "Seite", "", "", 0}});
    const int32_t stamp = f.m->Header().changeStamp;
    f.Close();
    // As the table's writer saves it: stamps equal. Then one change, and no save of T.idx.
    std::vector<uint8_t> before = f.s.Bytes("t.idx");
    PutI32(&before[0], stamp);
    f.Open();
    c.change(*f.m);
    f.Close();
    ASSERT_EQ(GetI32(&f.s.Bytes("t.dat")[280]), stamp + 1);
    f.s.Put("t.idx", before);

    f.Open();
    ExpectConsistent(*f.m);
    f.Close();
    // Saved again, one behind: the next open finds the arrays in order.
    EXPECT_NE(f.s.Bytes("t.idx"), before);
    EXPECT_EQ(GetI32(f.s.Bytes("t.idx").data()), stamp);
    f.Open();
    ExpectConsistent(*f.m);
  }
}

// ---- Progress -----------------------------------------------------------------------------------

TEST(VTblIndexes, BuildProgressIsReportedToEveryDataset) {
  Fixture f(300);
  struct Event {
    bool start, finish;
    double percent;
  };
  std::vector<Event> events;
  f.link.buildIndexesProgress = [&events](bool s, bool e, double p) {
    events.push_back({s, e, p});
  };

  // Off until a dataset switches it on.
  f.Ix().InternalAddIndex("quiet", "Seite", false, "", "", 0);
  EXPECT_TRUE(events.empty());

  f.Ix().SwitchProgressOn();
  f.Ix().InternalAddIndex("loud", "Titel;Preis", false, "", "", 0);
  ASSERT_GE(events.size(), 3u);
  EXPECT_TRUE(events.front().start);
  EXPECT_FALSE(events.front().finish);
  EXPECT_EQ(events.front().percent, 0);
  EXPECT_TRUE(events.back().finish);
  EXPECT_EQ(events.back().percent, 100);
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_FALSE(events[i].start || events[i].finish);
    EXPECT_GT(events[i].percent, events[i - 1].percent);
    EXPECT_LT(events[i].percent, 100);
  }

  // Rebuilding all tells only the end.
  events.clear();
  f.Ix().RebuildAllIndexes();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].finish);
  EXPECT_EQ(events[0].percent, 100);
}

}  // namespace
}  // namespace hf
