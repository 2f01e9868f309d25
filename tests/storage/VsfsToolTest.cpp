// vsfs-tool end to end: the built program on containers in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace {

namespace fsys = std::filesystem;
using hf::test::ProgramResult;

// Each test gets its own scratch folder under the temp directory with a random suffix, removed
// again in TearDown.
class VsfsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fsys::temp_directory_path() /
           ("vsfs-tool-test-" + std::to_string(std::random_device{}()));
    // Any leftover folder of the same name is cleared, so a test never sees stale containers.
    fsys::remove_all(dir_);
    fsys::create_directories(dir_);
    // The tool is run from the build tree, found through HF_BINARY_DIR.
    tool_ = std::string(HF_BINARY_DIR) + "/tools/vsfs-tool/vsfs-tool";
  }
  void TearDown() override { fsys::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void Write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the tool reads it.
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  // Runs the tool, its error output caught with its output.
  ProgramResult Run(const std::vector<std::string>& args, const std::string& password = "") {
    // An empty password passes nullopt for VSFS_PASSWORD instead of an empty value.
    return hf::test::RunProgram(
        tool_, args, {{"VSFS_PASSWORD", password.empty() ? std::nullopt : std::optional(password)}},
        true);
  }

  fsys::path dir_;
  std::string tool_;
};

TEST_F(VsfsTool, MakeListReadReplaceRemoveCheck) {
  std::string big(20000, '\0');
  // i * 31 + 7, cut to a char, gives varied bytes across the file instead of a repeated one.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 31 + 7);
  Write("big.bin", big);
  Write("small.txt", "hello");
  const std::string c = Path("x.edb");
  ASSERT_EQ(Run({"make", c, "--mode", "compact", "--part-size", "4000",
                 "cheat.dat=" + Path("big.bin"), "walk.dat=" + Path("small.txt")})
                .code,
            0);
  EXPECT_TRUE(fsys::exists(c + "1"));  // parts of at most 4000 bytes
  EXPECT_EQ(Run({"ls", c}).out, "cheat.dat\t20000\nwalk.dat\t5\n");
  // The stored name is found in another letter case.
  EXPECT_EQ(Run({"cat", c, "CHEAT.DAT"}).out, big);
  Write("new.txt", "replaced");
  EXPECT_EQ(Run({"put", c, "walk.dat", Path("new.txt")}).code, 0);
  EXPECT_EQ(Run({"cat", c, "walk.dat"}).out, "replaced");
  EXPECT_EQ(Run({"rm", c, "cheat.dat"}).code, 0);
  EXPECT_EQ(Run({"ls", c}).out, "walk.dat\t8\n");
  // A second removal of the same name fails.
  EXPECT_NE(Run({"rm", c, "cheat.dat"}).code, 0);
  const ProgramResult check = Run({"check", c});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(Run({"cat", c, "missing.dat"}).code, 0);
}

TEST_F(VsfsTool, PasswordComesFromTheEnvironment) {
  Write("a.txt", "secret text");
  const std::string c = Path("e.edb");
  ASSERT_EQ(Run({"make", c, "--mode", "normal", "a.txt=" + Path("a.txt")}, "pass-1").code, 0);
  EXPECT_EQ(Run({"cat", c, "a.txt"}, "pass-1").out, "secret text");
  const ProgramResult wrong = Run({"ls", c}, "pass-2");
  EXPECT_EQ(wrong.code, 1);
  EXPECT_EQ(wrong.out,
            "vsfs-tool: " + c + ": the password does not open this container (VSFS_PASSWORD)\n");
  // Without the password, check cannot open the container and exits with 1.
  EXPECT_EQ(Run({"check", c}).code, 1);
}

TEST_F(VsfsTool, CheckReportsDamage) {
  Write("a.txt", std::string(3000, 'a'));
  const std::string c = Path("d.edb");
  ASSERT_EQ(Run({"make", c, "--mode", "compact", "a.txt=" + Path("a.txt")}).code, 0);
  {
    std::fstream f(c, std::ios::in | std::ios::out | std::ios::binary);
    // Twenty bytes before the end lies inside the last data page, so only that page's checksum
    // breaks.
    f.seekp(std::streamoff(fsys::file_size(c) - 20));  // inside the last data page
    f.put('#');
  }
  const ProgramResult check = Run({"check", c});
  EXPECT_EQ(check.code, 1);
  EXPECT_NE(check.out.find("checksum does not match"), std::string::npos) << check.out;
}

}  // namespace
