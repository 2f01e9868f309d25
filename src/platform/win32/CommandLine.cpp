/*
 * Gives the program's arguments re-read from the wide command line and converted with Narrow,
 * falling back to argv without argv[0] only when that parse fails; also puts stdout and stderr in
 * binary mode.
 */
#include "platform/CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/win32/WideText.h"

namespace hf {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  // Starts at 1 to drop the program name, as the fallback does.
  for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

void SetBinaryStandardStreams() {
  for (std::FILE* stream : {stdout, stderr}) {
    std::fflush(stream);
    // Binary mode stops '\n' being written as CR LF.
    _setmode(_fileno(stream), _O_BINARY);
  }
}

}  // namespace hf
