// The container-edition update stage against SQLCipher doing the same upserts, backup and check
// included on both sides. Prints each time and the ratio ours / SQLCipher.
//
// The work: an issue of N entries (six tenths PC cheats, two tenths walkthroughs, two tenths
// console cheats, texts of about 1,500 bytes; half of them newer versions of installed entries,
// half new) goes into an installed 2008 edition whose three entry tables hold M entries each
// (texts of 250 bytes).
//
// Ours: ContainerEditionStage::Run on the encrypted container on the disk, as the direct update
// runs it: the write check and the backup copy of the container with its read-back, the transfer
// through the relational dataset (case-insensitive locates), and the read-back of the four tables.
// SQLCipher at its best: a raw 256-bit key (no key derivation), no journal, synchronous off,
// exclusive locking, a cache larger than the database; the same columns, indexes on the locate keys
// (Titel, and Titel with System, without regard to case); the backup is a copy of the database file
// read back and compared; the transfer is one transaction of prepared statements, per issue entry a
// locate by key and then an update or an insert with the stage's rules; the check is PRAGMA
// integrity_check.
//
// Each side runs five times on fresh copies of the same files, the two sides taking turns at going
// first; each time is the median of its five.
//
// Usage: update_container_bench [--entries N] [--installed M] [--dir DIR]
//        (5,000 and 100,000 by default)
#include "ContainerBench.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "minitable/MiniTable.h"
#include "minitable/TableWriter.h"
#include "update/ContainerStage.h"
#include "update/MiniTableDatasets.h"
#include "update/UpdateConst.h"
#include "update/VaultTableDatasets.h"

namespace fs = std::filesystem;

