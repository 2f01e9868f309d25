// hintfolio-cli: one program, several commands (`hintfolio-cli COMMAND [OPTIONS]`).
//
// Each command lives in its own file and registers itself with a static CommandRegistration, so
// that adding a command never touches a shared list:
//
//   namespace {
//   int RunCounts(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
//   const hf::cli::CommandRegistration reg({"counts", "counts [--issue-dir DIR]",
//                                           "Entry counts of the issue tables", RunCounts});
//   }
//
// A command answers its exit code: 0 success, 1 failure (message on stderr), 2 wrong usage;
// commands may define further codes of their own.
#pragma once

#include <iosfwd>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace hf::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

using CommandFn = int (*)(const std::vector<std::string>& args, std::ostream& out,
                          std::ostream& err);

struct Command {
  const char* name;
  const char* usage;    // "editions [--registry FILE] [--prefix DIR]"
  const char* summary;  // one line for the help text
  CommandFn run;
};

class CommandRegistration {
 public:
  explicit CommandRegistration(const Command& command);
};

// Runs the command named by args[0] with the rest; `--help` or no command prints the help.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Wrong usage of a command: the text names the problem.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One value of a tab-separated output line: backslash, tab, line feed and carriage return are
// written as \\, \t, \n and \r, so that each line is one record and each tab a separator
// whatever the value holds.
std::string TabField(const std::string& value);

// Options of one command: `--name VALUE`, `--name=VALUE` and flags `--name`; everything not
// starting with "--" is positional. Throws UsageError for unknown options and missing values.
struct OptionSpec {
  std::string name;  // without the dashes
  bool takesValue = true;
};
struct ParsedOptions {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::vector<std::string> positional;
  std::string Value(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  }
};
// The issue folder as the program finds it: --issue-dir, else $HINTFOLIO_ISSUE_DIR, else the
// folder remembered in the settings (a settings file that cannot be read remembers none), ...
std::string IssueFolderFor(const std::string& option);

ParsedOptions ParseOptions(const std::vector<std::string>& args,
                           const std::vector<OptionSpec>& specs);

}  // namespace hf::cli
