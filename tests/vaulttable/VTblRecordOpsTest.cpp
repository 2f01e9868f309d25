// Record operations: posts, adds, deletes and cancels through a dataset's record editor on a table
// with a unique index and blob fields, in a memory store and a container, plain and enciphered;
// the record id rules, the dense renumbering on delete, the refusals with their texts, when the
// bytes reach the files, and a failing write that leaves the table readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "VTblTableTestSupport.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VTblDataManager.h"
#include "vaulttable/VTblExcept.h"
#include "vaulttable/VTblIndex.h"
#include "vaulttable/VTblRecordOps.h"

namespace hf {
namespace {

using namespace vtbl_test;

enum : int { kTitel, kSeite, kText };

std::vector<VTblFieldDef> Fields() {
  return {{"Nr", uint8_t(ftAutoInc), 0, false},
          {"Titel", uint8_t(ftString), 20, true},
          {"Seite", uint8_t(ftInteger), 0, false},
          {"Text", uint8_t(ftMemo), 0, false}};
}

std::vector<VTblIndexDefinition> Indexes() {
  return {{"ByTitel", "Titel", "", "", vtbl_ix::kUnique}, {"BySeite", "Seite", "", "", 0}};
}

// A stored record as the tests compare it.
struct Row {
  uint32_t id;
  std::string titel;
  std::string text;
  bool operator==(const Row&) const = default;
};
void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << r.id << ", \"" << r.titel << "\", " << r.text.size() << " bytes \""
      << r.text.substr(0, 12) << "\"}";
}

struct Table {
  std::unique_ptr<Store> s;
  VTblDatasetLink link;
  uint32_t tick = 0;
  uint32_t tickStep = 0;  // the clock moves this far at every reading
  std::unique_ptr<TVaultDataManager> m;
  std::unique_ptr<TVaultRecordEditor> ed;

  Table(StoreKind kind, bool encrypted) : s(std::make_unique<Store>(kind)) {
    VTblCreateOptions options;
    options.encrypted = encrypted;
    options.password = encrypted ? "geheim" : "";
    link.password = options.password;
    TVaultDataManager("t", *s->pfs).CreateTable(Fields(), Indexes(), options);
    Open();
  }
  ~Table() { Close(); }

  void Open() {
    SystemFigures figures;
    figures.tickCount = [this] { return tick += tickStep; };
    m = std::make_unique<TVaultDataManager>("t", *s->pfs, nullptr, figures);
    ASSERT_EQ(m->ConnectDataset(link), 0) << m->LastError();
    ed = std::make_unique<TVaultRecordEditor>(*m, false);
  }
  void Close() {
    ed.reset();
    if (m) m->DisconnectDataset(link);
    m.reset();
  }
  void Reopen() {
    Close();
    Open();
  }

  std::vector<uint8_t> Buffer() { return std::vector<uint8_t>(size_t(m->RecordSize())); }

  // Writes `text` into the memo through a blob stream, as a dataset's field would.
  void SetText(TVaultRecordEditor& e, std::vector<uint8_t>& record, const std::string& text,
               int32_t recNo = -1) {
    {
      auto stream = e.CreateBlobStream(kText, bmWrite, recNo);
      if (!text.empty()) stream->Write(text.data(), int64_t(text.size()));
    }
    e.CloseBlob(kText, record);
  }

  // Inserts a record through `e`; returns its record id.
  uint32_t Insert(const std::string& titel, const std::optional<std::string>& text = {},
                  TVaultRecordEditor* e = nullptr) {
    if (!e) e = ed.get();
    std::vector<uint8_t> record = Buffer();
    e->Insert();
    e->InitRecord(record);
    if (!titel.empty()) WriteField(record, m->Layout(), kTitel, titel);
    WriteField(record, m->Layout(), kSeite, int64_t(titel.size()));
    if (text) SetText(*e, record, *text);
    e->Post(record.data(), -1);
    return GetRecordId(record, m->Layout());
  }

