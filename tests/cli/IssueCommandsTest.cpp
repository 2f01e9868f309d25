// hintfolio-cli counts, list, search, show and save, run in-process on tables made in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "browser/IssueTables.h"
#include "browser/RtfWriter.h"
#include "cli/Cli.h"
#include "platform/FileSystem.h"
#include "TestEnvironment.h"

namespace hf::cli {
namespace {

namespace stdfs = std::filesystem;
using browser::IssuePage;

// Each test gets a new folder with three issue tables written through browser::WriteIssueTable and
// a config file named by HINTFOLIO_CONFIG; Run appends --issue-dir, so every command reads only
// this folder.
class IssueCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A number from std::random_device gives the folder a different name on each run.
    dir_ = stdfs::temp_directory_path() / ("issue-cli-" + std::to_string(std::random_device{}()));
    stdfs::create_directories(dir_);
    // The pc titles are written out of alphabetical order so that the listing's sort can be seen.
    // The first text has CRLF breaks, and the second title and text hold bytes above 0x7F.
    browser::WriteIssueTable(DiskFileSystem(), dir_.string(), IssuePage::PcCheats,
                             {{"Velkor Siege", "Type GOLD.\r\nThen SAVE.", "", ""},
                              {"Caf\xE9 Tycoon", "Costs 5 \x80", "", ""},
                              {"Bramix Rally", "Rally", "", ""}});
    // An empty walkthrough table, so counts has to print 0 for it.
    browser::WriteIssueTable(DiskFileSystem(), dir_.string(), IssuePage::Walkthroughs, {});
    // Two console entries share a title and differ only in their system, the case show needs
    // --system for.
    browser::WriteIssueTable(DiskFileSystem(), dir_.string(), IssuePage::Console,
                             {{"Orbit Smash", "for the box", "X.Box 360", ""},
                              {"Orbit Smash", "for the station", "Playstation", ""}});
    config_ = dir_ / "hintfolio.conf";
    // save puts this productSite value into the RTF footer; the temporary stream is closed at the
    // end of the statement, before any command reads the file.
    std::ofstream(config_) << "[links]\nproductSite = http://mine.example\n";
    test::SetVariable("HINTFOLIO_CONFIG", config_.string());
  }
  void TearDown() override {
    // The variable is pointed at an empty file, not at the config about to be removed.
    test::SetVariable("HINTFOLIO_CONFIG", "/dev/null");
    stdfs::remove_all(dir_);
  }

  // Exit code and both captured streams of one in-process RunCli call.
  struct Result {
    int code;
    std::string out, err;
  };
  // args is taken by value, so appending the folder option leaves the caller's vector unchanged.
  Result Run(std::vector<std::string> args) {
    args.push_back("--issue-dir");
    args.push_back(dir_.string());
    std::ostringstream out, err;
    const int code = RunCli(args, out, err);
    return {code, out.str(), err.str()};
  }

  stdfs::path dir_, config_;
};

TEST_F(IssueCommandsTest, CountsAndListsInListOrder) {
  // One line per list, name and count joined by a tab, in the fixed order pc, walk, console.
  EXPECT_EQ(Run({"counts"}).out, "pc\t3\nwalk\t0\nconsole\t2\n");
  // Titles come sorted, and the stored high byte in the second title is printed as a two-byte
  // UTF-8 sequence.
  EXPECT_EQ(Run({"list", "pc"}).out, "Bramix Rally\nCaf\xC3\xA9 Tycoon\nVelkor Siege\n");
  const Result console = Run({"list", "console"});
  // Console lines put the system after a tab; only the first prefix and the line count are
  // checked, so the order of the two same-titled entries is left open.
  EXPECT_EQ(console.out.substr(0, 12), "Orbit Smash\t");
  EXPECT_EQ(std::count(console.out.begin(), console.out.end(), '\n'), 2);
  EXPECT_EQ(Run({"list", "walk"}).out, "");
}

