// The relational table engine against SQLCipher doing the same work on the same rows in one run:
// opening, exact Locates by title, case-insensitive Locates, Locates by title and system, a scan
// reading every memo, and upserts (locate, then edit or append, post). Prints each time, the ratio
// ours / SQLCipher and the open table's peak memory against its record bytes.
//
// The rows: the "cheat" table of the container editions (titles of up to 100 characters in mixed
// case, a memo of about 2,000 bytes, the dates, flags and counters the update writes, plus the
// system the two-field Locate asks for).
// Ours: the table in an encrypted container file on the disk, reached through TVaultTable as the
// program does, with a case-sensitive and a case-insensitive index on the title.
// SQLCipher at its best for the same durability: the same key, no journal, synchronous off,
// exclusive locking, cipher page size 8192, a page cache that holds the whole database (at least
// as large as ours), one transaction for the load and one for the upserts, prepared statements, a
// binary index on the title and a NOCASE one named by the case-insensitive query.
//
// Each side loads its file once; each round then works on a fresh copy of it. The sides take turns
// at going first; each phase's time is the median of five rounds.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "SqliteCheck.h"
#include "platform/FileSystem.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblSession.h"
#include "vaulttable/VaultTable.h"

namespace fs = std::filesystem;

namespace hf {
namespace {

using bench::Median;
using bench::Seconds;
using bench::SqliteCheck;

constexpr int kRounds = 5;
constexpr char kKey[] = "502813746";
const char* const kSystems[] = {"PC", "PS2", "Playstation 1", "GameCube", "XBox 360", "GBA"};

// The process's resident and peak resident memory in bytes (Linux /proc/self/status).
long StatusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key)) * 1024;
  return 0;
}

// Restarts the peak resident memory from the current one; false where the kernel refuses.
bool ResetPeakMemory() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return bool(out);
}

struct Entry {
  std::string title, memo, system;
  double date;
};

std::vector<Entry> MakeEntries(int n) {
  std::mt19937 rng(20081001);
  const char* words[] = {"Shadow",     "quest",   "Racer",  "Legend",     "dungeon",
                         "Galaxy",     "NINJA",   "Castle", "Rally",      "Soccer",
                         "Dragon",     "pirate",  "Rocket", "Knight",     "of the",
                         "Chronicles", "Extreme", "Return", "Tournament", "Edition"};
  std::string memoBase;
  for (int i = 0; i < 2200; ++i) memoBase += char('a' + (i * 7) % 26);
  std::vector<Entry> out;
  out.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    Entry e;
    const int count = 2 + int(rng() % 12);
    for (int w = 0; w < count; ++w) e.title += std::string(words[rng() % 20]) + " ";
    e.title = e.title.substr(0, 92) + std::to_string(1000000 + i).substr(1);  // <= 98 characters
    e.memo = memoBase.substr(rng() % 200, 2000);
    e.system = kSystems[rng() % 6];
    e.date = 39000 + rng() % 2000;
    out.push_back(std::move(e));
  }
  return out;
}

struct Work {
  std::vector<Entry> entries;
  std::vector<std::string> exactKeys, caseKeys;
  std::vector<size_t> pairRows;
  std::vector<Entry> upserts;  // half titles of the table with new texts, half new titles
};

struct Times {
  double open = 0, exact = 0, caseless = 0, pair = 0, scan = 0, upsert = 0;
  long found = 0;
  long peakBytes = 0, recordBytes = 0;
};

// ----- Ours

// An engine over the disk with the container database "Cont".
struct VaultSide {
  TPFSManager files{DiskFileSystem()};
  TVaultSessionList engine{files, DiskFileSystem()};
  std::unique_ptr<TVaultDatabase> container;

  explicit VaultSide(const std::string& file) {
    container = std::make_unique<TVaultDatabase>(nullptr, "VaultDatabase1", engine);
    container->SetDatabaseName("Cont");
    container->SetDatabaseFileName(file);
    container->SetPassword(kKey);
  }
  ~VaultSide() { container.reset(); }

