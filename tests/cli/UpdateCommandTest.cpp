/*
 * Runs the update command of hintfolio-cli in-process against a temporary folder that holds a
 * Wine-style system.reg, issue tables and the tables of a 2002 v2.0 edition, all made with
 * StageFixture and VaultFixture. Run adds "update" in front and appends the registry and
 * issue-folder options. The tests then check the exit code (0 done, 1 engine error, 2 usage, 3 a
 * database program runs, 4 nothing could be updated), the tab-separated line printed for each
 * edition, the backups EditionBackup finds and the table contents afterwards. SetUp points
 * HINTFOLIO_CONFIG at the test's own config and TearDown restores it, after killing and reaping
 * any process a test spawned.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/Cli.h"
#include "update/EditionBackup.h"
#include "update/StageFixture.h"
#include "update/VaultFixture.h"

// Declared by hand and passed to posix_spawn, so the child gets this process's environment.
extern char** environ;

namespace hf::test {
namespace {

namespace stdfs = std::filesystem;

// A prefix folder with a registry naming one 2002 v2.0 edition, its tables and an issue, on disk.
class UpdateCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name make each test's folder distinct, even across parallel
    // runs, and remove_all clears any leftover folder of the same name.
    root = stdfs::temp_directory_path() /
           ("hf-update-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root);
    stdfs::create_directories(root / "db");
    stdfs::create_directories(root / "issue");
    // db and issue end in a slash because the registry value and the fixture paths are joined
    // straight onto them; Run and the backup lookups strip the slash again.
    db = (root / "db").string() + "/";
    issue = (root / "issue").string() + "/";
    StageFixture fx(DiskFileSystem());
    // The news table holds one entry, Alpha with the text "new", which the update must carry into
    // the edition's cheat table; the other two issue tables stay empty.
    fx.Make(issue + "news.mti", IssueSpec(false),
            {{{"Titel", "Alpha"}, {"Text", "new"}, {"Date", TVariant::FromDateTime(39722)}}});
    fx.Make(issue + "walks.mti", IssueSpec(false), {});
    fx.Make(issue + "kons.mti", IssueSpec(true), {});
    // The edition's three tables start empty, in the 2002 v2 layout.
    fx.Make(db + "cheat.mti", CheatSpec(TableEdition::e2002v2), {});
    fx.Make(db + "walk.mti", WalkSpec(TableEdition::e2002v2), {});
    fx.Make(db + "konsole.mti", KonsoleSpec(TableEdition::e2002v2), {});
    // The database programs get names of this test's own, so that no other test's processes
    // are seen (or ended).
    program2002 = "hfcli" + std::to_string(::getpid()) + ".exe";
    // program2001 is made unique with the pid too, so no process of another test can match it; the
    // update reads these names to look for running database programs.
    std::ofstream(root / "hintfolio.conf") << "[database]\nprogram2001 = none" << ::getpid()
                                           << ".exe\nprogram2002 = " << program2002 << "\n";
    // The old value is kept for TearDown; if the variable was unset, TearDown sets it to an empty
    // string.
    const char* config = std::getenv("HINTFOLIO_CONFIG");
    oldConfig = config ? config : "";
    ::setenv("HINTFOLIO_CONFIG", (root / "hintfolio.conf").c_str(), 1);
    std::ofstream reg(root / "system.reg");
    // A minimal Wine registry: the Base20022 key's Cheat value names the db folder and Zahl is
    // dword 1; each doubled backslash in the literal is written as two backslashes in the file.
    reg << "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
        << "[Software\\\\hintfolio\\\\Base20022] 1223980200\n"
        << "\"Cheat\"=\"" << db << "\"\n\"Zahl\"=dword:00000001\n";
  }
  void TearDown() override {
    // program is non-zero only while a spawned child has not been reaped; the waitpid after
    // SIGKILL leaves no zombie behind.
    if (program > 0) {
      ::kill(program, SIGKILL);
      ::waitpid(program, nullptr, 0);
    }
    ::setenv("HINTFOLIO_CONFIG", oldConfig.c_str(), 1);
    stdfs::remove_all(root);
  }

  // Starts a stand-in of the 2002 database program (Wine puts the Windows path in argv[0]).
  void StartProgram() {
    // The child runs /bin/sleep for 120 seconds but carries a Windows path ending in program2002
    // as argv[0], the name the update reports on stderr.
    std::string argv0 = "C:\\Hintfolio\\" + program2002, seconds = "120";
    char* argv[] = {argv0.data(), seconds.data(), nullptr};
    ASSERT_EQ(posix_spawn(&program, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  }
  // Whether the stand-in still runs (reaps it when it has ended).
  bool ProgramRuns() {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs; any other result clears program,
    // so TearDown cannot signal a pid that has been reused.
    if (::waitpid(program, &status, WNOHANG) == 0) return true;
    program = 0;
    return false;
  }

  int Run(std::vector<std::string> args) {
    // Clearing both streams lets a test call Run twice and check only the output of the second
    // call.
    out.str("");
    err.str("");
    args.insert(args.begin(), "update");
    // The issue folder is passed without its trailing slash.
    for (const std::string& extra :
         std::vector<std::string>{"--registry", (root / "system.reg").string(), "--issue-dir",
                                  issue.substr(0, issue.size() - 1)})
      args.push_back(extra);
    return cli::RunCli(args, out, err);
  }

  stdfs::path root;
  std::string db, issue, program2002, oldConfig;
  pid_t program = 0;
  std::ostringstream out, err;
};

TEST_F(UpdateCommandTest, PrintsEachEditionInRunOrderWithTheBackup) {
  // In the direct order, 2002v1 and 2002v2 come right after 2001. Only 2002v2 is installed, so
  // every other edition is skipped and the done line ends with the backup path.
  ASSERT_EQ(Run({"--run", "direct"}), 0) << err.str();
  std::vector<std::string> backups =
      EditionBackup(DiskFileSystem()).Backups(db.substr(0, db.size() - 1));
  // The run made exactly one backup of the db folder.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(out.str(),
            "2001\tskipped\n2002v1\tskipped\n2002v2\tdone\t" + backups[0] +
                "\n2004\tskipped\n2005\tskipped\n2006\tskipped\n2007\tskipped\n2008\tskipped\n"
                "2003\tskipped\n");
  StageFixture fx(DiskFileSystem());
  // The issue entry's text has replaced the cheat table's empty content.
  EXPECT_EQ(fx.Read(db + "cheat.mti").at(0).at("Text").AsString(), "new");

  // The main-window order puts the 2002 editions after the container editions.
  ASSERT_EQ(Run({}), 0) << err.str();
  // The loop below keeps only the first tab-separated field of each line, the edition name.
  std::istringstream lines(out.str());
  std::string editions, line;
  while (std::getline(lines, line)) editions += line.substr(0, line.find('\t')) + " ";
  EXPECT_EQ(editions, "2001 2004 2005 2006 2007 2008 2002v1 2002v2 2003 ");
}

TEST_F(UpdateCommandTest, AnEngineErrorExitsOneWithItsMessage) {
  // A console table without the fields a new entry needs.
  StageFixture fx(DiskFileSystem());
  // The console issue entry must be written into a konsole table that has only Titel, Text and
  // System, so the engine fails on a field the table lacks.
  fx.Make(issue + "kons.mti", IssueSpec(true),
          {{{"Titel", "K"}, {"System", "Wii"}, {"Date", TVariant::FromDateTime(39722)}}});
  fx.Make(db + "konsole.mti", {{"Titel", 'S', 101}, {"Text", 'M'}, {"System", 'S', 31}}, {});
  EXPECT_EQ(Run({"--run", "main"}), 1);
  // The engine's message is the whole of stderr, on one line.
  EXPECT_EQ(err.str(), "Field 'art' not found\n");
  // The failing edition is reported as stopped, and 2003, which comes after it in the main order,
  // is never reached.
  EXPECT_NE(out.str().find("2002v2\tstopped\t"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("2003"), std::string::npos);
}

TEST_F(UpdateCommandTest, EndsARunningDatabaseProgramOnlyWhenAskedTo) {
  StartProgram();
  // While the program runs: exit 3, stderr names the program and points to --close-programs,
  // stdout stays empty, the process is left running and no backup is made.
  ASSERT_EQ(Run({}), 3);
  EXPECT_NE(err.str().find(program2002), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("--close-programs"), std::string::npos) << err.str();
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(ProgramRuns());
  EXPECT_TRUE(EditionBackup(DiskFileSystem()).Backups(db.substr(0, db.size() - 1)).empty());

  ASSERT_EQ(Run({"--close-programs"}), 0) << err.str();
  // Polls up to 200 times at 10 ms, two seconds in all, because the program may end only after Run
  // returns.
  for (int i = 0; i < 200 && ProgramRuns(); ++i) ::usleep(10000);
  EXPECT_FALSE(ProgramRuns());
  EXPECT_NE(out.str().find("2002v2\tdone"), std::string::npos) << out.str();
}

TEST_F(UpdateCommandTest, AnInstalledEditionThatCannotBeOpenedIsNoSuccess) {
  // Without konsole.mti the installed edition cannot be opened.
  StageFixture(DiskFileSystem()).Remove(db + "konsole.mti");
  // Exit 4: the edition line gives the path and the reason, and stderr begins with a CRLF-joined
  // message followed by the edition's name.
  EXPECT_EQ(Run({}), 4);
  EXPECT_NE(out.str().find("2002v2\tskipped\t" + db + "konsole.mti cannot be opened: "),
            std::string::npos)
      << out.str();
  EXPECT_EQ(err.str().rfind("No installed Hintfolio-DataBase could be updated.\r\n"
                            "Hintfolio-Database 2002 v2.0: ",
                            0),
            0u)
      << err.str();
}

TEST_F(UpdateCommandTest, ContainerEditionsAreUpdatedOnceAndAFolderWithoutOneIsLeftAlone) {
  VaultFixture vaults(DiskFileSystem());
  const std::string db2007 = (root / "db2007").string() + "/";
  const std::string db2005 = (root / "db2005").string() + "/";
  // The 2007 edition is a container built by VaultFixture, holding a cheat entry Alpha with the
  // text "old"; db2005 is registered below but left empty.
  vaults.MakeEdition(EditionId::e2007, db2007,
                     {{{"Titel", "Alpha"}, {"Text", "old"}, {"ADate", 39000.0}}}, {}, {});
  stdfs::create_directories(root / "db2005");
  // Appends keys for both editions in the same form as the 2002 key.
  std::ofstream(root / "system.reg", std::ios::app)
      << "\n[Software\\\\hintfolio\\\\Base2005] 1223980200\n\"Cheat\"=\"" << db2005
      << "\"\n\"Zahl\"=dword:00000001\n"
      << "\n[Software\\\\hintfolio\\\\Base2007] 1223980200\n\"Cheat\"=\"" << db2007
      << "\"\n\"Zahl\"=dword:00000001\n";

  ASSERT_EQ(Run({}), 0) << err.str();
  const std::vector<std::string> backups =
      EditionBackup(DiskFileSystem()).Backups(db2007.substr(0, db2007.size() - 1));
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_NE(out.str().find("2007\tdone\t" + backups[0] + "\n"), std::string::npos) << out.str();
  // 2005 is skipped because its hintfolio.edb is missing, and its folder stays empty: neither a
  // backup nor a file is written there.
  EXPECT_NE(out.str().find("2005\tskipped\t" + db2005 + "hintfolio.edb does not exist\n"),
            std::string::npos)
      << out.str();
  EXPECT_TRUE(stdfs::is_empty(root / "db2005"));
  // Still one record: Alpha's text was replaced instead of being added as a second entry.
  auto cheats = vaults.ReadTable(db2007, "cheat");
  ASSERT_EQ(cheats.size(), 1u);
  EXPECT_EQ(cheats[0].at("Text").AsString(), "new");

  // A second run changes nothing.
  const std::vector<std::string> tables = {"cheat", "walk", "konsole", "update"};
  // Each table of the container, update included, is read before the second run.
  std::vector<std::vector<Record>> before;
  for (const std::string& t : tables) before.push_back(vaults.ReadTable(db2007, t));
  ASSERT_EQ(Run({}), 0) << err.str();
  // The tables are compared one by one, so a failure names the table that changed.
  for (size_t i = 0; i < tables.size(); ++i)
    EXPECT_EQ(vaults.ReadTable(db2007, tables[i]), before[i]) << tables[i];
}

TEST_F(UpdateCommandTest, RefusesAnUnknownRun) {
  // An unknown --run value is a usage error.
  EXPECT_EQ(Run({"--run", "sideways"}), 2);
  EXPECT_NE(err.str().find("--run takes main or direct, not sideways"), std::string::npos);
}

}  // namespace
}  // namespace hf::test