TEST_F(IssueCommandsTest, SearchIsTheTypingSearch) {
  struct Case {
    std::string text;
    int code;
    std::string out;
  } const cases[] = {{"velk", 0, "Velkor Siege\n"},
                     {"CAF\xC3\xA9", 0, "Caf\xC3\xA9 Tycoon\n"},
                     {"velkx", 1, ""},
                     // every title begins with the empty text: the whole list
                     {"", 0, "Bramix Rally\nCaf\xC3\xA9 Tycoon\nVelkor Siege\n"}};
  // Every case runs search on the pc list; exit 1 with no output means no title begins with the
  // text, and the match ignores case, the non-ASCII letter included.
  for (const Case& c : cases) {
    const Result r = Run({"search", "pc", c.text});
    EXPECT_EQ(r.code, c.code) << c.text;
    EXPECT_EQ(r.out, c.out) << c.text;
  }
}

TEST_F(IssueCommandsTest, ShowFindsTitlesAsTheSearchDoesAndNamesTheEntriesWhenSeveralFit) {
  // The CRLF in the stored text comes out as plain line feeds.
  EXPECT_EQ(Run({"show", "pc", "Velkor Siege"}).out, "Type GOLD.\nThen SAVE.\n");
  EXPECT_EQ(Run({"show", "pc", "velkor SIEGE"}).out, "Type GOLD.\nThen SAVE.\n");
  EXPECT_EQ(Run({"show", "pc", "CAF\xC3\x89"}).out, "Costs 5 \xE2\x82\xAC\n");  // É as é
  // --system also ignores case ("playstation" against "Playstation") and chooses one of the two
  // same-titled entries.
  EXPECT_EQ(Run({"show", "console", "orbit smash", "--system", "playstation"}).out,
            "for the station\n");
  // Without --system both console entries fit the prefix: show fails, prints nothing on stdout and
  // lists each candidate on stderr as an indented title, tab and system.
  const Result several = Run({"show", "console", "Orbit"});
  EXPECT_EQ(several.code, kExitFailure);
  EXPECT_EQ(several.out, "");
  EXPECT_NE(several.err.find("2 entries match \"Orbit\""), std::string::npos) << several.err;
  EXPECT_NE(several.err.find("\n  Orbit Smash\tX.Box 360"), std::string::npos) << several.err;
  EXPECT_NE(several.err.find("\n  Orbit Smash\tPlaystation"), std::string::npos) << several.err;
  const Result missing = Run({"show", "pc", "Zorro"});
  EXPECT_EQ(missing.code, kExitFailure);
  EXPECT_NE(missing.err.find("no entry's title begins with \"Zorro\""), std::string::npos);
  // An unknown list name is a usage error (exit 2), not a failed lookup.
  EXPECT_EQ(Run({"show", "tv", "x"}).code, kExitUsage);
  // A --system value with the pc list is also refused as a usage error, not reported as a missing
  // entry.
  EXPECT_EQ(Run({"show", "pc", "Velkor Siege", "--system", "Wii"}).code, kExitUsage);
}

// Regression: a title holding a tab or a line feed split the lines of list and search (426 lines
// for 420 entries, exit 0). Backslash, tab, line feed and carriage return in a value are escaped;
// show prints the text as it is.
TEST_F(IssueCommandsTest, ControlCharactersDoNotBreakTheLineFormat) {
  // hostile holds a tab, LF, CR and a backslash; escaped is the same title with each of these
  // written as a backslash and a letter, and the backslash doubled.
  const std::string hostile = "Tab\there\nLF\rCR\\back";
  const std::string escaped = "Tab\\there\\nLF\\rCR\\\\back";
  // Rewrites the pc and console tables; the walk table stays as SetUp made it.
  browser::WriteIssueTable(DiskFileSystem(), dir_.string(), IssuePage::PcCheats,
                           {{hostile, "one\ttab\r\ntwo", "", ""}, {"Zed", "z", "", ""}});
  browser::WriteIssueTable(DiskFileSystem(), dir_.string(), IssuePage::Console,
                           {{"Orbit\tSmash", "x", "X\nBox", ""}});
  EXPECT_EQ(Run({"list", "pc"}).out, escaped + "\nZed\n");
  // The title and the system are both escaped, while the tab between them remains a real
  // separator.
  EXPECT_EQ(Run({"list", "console"}).out, "Orbit\\tSmash\tX\\nBox\n");
  // "tab" finds the hostile title by its case-insensitive prefix "Tab".
  EXPECT_EQ(Run({"search", "pc", "tab"}).out, escaped + "\n");
  // show finds the title given with its raw control characters; the text keeps its tab, and its
  // CRLF becomes LF as in the other show checks.
  EXPECT_EQ(Run({"show", "pc", hostile}).out, "one\ttab\ntwo\n");
}

