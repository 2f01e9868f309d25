// The table-edition update stage against SQLite doing the same upserts, backup and check included
// on both sides. Prints each time and the ratio ours / SQLite.
//
// The work: an issue of N entries (six tenths PC cheats, two tenths walkthroughs, two tenths
// console cheats, texts of about 1,500 bytes) goes into an installed 2002 v2.0 edition whose
// tables hold as many entries again: half of the issue's titles with an older date (they are
// refreshed) and as many titles the issue lacks; the other half of the issue is appended.
//
// Ours: TableFileStage::Run on flat-file tables on the disk: the write check, the backup with its
// read-back, the transfer, and the on-disk check of every changed table.
// SQLite at its best for the same durability (no journal, synchronous off, exclusive locking, page
// size 8192, cache 160 MB): the installed tables in one database with the same unique indexes,
// the issue in another, attached; the backup copies the database file and syncs the copy (as ours
// syncs each of its copies), the transfer is one INSERT ... ON CONFLICT DO UPDATE per table inside
// one transaction, with the stage's rules for which entries are refreshed, and the check is
// PRAGMA integrity_check.
//
// Each side runs five times on fresh copies of the same files, the two sides taking turns at going
// first; each time is the median of its five.
//
// Usage: update_bench [--entries N]... [--dir DIR]   (1,000, 10,000 and 50,000 by default)
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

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
#include "dataset/DataSet.h"
#include "minitable/MiniTable.h"
#include "minitable/TableWriter.h"
#include "update/MiniTableDatasets.h"
#include "update/TableCheckers.h"
#include "update/TableStage.h"
#include "update/UpdateDatasets.h"

namespace fs = std::filesystem;

