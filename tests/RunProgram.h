// Runs a built program of this project the way a user's shell would, on Linux and on Windows: each
// argument passed as one, some environment variables set or removed, standard output and standard
// error caught in files (the same file when merged) and read back once the program has ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/WideText.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace hf::test {

struct ProgramResult {
  int code = -1;  // the exit code; -1 when the program could not start or did not exit
  std::string out, err;
};

// A variable to set for the program, or to remove (no value).
using ProgramVariable = std::pair<std::string, std::optional<std::string>>;

// `program` is a path of the build folder without ".exe"; it is added on Windows.
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<ProgramVariable>& variables = {},
                                bool mergeErrorIntoOutput = false) {
  namespace fsys = std::filesystem;
  const fsys::path stem =
      fsys::temp_directory_path() / ("hf-run-" + std::to_string(std::random_device{}()));
  const fsys::path outFile = stem.string() + ".out";
  const fsys::path errFile = mergeErrorIntoOutput ? outFile : fsys::path(stem.string() + ".err");
  ProgramResult r;
#ifdef _WIN32
  // The arguments quoted as the C runtime splits them again: backslashes before a quote doubled.
  auto quote = [](const std::string& arg) {
    std::wstring out = L"\"";
    const std::wstring w = Wide(arg);
    size_t slashes = 0;
    for (wchar_t c : w) {
      if (c == L'\\') {
        ++slashes;
      } else {
        if (c == L'"') out.append(slashes + 1, L'\\');
        slashes = 0;
      }
      out += c;
    }
    out.append(slashes, L'\\');
    return out + L"\"";
  };
  std::wstring command = quote(program + ".exe");
  for (const std::string& a : args) command += L" " + quote(a);
  // The child takes this process's environment, changed for it and restored after.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : variables) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    _putenv_s(name.c_str(), value ? value->c_str() : "");
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  auto create = [&](const fsys::path& p) {
    return CreateFileW(p.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out = create(outFile);
  HANDLE err = mergeErrorIntoOutput ? out : create(errFile);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &info)) {
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(info.hProcess, &code)) r.code = int(code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  } else {
    ADD_FAILURE() << "cannot start " << program << " (error " << GetLastError() << ")";
  }
  CloseHandle(out);
  if (!mergeErrorIntoOutput) CloseHandle(err);
  for (const auto& [name, value] : saved) _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool changed = false;
    for (const auto& variable : variables)
      changed = changed || entry.rfind(variable.first + "=", 0) == 0;
    if (!changed) env.push_back(entry);
  }
  for (const auto& [name, value] : variables)
    if (value) env.push_back(name + "=" + *value);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvText = {program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (mergeErrorIntoOutput)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  } else {
    ADD_FAILURE() << "cannot start " << program;
  }
  posix_spawn_file_actions_destroy(&actions);
#endif
  auto read = [](const fsys::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  r.out = read(outFile);
  if (!mergeErrorIntoOutput) r.err = read(errFile);
  std::error_code ignored;
  fsys::remove(outFile, ignored);
  fsys::remove(errFile, ignored);
  return r;
}

}  // namespace hf::test