  std::vector<uint8_t> Stored(int32_t recNo) {
    auto r = RecordAt(*m, recNo);
    return {r.begin(), r.end()};
  }

  std::string ReadText(int32_t recNo) {
    auto stream = ed->CreateBlobStream(kText, bmRead, recNo);
    return stream->ReadAll();
  }

  std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (int32_t n = 0; n < m->RecordCount(); ++n) {
      auto r = RecordAt(*m, n);
      VTblValue titel = ReadField(r, m->Layout(), kTitel);
      rows.push_back({GetRecordId(r, m->Layout()), std::get<std::string>(titel), ReadText(n)});
    }
    return rows;
  }

  // The titles in the order of the unique index.
  std::vector<std::string> TitlesByIndex() {
    const int32_t index = m->Indexes().IndexOf("ByTitel");
    std::vector<std::string> out;
    for (int32_t recNo : m->Indexes().IndexArray(index))
      out.push_back(std::get<std::string>(ReadField(RecordAt(*m, recNo), m->Layout(), kTitel)));
    return out;
  }
};

class RecordOpsStores : public ::testing::TestWithParam<std::tuple<StoreKind, bool>> {};

// Append, change and delete with blob values and indexes; everything follows the moved record and
// survives close and reopen.
TEST_P(RecordOpsStores, AppendModifyDeleteWithIndexesAndBlobs) {
  const auto [kind, encrypted] = GetParam();
  Table t(kind, encrypted);
  EXPECT_EQ(t.Insert("delta", std::string(3000, 'd')), 1u);
  EXPECT_EQ(t.Insert("alpha", "erster"), 2u);
  EXPECT_EQ(t.Insert("charlie", "dritter"), 3u);

  // Change record 1: a new title moves it in the index, a new memo replaces the value.
  std::vector<uint8_t> record = t.Stored(1);
  t.ed->Edit(1);
  WriteField(record, t.m->Layout(), kTitel, std::string("bravo"));
  t.SetText(*t.ed, record, "zweiter, geaendert");
  const int32_t byTitel = t.m->Indexes().IndexOf("ByTitel");
  EXPECT_EQ(t.ed->Post(record.data(), byTitel), 0);  // bravo, charlie, delta
  EXPECT_EQ(t.ed->State(), VTblEditState::Browse);

  // Deleting the first record moves the last into its place; its blob values come along.
  // delta was last in title order (bravo, charlie, delta): the position after it is the end.
  EXPECT_EQ(t.ed->Delete(0, t.m->RecordCount(), byTitel), 2);
  const std::vector<Row> expected = {{3, "charlie", "dritter"}, {2, "bravo", "zweiter, geaendert"}};
  EXPECT_EQ(t.Rows(), expected);
  EXPECT_EQ(RecordNumberOfId(*t.m, 3), 0);
  EXPECT_EQ(RecordNumberOfId(*t.m, 2), 1);
  EXPECT_EQ(RecordNumberOfId(*t.m, 1), -1);
  EXPECT_EQ(t.TitlesByIndex(), (std::vector<std::string>{"bravo", "charlie"}));
  EXPECT_EQ(t.m->BLOBs().RecordCount(), 2);

  t.Reopen();
  EXPECT_EQ(t.Rows(), expected);
  EXPECT_EQ(t.TitlesByIndex(), (std::vector<std::string>{"bravo", "charlie"}));
  EXPECT_EQ(t.m->Header().lastRecordId, 3);

  // Enciphered tables keep no title in the clear.
  t.Close();
  const std::vector<uint8_t> dat = t.s->Bytes("t.dat");
  const std::string text(dat.begin(), dat.end());
  EXPECT_EQ(text.find("charlie") != std::string::npos, !encrypted);
}

INSTANTIATE_TEST_SUITE_P(
    All, RecordOpsStores,
    ::testing::Combine(::testing::Values(StoreKind::Memory, StoreKind::Container),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == StoreKind::Memory ? "Memory" : "Container") +
             (std::get<1>(info.param) ? "Encrypted" : "Plain");
    });

