// The usage rules every command-line tool keeps, run on the built programs: --help prints the
// usage and exits 0, --version names the tool, and wrong usage exits 2 with one line on stderr
// that names the problem.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace {

using hf::test::ProgramResult;

// Runs a tool of the build folder with the arguments (separated by spaces).
ProgramResult RunTool(const std::string& tool, const std::string& args) {
  std::vector<std::string> list;
  std::istringstream words(args);
  for (std::string word; words >> word;) list.push_back(word);
  return hf::test::RunProgram(std::string(HF_BINARY_DIR) + "/" + tool, list);
}

// minitable-tool and vtbl-tool read JSON with Qt, for which the Windows build has no library.
bool BuiltHere(const std::string& tool) {
#ifdef _WIN32
  return tool.find("minitable-tool") == std::string::npos &&
         tool.find("vtbl-tool") == std::string::npos;
#else
  (void)tool;
  return true;
#endif
}

const char* const kTools[] = {"src/cli/hintfolio-cli", "tools/minitable-tool/minitable-tool",
                              "tools/vsfs-tool/vsfs-tool", "tools/vtbl-tool/vtbl-tool"};

TEST(ToolUsageTest, HelpAndVersionExitZero) {
  for (const std::string tool : kTools) {
    if (!BuiltHere(tool)) continue;
    SCOPED_TRACE(tool);
    const ProgramResult help = RunTool(tool, "--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("sage"), std::string::npos) << help.out;
    const ProgramResult version = RunTool(tool, "--version");
    EXPECT_EQ(version.code, 0);
    const std::string name = tool.substr(tool.rfind('/') + 1);
    EXPECT_EQ(version.out.rfind(name + " ", 0), 0u) << version.out;
  }
}

TEST(ToolUsageTest, WrongUsageIsOneLineNamingTheProblemAndExitsTwo) {
  const struct {
    const char* tool;
    const char* args;
    const char* problem;
  } cases[] = {
      {"src/cli/hintfolio-cli", "", "no command given"},
      {"src/cli/hintfolio-cli", "frobnicate", "unknown command: frobnicate"},
      {"src/cli/hintfolio-cli", "show pc", "wrong number of arguments (2 expected, 1 given)"},
      {"src/cli/hintfolio-cli", "list tv", "the list must be pc, walk or console, not: tv"},
      {"src/cli/hintfolio-cli", "counts --fast", "unknown option: --fast"},
      {"src/cli/hintfolio-cli", "update --run sideways", "sideways"},
      {"tools/minitable-tool/minitable-tool", "", "no command given"},
      {"tools/minitable-tool/minitable-tool", "dump", "wrong arguments"},
      {"tools/minitable-tool/minitable-tool", "frobnicate x", "unknown command: frobnicate"},
      {"tools/vsfs-tool/vsfs-tool", "", "no command given"},
      {"tools/vsfs-tool/vsfs-tool", "cat x.edb", "wrong arguments for cat"},
      {"tools/vsfs-tool/vsfs-tool", "make x.edb --mode huge", "--mode compact, normal or large"},
      {"tools/vsfs-tool/vsfs-tool", "frobnicate x", "unknown command: frobnicate"},
      {"tools/vtbl-tool/vtbl-tool", "", "no command given"},
      {"tools/vtbl-tool/vtbl-tool", "dump x", "wrong arguments for dump"},
      {"tools/vtbl-tool/vtbl-tool", "check x --fast", "unknown option for check: --fast"},
      {"tools/vtbl-tool/vtbl-tool", "frobnicate x", "unknown command: frobnicate"},
  };
  for (const auto& c : cases) {
    if (!BuiltHere(c.tool)) continue;
    SCOPED_TRACE(std::string(c.tool) + " " + c.args);
    const ProgramResult r = RunTool(c.tool, c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
  }
}

}  // namespace