namespace hf::bench {
namespace {

constexpr int kRounds = 5;
constexpr double kIssueDate = 40000;
constexpr double kInstalledDate = 39000;
constexpr char kPassword[] = "502813746";
const char* const kSystems[] = {"Playstation 2", "Wii", "Gamecube", "PSP", "Nintendo DS"};

struct Part {
  std::vector<Row> installed, issue;
};
struct Data {
  Part cheats, walks, console;
};

Data MakeData(int issueCount, int installedCount) {
  std::string base;
  for (int i = 0; i < 2000; ++i) base += char('a' + (i * 11) % 26);
  auto make = [&](const char* kind, int count, bool console) {
    Part p;
    for (int i = 0; i < installedCount; ++i) {
      char title[64];
      std::snprintf(title, sizeof title, "%s Game %07d", kind, i);
      p.installed.push_back({title, base.substr(i % 100, 250), console ? kSystems[i % 5] : "",
                             console ? "Code" : "", kInstalledDate});
    }
    const int step = std::max(1, installedCount / std::max(1, count));
    for (int j = 0; j < count; ++j) {
      Row r;
      if (j % 2 == 0 && installedCount > 0) {
        // A newer text of an installed entry, its title in capitals (the 2008 edition ignores
        // letter case).
        const Row& old = p.installed[size_t((j * step) % installedCount)];
        r = old;
        for (char& c : r.title) c = char(std::toupper(static_cast<unsigned char>(c)));
      } else {
        r.title = std::string(kind) + " New " + std::to_string(j);
        r.system = console ? kSystems[j % 5] : "";
        r.art = console ? "Code" : "";
      }
      r.text = base.substr(j % 200, 1500);
      r.date = kIssueDate;
      p.issue.push_back(r);
    }
    return p;
  };
  Data d;
  d.cheats = make("Cheat", issueCount * 6 / 10, false);
  d.walks = make("Walk", issueCount * 2 / 10, false);
  d.console = make("Konsole", issueCount - issueCount * 6 / 10 - issueCount * 2 / 10, true);
  return d;
}

// ---- Ours

void MakeIssueTable(const std::string& path, bool console, const std::vector<Row>& rows) {
  TableSchema s;
  s.version = 4.0;
  s.fields = {{"Titel", 'S', 101}, {"Text", 'M'}, {"Date", 'D'}, {"Seite", 'S', 31}};
  if (console) s.fields.insert(s.fields.end(), {{"System", 'S', 31}, {"art", 'S', 21}});
  TableSchema::Index byTitle;
  byTitle.name = "ByTitle";
  byTitle.fields =
      console ? std::vector<std::string>{"Titel", "System"} : std::vector<std::string>{"Titel"};
  byTitle.options = kIxPrimary | kIxCaseInsensitive;
  s.indexes.push_back(byTitle);
  CreateTable(DiskFileSystem(), path, s);
  TMiniTable t;
  t.SetTableName(path);
  t.Open();
  for (const Row& r : rows) {
    t.Append();
    t.FieldByName("Titel").SetAsString(r.title);
    t.FieldByName("Text").SetAsString(r.text);
    t.FieldByName("Date").SetAsDateTime(r.date);
    if (console) {
      t.FieldByName("System").SetAsString(r.system);
      t.FieldByName("art").SetAsString(r.art);
    }
    t.Post();
  }
  t.Close();
}

void MakeOurs(const std::string& dir, const Data& d) {
  fs::create_directories(dir + "/issue");
  fs::create_directories(dir + "/pristine");
  MakeIssueTable(dir + "/issue/news.mti", false, d.cheats.issue);
  MakeIssueTable(dir + "/issue/walks.mti", false, d.walks.issue);
  MakeIssueTable(dir + "/issue/kons.mti", true, d.console.issue);
  MakeContainer(dir + "/pristine/hintfolio.edb", kPassword, d.cheats.installed, d.walks.installed,
                d.console.installed);
}

double RunOurs(const std::string& dir) {
  fs::remove_all(dir + "/ours");
  fs::create_directories(dir + "/ours");
  fs::copy_file(dir + "/pristine/hintfolio.edb", dir + "/ours/hintfolio.edb");
  FileSystem& disk = DiskFileSystem();
  TUpdateDatasets datasets(MiniTableDatasets(disk));
  std::unique_ptr<VaultTables> vault = MakeVaultTables(kPassword);
  ContainerEditionStage stage(datasets, *vault, disk, dir + "/issue/", update::kIssueCaption,
                              nullptr);
  NoProgress progress;
  return Seconds([&] {
    stage.Run(EditionOf(EditionId::e2008), dir + "/ours/", UpdateRunKind::Direct,
              std::time(nullptr), progress, {});
  });
}

// ---- SQLCipher

void Check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlcipher: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(2);
  }
}

void Exec(sqlite3* db, const std::string& sql) {
  Check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), sql.c_str());
}

sqlite3* OpenPeer(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "sqlcipher: cannot open %s\n", path.c_str());
    std::exit(2);
  }
  // A raw key: no key derivation at open.
  Exec(db,
       "PRAGMA key = \"x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'\";"
       "PRAGMA cipher_page_size=8192; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
       "PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-400000;");
  return db;
}

const char* const kEntryColumns =
    "(titel TEXT, text TEXT, adate REAL, udate REAL, upondate REAL, apondate REAL, flag INTEGER, "
    "noteflag TEXT, fileflag TEXT, fileflag1 TEXT, graphicflag TEXT, wieoft INTEGER, "
    "favorit INTEGER, rate INTEGER, seite TEXT";

