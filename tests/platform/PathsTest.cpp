// Paths: Windows paths of the registry mapped into a Wine prefix, and the program folder rule.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/Paths.h"

namespace hf {
namespace {

namespace fs = std::filesystem;

class PrefixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hf-prefix-XXXXXX";
    prefix_ = ::mkdtemp(tmpl);
    // A prefix as Wine makes it: dosdevices/c: points at drive_c, another drive elsewhere.
    fs::create_directories(prefix_ + "/drive_c/Program Files/HintFolio 2002/Daten");
    fs::create_directories(prefix_ + "/dosdevices");
    fs::create_directory_symlink("../drive_c", prefix_ + "/dosdevices/c:");
    fs::create_directories(prefix_ + "/elsewhere/Games");
    fs::create_directory_symlink(prefix_ + "/elsewhere", prefix_ + "/dosdevices/d:");
  }
  void TearDown() override { fs::remove_all(prefix_); }
  std::string prefix_;
};

TEST_F(PrefixTest, WindowsPathsMapIntoThePrefixIgnoringLetterCase) {
  const std::string c = prefix_ + "/dosdevices/c:";
  struct Case {
    std::string stored;
    std::string expected;
  } const cases[] = {
      {"C:\\Program Files\\HintFolio 2002\\", c + "/Program Files/HintFolio 2002/"},
      {"c:\\PROGRAM FILES\\hintfolio 2002\\daten\\", c + "/Program Files/HintFolio 2002/Daten/"},
      // A missing part keeps its spelling: the open test then decides.
      {"C:\\Program Files\\Missing\\Folder\\", c + "/Program Files/Missing/Folder/"},
      {"D:\\games\\", prefix_ + "/dosdevices/d:/Games/"},
      {"C:\\", c + "/"},
      {"/home/user/cheats/", "/home/user/cheats/"},
      {"", ""},
      {"Daten\\Sub\\", "Daten/Sub/"},
  };
  for (const Case& k : cases) EXPECT_EQ(MapWindowsPath(k.stored, prefix_), k.expected) << k.stored;
}

TEST_F(PrefixTest, DriveCFallsBackToDriveCWithoutItsLink) {
  fs::remove(prefix_ + "/dosdevices/c:");
  EXPECT_EQ(MapWindowsPath("C:\\program files\\", prefix_), prefix_ + "/drive_c/Program Files/");
}

TEST(PathsTest, ProgramFolderRule) {
  ::setenv("HINTFOLIO_ISSUE_DIR", "/env/issue", 1);
  EXPECT_EQ(IssueFolder("/option/issue"), "/option/issue");
  EXPECT_EQ(IssueFolder(), "/env/issue");
  ::unsetenv("HINTFOLIO_ISSUE_DIR");
  // The test program's folder holds no issue tables.
  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(IssueFolder(), "/data/home/hintfolio/issue");
  ::setenv("HOME", "/home/u", 1);
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(IssueFolder(), "/home/u/.local/share/hintfolio/issue");
}

}  // namespace
}  // namespace hf
