// Ending the older editions' database program by its executable's name with the real process
// functions: every copy is ended, the name is compared without regard to letter case, and the
// calling program is never ended.
#include <gtest/gtest.h>
#include <windows.h>

#include "update/KillProcessByName.h"
#include "win32/HelperProcess.h"

namespace hf {
namespace {

TEST(Win32KillProcessByName, EndsEveryCopyOfTheProgramAndNeverTheCaller) {
  Helper first({"wait"});
  Helper second({"wait"});
  ASSERT_TRUE(first.ready && second.ready);
  EXPECT_EQ(KillProcessByName("win32_tests.exe"), 0);  // this program is not listed
  EXPECT_EQ(KillProcessByName("HF-Win32-Helper.EXE"), 1);
  EXPECT_TRUE(first.Ended(10000));
  EXPECT_TRUE(second.Ended(10000));
  EXPECT_EQ(KillProcessByName("hf-win32-helper.exe"), 0);  // none is left
}

}  // namespace
}  // namespace hf