namespace hf {
namespace {

using bench::Median;
using bench::Seconds;

// Rounds per size: even rounds time ours first, odd rounds SQLite first, and each side's reported
// time is the median over these rounds.
constexpr int kRounds = 5;
// Only the order of these two dates matters: every installed entry is older than the issue, and
// CountOurs and CountSqlite count the entries that end up carrying kIssueDate.
constexpr double kIssueDate = 40000;
constexpr double kInstalledDate = 39000;
// Console entry i gets kSystems[i % 5]; the console tables key on title and system together.
const char* const kSystems[] = {"PS2", "GameCube", "Xbox", "GBA", "N64"};

// One entry in the form both sides load; system and art stay empty outside the console part.
struct Entry {
  std::string title, text, system, art;
  double date;
};

// One kind of entry of the issue and of the installed table.
struct Part {
  // issue[i] and installed[i] come from the same i, which decides whether the stage refreshes the
  // installed entry or appends the issue one.
  std::vector<Entry> issue, installed;
};

struct Data {
  Part cheats, walks, console;
};

// Fixed seed, so for a given n every round and both sides load the same entries. Sizes split by
// integer division, with the console part taking the rest so the parts sum to n: n = 1,000 gives
// 600, 200 and 200; n = 7 gives 4, 1 and 2.
Data MakeData(int n) {
  std::mt19937 rng(20021015);
  std::string base;
  for (int i = 0; i < 1700; ++i) base += char('a' + (i * 11) % 26);
  auto make = [&](const char* kind, int count, bool console) {
    Part p;
    for (int i = 0; i < count; ++i) {
      Entry e;
      // The title ends in i, so titles within a kind are distinct and the random middle number can
      // never produce a duplicate key.
      e.title =
          std::string(kind) + " Game " + std::to_string(rng() % 1000) + " " + std::to_string(i);
      // The start is at most 199 and the length at most 1,499, so start plus length stays within
      // 1,698 of the 1,700 base characters and no text is cut short.
      e.text = base.substr(rng() % 200, 1400 + rng() % 100);
      e.system = console ? kSystems[i % 5] : "";
      e.art = console ? "Code" : "";
      e.date = kIssueDate;
      p.issue.push_back(e);
      Entry old = e;
      // Even i: same title and system as the issue entry, older date and text three characters
      // shorter, so the stage refreshes it. Odd i: a title the issue lacks, so the issue entry is
      // appended and this one stays as it is.
      if (i % 2 == 0) {
        old.date = kInstalledDate;
        old.text = e.text.substr(3);
      } else {
        old.title = std::string(kind) + " Old " + std::to_string(i);
        old.date = kInstalledDate;
      }
      p.installed.push_back(old);
    }
    return p;
  };
  Data d;
  d.cheats = make("Cheat", n * 6 / 10, false);
  d.walks = make("Walk", n * 2 / 10, false);
  d.console = make("Konsole", n - n * 6 / 10 - n * 2 / 10, true);
  return d;
}

// ---- Ours

void MakeTable(const std::string& path, const std::vector<TableSchema::Field>& fields, bool issue,
               const std::vector<Entry>& entries) {
  // Creates a flat-file table with one primary index and fills it. The index is on Titel, or on
  // Titel and System when the fields include System, and is case-insensitive only for the issue
  // tables.
  TableSchema s;
  s.version = 4.0;
  s.fields = fields;
  bool console = false;
  for (const auto& f : fields) console = console || f.name == "System";
  TableSchema::Index byTitle;
  byTitle.name = "ByTitle";
  byTitle.fields =
      console ? std::vector<std::string>{"Titel", "System"} : std::vector<std::string>{"Titel"};
  byTitle.options = kIxPrimary | (issue ? kIxCaseInsensitive : 0);
  s.indexes.push_back(byTitle);
  CreateTable(DiskFileSystem(), path, s);
  TMiniTable t;
  t.SetTableName(path);
  t.Open();
  for (const Entry& e : entries) {
    t.Append();
    t.FieldByName("Titel").SetAsString(e.title);
    t.FieldByName("Text").SetAsString(e.text);
    t.FieldByName("Date").SetAsDateTime(e.date);
    // Optional fields are set only where the table has them: the issue tables carry no flags, and
    // the cheat and walk tables carry no System or art.
    if (TField* f = t.FindField("System")) f->SetAsString(e.system);
    if (TField* f = t.FindField("art")) f->SetAsString(e.art);
    for (const char* flag : {"NoteFlag", "FileFlag", "Graphicflag"})
      if (TField* f = t.FindField(flag)) f->SetAsString("No");
    t.Post();
  }
  t.Close();
}

// Lays out the issue under issue/ and the installed tables under db/, the two directories RunOurs
// hands to the stage. Each field is a name, a type letter and, for some, a size; the console issue
// table is the issue layout plus System and art.
void MakeOurs(const std::string& dir, const Data& d) {
  using F = TableSchema::Field;
  const std::vector<F> issue = {
      {"Titel", 'S', 101}, {"Text", 'M'}, {"Date", 'D'}, {"Seite", 'S', 31}};
  std::vector<F> kons = issue;
  kons.insert(kons.end(), {{"System", 'S', 31}, {"art", 'S', 21}});
  MakeTable(dir + "/issue/news.mti", issue, true, d.cheats.issue);
  MakeTable(dir + "/issue/walks.mti", issue, true, d.walks.issue);
  MakeTable(dir + "/issue/kons.mti", kons, true, d.console.issue);
  // Each installed table has its own set and order of fields; walk has no UDate, so CountOurs
  // falls back to Date for it.
  MakeTable(dir + "/db/cheat.mti",
            {{"Titel", 'S', 101},
             {"Text", 'M'},
             {"Date", 'D'},
             {"UDate", 'D'},
             {"Flag", 'S', 2},
             {"NoteFlag", 'S', 4},
             {"FileFlag", 'S', 4},
             {"Graphicflag", 'S', 4},
             {"wieoft", 'I'},
             {"FUDate", 'F'},
             {"FDate", 'F'},
             {"favorit", 'I'},
             {"rate", 'I'}},
            false, d.cheats.installed);
  MakeTable(dir + "/db/walk.mti",
            {{"Titel", 'S', 101},
             {"Text", 'M'},
             {"NoteFlag", 'S', 4},
             {"FileFlag", 'S', 4},
             {"Graphicflag", 'S', 4},
             {"wieoft", 'I'},
             {"Date", 'D'},
             {"favorit", 'I'}},
            false, d.walks.installed);
  MakeTable(dir + "/db/konsole.mti",
            {{"Titel", 'S', 101},
             {"Text", 'M'},
             {"System", 'S', 31},
             {"art", 'S', 21},
             {"Date", 'D'},
             {"UDate", 'D'},
             {"FUDate", 'F'},
             {"FDate", 'F'},
             {"NoteFlag", 'S', 4},
             {"FileFlag", 'S', 4},
             {"Graphicflag", 'S', 4},
             {"wieoft", 'I'},
             {"rate", 'I'},
             {"favorit", 'I'}},
            false, d.console.installed);
}

// Only stage.Run is timed; the datasets, the stage and its checker are built before the clock
// starts. The stage gets both directories with trailing slashes and the current time.
double RunOurs(const std::string& dir) {
  FileSystem& disk = DiskFileSystem();
  TUpdateDatasets datasets(MiniTableDatasets(disk));
  TableFileStage stage(datasets, disk, FlatFileTableChecker(disk));
  NoProgress progress;
  return Seconds([&] {
    stage.Run(TableEdition::e2002v2, dir + "/db/", dir + "/issue/", progress, std::time(nullptr));
  });
}

// ---- SQLite

sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  // Exit code 2 on any SQLite failure, here and below, since the comparison cannot go on without
  // the file.
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: cannot open %s\n", path.c_str());
    std::exit(2);
  }
  return db;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  // The error text and the failing SQL are printed together, because one call may run a whole
  // batch of statements.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n  in %s\n", error ? error : "?", sql.c_str());
    std::exit(2);
  }
}

