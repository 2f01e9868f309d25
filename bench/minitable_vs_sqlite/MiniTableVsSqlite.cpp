// The flat-file table engine against SQLite 3 doing the same work on the same data in one run:
// bulk append, exact Locates by title, typing-search Locates (case-insensitive, partial), a full
// scan reading every memo, and edits of memo text. Prints each time and the ratio ours / SQLite.
//
// Ours: a table of the large layout (version 4.0) with a case-sensitive primary index on the
// title and a case-insensitive index on it, reached through TMiniTable as the program does. It
// writes through to the files without a journal and without syncing them, and keeps a read
// cache of 32 MB for each of its files.
// SQLite at its best for the same durability: no journal, synchronous off, exclusive locking, a
// page cache of 160 MB (more than ours), page size 8192, one transaction for the load and one for
// the edits, prepared statements, the lookups inside one read transaction, a NOCASE index on the
// title named by the queries and a binary one for the exact lookups.
//
// The cache size cuts both ways for SQLite: it loads three to four times faster with its default
// 2 MB cache, and then scans slower because its cache is cold. So SQLite runs twice per round,
// loading with 160 MB and with 2 MB (160 MB afterwards), and each phase counts the faster of the
// two.
//
// Each side runs the whole sequence five times on a fresh file, the two sides taking turns at
// going first; each phase's time is the median of its five.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "SqliteCheck.h"
#include "dataset/DataSet.h"
#include "minitable/MiniTable.h"
#include "minitable/TableWriter.h"

