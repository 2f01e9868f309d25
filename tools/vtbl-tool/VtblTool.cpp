/*
 * Implements the command-line front end of a table tool. RunVtblTool matches the first argument
 * against a static command table, splits the remaining arguments into flags, valued options and
 * positionals, and validates them against that command's entry. It then calls the command's
 * handler and turns any exception into a message and an exit code. Helpers pick a folder or a
 * container file as the destination, get passwords from environment variables or a terminal
 * prompt, convert text between UTF-8 and CP1252, and compress or decompress host files.
 * ProcessEnvironment builds the real VtblToolEnv that supplies those lookups and prompts.
 */
#include "VtblTool.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "VtblToolSupport.h"
#include "platform/Cp1252.h"
#include "platform/FileSystem.h"
#include "storage/VSingleFileSystem.h"
#include "storage/VTblCompress.h"
#include "storage/VTblFileManage.h"

namespace hf {

namespace vtbl_tool {

// Linear search of the parsed flags; a flag given twice is simply present.
bool Arguments::Flag(const std::string& name) const {
  return std::find(flags.begin(), flags.end(), name) != flags.end();
}

// Returns the value of the first option with this name, or null when it was not given; the pointer
// stays valid only while the options vector is left unchanged.
const std::string* Arguments::Option(const std::string& name) const {
  for (const auto& [key, value] : options)
    if (key == name) return &value;
  return nullptr;
}

// An existing directory is a folder; anything else counts as a container if it already exists or
// ends in ".edb" in any letter case. For example, a missing "data.EDB" becomes a new container,
// while a missing "out" is a folder that OpenForReading will later reject.
Destination ResolveDestination(const std::string& path) {
  FileSystem& disk = DiskFileSystem();
  if (disk.IsDirectory(path)) return {path, false};
  // The size check keeps substr from reading before the start of a name shorter than four
  // characters.
  const bool edb = path.size() >= 4 && EqualsIgnoreAsciiCase(path.substr(path.size() - 4), ".edb");
  return {path, disk.Exists(path) || edb};
}

namespace {

// The environment variable takes priority over the prompt, and either answer is converted from
// UTF-8 to CP1252. An empty string means neither source gave a value, and callers treat that as no
// password.
std::string Ask(const VtblToolEnv& env, const char* variable, const std::string& prompt) {
  if (std::optional<std::string> value = env.variable(variable)) return Utf8ToCp1252(*value);
  if (env.ask)
    if (std::optional<std::string> value = env.ask(prompt)) return Utf8ToCp1252(*value);
  return {};
}

}  // namespace

std::string ContainerPassword(const VtblToolEnv& env, const std::string& path) {
  FileSystem& disk = DiskFileSystem();
  try {
    // Trying the empty password first finds unencrypted containers without prompting. An exception
    // at this point means the file cannot be read as a container, so it is reported as a failure,
    // not as wrong usage.
    if (TVSingleFileSystem::CheckPassword(disk, path, "")) return {};
  } catch (const std::exception&) {
    throw ToolError(kExitFailure, "\"" + path + "\" is not a container file this tool can read");
  }
  const std::string password =
      Ask(env, "VSFS_PASSWORD", "Password of the container \"" + path + "\": ");
  // A missing or wrong password exits with the usage code 2, as the help text promises.
  if (password.empty())
    throw ToolError(kExitUsage, "the container \"" + path + "\" is encrypted: set VSFS_PASSWORD");
  if (!TVSingleFileSystem::CheckPassword(disk, path, password))
    throw ToolError(kExitUsage, "the password does not open the container \"" + path + "\"");
  return password;
}

// The password is not checked here. The table name is stored as CP1252 and is converted back to
// UTF-8 so the prompt shows it correctly.
std::string TablePassword(const VtblToolEnv& env, const std::string& table) {
  return Ask(env, "VTBL_PASSWORD", "Password of the table \"" + FromTable(table) + "\": ");
}

std::string FromTable(const std::string& cp1252) {
  return Cp1252ToUtf8(cp1252);
}

std::string ToTable(const std::string& utf8) {
  return Utf8ToCp1252(utf8);
}

// A folder must already exist. A container file must exist, and its password is settled before the
// engine opens it, so password problems surface as usage errors. Any exception from the engine
// becomes a failure that includes the engine's error text.
std::unique_ptr<TAbstractPlainFileSystem> OpenForReading(const Destination& dest,
                                                         const VtblToolEnv& env) {
  FileSystem& disk = DiskFileSystem();
  if (!dest.container) {
    if (!disk.IsDirectory(dest.path))
      throw ToolError(kExitFailure, "there is no folder \"" + dest.path + "\"");
    return std::make_unique<TDiskPlainFileSystem>(disk, dest.path);
  }
  if (!disk.Exists(dest.path))
    throw ToolError(kExitFailure, "there is no container file \"" + dest.path + "\"");
  const std::string password = ContainerPassword(env, dest.path);
  try {
    return std::make_unique<TVSFSPlainFileSystem>(disk, dest.path, false, false, true, dfmNormal,
                                                  kStoreVSFS, password);
  } catch (const std::exception& e) {
    throw ToolError(kExitFailure,
                    "the container \"" + dest.path + "\" cannot be opened: " + EngineErrorText(e));
  }
}

namespace {

// Reads the whole file into memory; an empty file skips the read.
std::vector<uint8_t> ReadHostFile(const std::string& path) {
  auto file = DiskFileSystem().Open(path, OpenOptions{});
  std::vector<uint8_t> bytes(size_t(file->Size()));
  if (!bytes.empty()) file->ReadExactly(0, bytes.data(), bytes.size());
  return bytes;
}

// SetSize after the write leaves the file exactly as long as the bytes given, including zero bytes
// for empty input.
void WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  OpenOptions options;
  options.access = FileAccess::ReadWrite;
  options.creation = FileCreation::CreateAlways;
  auto file = DiskFileSystem().Open(path, options);
  if (!bytes.empty()) file->WriteAt(0, bytes.data(), bytes.size());
  file->SetSize(bytes.size());
  file->Flush();
}

// The whole text must be an unsigned decimal number: "", "12x" and "-1" are rejected, and so is a
// value too large for 64 bits (from_chars reports it through ec). UsageProblem leads to exit code
// 2.
uint64_t Number(const std::string& text, const char* what) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    throw UsageProblem(std::string(what) + " must be a number, not " + text);
  return value;
}

// Dereferences the option without a null check, which relies on "level" being in the command's
// required list; RunVtblTool enforces that list before calling the handler.
int Level(const Arguments& args) {
  const uint64_t level = Number(*args.Option("level"), "--level");
  if (level < 1 || level > 3) throw UsageProblem("--level must be 1, 2 or 3");
  return int(level);
}

int Compress(const Arguments& args, std::ostream&) {
  const int level = Level(args);
  std::vector<uint8_t> plain = ReadHostFile(args.positional[0]);
  std::vector<uint8_t> stored;
  static const uint8_t kEmpty = 0;
  // Empty input is given a pointer to a static byte, so the compressor never receives a null data
  // pointer.
  const uint8_t* in = plain.empty() ? &kEmpty : plain.data();
  if (!aaCompressBuffer(in, plain.size(), level, stored))
    throw ToolError(kExitFailure,
                    "the level " + std::to_string(level) + " form does not fit its result buffer");
  WriteHostFile(args.positional[1], stored);
  return kExitOk;
}

int Decompress(const Arguments& args, std::ostream&) {
  const int level = Level(args);
  const uint64_t size = Number(*args.Option("size"), "--size");
  std::vector<uint8_t> stored = ReadHostFile(args.positional[0]);
  std::vector<uint8_t> plain;
  // The expected size is passed to the decompressor, and the result length is checked again below.
  if (!aaDecompressBuffer(stored.data(), stored.size(), level, size_t(size), plain))
    throw ToolError(kExitFailure,
                    "the value cannot be decompressed at level " + std::to_string(level));
  if (plain.size() != size)
    throw ToolError(kExitFailure, "the stored value holds " + std::to_string(plain.size()) +
                                      " bytes, not " + std::to_string(size));
  WriteHostFile(args.positional[1], plain);
  return kExitOk;
}

// One entry per subcommand. Positional counts must lie within minPositional..maxPositional. Flags
// take no value, while options consume the next argument. run gets the output stream and then the
// error stream.
struct Command {
  const char* name;
  const char* usage;
  size_t minPositional, maxPositional;
  std::vector<std::string> flags;
  std::vector<std::string> options;   // each takes a value
  std::vector<std::string> required;  // options that must be given
  std::function<int(const Arguments&, const VtblToolEnv&, std::ostream&, std::ostream&)> run;
};

// Built once on first use and returned by reference, so iterators from separate calls point into
// the same vector, as the front() comparison in PrintHelp and the find_if in RunVtblTool require.
// The order here is the order of the help listing.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"make", "make SCHEMA.json DEST", 2, 2, {}, {}, {}, Make},
      {"dump",
       "dump DEST TABLE [--index NAME]",
       2,
       2,
       {},
       {"index"},
       {},
       [](const Arguments& a, const VtblToolEnv& e, std::ostream& o, std::ostream&) {
         return Dump(a, e, o);
       }},
      {"insert",
       "insert DEST TABLE RECORDS.jsonl",
       3,
       3,
       {},
       {},
       {},
       [](const Arguments& a, const VtblToolEnv& e, std::ostream& o, std::ostream& r) {
         return Change("insert", a, e, o, r);
       }},
      {"edit",
       "edit DEST TABLE EDITS.jsonl",
       3,
       3,
       {},
       {},
       {},
       [](const Arguments& a, const VtblToolEnv& e, std::ostream& o, std::ostream& r) {
         return Change("edit", a, e, o, r);
       }},
      {"delete",
       "delete DEST TABLE MATCH.jsonl",
       3,
       3,
       {},
       {},
       {},
       [](const Arguments& a, const VtblToolEnv& e, std::ostream& o, std::ostream& r) {
         return Change("delete", a, e, o, r);
       }},
      {"locate",
       "locate DEST TABLE FIELDS VALUES [--case-insensitive] [--partial]",
       4,
       4,
       {"case-insensitive", "partial"},
       {},
       {},
       Locate},
      {"check",
       "check DEST [TABLE]",
       1,
       2,
       {},
       {},
       {},
       [](const Arguments& a, const VtblToolEnv& e, std::ostream& o, std::ostream&) {
         return Check(a, e, o);
       }},
      {"describe",
       "describe DEST TABLE",
       2,
       2,
       {},
       {},
       {},
       [](const Arguments& a, const VtblToolEnv& e, std::ostream& o, std::ostream&) {
         return Describe(a, e, o);
       }},
      {"compress",
       "compress --level 1|2|3 IN OUT",
       2,
       2,
       {},
       {"level"},
       {"level"},
       [](const Arguments& a, const VtblToolEnv&, std::ostream& o, std::ostream&) {
         return Compress(a, o);
       }},
      {"decompress",
       "decompress --level 1|2|3 --size N IN OUT",
       2,
       2,
       {},
       {"level", "size"},
       {"level", "size"},
       [](const Arguments& a, const VtblToolEnv&, std::ostream& o, std::ostream&) {
         return Decompress(a, o);
       }},
  };
  return commands;
}

