// The platform shell starts programs with their arguments as a list, never through a command
// interpreter, and says when a program cannot be started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Shell.h"

namespace hf {
namespace {

namespace fs = std::filesystem;

TEST(ShellTest, ArgumentsReachTheProgramUnchanged) {
  char tmpl[] = "/tmp/hf-shell-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  // Characters a command interpreter would act on: the file must get exactly this name.
  std::string name = dir + "/a file; $(echo x) `echo y` 'q' | z.txt";
  ASSERT_TRUE(PlatformShell().Start("touch", {name}));
  // The program runs detached: wait for its work.
  for (int i = 0; i < 200 && !fs::exists(name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(name));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

TEST(ShellTest, MissingProgramIsReported) {
  EXPECT_FALSE(PlatformShell().Start("/nonexistent/uninstal.exe", {}));
}

TEST(ShellTest, OverrideRecordsAndRestores) {
  RecordingShell recorder;
  {
    ShellOverride scope(recorder);
    EXPECT_TRUE(SystemShell().Open("uninstal.exe"));
  }
  EXPECT_EQ(recorder.opened, std::vector<std::string>{"uninstal.exe"});
  EXPECT_EQ(&SystemShell(), &PlatformShell());
}

}  // namespace
}  // namespace hf
