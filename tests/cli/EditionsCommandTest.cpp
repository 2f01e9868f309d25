// hintfolio-cli editions, run in-process with captured output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "TestEnvironment.h"
#include "cli/Cli.h"

namespace hf::cli {
namespace {

namespace fs = std::filesystem;

// Holds the exit code together with everything written to standard output and standard error.
struct CliResult {
  int code;
  std::string out;
  std::string err;
};

// Runs the command in-process, capturing both streams in strings instead of starting a program.
CliResult Cli(std::vector<std::string> args) {
  std::ostringstream out, err;
  int code = RunCli(args, out, err);
  return {code, out.str(), err.str()};
}

class EditionsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps folders from different runs apart.
    dir_ = (fs::temp_directory_path() / ("hf-cli-" + std::to_string(std::random_device{}())))
               .string();
    fs::create_directories(dir_);
    // Clears HINTFOLIO_REGISTRY and points WINEPREFIX at a folder that does not exist. The command
    // then finds no registry through the environment unless a test passes one.
    test::RemoveVariable("HINTFOLIO_REGISTRY");
    test::SetVariable("WINEPREFIX", dir_ + "/no-prefix");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir_;
};

// A Wine registry export with three hintfolio keys. The Base2004 key holds Zahl as a string rather
// than a dword and comes out as not installed in kExpected.
const char kRegistry[] =
    "WINE REGISTRY Version 2\n"
    "#arch=win64\n"
    "[Software\\\\Wow6432Node\\\\hintfolio\\\\Base20022] 1\n"
    "\"Cheat\"=\"C:\\\\Program Files\\\\Hintfolio 2002\\\\\"\n"
    "\"Zahl\"=dword:00000001\n"
    "[Software\\\\hintfolio\\\\Base2008] 1\n"
    "\"Cheat\"=\"C:\\\\Hintfolio 2008\\\\\"\n"
    "\"Tabelle\"=\"x\"\n"
    "\"Zahl\"=dword:00000001\n"
    "[Software\\\\hintfolio\\\\Base2004] 1\n"
    "\"Cheat\"=\"C:\\\\Hintfolio 2004\\\\\"\n"
    "\"Zahl\"=\"1\"\n";

// One line per edition: name, yes or no, and the Cheat path exactly as written in the file, with
// the doubled backslashes kept.
const char kExpected[] =
    "2001\tno\t\n"
    "2002v1\tno\t\n"
    "2002v2\tyes\tC:\\\\Program Files\\\\Hintfolio 2002\\\\\n"
    "2003\tno\t\n"
    "2004\tno\t\n"
    "2005\tno\t\n"
    "2006\tno\t\n"
    "2007\tno\t\n"
    "2008\tyes\tC:\\\\Hintfolio 2008\\\\\n";

TEST_F(EditionsCommandTest, ListsTheNineEditionsInProbeOrder) {
  std::string file = WriteFile("export/system.reg", kRegistry);
  CliResult byFile = Cli({"editions", "--registry", file});
  EXPECT_EQ(byFile.code, 0) << byFile.err;
  EXPECT_EQ(byFile.out, kExpected);

#ifndef _WIN32
  // A Wine prefix names its registry file; Windows reads its own registry instead.
  CliResult byPrefix = Cli({"editions", "--prefix=" + dir_ + "/export"});
  EXPECT_EQ(byPrefix.out, kExpected);

  // No registry at all: nothing installed, and that is no error.
  CliResult none = Cli({"editions"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out.substr(0, 9), "2001\tno\t\n");
  EXPECT_EQ(std::count(none.out.begin(), none.out.end(), '\n'), 9);
#endif
}

TEST_F(EditionsCommandTest, UnreadableRegistryIsAnErrorOnStderr) {
  std::string damaged = WriteFile("damaged.reg", std::string(kRegistry).substr(0, 120));
  CliResult r = Cli({"editions", "--registry", damaged});
  // On failure nothing goes to standard output.
  EXPECT_EQ(r.code, kExitFailure);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(damaged + ":4: unterminated string"), std::string::npos) << r.err;

  CliResult missing = Cli({"editions", "--registry", dir_ + "/missing.reg"});
  EXPECT_EQ(missing.code, kExitFailure);
  EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
}

TEST_F(EditionsCommandTest, WrongUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"editions", "--registry"},
                                                                {"editions", "--colour"},
                                                                {"editions", "extra"},
                                                                {"nonsense"},
                                                                {}}) {
    CliResult r = Cli(args);
    // Each wrong use exits with kExitUsage, even with no arguments at all.
    EXPECT_EQ(r.code, kExitUsage) << (args.empty() ? "" : args.back());
    EXPECT_EQ(r.err.rfind("hintfolio-cli", 0), 0u) << r.err;
    // The first newline is the last character, so the message is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
  }
  CliResult help = Cli({"--help"});
  EXPECT_EQ(help.code, 0);
  // --help exits with 0 and prints its usage to standard output, not standard error.
  EXPECT_NE(help.out.find("editions [--registry FILE] [--prefix DIR]"), std::string::npos);
}

}  // namespace
}  // namespace hf::cli
