// What the commands of vtbl-tool share: exit codes, the error a command ends with, passwords,
// the destination (a folder or a container file) and turning engine errors into sentences.
// Internal to the tool.
#pragma once

#include <exception>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "VtblTool.h"
#include "vaulttable/VTblCheck.h"  // EngineErrorText

namespace hf {

class TAbstractPlainFileSystem;

namespace vtbl_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;  // also a wrong password

// A command that cannot go on: the sentence is printed after "vtbl-tool COMMAND: ".
class ToolError : public std::runtime_error {
 public:
  ToolError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// Wrong usage found by a command: printed as the one usage line, exit 2.
class UsageProblem : public ToolError {
 public:
  explicit UsageProblem(const std::string& text) : ToolError(kExitUsage, text) {}
};

// Arguments of one command: positional ones in order, flags ("--partial") and options with a
// value ("--index NAME").
struct Arguments {
  std::vector<std::string> positional;
  std::vector<std::string> flags;
  std::vector<std::pair<std::string, std::string>> options;

  bool Flag(const std::string& name) const;
  // The option's value, or nullptr.
  const std::string* Option(const std::string& name) const;
};

// Where tables live: a folder, or a container file (an existing file, or a name ending in ".edb").
struct Destination {
  std::string path;
  bool container = false;
};
Destination ResolveDestination(const std::string& path);

// The container's password (VSFS_PASSWORD, else asked on the terminal) when the existing
// container at `path` is enciphered, "" when it is not. Raises ToolError (exit 2) when the
// password does not open it.
std::string ContainerPassword(const VtblToolEnv& env, const std::string& path);
// The table password: VTBL_PASSWORD, else asked on the terminal; "" when neither gives one.
std::string TablePassword(const VtblToolEnv& env, const std::string& table);

// Text between the tables' Windows-1252 and UTF-8 (names, texts, arguments).
std::string FromTable(const std::string& cp1252);
std::string ToTable(const std::string& utf8);

// The plain file system of a destination, opened read-only (describe, check). Raises ToolError
// when it is missing or its password is wrong.
std::unique_ptr<TAbstractPlainFileSystem> OpenForReading(const Destination& dest,
                                                         const VtblToolEnv& env);

// ---- Commands (each returns the exit code; wrong usage raises ToolError with kExitUsage)
int Describe(const Arguments& args, const VtblToolEnv& env, std::ostream& out);
int Check(const Arguments& args, const VtblToolEnv& env, std::ostream& out);
int Make(const Arguments& args, const VtblToolEnv& env, std::ostream& out, std::ostream& err);
int Dump(const Arguments& args, const VtblToolEnv& env, std::ostream& out);
int Change(const std::string& command, const Arguments& args, const VtblToolEnv& env,
           std::ostream& out, std::ostream& err);
int Locate(const Arguments& args, const VtblToolEnv& env, std::ostream& out, std::ostream& err);

}  // namespace vtbl_tool
}  // namespace hf
