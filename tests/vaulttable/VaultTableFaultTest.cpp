// Failed writes under the relational dataset: for N = 1, 2, ... the Nth write fails during a post,
// a delete, an added index or the flush at close; afterwards, with the process's engine started
// again over the same disk, the table opens, passes its checks and reads every record.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "VaultTableTestSupport.h"

namespace hf {
namespace {

using namespace vtbl_test;

// The engine over a disk that fails the Nth write; started and stopped around each try so that
// nothing of a failed try stays open.
struct FaultWorld {
  MemoryFileSystem disk;
  FaultInjectingFileSystem faulty{disk};
  std::unique_ptr<TPFSManager> files;
  std::unique_ptr<TVaultSessionList> engine;
  std::unique_ptr<TVaultDatabase> container;

  FaultWorld() {
    disk.MakeDirectory("/db");
    disk.MakeDirectory(kFolder);
  }
  ~FaultWorld() { Stop(); }

  void Start() {
    files = std::make_unique<TPFSManager>(faulty);
    engine = std::make_unique<TVaultSessionList>(*files, faulty);
    container = std::make_unique<TVaultDatabase>(nullptr, "VaultDatabase1", *engine);
    container->SetDatabaseName("Cont");
    container->SetDatabaseFileName(kContainerFile);
    container->SetPassword(kContainerPassword);
  }
  void Stop() {
    container.reset();
    engine.reset();
    files.reset();
  }
  std::unique_ptr<TVaultTable> Table(DatabaseKind kind) {
    auto t = std::make_unique<TVaultTable>(*engine);
    t->SetDatabaseName(VaultWorld::DatabaseName(kind));
    t->SetTableName("cheat");
    return t;
  }
  TAbstractPlainFileSystem& Store(DatabaseKind kind) {
    bool readOnly = false;
    return kind == DatabaseKind::Container
               ? *files->GetPFSHandle(kContainerFile, kContainerPassword, dfmNormal, false,
                                      readOnly, kStoreVSFS)
               : *files->GetPFSHandle(kFolder, "", dfmNormal, false, readOnly, kStoreDisk);
  }
};

std::string SeedMemo(int i) {
  return std::string(size_t(40 + 50 * (i % 3)), char('a' + i));
}

// Whether a record's memo is the one written with its title. An edit cut short by the failure
// may have stored the new memo beside the old record (the blob information is saved before the
// records), or kept the old memo when the record was written again after the failure.
bool MemoFitsTitle(const std::string& title, const std::string& memo) {
  if (title == "New") return memo == std::string(150, 'n');
  if (title == "Title 4 changed" || title == "Title 4")
    return memo == std::string(200, 'c') || memo == SeedMemo(4);
  return title.rfind("Title ", 0) == 0 && memo == SeedMemo(std::stoi(title.substr(6)));
}

// Twelve records with titles, pages and memos of one to three blocks.
void Seed(FaultWorld& w, DatabaseKind kind) {
  auto t = w.Table(kind);
  t->FieldDefs().Add("Titel", ftString, 40);
  t->FieldDefs().Add("Seite", ftInteger);
  t->FieldDefs().Add("Text", ftMemo);
  t->IndexDefs().Add("ixTitel", "Titel", {ixCaseInsensitive});
  t->SetBLOBBlockSize(64);
  t->CreateTable();
  t->Open();
  for (int i = 0; i < 12; ++i) t->AppendRecord({"Title " + std::to_string(i), i, SeedMemo(i)});
  t->Close();
}

using Operation = std::function<void(TVaultTable&)>;

struct FaultCase {
  const char* name;
  Operation operation;
};

const FaultCase kCases[] = {
    {"Post",
     [](TVaultTable& t) {
       t.AppendRecord({"New", 99, std::string(150, 'n')});
       t.Locate("Titel", "Title 4", {});
       t.Edit();
       t.FieldByName("Titel").SetAsString("Title 4 changed");
       t.FieldByName("Text").SetAsString(std::string(200, 'c'));
       t.Post();
     }},
    {"Delete",
     [](TVaultTable& t) {
       t.First();
       t.Delete();
       t.Locate("Titel", "Title 6", {});
       t.Delete();
     }},
    {"AddIndex", [](TVaultTable& t) { t.AddIndex("ixSeite", "Seite;Titel", {ixDescending}); }},
    {"Flush",
     [](TVaultTable& t) {
       // The edits stay in the write log until the table closes.
       for (t.First(); !t.Eof(); t.Next()) {
         t.Edit();
         t.FieldByName("Seite").SetAsInteger(t.FieldByName("Seite").AsInteger() + 100);
         t.Post();
       }
     }},
};

class VaultTableFaults : public ::testing::TestWithParam<std::tuple<DatabaseKind, FaultCase>> {};

TEST_P(VaultTableFaults, AFailedWriteLeavesATableThatOpensAndPassesItsChecks) {
  const auto [kind, fault] = GetParam();
  Messages shown;  // close failures are shown, not raised
  bool fired = true;
  int n = 0;
  while (fired && n < 2000) {
    ++n;
    SCOPED_TRACE("write " + std::to_string(n));
    FaultWorld w;
    w.Start();
    Seed(w, kind);
    w.faulty.FailWriteAt(n);
    try {
      auto t = w.Table(kind);
      t->Open();
      fault.operation(*t);
      t->Close();
    } catch (const std::exception&) {
      // The failure reaches the caller; what matters is what stays on disk.
    }
    fired = w.faulty.Fired();
    w.faulty.Disarm();
    w.Stop();

    w.Start();
    EXPECT_EQ(CheckTable(w.Store(kind), "cheat"), std::vector<std::string>{});
    auto t = w.Table(kind);
    t->Open();
    int records = 0;
    for (t->First(); !t->Eof(); t->Next()) {
      EXPECT_TRUE(
          MemoFitsTitle(t->FieldByName("Titel").AsString(), t->FieldByName("Text").AsString()))
          << t->FieldByName("Titel").AsString();
      ++records;
    }
    EXPECT_GE(records, 10);
    t->Close();
    if (HasFailure()) break;
  }
  EXPECT_FALSE(fired) << "the loop ended before the operation ran without a failure";
  EXPECT_GT(n, 2);  // the operation writes several times
}

INSTANTIATE_TEST_SUITE_P(Operations, VaultTableFaults,
                         ::testing::Combine(::testing::Values(DatabaseKind::Folder,
                                                              DatabaseKind::Container),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == DatabaseKind::Container
                                                  ? "Container"
                                                  : "Folder") +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace hf