TEST(RecordOps, LastRecordIdRules) {
  Table t(StoreKind::Memory, false);
  EXPECT_EQ(t.Insert("eins"), 1u);
  t.ed->Delete(0, 1, -1);
  EXPECT_EQ(t.Insert("zwei"), 2u);  // an id is never given twice

  // Two datasets start an insert from the same last record id: the second takes the next id.
  TVaultRecordEditor other(*t.m, false);
  std::vector<uint8_t> a = t.Buffer(), b = t.Buffer();
  t.ed->Insert();
  t.ed->InitRecord(a);
  other.Insert();
  other.InitRecord(b);
  WriteField(a, t.m->Layout(), kTitel, std::string("drei"));
  WriteField(b, t.m->Layout(), kTitel, std::string("vier"));
  t.ed->Post(a.data(), -1);
  other.Post(b.data(), -1);
  EXPECT_EQ(GetRecordId(a, t.m->Layout()), 3u);
  EXPECT_EQ(GetRecordId(b, t.m->Layout()), 4u);
  EXPECT_TRUE(t.ed->Stale());  // the other dataset's post moved the stamp

  // A record stored with an id above the last record id raises it; a lower one does not.
  std::vector<uint8_t> c = t.Buffer();
  t.ed->InitRecord(c);
  SetRecordId(c, t.m->Layout(), 40);
  WriteField(c, t.m->Layout(), kTitel, std::string("vierzig"));
  t.ed->AddRecord(c.data(), -1);
  EXPECT_EQ(t.m->Header().lastRecordId, 40);
  t.Reopen();
  EXPECT_EQ(t.Insert("danach"), 41u);
}

TEST(RecordOps, KeyViolationsNameTableAndIndex) {
  Table t(StoreKind::Memory, false);
  t.Insert("alpha", "a");
  t.Insert("beta", "b");
  const int32_t stamp = t.m->Header().changeStamp;
  const std::string tail = "\nTable name = \"t\".\nUnique index name = \"ByTitel\".";

  std::vector<uint8_t> record = t.Buffer();
  t.ed->Insert();
  t.ed->InitRecord(record);
  WriteField(record, t.m->Layout(), kTitel, std::string("alpha"));
  t.SetText(*t.ed, record, "neu");
  EXPECT_EQ(Message([&] { t.ed->Post(record.data(), -1); }),
            "TVaultDataSet.InternalPost - key violation." + tail);
  EXPECT_EQ(t.ed->State(), VTblEditState::Insert);  // still inserting, blob cache kept
  EXPECT_TRUE(t.ed->HasBlobCache(kText));
  EXPECT_EQ(Message([&] { t.ed->AddRecord(record.data(), -1); }),
            "TVaultDataSet.InternalAddRecord - key violation." + tail);
  t.ed->Cancel();

  // Changing a record onto another's key is refused; keeping its own key is not.
  std::vector<uint8_t> edit = t.Stored(1);
  t.ed->Edit(1);
  WriteField(edit, t.m->Layout(), kTitel, std::string("alpha"));
  EXPECT_EQ(Message([&] { t.ed->Post(edit.data(), -1); }),
            "TVaultDataSet.InternalPost - key violation." + tail);
  EXPECT_EQ(t.m->RecordCount(), 2);
  EXPECT_EQ(t.m->BLOBs().RecordCount(), 2);
  EXPECT_EQ(t.m->Header().changeStamp, stamp);
  WriteField(edit, t.m->Layout(), kTitel, std::string("beta"));
  WriteField(edit, t.m->Layout(), kSeite, int64_t(99));
  t.ed->Post(edit.data(), -1);
  EXPECT_EQ(std::get<int64_t>(ReadField(RecordAt(*t.m, 1), t.m->Layout(), kSeite)), 99);
  EXPECT_EQ(t.ReadText(1), "b");  // a memo not opened keeps its value
}