  std::unique_ptr<TVaultTable> Cheat() {
    auto t = std::make_unique<TVaultTable>(engine);
    t->SetDatabaseName("Cont");
    t->SetTableName("cheat");
    return t;
  }
};

void SetNewEntry(TDataSet& t, const Entry& e) {
  t.FieldByName("Titel").SetAsString(e.title);
  t.FieldByName("Text").SetAsString(e.memo);
  t.FieldByName("System").SetAsString(e.system);
  t.FieldByName("ADate").SetAsFloat(e.date);
  t.FieldByName("AponDate").SetAsFloat(e.date);
  t.FieldByName("Flag").SetAsInteger(2);
  for (const char* f : {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"})
    t.FieldByName(f).SetAsString("No");
  for (const char* f : {"wieoft", "favorit", "rate"}) t.FieldByName(f).SetAsInteger(0);
  t.FieldByName("Seite").SetAsString("12");
}

double LoadOurs(const std::string& file, const std::vector<Entry>& entries) {
  fs::remove(file);
  VaultSide side(file);
  side.container->CreateDatabase();
  auto t = side.Cheat();
  t->FieldDefs().Add("Titel", ftString, 100);
  t->FieldDefs().Add("Text", ftMemo);
  t->FieldDefs().Add("System", ftString, 30);
  for (const char* f : {"ADate", "UDate", "UponDate", "AponDate"}) t->FieldDefs().Add(f, ftFloat);
  t->FieldDefs().Add("Flag", ftInteger);
  for (const char* f : {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"})
    t->FieldDefs().Add(f, ftString, 5);
  for (const char* f : {"wieoft", "favorit", "rate"}) t->FieldDefs().Add(f, ftInteger);
  t->FieldDefs().Add("Seite", ftString, 20);
  t->IndexDefs().Add("ixTitel", "Titel", {});
  t->IndexDefs().Add("ixTitelCI", "Titel", {ixCaseInsensitive});
  t->CreateTable();
  return Seconds([&] {
    t->Open();
    t->DisableControls();
    for (const Entry& e : entries) {
      t->Append();
      SetNewEntry(*t, e);
      t->Post();
    }
    t->EnableControls();
    t->Close();
  });
}

Times RunOurs(const std::string& file, const Work& w) {
  Times r;
  const long before = StatusBytes("VmRSS:");
  const bool peakReset = ResetPeakMemory();
  VaultSide side(file);
  auto t = side.Cheat();
  r.open = Seconds([&] { t->Open(); });
  TField& text = t->FieldByName("Text");
  r.exact = Seconds([&] {
    for (const std::string& k : w.exactKeys) r.found += t->Locate("Titel", k, {});
  });
  r.caseless = Seconds([&] {
    for (const std::string& k : w.caseKeys) r.found += t->Locate("Titel", k, {loCaseInsensitive});
  });
  r.pair = Seconds([&] {
    for (size_t row : w.pairRows) {
      const Entry& e = w.entries[row];
      r.found += t->Locate("Titel;System", VarArrayOf({e.title, e.system}), {});
    }
  });
  r.scan = Seconds([&] {
    size_t bytes = 0;
    for (t->First(); !t->Eof(); t->Next()) bytes += text.AsString().size();
    r.found += long(bytes > 0);
  });
  r.upsert = Seconds([&] {
    for (const Entry& e : w.upserts) {
      if (t->Locate("Titel", e.title, {})) {
        t->Edit();
        text.SetAsString(e.memo);
        t->FieldByName("UDate").SetAsFloat(e.date);
        t->FieldByName("UponDate").SetAsFloat(e.date);
      } else {
        t->Append();
        SetNewEntry(*t, e);
      }
      t->Post();
    }
  });
  r.recordBytes = long(t->Table()->RecordCount()) * t->Table()->RecordSize();
  r.peakBytes = peakReset ? StatusBytes("VmHWM:") - before : 0;
  // The flush of the changes counts with the upserts, as SQLCipher's commit does.
  r.upsert += Seconds([&] { t->Close(); });
  return r;
}

// ----- SQLCipher

struct Lite {
  sqlite3* db = nullptr;
  explicit Lite(const std::string& path) { SqliteCheck(sqlite3_open(path.c_str(), &db), db); }
  ~Lite() { sqlite3_close(db); }
  void Exec(const std::string& sql) {
    SqliteCheck(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    SqliteCheck(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
    return st;
  }
  void Bind(sqlite3_stmt* st, int i, const std::string& s) {
    sqlite3_bind_text(st, i, s.data(), int(s.size()), SQLITE_STATIC);
  }
  // The key, the page size and the settings; the first read derives the key and checks it.
  void Setup(long cacheKiB) {
    Exec(std::string("PRAGMA key='") + kKey + "'");
    Exec("PRAGMA cipher_page_size=8192");
    for (const char* sql :
         {"PRAGMA journal_mode=OFF", "PRAGMA synchronous=OFF", "PRAGMA locking_mode=EXCLUSIVE"})
      Exec(sql);
    Exec("PRAGMA cache_size=-" + std::to_string(cacheKiB));
    Exec("SELECT count(*) FROM sqlite_master");
  }
};

void InsertEntry(Lite& l, sqlite3_stmt* ins, const Entry& e) {
  l.Bind(ins, 1, e.title);
  l.Bind(ins, 2, e.memo);
  l.Bind(ins, 3, e.system);
  sqlite3_bind_double(ins, 4, e.date);
  SqliteCheck(sqlite3_step(ins), l.db, SQLITE_DONE);
  sqlite3_reset(ins);
}

constexpr char kInsert[] =
    "INSERT INTO cheat(titel, text, system, adate, apondate, flag, noteflag, fileflag, fileflag1, "
    "graphicflag, wieoft, favorit, rate, seite) "
    "VALUES(?1, ?2, ?3, ?4, ?4, 2, 'No', 'No', 'No', 'No', 0, 0, 0, '12')";

double LoadLite(const std::string& path, const std::vector<Entry>& entries, long cacheKiB) {
  fs::remove(path);
  Lite l(path);
  l.Setup(cacheKiB);
  return Seconds([&] {
    l.Exec(
        "CREATE TABLE cheat(nr INTEGER PRIMARY KEY, titel TEXT, text TEXT, system TEXT, "
        "adate REAL, udate REAL, upondate REAL, apondate REAL, flag INTEGER, noteflag TEXT, "
        "fileflag TEXT, fileflag1 TEXT, graphicflag TEXT, wieoft INTEGER, favorit INTEGER, "
        "rate INTEGER, seite TEXT)");
    l.Exec("CREATE INDEX cheat_titel ON cheat(titel)");
    l.Exec("CREATE INDEX cheat_titel_nocase ON cheat(titel COLLATE NOCASE)");
    l.Exec("BEGIN");
    sqlite3_stmt* ins = l.Prepare(kInsert);
    for (const Entry& e : entries) InsertEntry(l, ins, e);
    sqlite3_finalize(ins);
    l.Exec("COMMIT");
  });
}

Times RunLite(const std::string& path, const Work& w, long cacheKiB) {
  Times r;
  std::unique_ptr<Lite> l;
  r.open = Seconds([&] {
    l = std::make_unique<Lite>(path);
    l->Setup(cacheKiB);
  });
  auto locate = [&](const char* sql, const auto& keys, auto bind) {
    sqlite3_stmt* st = l->Prepare(sql);
    const double s = Seconds([&] {
      for (const auto& k : keys) {
        bind(st, k);
        r.found += sqlite3_step(st) == SQLITE_ROW;
        sqlite3_reset(st);
      }
    });
    sqlite3_finalize(st);
    return s;
  };
  auto bindOne = [&](sqlite3_stmt* st, const std::string& k) { l->Bind(st, 1, k); };
  r.exact = locate("SELECT nr FROM cheat WHERE titel = ?1 LIMIT 1", w.exactKeys, bindOne);
  r.caseless =
      locate("SELECT nr FROM cheat WHERE titel = ?1 COLLATE NOCASE LIMIT 1", w.caseKeys, bindOne);
  r.pair = locate("SELECT nr FROM cheat WHERE titel = ?1 AND system = ?2 LIMIT 1", w.pairRows,
                  [&](sqlite3_stmt* st, size_t row) {
                    l->Bind(st, 1, w.entries[row].title);
                    l->Bind(st, 2, w.entries[row].system);
                  });
  sqlite3_stmt* scan = l->Prepare("SELECT text FROM cheat");
  r.scan = Seconds([&] {
    size_t bytes = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) bytes += size_t(sqlite3_column_bytes(scan, 0));
    r.found += long(bytes > 0);
  });
  sqlite3_finalize(scan);
  r.upsert = Seconds([&] {
    l->Exec("BEGIN");
    sqlite3_stmt* find = l->Prepare("SELECT nr FROM cheat WHERE titel = ?1 LIMIT 1");
    sqlite3_stmt* upd =
        l->Prepare("UPDATE cheat SET text = ?1, udate = ?2, upondate = ?2 WHERE nr = ?3");
    sqlite3_stmt* ins = l->Prepare(kInsert);
    for (const Entry& e : w.upserts) {
      l->Bind(find, 1, e.title);
      if (sqlite3_step(find) == SQLITE_ROW) {
        const sqlite3_int64 nr = sqlite3_column_int64(find, 0);
        sqlite3_reset(find);
        l->Bind(upd, 1, e.memo);
        sqlite3_bind_double(upd, 2, e.date);
        sqlite3_bind_int64(upd, 3, nr);
        SqliteCheck(sqlite3_step(upd), l->db, SQLITE_DONE);
        sqlite3_reset(upd);
      } else {
        sqlite3_reset(find);
        InsertEntry(*l, ins, e);
      }
    }
    for (sqlite3_stmt* st : {find, upd, ins}) sqlite3_finalize(st);
    l->Exec("COMMIT");
  });
  return r;
}

Times MedianOf(const std::vector<Times>& runs) {
  auto of = [&](double Times::*phase) {
    std::vector<double> v;
    for (const Times& t : runs) v.push_back(t.*phase);
    return Median(v);
  };
  Times m = runs.front();
  for (double Times::*p :
       {&Times::open, &Times::exact, &Times::caseless, &Times::pair, &Times::scan, &Times::upsert})
    m.*p = of(p);
  for (const Times& t : runs) m.peakBytes = std::max(m.peakBytes, t.peakBytes);
  return m;
}

}  // namespace
}  // namespace hf

int main(int argc, char** argv) {
  using namespace hf;
  int n = 100000;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--entries") n = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--dir") dir = argv[i + 1];
  }
  if (n < 10) n = 10;
  const bool ownDir = dir.empty();
  if (ownDir) {
    dir = (fs::temp_directory_path() / "hf-bench-vaulttable").string();
    fs::remove_all(dir);
  }
  fs::create_directories(dir);

  Work w;
  w.entries = MakeEntries(n);
  std::mt19937 rng(7);
  const int lookups = std::min(n, 20000);
  for (int i = 0; i < lookups; ++i) {
    const size_t row = rng() % size_t(n);
    w.exactKeys.push_back(w.entries[row].title);
    std::string k = w.entries[rng() % size_t(n)].title;
    for (char& c : k) c = char(std::tolower(static_cast<unsigned char>(c)));
    w.caseKeys.push_back(k);
    w.pairRows.push_back(rng() % size_t(n));
  }
  const int upserts = std::min(5000, n);
  for (int i = 0; i < upserts; ++i) {
    Entry e = w.entries[rng() % size_t(n)];
    if (i % 2) e.title = "New " + std::to_string(i) + " " + e.title.substr(0, 80);
    e.memo = e.memo.substr(5) + " refreshed";
    e.date = 40000;
    w.upserts.push_back(std::move(e));
  }

  const std::string oursFile = dir + "/loaded.edb", oursWork = dir + "/work.edb";
  const std::string liteFile = dir + "/loaded.sqlcipher", liteWork = dir + "/work.sqlcipher";
  std::printf(
      "vaulttable_vs_sqlcipher: %d entries of the cheat table (titles up to 98 characters, "
      "2000-byte memo, 15 more fields); %d lookups per Locate phase, %d upserts\n",
      n, lookups, upserts);
  const double oursLoad = LoadOurs(oursFile, w.entries);
  const double liteLoad = LoadLite(liteFile, w.entries, 2000);
  // A page cache holding the whole database, which is at least as large as ours.
  const long cacheKiB = std::max<long>(2000, long(fs::file_size(liteFile) / 1024) * 2);
  std::printf(
      "sqlcipher %s: cipher_page_size=8192 journal_mode=OFF synchronous=OFF "
      "locking_mode=EXCLUSIVE cache_size=-%ld (KiB)\n",
      sqlite3_libversion(), cacheKiB);
  std::printf(
      "load (no goal): ours %.3f s, sqlcipher %.3f s; files: ours %.1f MB, sqlcipher "
      "%.1f MB\n",
      oursLoad, liteLoad, double(fs::file_size(oursFile)) / 1e6,
      double(fs::file_size(liteFile)) / 1e6);
  std::printf(
      "each phase: median of %d runs on fresh copies, the sides taking turns at going "
      "first\n",
      kRounds);
  std::vector<Times> oursRuns, liteRuns;
  auto ours = [&] {
    fs::copy_file(oursFile, oursWork, fs::copy_options::overwrite_existing);
    oursRuns.push_back(RunOurs(oursWork, w));
  };
  auto lite = [&] {
    fs::copy_file(liteFile, liteWork, fs::copy_options::overwrite_existing);
    liteRuns.push_back(RunLite(liteWork, w, cacheKiB));
  };
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) ours();
    lite();
    if (round % 2 == 1) ours();
  }
  const Times a = MedianOf(oursRuns), b = MedianOf(liteRuns);
  struct Row {
    const char* what;
    double a, b;
  };
  const Row rows[] = {{"open", a.open, b.open},
                      {"exact Locate by Titel", a.exact, b.exact},
                      {"case-insensitive Locate", a.caseless, b.caseless},
                      {"Locate('Titel;System')", a.pair, b.pair},
                      {"scan reading every memo", a.scan, b.scan},
                      {"upserts (with the flush)", a.upsert, b.upsert}};
  std::printf("%-28s %10s %12s %8s %6s\n", "work", "ours s", "sqlcipher s", "ratio", "goal");
  for (const Row& r : rows)
    std::printf("%-28s %10.4f %12.4f %8.2f %6.1f%s\n", r.what, r.a, r.b, r.a / r.b, 1.0,
                r.a / r.b <= 1.0 ? "" : "  (missed)");
  std::printf("found: ours %ld, sqlcipher %ld\n", a.found, b.found);
  if (a.peakBytes > 0) {
    const double ratio = double(a.peakBytes) / double(a.recordBytes);
    std::printf(
        "peak memory of the open table: %.1f MB against %.1f MB of records: %.2fx "
        "(goal below 2.0)%s\n",
        double(a.peakBytes) / 1e6, double(a.recordBytes) / 1e6, ratio,
        ratio < 2.0 ? "" : "  (missed)");
  } else {
    std::printf("peak memory: not measured (the kernel refused to reset the peak)\n");
  }
  if (ownDir) fs::remove_all(dir);
  return 0;
}
