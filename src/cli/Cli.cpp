/*
 * Dispatches hintfolio-cli's commands: each static CommandRegistration stores its Command in one
 * name-keyed table, and RunCli looks args[0] up there, answering --help and --version itself. A
 * UsageError thrown by the command becomes a stderr line with the usage and exit 2; any other
 * std::exception becomes a stderr line and exit 1.
 */
#include "cli/Cli.h"

#include <ostream>

#include "platform/Paths.h"
#include "platform/Settings.h"
#include "vaulttable/VTblDataManager.h"

namespace hf::cli {
namespace {

// Message texts of the command dispatch.
constexpr const char* kProgram = "hintfolio-cli";
constexpr const char* kErrNoCommand = "no command given";
constexpr const char* kErrUnknownCommand = "unknown command: ";
constexpr const char* kErrUnknownOption = "unknown option: ";
constexpr const char* kErrMissingValue = "option needs a value: ";
constexpr const char* kErrNoValue = "option takes no value: ";

// A function-local static is built on its first call, so registrations made during other files'
// static initialization find the table ready in any order; a repeated name replaces the earlier
// command.
std::map<std::string, Command>& Commands() {
  static std::map<std::string, Command> commands;
  return commands;
}

void PrintHelp(std::ostream& out) {
  out << "Usage: " << kProgram << " COMMAND [OPTIONS]\n\nCommands:\n";
  // The map is sorted by name, so the help lists commands alphabetically whatever order they
  // registered in.
  for (const auto& [name, c] : Commands()) {
    out << "  " << c.usage << "\n      " << c.summary << "\n";
  }
}

}  // namespace

CommandRegistration::CommandRegistration(const Command& command) {
  Commands()[command.name] = command;
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Wrong usage is one line on stderr: what is wrong and where the help is.
  if (args.empty()) {
    err << kProgram << ": " << kErrNoCommand << "; see " << kProgram << " --help\n";
    return kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp(out);
    return kExitOk;
  }
  if (args[0] == "--version") {
    out << kProgram << " " << HF_VERSION << "\n";
    return kExitOk;
  }
  auto it = Commands().find(args[0]);
  if (it == Commands().end()) {
    err << kProgram << ": " << kErrUnknownCommand << args[0] << "; see " << kProgram << " --help\n";
    return kExitUsage;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Any argument equal to "--help" prints this command's usage and runs nothing, even where it
  // stands as an option's value.
  for (const auto& a : rest) {
    if (a == "--help") {
      out << "Usage: " << kProgram << " " << it->second.usage << "\n" << it->second.summary << "\n";
      return kExitOk;
    }
  }
  // A relational table that cannot be flushed when it closes reports it here; the command then
  // fails.
  struct EngineMessages {
    bool shown = false;
    EngineMessages(std::ostream& err, const std::string& command) {
      // Set for this run and cleared by the destructor on every exit, exception included, so the
      // handler never outlives this call; `command` is captured by copy.
      TVaultDataManager::SetMessageHandler([this, &err, command](const std::string& text) {
        err << kProgram << " " << command << ": " << text << "\n";
        shown = true;
      });
    }
    ~EngineMessages() { TVaultDataManager::SetMessageHandler(nullptr); }
  } engineMessages(err, args[0]);
  try {
    const int code = it->second.run(rest, out, err);
    // A 0 from a command that raised an engine message becomes 1; any other code is kept.
    return engineMessages.shown && code == kExitOk ? kExitFailure : code;
  } catch (const UsageError& e) {
    err << kProgram << " " << args[0] << ": " << e.what() << "; usage: " << kProgram << " "
        << it->second.usage << "\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    err << kProgram << " " << args[0] << ": " << e.what() << "\n";
    return kExitFailure;
  }
}

std::string TabField(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  // The backslash is doubled, so a tab becomes \t while a backslash followed by 't' becomes \\t,
  // and the two stay apart.
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string IssueFolderFor(const std::string& option) {
  std::string remembered;
  try {
    remembered = SettingsFile::Load().Value(kIssueFolderSetting).value_or("");
  } catch (const SettingsError&) {
    // the settings file's problem is reported where settings are used
  }
  return IssueFolder(option, remembered);
}

ParsedOptions ParseOptions(const std::vector<std::string>& args,
                           const std::vector<OptionSpec>& specs) {
  ParsedOptions parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "--" and single-dash words such as "-h" are positional; "--name" words after a lone
    // "--" are still options.
    if (a.rfind("--", 0) != 0 || a == "--") {
      parsed.positional.push_back(a);
      continue;
    }
    std::string name = a.substr(2);
    std::string value;
    bool inlineValue = false;
    // Split at the first '=': "--prefix=a=b" gives "a=b", and "--prefix=" gives an empty value.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    const OptionSpec* spec = nullptr;
    for (const auto& s : specs) {
      if (s.name == name) spec = &s;
    }
    if (!spec) throw UsageError(kErrUnknownOption + a);
    if (!spec->takesValue) {
      if (inlineValue) throw UsageError(kErrNoValue + a);
      parsed.flags.insert(name);
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) throw UsageError(kErrMissingValue + a);
      // The next argument is the value even when it starts with "--".
      value = args[++i];
    }
    // A repeated option keeps its last value. Example: "--issue-dir x pc" gives values {issue-dir:
    // x} and positional {pc}.
    parsed.values[name] = value;
  }
  return parsed;
}

}  // namespace hf::cli