// The file must match RtfFromLines over the entry's text lines followed by the footer: a spacer, a
// 27-underscore rule, a spacer, the attribution, the configured link and a closing rule.
TEST_F(IssueCommandsTest, SaveWritesWhatTheSaveButtonWrites) {
  const std::string file = (dir_ / "velkor.rtf").string();
  ASSERT_EQ(Run({"save", "pc", "Velkor Siege", file}).code, kExitOk);
  // Binary mode, so the comparison sees the exact bytes, line endings included.
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), browser::RtfFromLines({"Type GOLD.", "Then SAVE.", " ",
                                                std::string(27, '_'), " ", "Taken from Hintfolio",
                                                "http://mine.example", std::string(27, '_')}));
}

// Regression: the reading commands opened the issue tables writable and closed them with a
// raised change counter, so every read changed the user's files.
TEST_F(IssueCommandsTest, ReadingCommandsLeaveTheIssueFilesAsTheyWere) {
  // Maps each file in the fixture folder to its raw bytes, so comparing two snapshots catches
  // rewritten, added and removed files.
  auto contents = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : stdfs::directory_iterator(dir_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      files[entry.path().filename().string()] = bytes.str();
    }
    return files;
  };
  const auto before = contents();
  // The RTF is written to the parent folder so that save adds no file to the snapshot; the random
  // number keeps the name unique in the shared temp folder.
  const std::string saved =
      (dir_ / ".." / ("velkor-" + std::to_string(std::random_device{}()) + ".rtf")).string();
  const std::vector<std::vector<std::string>> commands = {{"counts"},
                                                          {"list", "console"},
                                                          {"search", "pc", "caf"},
                                                          {"show", "pc", "Velkor Siege"},
                                                          {"save", "pc", "Velkor Siege", saved}};
  for (const auto& command : commands) EXPECT_EQ(Run(command).code, kExitOk) << command[0];
  // Removed before the comparison, so no file is left in the temp folder.
  stdfs::remove(saved);
  EXPECT_EQ(contents(), before);
}

// Regression: counts printed the first tables' lines before failing on a later one.
TEST_F(IssueCommandsTest, CountsPrintNothingWhenATableIsMissing) {
  // kons.mti is the console table, the last list counts reports; the lines for pc and walk must
  // not reach stdout before the failure.
  stdfs::remove(dir_ / "kons.mti");
  const Result r = Run({"counts"});
  EXPECT_EQ(r.code, kExitFailure);
  EXPECT_EQ(r.out, "");
  // The message names the missing table by the full path JoinPath builds.
  EXPECT_NE(r.err.find(JoinPath(dir_.string(), "kons.mti")), std::string::npos) << r.err;
}

// Regression: a file that could not be written was reported under the name of the temporary
// file written beside it.
TEST_F(IssueCommandsTest, SaveErrorsNameTheFileAskedFor) {
  // The parent folder does not exist, so the write must fail.
  const std::string file = (dir_ / "no-such-folder" / "velkor.rtf").string();
  const Result r = Run({"save", "pc", "Velkor Siege", file});
  EXPECT_EQ(r.code, kExitFailure);
  EXPECT_NE(r.err.find(file + ":"), std::string::npos) << r.err;
  // No temporary name ending in ".part" may appear in the message.
  EXPECT_EQ(r.err.find(".part"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace hf::cli