namespace {

using hf::bench::Median;
using hf::bench::Seconds;
using hf::bench::SqliteCheck;

struct Entry {
  std::string title;
  std::string memo;
  double date;
  int page;
};

std::vector<Entry> MakeEntries(int n) {
  std::mt19937 rng(20081001);
  const char* words[] = {"Shadow", "Quest", "Racer",  "Legend", "Dungeon", "Galaxy", "Ninja",
                         "Castle", "Rally", "Soccer", "Dragon", "Pirate",  "Rocket", "Knight"};
  std::vector<Entry> out;
  out.reserve(size_t(n));
  std::string memoBase;
  for (int i = 0; i < 2100; ++i) memoBase += char('a' + (i * 7) % 26);
  for (int i = 0; i < n; ++i) {
    char t[64];
    std::snprintf(t, sizeof t, "%s %s %s %06d", words[rng() % 14], words[rng() % 14],
                  (rng() % 2) ? "Deluxe" : "edition", i);
    Entry e;
    e.title = t;
    e.memo = memoBase.substr(rng() % 100, 2000);
    e.date = 39000 + rng() % 2000;
    e.page = int(rng() % 200);
    out.push_back(std::move(e));
  }
  return out;
}

struct Times {
  double append = 0, exact = 0, typing = 0, scan = 0, edit = 0;
  long found = 0;
};

Times RunOurs(const std::string& dir, const std::vector<Entry>& entries,
              const std::vector<std::string>& exactKeys, const std::vector<std::string>& prefixes,
              const std::vector<int>& editRows) {
  using namespace hf;
  std::filesystem::remove_all(dir + "/ours");
  std::filesystem::create_directories(dir + "/ours");
  const std::string name = dir + "/ours/bench.mti";
  TableSchema s;
  s.version = 4.0;
  s.memoBlockSize = 512;
  s.fields = {
      {"Titel", kMtString, 41}, {"Text", kMtMemo}, {"Date", kMtDateTime}, {"Seite", kMtInteger}};
  s.indexes = {{"ByTitel", {"Titel"}, 0}, {"ByTitelCI", {"Titel"}, kIxCaseInsensitive}};
  CreateTable(DiskFileSystem(), name, s);
  TMiniTable t;
  t.SetTableName(name);
  t.Open();
  TField& titel = t.FieldByName("Titel");
  TField& text = t.FieldByName("Text");
  TField& date = t.FieldByName("Date");
  TField& seite = t.FieldByName("Seite");
  Times r;
  r.append = Seconds([&] {
    t.DisableControls();
    for (const Entry& e : entries) {
      t.Append();
      titel.SetAsString(e.title);
      text.SetAsString(e.memo);
      date.SetAsDateTime(e.date);
      seite.SetAsInteger(e.page);
      t.Post();
    }
    t.EnableControls();
  });
  r.exact = Seconds([&] {
    for (const std::string& k : exactKeys) r.found += t.Locate("Titel", k, {});
  });
  r.typing = Seconds([&] {
    for (const std::string& p : prefixes) {
      r.found += t.Locate("Titel", p, {loCaseInsensitive, loPartialKey});
    }
  });
  r.scan = Seconds([&] {
    size_t bytes = 0;
    for (t.First(); !t.Eof(); t.Next()) bytes += text.AsString().size();
    r.found += long(bytes > 0);
  });
  r.edit = Seconds([&] {
    for (int row : editRows) {
      t.Locate("Titel", entries[size_t(row)].title, {});
      t.Edit();
      text.SetAsString(entries[size_t(row)].memo.substr(7) + " edited");
      t.Post();
    }
  });
  t.Close();
  std::filesystem::remove_all(dir + "/ours");
  return r;
}

constexpr int kSqliteLoadCacheKiB = 2000;
constexpr int kSqliteCacheKiB = 160 * 1024;
const char* const kSqliteSetup[] = {"PRAGMA page_size=8192", "PRAGMA journal_mode=OFF",
                                    "PRAGMA synchronous=OFF", "PRAGMA locking_mode=EXCLUSIVE"};

Times RunSqlite(const std::string& dir, const std::vector<Entry>& entries,
                const std::vector<std::string>& exactKeys, const std::vector<std::string>& prefixes,
                const std::vector<int>& editRows, int loadCacheKiB) {
  const std::string path = dir + "/bench.sqlite";
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  SqliteCheck(sqlite3_open(path.c_str(), &db), db);
  auto exec = [&](const char* sql) {
    SqliteCheck(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
  };
  for (const char* sql : kSqliteSetup) exec(sql);
  auto cacheKiB = [&](int kib) { exec(("PRAGMA cache_size=-" + std::to_string(kib)).c_str()); };
  cacheKiB(loadCacheKiB);
  exec("CREATE TABLE t(nr INTEGER PRIMARY KEY, title TEXT, memo TEXT, d REAL, n INTEGER)");
  exec("CREATE UNIQUE INDEX t_title ON t(title)");
  exec("CREATE INDEX t_title_nocase ON t(title COLLATE NOCASE)");
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    SqliteCheck(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
    return st;
  };
  Times r;
  r.append = Seconds([&] {
    exec("BEGIN");
    sqlite3_stmt* ins = prepare("INSERT INTO t(title, memo, d, n) VALUES(?, ?, ?, ?)");
    for (const Entry& e : entries) {
      sqlite3_bind_text(ins, 1, e.title.data(), int(e.title.size()), SQLITE_STATIC);
      sqlite3_bind_text(ins, 2, e.memo.data(), int(e.memo.size()), SQLITE_STATIC);
      sqlite3_bind_double(ins, 3, e.date);
      sqlite3_bind_int(ins, 4, e.page);
      SqliteCheck(sqlite3_step(ins), db, SQLITE_DONE);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec("COMMIT");
  });
  cacheKiB(kSqliteCacheKiB);
  exec("BEGIN");
  sqlite3_stmt* exact = prepare("SELECT nr FROM t WHERE title = ?");
  r.exact = Seconds([&] {
    for (const std::string& k : exactKeys) {
      sqlite3_bind_text(exact, 1, k.data(), int(k.size()), SQLITE_STATIC);
      r.found += sqlite3_step(exact) == SQLITE_ROW;
      sqlite3_reset(exact);
    }
  });
  sqlite3_finalize(exact);
  // The typing search as the table answers it: the first title not below the text ignoring case,
  // accepted when it begins with the text.
  sqlite3_stmt* typing = prepare(
      "SELECT nr, title FROM t WHERE title >= ?1 COLLATE NOCASE ORDER BY title COLLATE NOCASE "
      "LIMIT 1");
  r.typing = Seconds([&] {
    for (const std::string& p : prefixes) {
      sqlite3_bind_text(typing, 1, p.data(), int(p.size()), SQLITE_STATIC);
      if (sqlite3_step(typing) == SQLITE_ROW) {
        const char* title = reinterpret_cast<const char*>(sqlite3_column_text(typing, 1));
        r.found += strncasecmp(title, p.c_str(), p.size()) == 0;
      }
      sqlite3_reset(typing);
    }
  });
  sqlite3_finalize(typing);
  sqlite3_stmt* scan = prepare("SELECT memo FROM t ORDER BY title");
  r.scan = Seconds([&] {
    size_t bytes = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) bytes += size_t(sqlite3_column_bytes(scan, 0));
    r.found += long(bytes > 0);
  });
  sqlite3_finalize(scan);
  exec("COMMIT");
  r.edit = Seconds([&] {
    exec("BEGIN");
    sqlite3_stmt* upd = prepare("UPDATE t SET memo = ? WHERE title = ?");
    for (int row : editRows) {
      std::string memo = entries[size_t(row)].memo.substr(7) + " edited";
      sqlite3_bind_text(upd, 1, memo.data(), int(memo.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(upd, 2, entries[size_t(row)].title.data(),
                        int(entries[size_t(row)].title.size()), SQLITE_STATIC);
      SqliteCheck(sqlite3_step(upd), db, SQLITE_DONE);
      sqlite3_reset(upd);
    }
    sqlite3_finalize(upd);
    exec("COMMIT");
  });
  sqlite3_close(db);
  std::filesystem::remove(path);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kRounds = 5;
  int n = 100000;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--entries") n = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--dir") dir = argv[i + 1];
  }
  if (n < 10) n = 10;
  bool ownDir = dir.empty();
  if (ownDir) {
    dir = (std::filesystem::temp_directory_path() / "hf-bench-minitable").string();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::create_directories(dir);

  std::vector<Entry> entries = MakeEntries(n);
  std::mt19937 rng(7);
  std::vector<std::string> exactKeys, prefixes;
  for (int i = 0; i < n; ++i) {
    const std::string& t = entries[rng() % size_t(n)].title;
    exactKeys.push_back(t);
    std::string p = t.substr(0, 1 + rng() % 12);
    for (char& c : p) c = char(std::tolower(static_cast<unsigned char>(c)));
    prefixes.push_back(p);
  }
  std::vector<int> editRows;
  for (int i = 0; i < std::min(5000, n); ++i) editRows.push_back(int(rng() % size_t(n)));

  std::printf("minitable_vs_sqlite: %d entries (title ~30 chars, 2000-byte memo, date, integer)\n",
              n);
  std::printf("sqlite %s:", sqlite3_libversion());
  for (const char* sql : kSqliteSetup) std::printf(" %s;", sql + 7);
  std::printf(" cache_size=-%d (KiB), also run loading with -%d; each phase takes the faster\n",
              kSqliteCacheKiB, kSqliteLoadCacheKiB);
  std::printf("each phase: median of %d runs, the sides taking turns at going first\n", kRounds);
  std::vector<Times> oursRuns, liteRuns, liteSmallLoadRuns;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) oursRuns.push_back(RunOurs(dir, entries, exactKeys, prefixes, editRows));
    liteRuns.push_back(RunSqlite(dir, entries, exactKeys, prefixes, editRows, kSqliteCacheKiB));
    liteSmallLoadRuns.push_back(
        RunSqlite(dir, entries, exactKeys, prefixes, editRows, kSqliteLoadCacheKiB));
    if (round % 2 == 1) oursRuns.push_back(RunOurs(dir, entries, exactKeys, prefixes, editRows));
  }
  auto median = [](const std::vector<Times>& runs) {
    auto of = [&](double Times::*phase) {
      std::vector<double> v;
      for (const Times& t : runs) v.push_back(t.*phase);
      return Median(v);
    };
    Times m;
    m.append = of(&Times::append);
    m.exact = of(&Times::exact);
    m.typing = of(&Times::typing);
    m.scan = of(&Times::scan);
    m.edit = of(&Times::edit);
    m.found = runs.front().found;
    return m;
  };
  const Times ours = median(oursRuns);
  const Times big = median(liteRuns), small = median(liteSmallLoadRuns);
  Times lite = big;
  for (double Times::*phase :
       {&Times::append, &Times::exact, &Times::typing, &Times::scan, &Times::edit})
    lite.*phase = std::min(big.*phase, small.*phase);
  std::printf("sqlite loading with %d KiB / %d KiB: append %.3f / %.3f s, scan %.3f / %.3f s\n",
              kSqliteCacheKiB, kSqliteLoadCacheKiB, big.append, small.append, big.scan, small.scan);
  struct Row {
    const char* what;
    double a, b, goal;
  };
  const Row rows[] = {{"bulk append", ours.append, lite.append, 2.0},
                      {"exact Locate by title", ours.exact, lite.exact, 1.0},
                      {"typing-search Locate", ours.typing, lite.typing, 1.0},
                      {"full scan reading every memo", ours.scan, lite.scan, 1.0},
                      {"5,000 memo edits", ours.edit, lite.edit, 1.0}};
  std::printf("%-30s %10s %10s %8s %6s\n", "work", "ours s", "sqlite s", "ratio", "goal");
  for (const Row& r : rows) {
    std::printf("%-30s %10.3f %10.3f %8.2f %6.1f%s\n", r.what, r.a, r.b, r.a / r.b, r.goal,
                r.a / r.b <= r.goal ? "" : "  (missed)");
  }
  std::printf("found: ours %ld, sqlite %ld\n", ours.found, lite.found);
  if (ownDir) std::filesystem::remove_all(dir);
  return 0;
}