constexpr const char* kProgram = "vtbl-tool";

void PrintHelp(std::ostream& out) {
  out << "usage:";
  for (const Command& c : Commands())
    out << (&c == &Commands().front() ? " " : "       ") << kProgram << " " << c.usage << "\n";
  out << "DEST is a folder, or a container file (an existing file, or a name ending in \".edb\").\n"
         "Encrypted tables take their password from VTBL_PASSWORD, encrypted containers from\n"
         "VSFS_PASSWORD; without them the tool asks on the terminal. A new container is\n"
         "encrypted when VSFS_PASSWORD is set.\n"
         "Exit status: 0 fine, 1 problems found or a failure, 2 wrong usage or a wrong password.\n";
}

// Wrong usage: one line naming the problem.
int UsageError(std::ostream& err, const std::string& problem) {
  err << kProgram << ": " << problem << "; see " << kProgram << " --help\n";
  return kExitUsage;
}

}  // namespace
}  // namespace vtbl_tool

// variable reads the process environment. ask prompts on standard error and reads one line from
// standard input.
VtblToolEnv ProcessEnvironment() {
  VtblToolEnv env;
  env.variable = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
  env.ask = [](const std::string& prompt) -> std::optional<std::string> {
    // Without a terminal there is no prompt; Ask then returns empty, and ContainerPassword reports
    // a usage error.
    if (!::isatty(STDIN_FILENO)) return std::nullopt;
    std::cerr << prompt << std::flush;
    termios saved{};
    // Echo is turned off only if the terminal settings could be read. The saved settings are
    // restored whether or not the read succeeds.
    const bool quiet = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
      termios silent = saved;
      silent.c_lflag &= tcflag_t(~ECHO);
      ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }
    std::string line;
    const bool read = bool(std::getline(std::cin, line));
    if (quiet) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // Prints the newline that the unechoed Enter key did not show.
    std::cerr << "\n";
    if (!read) return std::nullopt;
    return line;
  };
  return env;
}

int RunVtblTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const VtblToolEnv& env) {
  using namespace vtbl_tool;
  // Handles the global help and version words first, then looks up the command by exact name.
  if (args.empty()) return UsageError(err, "no command given");
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp(out);
    return kExitOk;
  }
  if (args[0] == "--version") {
    out << kProgram << " " << HF_VERSION << "\n";
    return kExitOk;
  }
  const auto command = std::find_if(Commands().begin(), Commands().end(),
                                    [&](const Command& c) { return args[0] == c.name; });
  if (command == Commands().end()) return UsageError(err, "unknown command: " + args[0]);

  Arguments parsed;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // "--help" anywhere after the command prints only that command's usage. An unknown option or a
    // missing value that comes before it still fails first.
    if (a == "--help") {
      out << "usage: " << kProgram << " " << command->usage << "\n";
      return kExitOk;
    }
    // Only words longer than two characters that start with "--" are options, so "--" on its own
    // and single-dash words like "-x" are kept as positionals.
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      const std::string name = a.substr(2);
      if (std::find(command->flags.begin(), command->flags.end(), name) != command->flags.end()) {
        parsed.flags.push_back(name);
      } else if (std::find(command->options.begin(), command->options.end(), name) !=
                 command->options.end()) {
        if (i + 1 >= args.size()) return UsageError(err, a + " needs a value");
        // The value is taken as given, even if it starts with "--". A repeated option is appended,
        // but Option returns the first one.
        parsed.options.emplace_back(name, args[++i]);
      } else {
        return UsageError(err, "unknown option for " + args[0] + ": " + a);
      }
    } else {
      parsed.positional.push_back(a);
    }
  }
  // Required options are checked before the positional count, so a missing option is reported
  // first.
  for (const std::string& name : command->required)
    if (!parsed.Option(name)) return UsageError(err, "--" + name + " is missing");
  if (parsed.positional.size() < command->minPositional ||
      parsed.positional.size() > command->maxPositional)
    return UsageError(err, std::string("wrong arguments for ") + command->name + " (" + kProgram +
                               " " + command->usage + ")");
  // UsageProblem gives the one-line usage message with code 2, ToolError supplies its own code,
  // and any other exception prints the engine's text and exits 1.
  try {
    return command->run(parsed, env, out, err);
  } catch (const UsageProblem& e) {
    return UsageError(err, e.what());
  } catch (const ToolError& e) {
    err << kProgram << " " << command->name << ": " << e.what() << "\n";
    return e.Code();
  } catch (const std::exception& e) {
    err << kProgram << " " << command->name << ": " << EngineErrorText(e) << "\n";
    return kExitFailure;
  }
}

}  // namespace hf