// A negative cache_size is in KiB, so -163840 is 160 MiB. page_size takes effect only on a
// database that has no pages yet, which MakeSqlite ensures by running this before any CREATE.
const char* const kSqliteSetup =
    "PRAGMA page_size=8192; PRAGMA journal_mode=OFF; "
    "PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE; "
    "PRAGMA cache_size=-163840;";

void Insert(sqlite3* db, const std::string& table, const std::vector<Entry>& entries,
            bool console) {
  // Three parameters, or five for console tables; the three flags are the literal 'No', as
  // MakeTable writes for ours.
  const std::string sql = "INSERT INTO " + table + "(titel, text, date" +
                          (console ? ", system, art" : "") +
                          ", noteflag, fileflag, graphicflag) VALUES(?1, ?2, ?3" +
                          (console ? ", ?4, ?5" : "") + ", 'No', 'No', 'No')";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  for (const Entry& e : entries) {
    // SQLITE_STATIC binds point into entries, which outlive every step and the finalize.
    sqlite3_bind_text(st, 1, e.title.data(), int(e.title.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 2, e.text.data(), int(e.text.size()), SQLITE_STATIC);
    sqlite3_bind_double(st, 3, e.date);
    if (console) {
      sqlite3_bind_text(st, 4, e.system.data(), int(e.system.size()), SQLITE_STATIC);
      sqlite3_bind_text(st, 5, e.art.data(), int(e.art.size()), SQLITE_STATIC);
    }
    // Stops at the first failing row, such as a duplicate key under the unique index.
    if (sqlite3_step(st) != SQLITE_DONE) {
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
      std::exit(2);
    }
    // reset keeps the old bindings; the next iteration overwrites every parameter the statement
    // uses.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

// Writes the issue to issue.sqlite and the installed tables to db/edition.sqlite. Issue indexes
// use NOCASE, matching the case-insensitive issue indexes of ours; installed indexes are binary.
// Each file's inserts run in one transaction, opened by the BEGIN that ends the schema batch.
void MakeSqlite(const std::string& dir, const Data& d) {
  sqlite3* issue = OpenSqlite(dir + "/issue.sqlite");
  Exec(issue, kSqliteSetup);
  Exec(issue,
       "CREATE TABLE news(titel TEXT, text TEXT, date REAL, seite TEXT, noteflag, fileflag, "
       "graphicflag);"
       "CREATE TABLE walks(titel TEXT, text TEXT, date REAL, seite TEXT, noteflag, fileflag, "
       "graphicflag);"
       "CREATE TABLE kons(titel TEXT, text TEXT, date REAL, seite TEXT, system TEXT, art TEXT, "
       "noteflag, fileflag, graphicflag);"
       "CREATE UNIQUE INDEX news_titel ON news(titel COLLATE NOCASE);"
       "CREATE UNIQUE INDEX walks_titel ON walks(titel COLLATE NOCASE);"
       "CREATE UNIQUE INDEX kons_titel ON kons(titel COLLATE NOCASE, system COLLATE NOCASE);"
       "BEGIN");
  Insert(issue, "news", d.cheats.issue, false);
  Insert(issue, "walks", d.walks.issue, false);
  Insert(issue, "kons", d.console.issue, true);
  Exec(issue, "COMMIT");
  sqlite3_close(issue);

  sqlite3* db = OpenSqlite(dir + "/db/edition.sqlite");
  Exec(db, kSqliteSetup);
  Exec(db,
       "CREATE TABLE cheat(titel TEXT, text TEXT, date REAL, udate REAL, flag TEXT, noteflag TEXT, "
       "fileflag TEXT, graphicflag TEXT, wieoft INTEGER, fudate REAL, fdate REAL, favorit INTEGER, "
       "rate INTEGER);"
       "CREATE TABLE walk(titel TEXT, text TEXT, noteflag TEXT, fileflag TEXT, graphicflag TEXT, "
       "wieoft INTEGER, date REAL, favorit INTEGER);"
       "CREATE TABLE konsole(titel TEXT, text TEXT, system TEXT, art TEXT, date REAL, udate REAL, "
       "fudate REAL, fdate REAL, noteflag TEXT, fileflag TEXT, graphicflag TEXT, wieoft INTEGER, "
       "rate INTEGER, favorit INTEGER);"
       "CREATE UNIQUE INDEX cheat_titel ON cheat(titel);"
       "CREATE UNIQUE INDEX walk_titel ON walk(titel);"
       "CREATE UNIQUE INDEX konsole_titel ON konsole(titel, system);"
       "BEGIN");
  Insert(db, "cheat", d.cheats.installed, false);
  Insert(db, "walk", d.walks.installed, false);
  Insert(db, "konsole", d.console.installed, true);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// The timed work covers all of it: the backup copy and its sync, opening, attaching the issue, the
// three upserts in one transaction, and the integrity check.
double RunSqlite(const std::string& dir) {
  return Seconds([&] {
    fs::create_directories(dir + "/db/backup");
    // copy_file with default options fails when the target exists; the fresh copy made by Copy
    // each round contains no backup.
    fs::copy_file(dir + "/db/edition.sqlite", dir + "/db/backup/edition.sqlite");
    // Synced, as ours syncs each copy before it writes: the backup must outlive a crash.
    const int fd = ::open((dir + "/db/backup/edition.sqlite").c_str(), O_RDONLY);
    if (fd < 0 || ::fdatasync(fd) != 0) std::exit(2);
    ::close(fd);
    sqlite3* db = OpenSqlite(dir + "/db/edition.sqlite");
    Exec(db, kSqliteSetup);
    Exec(db, "ATTACH '" + dir + "/issue.sqlite' AS issue");
    // WHERE true keeps SQLite from reading ON CONFLICT as a join's ON clause; ORDER BY feeds rows
    // in the issue index's order. For cheat, an installed entry with date 39000 and no udate meets
    // 40000, so it gets the new text and udate = fudate = 40000 while date stays 39000. walk
    // updates text and date when newer; konsole also sets date and fudate. New rows get flag '2',
    // fdate = date and zero counters.
    Exec(db,
         "BEGIN;"
         "INSERT INTO cheat(titel, text, date, flag, noteflag, fileflag, graphicflag, wieoft, "
         "fdate, favorit, rate) SELECT titel, text, date, '2', 'No', 'No', 'No', 0, date, 0, 0 "
         "FROM issue.news WHERE true ORDER BY titel COLLATE NOCASE ON CONFLICT(titel) DO UPDATE "
         "SET text = excluded.text, udate = excluded.date, fudate = excluded.date "
         "WHERE (udate IS NULL OR excluded.date > udate) AND excluded.date > ifnull(date, 0);"
         "INSERT INTO walk(titel, text, noteflag, fileflag, graphicflag, wieoft, date, favorit) "
         "SELECT titel, text, 'No', 'No', 'No', 0, date, 0 FROM issue.walks WHERE true "
         "ORDER BY titel COLLATE NOCASE ON CONFLICT(titel) DO UPDATE SET text = excluded.text, "
         "date = excluded.date WHERE excluded.date > ifnull(date, 0);"
         "INSERT INTO konsole(titel, text, system, art, date, fdate, noteflag, fileflag, "
         "graphicflag, wieoft, rate, favorit) SELECT titel, text, system, art, date, date, 'No', "
         "'No', 'No', 0, 0, 0 FROM issue.kons WHERE true "
         "ORDER BY titel COLLATE NOCASE, system COLLATE NOCASE "
         "ON CONFLICT(titel, system) DO UPDATE SET text = excluded.text, date = excluded.date, "
         "fudate = excluded.date WHERE (udate IS NULL OR excluded.date > udate) AND "
         "excluded.date > ifnull(date, 0);"
         "COMMIT");
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
    // A healthy database yields a single row reading "ok"; anything else ends the run with 2.
    if (sqlite3_step(check) != SQLITE_ROW ||
        std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") != 0) {
      std::fprintf(stderr, "sqlite: integrity check failed\n");
      std::exit(2);
    }
    sqlite3_finalize(check);
    sqlite3_close(db);
  });
}

// How many entries the installed tables hold after the run, and how many carry the issue's date.
std::pair<long, long> CountSqlite(const std::string& dir) {
  sqlite3* db = OpenSqlite(dir + "/db/edition.sqlite");
  // For a part of 6 issue entries after one run: 6 installed rows plus 3 appended make 9 rows, and
  // 3 refreshed plus 3 new make 6 that carry the issue date.
  long rows = 0, fresh = 0;
  for (const char* t : {"cheat", "walk", "konsole"}) {
    sqlite3_stmt* st = nullptr;
    // walk has no udate, so its date counts; elsewhere udate wins when it is set. sum() of the
    // comparison counts the rows equal to kIssueDate.
    const std::string date = std::strcmp(t, "walk") == 0 ? "date" : "ifnull(udate, date)";
    const std::string sql =
        "SELECT count(*), sum(" + date + " = " + std::to_string(kIssueDate) + ") FROM " + t;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) {
      rows += sqlite3_column_int64(st, 0);
      fresh += sqlite3_column_int64(st, 1);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return {rows, fresh};
}

// The same count as CountSqlite over the flat files, opened read-only: UDate when the table has it
// and it is set, otherwise Date.
std::pair<long, long> CountOurs(const std::string& dir) {
  long rows = 0, fresh = 0;
  for (const char* t : {"cheat.mti", "walk.mti", "konsole.mti"}) {
    TMiniTable table;
    table.SetTableName(dir + "/db/" + t);
    table.SetReadOnly(true);
    table.Open();
    for (table.First(); !table.Eof(); table.Next()) {
      ++rows;
      const TField* udate = table.FindField("UDate");
      const double date =
          udate && !udate->IsNull() ? udate->AsDateTime() : table.FieldByName("Date").AsDateTime();
      fresh += date == kIssueDate;
    }
    table.Close();
  }
  return {rows, fresh};
}

void Copy(const std::string& from, const std::string& to) {
  // Removing first keeps leftovers of the previous round, such as the backup folder, out of the
  // fresh copy.
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// For each size, both templates are built once; each round then copies them fresh and runs both
// sides. Counts are taken only after round 0, before the next round's copies replace the results.
int Run(const std::vector<int>& sizes, const std::string& dir) {
  std::printf(
      "update_bench: 2002 v2.0 edition, issue of N entries, installed tables of N entries\n");
  std::printf("sqlite %s: %s\n", sqlite3_libversion(), kSqliteSetup);
  std::printf("each time: median of %d runs, the sides taking turns at going first\n", kRounds);
  std::printf("%10s %10s %10s %8s %6s\n", "entries", "ours s", "sqlite s", "ratio", "goal");
  for (int n : sizes) {
    const Data d = MakeData(n);
    const std::string tmpl = dir + "/template";
    fs::remove_all(tmpl);
    fs::create_directories(tmpl + "/issue");
    fs::create_directories(tmpl + "/db");
    MakeOurs(tmpl, d);
    const std::string sqlTmpl = dir + "/sqltemplate";
    fs::remove_all(sqlTmpl);
    fs::create_directories(sqlTmpl + "/db");
    MakeSqlite(sqlTmpl, d);
    std::vector<double> ours, lite;
    std::pair<long, long> oursCount, liteCount;
    for (int round = 0; round < kRounds; ++round) {
      const std::string o = dir + "/ours", l = dir + "/sqlite";
      Copy(tmpl, o);
      Copy(sqlTmpl, l);
      if (round % 2 == 0) ours.push_back(RunOurs(o));
      lite.push_back(RunSqlite(l));
      if (round % 2 == 1) ours.push_back(RunOurs(o));
      if (round == 0) {
        oursCount = CountOurs(o);
        liteCount = CountSqlite(l);
      }
    }
    // A ratio of at most 1.0 meets the goal; anything above it is marked missed.
    const double a = Median(ours), b = Median(lite);
    std::printf("%10d %10.3f %10.3f %8.2f %6.1f%s\n", n, a, b, a / b, 1.0,
                a / b <= 1.0 ? "" : "  (missed)");
    // Differing counts stop the run with 1 before the remaining sizes and leave the directory in
    // place.
    if (oursCount != liteCount) {
      std::printf("  results differ: ours %ld entries (%ld refreshed or new), sqlite %ld (%ld)\n",
                  oursCount.first, oursCount.second, liteCount.first, liteCount.second);
      return 1;
    }
  }
  // Reached only when every size's counts matched.
  fs::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace hf

int main(int argc, char** argv) {
  std::vector<int> sizes;
  std::string dir = (fs::temp_directory_path() / "hf-bench-update").string();
  // Arguments are read in pairs: a last flag without a value is ignored, and an unknown flag skips
  // the word after it.
  for (int i = 1; i + 1 < argc; i += 2) {
    // atoi yields 0 for a value that is not a number.
    if (std::strcmp(argv[i], "--entries") == 0) sizes.push_back(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  if (sizes.empty()) sizes = {1000, 10000, 50000};
  // Whatever the directory holds is removed before the benchmark uses it.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return hf::Run(sizes, dir);
}