// Dataset A edits the last record, dataset B deletes record 0 (the last record moves into slot
// 0), A posts: the record-id index holds A's own id, which is no key violation.
TEST(RecordOps, FalseKeyViolationAfterAnotherDatasetsDelete) {
  Table t(StoreKind::Memory, false);
  t.Insert("alpha");
  t.Insert("beta");
  const uint32_t id = t.Insert("gamma");
  TVaultRecordEditor other(*t.m, false);
  std::vector<uint8_t> edit = t.Stored(2);
  t.ed->Edit(2);
  other.Delete(0, 3, -1);
  WriteField(edit, t.m->Layout(), kTitel, std::string("gamma2"));
  t.ed->Post(edit.data(), -1);
  ASSERT_EQ(t.m->RecordCount(), 2);
  EXPECT_EQ(GetRecordId(RecordAt(*t.m, 0), t.m->Layout()), id);
  EXPECT_EQ(std::get<std::string>(ReadField(RecordAt(*t.m, 0), t.m->Layout(), kTitel)), "gamma2");
}

TEST(RecordOps, RequiredFieldAndCancelLeaveNothingBehind) {
  Table t(StoreKind::Memory, false);
  t.Insert("alpha", "a");
  t.Reopen();
  const int32_t stamp = t.m->Header().changeStamp;
  const int32_t blocks = t.m->BLOBs().BlockCount();

  std::vector<uint8_t> record = t.Buffer();
  t.ed->Insert();
  t.ed->InitRecord(record);
  t.SetText(*t.ed, record, "ohne Titel");
  EXPECT_EQ(Message([&] { t.ed->Post(record.data(), -1); }), "Field 'Titel' must have a value");
  t.ed->Cancel();
  EXPECT_FALSE(t.ed->HasBlobCache(kText));

  // Cancelling an edit keeps the stored memo.
  std::vector<uint8_t> edit = t.Stored(0);
  t.ed->Edit(0);
  t.SetText(*t.ed, edit, "verworfen");
  t.ed->Cancel();

  EXPECT_EQ(t.m->RecordCount(), 1);
  EXPECT_EQ(t.m->BLOBs().RecordCount(), 1);
  EXPECT_EQ(t.m->BLOBs().BlockCount(), blocks);
  EXPECT_EQ(t.m->Header().changeStamp, stamp);
  EXPECT_TRUE(t.m->WriteLog()->Empty());
  EXPECT_EQ(t.ReadText(0), "a");
}

TEST(RecordOps, EmptyStreamFreesTheMemoAndSetsItNull) {
  Table t(StoreKind::Memory, false);
  t.Insert("alpha", std::string(2000, 'x'));
  ASSERT_FALSE(t.m->BLOBs().Header(0, 0).Runs.empty());
  std::vector<uint8_t> record = t.Stored(0);
  t.ed->Edit(0);
  t.SetText(*t.ed, record, "");
  EXPECT_TRUE(NullFlag(record, t.m->Layout(), kText));
  t.ed->Post(record.data(), -1);
  EXPECT_TRUE(t.m->BLOBs().Header(0, 0).Runs.empty());
  EXPECT_TRUE(NullFlag(RecordAt(*t.m, 0), t.m->Layout(), kText));
  EXPECT_EQ(t.ReadText(0), "");
}

// A memo read while editing is the stored one and the post stores it unchanged; a memo read while
// browsing another record never reaches a new one.
TEST(RecordOps, BlobCachesBelongToTheirRecord) {
  Table t(StoreKind::Memory, false);
  t.Insert("alpha", "gespeichert");
  std::vector<uint8_t> record = t.Stored(0);
  t.ed->Edit(0);
  EXPECT_EQ(t.ed->CreateBlobStream(kText, bmRead, 0)->ReadAll(), "gespeichert");
  t.ed->Post(record.data(), -1);
  EXPECT_EQ(t.ReadText(0), "gespeichert");

  ASSERT_TRUE(t.ed->HasBlobCache(kText));  // left by the read while browsing
  t.Insert("beta");
  EXPECT_EQ(t.ReadText(1), "");
  EXPECT_TRUE(NullFlag(RecordAt(*t.m, 1), t.m->Layout(), kText));
}