void MakePeer(const std::string& path, const Data& d) {
  fs::remove(path);
  sqlite3* db = OpenPeer(path);
  const std::string entry = kEntryColumns;
  Exec(db, "CREATE TABLE cheat" + entry + ");" + "CREATE TABLE walk" + entry + ");" +
               "CREATE TABLE konsole" + entry +
               ", system TEXT, art TEXT, datum REAL, datumup REAL);"
               "CREATE TABLE \"update\"(issue TEXT, ok TEXT);"
               "CREATE INDEX cheat_titel ON cheat(titel COLLATE NOCASE);"
               "CREATE INDEX walk_titel ON walk(titel COLLATE NOCASE);"
               "CREATE INDEX konsole_titel ON konsole(titel COLLATE NOCASE, system);"
               "BEGIN");
  for (const auto& [table, part] : {std::pair{"cheat", &d.cheats}, std::pair{"walk", &d.walks},
                                    std::pair{"konsole", &d.console}}) {
    const bool console = std::strcmp(table, "konsole") == 0;
    sqlite3_stmt* st = nullptr;
    const std::string sql = std::string("INSERT INTO ") + table + "(titel, text, adate, flag" +
                            (console ? ", system, art, datum" : "") + ") VALUES(?1, ?2, ?3, 1" +
                            (console ? ", ?4, ?5, ?3" : "") + ")";
    Check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), "prepare");
    for (const Row& r : part->installed) {
      sqlite3_bind_text(st, 1, r.title.data(), int(r.title.size()), SQLITE_STATIC);
      sqlite3_bind_text(st, 2, r.text.data(), int(r.text.size()), SQLITE_STATIC);
      sqlite3_bind_double(st, 3, r.date);
      if (console) {
        sqlite3_bind_text(st, 4, r.system.data(), int(r.system.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 5, r.art.data(), int(r.art.size()), SQLITE_STATIC);
      }
      Check(db, sqlite3_step(st), "insert");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// The same rules as the stage: a found entry is refreshed when the issue's date is later than
// both its dates; a missing one is added.
void Upsert(sqlite3* db, const char* table, const std::vector<Row>& rows, bool console,
            double today) {
  const std::string t = table;
  sqlite3_stmt *find = nullptr, *update = nullptr, *insert = nullptr;
  Check(db,
        sqlite3_prepare_v2(
            db,
            ("SELECT rowid, adate, udate FROM " + t + " WHERE titel = ?1 COLLATE NOCASE" +
             (console ? " AND system = ?2" : "") + " LIMIT 1")
                .c_str(),
            -1, &find, nullptr),
        "prepare find");
  Check(db,
        sqlite3_prepare_v2(db,
                           ("UPDATE " + t + " SET text = ?1, udate = ?2, upondate = ?3" +
                            (console ? ", datumup = ?2, system = ?5" : "") + " WHERE rowid = ?4")
                               .c_str(),
                           -1, &update, nullptr),
        "prepare update");
  Check(db,
        sqlite3_prepare_v2(
            db,
            ("INSERT INTO " + t +
             "(titel, text, adate, apondate, flag, noteflag, fileflag, fileflag1, graphicflag, "
             "wieoft, favorit, rate, seite" +
             (console ? ", system, art, datum" : "") +
             ") VALUES(?1, ?2, ?3, ?4, 2, 'No', 'No', 'No', 'No', 0, 0, 0, ''" +
             (console ? ", ?5, ?6, ?3" : "") + ")")
                .c_str(),
            -1, &insert, nullptr),
        "prepare insert");
  for (const Row& r : rows) {
    sqlite3_bind_text(find, 1, r.title.data(), int(r.title.size()), SQLITE_STATIC);
    if (console) sqlite3_bind_text(find, 2, r.system.data(), int(r.system.size()), SQLITE_STATIC);
    if (sqlite3_step(find) == SQLITE_ROW) {
      const sqlite3_int64 rowid = sqlite3_column_int64(find, 0);
      const double added = sqlite3_column_double(find, 1);
      const bool refreshed = sqlite3_column_type(find, 2) != SQLITE_NULL;
      const double udate = sqlite3_column_double(find, 2);
      sqlite3_reset(find);
      if ((refreshed && !(r.date > udate)) || !(r.date > added)) continue;
      sqlite3_bind_text(update, 1, r.text.data(), int(r.text.size()), SQLITE_STATIC);
      sqlite3_bind_double(update, 2, r.date);
      sqlite3_bind_double(update, 3, today);
      sqlite3_bind_int64(update, 4, rowid);
      if (console)
        sqlite3_bind_text(update, 5, r.system.data(), int(r.system.size()), SQLITE_STATIC);
      Check(db, sqlite3_step(update), "update");
      sqlite3_reset(update);
    } else {
      sqlite3_reset(find);
      sqlite3_bind_text(insert, 1, r.title.data(), int(r.title.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, r.text.data(), int(r.text.size()), SQLITE_STATIC);
      sqlite3_bind_double(insert, 3, r.date);
      sqlite3_bind_double(insert, 4, today);
      if (console) {
        sqlite3_bind_text(insert, 5, r.system.data(), int(r.system.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, r.art.data(), int(r.art.size()), SQLITE_STATIC);
      }
      Check(db, sqlite3_step(insert), "insert");
      sqlite3_reset(insert);
    }
  }
  for (sqlite3_stmt* st : {find, update, insert}) sqlite3_finalize(st);
}

bool SameFiles(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), std::streamsize(ba.size()));
    fb.read(bb.data(), std::streamsize(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (std::memcmp(ba.data(), bb.data(), size_t(fa.gcount())) != 0) return false;
    if (fa.gcount() == 0) return true;
  }
}

double RunPeer(const std::string& dir, const Data& d) {
  fs::remove_all(dir + "/peer");
  fs::create_directories(dir + "/peer");
  fs::copy_file(dir + "/pristine.sqlcipher", dir + "/peer/edition.sqlcipher");
  return Seconds([&] {
    // The backup: an equal copy, read back and compared.
    fs::copy_file(dir + "/peer/edition.sqlcipher", dir + "/peer/backup.sqlcipher");
    if (!SameFiles(dir + "/peer/edition.sqlcipher", dir + "/peer/backup.sqlcipher")) std::exit(3);
    sqlite3* db = OpenPeer(dir + "/peer/edition.sqlcipher");
    const double today = kIssueDate + 30;
    Exec(db, "BEGIN");
    Upsert(db, "cheat", d.cheats.issue, false, today);
    Upsert(db, "walk", d.walks.issue, false, today);
    Upsert(db, "konsole", d.console.issue, true, today);
    Exec(db, "INSERT INTO \"update\"(issue, ok) VALUES('Hintfolio 10/2008', 'Yes'); COMMIT");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    if (sqlite3_step(st) != SQLITE_ROW ||
        std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok") != 0)
      std::exit(3);
    sqlite3_finalize(st);
    sqlite3_close(db);
  });
}

}  // namespace
}  // namespace hf::bench

int main(int argc, char** argv) {
  using namespace hf::bench;
  int entries = 5000, installed = 100000;
  std::string dir = (fs::temp_directory_path() / "hf-update-container-bench").string();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--entries") == 0)
      entries = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--installed") == 0)
      installed = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--dir") == 0)
      dir = argv[i + 1];
  }
  fs::remove_all(dir);
  fs::create_directories(dir);
  const Data d = MakeData(entries, installed);
  const double made = Seconds([&] {
    MakeOurs(dir, d);
    MakePeer(dir + "/pristine.sqlcipher", d);
  });
  std::printf("%d issue entries into a 2008 edition of %d entries per table (made in %.1f s)\n",
              entries, installed, made);
  std::vector<double> ours, peer;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      ours.push_back(RunOurs(dir));
      peer.push_back(RunPeer(dir, d));
    } else {
      peer.push_back(RunPeer(dir, d));
      ours.push_back(RunOurs(dir));
    }
  }
  const double o = Median(ours), p = Median(peer);
  std::printf("ours %.3f s, SQLCipher %.3f s, ratio ours/SQLCipher %.2f\n", o, p, o / p);
  fs::remove_all(dir);
  return 0;
}
