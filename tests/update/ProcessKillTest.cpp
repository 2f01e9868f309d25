// Ending the database programs by executable name: real processes under the programs' names, and
// the matching rule on listed entries.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "update/KillProcessByName.h"

extern char** environ;

namespace hf {
namespace {

namespace fs = std::filesystem;

class RealProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hf-kill-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    for (auto& [name, pid] : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // Starts a copy of `sleep` stored as `fileName`, with `argv0` as its argv[0] (Wine puts the
  // Windows path there).
  pid_t Start(const std::string& key, const std::string& fileName, std::string argv0 = "") {
    std::string path = dir_ + "/" + fileName;
    if (!fs::exists(path)) fs::copy_file("/bin/sleep", path);
    if (argv0.empty()) argv0 = path;
    std::string seconds = "120";
    char* argv[] = {argv0.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    pids_[key] = pid;
    return pid;
  }

  // Waits until the process has ended without reaping it, so it stays a zombie.
  void WaitUntilDead(const std::string& key) {
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, id_t(pids_.at(key)), &info, WEXITED | WNOWAIT), 0);
  }

  // Whether the process ended by SIGKILL (reaps it).
  bool Killed(const std::string& key) {
    int status = 0;
    pid_t pid = pids_.at(key);
    if (::waitpid(pid, &status, 0) != pid) return false;
    pids_.erase(key);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  bool Running(const std::string& key) {
    int status = 0;
    return ::waitpid(pids_.at(key), &status, WNOHANG) == 0;
  }

  std::string dir_;
  std::map<std::string, pid_t> pids_;
};

TEST_F(RealProcessTest, EndsEveryMatchingProcessAndNoOther) {
  Start("plain", "Hfd0401.exe");
  Start("capitals", "HFD0401.EXE");
  Start("longer", "xHfd0401.exe");
  Start("wine", "winelike", "C:\\GAMES\\HINTFOLIO\\HFD0401.EXE");
  // A bystander under a name no other test ends (tests run in parallel processes).
  Start("other", "Hfx2002.exe");

  EXPECT_NE(KillProcessByName("Hfd0401.exe"), 0);
  // The ended processes are zombies until reaped: once they have died, a second call finds
  // nothing to end. (SIGKILL arrives asynchronously, so wait for the deaths first.)
  for (const char* key : {"plain", "capitals", "wine"}) WaitUntilDead(key);
  EXPECT_EQ(KillProcessByName("Hfd0401.exe"), 0);

  EXPECT_TRUE(Killed("plain"));
  EXPECT_TRUE(Killed("capitals"));
  EXPECT_TRUE(Killed("wine"));
  EXPECT_TRUE(Running("longer"));
  EXPECT_TRUE(Running("other"));
}

TEST_F(RealProcessTest, TwoCopiesOfOneProgramAreBothEnded) {
  Start("first", "Hfb2002.exe");
  Start("second", "Hfb2002.exe");
  EXPECT_NE(KillProcessByName("Hfb2002.exe"), 0);
  EXPECT_TRUE(Killed("first"));
  EXPECT_TRUE(Killed("second"));
}

TEST(ProcessNameTest, MatchingRule) {
  struct Case {
    std::string exeField;
    std::string shortName;
    std::string name;
    bool matches;
  } const cases[] = {
      {"C:\\Games\\HFD0401.EXE", "", "Hfd0401.exe", true},
      {"/opt/games/hfd0401.exe", "", "Hfd0401.exe", true},
      {"Hfd0401.exe", "", "HFD0401.EXE", true},
      {"C:\\Games\\xHfd0401.exe", "", "Hfd0401.exe", false},
      {"C:\\Games\\Hfd0401.exe.bak", "", "Hfd0401.exe", false},
      // The whole field counts too (a name given with its folder).
      {"C:\\Games\\Hfd0401.exe", "", "c:\\games\\hfd0401.exe", true},
      // Only a to z are folded.
      {"C:\\Spiele\\\xC3\x84pfel.exe", "", "\xC3\xA4PFEL.EXE", false},
      // The kernel's short name, cut to 15 characters, for programs whose argv[0] says little.
      {"", "Hfd0401.exe", "Hfd0401.exe", true},
      {"wine-preloader", "Hfd0401.exe", "hfd0401.EXE", true},
      {"", "LongProgramName", "LongProgramName.exe", true},
      {"", "LongProgramName", "LongProgramNameX", true},
      {"", "LongProgramNam", "LongProgramName.exe", false},
      {"Hfd0401.exe", "Hfd0401.exe", "", false},
  };
  for (const Case& c : cases) {
    ProcessEntry e{1, c.exeField, c.shortName};
    EXPECT_EQ(ProcessMatchesName(e, c.name), c.matches) << c.exeField << " / " << c.shortName << " / " << c.name;
  }
}

// A listed process table whose terminations succeed or fail as told.
class ScriptedProcesses : public ProcessList {
 public:
  std::vector<ProcessEntry> Snapshot() override { return entries; }
  bool Terminate(int64_t pid) override {
    ended.push_back(pid);
    return !refuse.count(pid);
  }
  std::vector<ProcessEntry> entries;
  std::set<int64_t> refuse;
  std::vector<int64_t> ended;
};

TEST(ProcessNameTest, ResultIsThatOfTheLastTerminationAttempt) {
  ScriptedProcesses p;
  p.entries = {{10, "C:\\a\\Hfd0401.exe", ""}, {11, "notepad.exe", ""}, {12, "HFD0401.EXE", ""}};
  EXPECT_EQ(KillProcessByName("Hfd0401.exe", p), 1);
  EXPECT_EQ(p.ended, (std::vector<int64_t>{10, 12}));

  p.ended.clear();
  p.refuse = {12};
  EXPECT_EQ(KillProcessByName("Hfd0401.exe", p), 0);
  EXPECT_EQ(p.ended, (std::vector<int64_t>{10, 12}));

  p.refuse = {10};
  EXPECT_EQ(KillProcessByName("Hfd0401.exe", p), 1);
  EXPECT_EQ(KillProcessByName("Hfb2002.exe", p), 0);
}

}  // namespace
}  // namespace hf