TEST(RecordOps, Refusals) {
  Table t(StoreKind::Memory, false);
  t.Insert("alpha");
  TVaultRecordEditor readOnly(*t.m, true);
  std::vector<uint8_t> record = t.Buffer();
  struct Case {
    std::function<void()> call;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[&] { readOnly.Post(record.data(), -1); },
       "Error in TVaultDataSet.InternalPost - table is read only."},
      {[&] { t.ed->Post(record.data(), -1); },
       "Error in TVaultDataSet.InternalPost - invalid state."},
      {[&] {
         t.ed->Insert();
         t.ed->Post(nullptr, -1);
       },
       "Error in TVaultDataSet.InternalPost - 0 pointer to buffer."},
      {[&] { t.ed->AddRecord(nullptr, -1); },
       "Error in TVaultDataSet.InternalAddRecord - 0 pointer to Buffer."},
      {[&] { readOnly.AddRecord(record.data(), -1); },
       "Error in TVaultDataSet.InternalAddRecord - table is read only."},
      {[&] { readOnly.Delete(0, 1, -1); },
       "Error in TVaultDataSet.InternalDelete - table is read only."},
      {[&] { t.ed->Delete(0, 0, -1); },
       "Error in TVaultDataSet.InternalDelete - no records in table."},
      {[&] { readOnly.CreateBlobStream(kText, bmWrite, 0); },
       "Error in TVaultDataset.CreateBlobStream - Dataset is read only!"},
      {[&] {
         char c = 'x';
         t.ed->CreateBlobStream(kText, bmRead, 0)->Write(&c, 1);
       },
       "Error in TVaultBlobStream.Write - blob stream is read only!"},
  };
  for (const Case& c : cases) EXPECT_EQ(Message(c.call), c.text);
  EXPECT_EQ(t.m->RecordCount(), 1);

  // A blob stream without a current record reads and writes nothing.
  t.ed->Cancel();
  auto none = t.ed->CreateBlobStream(kText, bmWrite, -1);
  EXPECT_EQ(none->Write("abc", 3), 0);
  EXPECT_EQ(none->Size(), 0);

  t.Close();
  EXPECT_EQ(Message([&] {
              TVaultDataManager closed("t", *t.s->pfs);
              TVaultRecordEditor e(closed, false);
              e.Insert();
              e.Post(record.data(), -1);
            }),
            "Error in TVaultDataSet.InternalPost - table is not open.");
}

// A post reaches T.dat when the log is a second old at the end of a post, else at close.
TEST(RecordOps, BytesReachTheFilesAtTheFlushTestOrClose) {
  Table t(StoreKind::Memory, false);
  const int32_t empty = t.m->DataFile().GetSize();
  t.Insert("alpha", "a");
  EXPECT_EQ(t.m->DataFile().GetSize(), empty);
  EXPECT_EQ(t.m->WriteLog()->Count(), 2);  // the memo's blocks and the record
  t.tick += 1001;
  t.Insert("beta");  // the log is due at the end of this post
  EXPECT_TRUE(t.m->WriteLog()->Empty());
  EXPECT_EQ(t.m->DataFile().GetSize(), empty + 2 * t.m->RecordSize());
  t.Insert("gamma", "c");
  EXPECT_FALSE(t.m->WriteLog()->Empty());
  t.Close();
  t.Open();
  EXPECT_EQ(t.Rows(), (std::vector<Row>{{1, "alpha", "a"}, {2, "beta", ""}, {3, "gamma", "c"}}));
}

// Fail the Nth write of a post whose flush is due: the files as they stand after the failure open
// with the old or the new record, the dataset is still editing, and posting again stores the new
// record for good.
TEST(RecordOps, FailedWriteLeavesOldOrNewRecord) {
  const std::vector<Row> after = {{1, "alpha", "erster"}, {2, "bravo", std::string(1500, 'z')}};
  int n = 1;
  for (;; ++n) {
    Table t(StoreKind::Faulty, true);
    t.Insert("alpha", "erster");
    t.Insert("beta", "zweiter");
    t.Reopen();
    std::vector<uint8_t> record = t.Stored(1);
    t.ed->Edit(1);
    WriteField(record, t.m->Layout(), kTitel, std::string("bravo"));
    t.SetText(*t.ed, record, after[1].text);
    t.tickStep = 1001;  // the log is due during the post
    t.s->faulty.FailWriteAt(n);
    bool failed = false;
    try {
      t.ed->Post(record.data(), -1);
    } catch (const std::exception&) {
      failed = true;
    }
    t.s->faulty.Disarm();
    if (!t.s->faulty.Fired()) {
      EXPECT_FALSE(failed);
      EXPECT_TRUE(t.m->WriteLog()->Empty());
      break;
    }

    // The files as a crash at this point would leave them.
    Store crash(StoreKind::Memory);
    for (const char* name : {"t.dat", "t.idx", "t.bif", "t.bdf"}) {
      auto file = t.s->disk.Open(std::string("/db/") + name, {});
      std::vector<uint8_t> bytes(size_t(file->Size()));
      file->ReadExactly(0, bytes.data(), bytes.size());
      crash.Put(name, bytes);
    }
    {
      TVaultDataManager m("t", *crash.pfs);
      VTblDatasetLink link;
      link.password = "geheim";
      ASSERT_EQ(m.ConnectDataset(link), 0) << "write " << n << ": " << m.LastError();
      EXPECT_EQ(m.RecordCount(), 2) << "write " << n;
      const std::string titel =
          std::get<std::string>(ReadField(RecordAt(m, 1), m.Layout(), kTitel));
      EXPECT_TRUE(titel == "beta" || titel == "bravo") << "write " << n << ": " << titel;
      // The memo reads whole, old or new: a rewritten value never goes into its own old blocks.
      const std::vector<uint8_t> memo = ReadBlob(m, kText, 1);
      const std::string text(memo.begin(), memo.end());
      EXPECT_TRUE(text == "zweiter" || text == after[1].text) << "write " << n;
      m.DisconnectDataset(link);
    }

    // Still editing when the record was not stored yet: posting again stores it.
    if (failed && t.ed->State() == VTblEditState::Edit) t.ed->Post(record.data(), -1);
    t.Reopen();
    EXPECT_EQ(t.Rows(), after) << "write " << n;
  }
  EXPECT_GT(n, 3);  // the post made several writes, each failed once
}

// Fail the Nth write of an insert with a memo whose log is due: a failure before the record is
// stored takes its blob record back, a failure after it leaves the dataset inserting no more, and
// either way the table closes without a mismatch and holds the record exactly once after the
// dataset's retry.
TEST(RecordOps, FailedInsertNeverLeavesAStrayBlobRecordOrATwin) {
  int n = 1;
  for (;; ++n) {
    Table t(StoreKind::Faulty, false);
    t.Insert("alpha", "erster");
    t.Reopen();
    t.tickStep = 1001;
    std::vector<uint8_t> record = t.Buffer();
    t.ed->Insert();
    t.ed->InitRecord(record);
    WriteField(record, t.m->Layout(), kTitel, std::string("beta"));
    t.SetText(*t.ed, record, std::string(700, 'b'));
    t.s->faulty.FailWriteAt(n);
    try {
      t.ed->Post(record.data(), -1);
    } catch (const std::exception&) {
    }
    t.s->faulty.Disarm();
    const bool fired = t.s->faulty.Fired();
    EXPECT_EQ(t.m->BLOBs().RecordCount(), t.m->RecordCount()) << "write " << n;
    if (t.ed->State() == VTblEditState::Insert) t.ed->Post(record.data(), -1);

    Messages shown;
    t.Reopen();
    EXPECT_TRUE(shown.shown.empty()) << "write " << n;
    EXPECT_EQ(t.Rows(),
              (std::vector<Row>{{1, "alpha", "erster"}, {2, "beta", std::string(700, 'b')}}))
        << "write " << n;
    if (!fired) break;
  }
  EXPECT_GT(n, 2);
}

}  // namespace
}  // namespace hf
