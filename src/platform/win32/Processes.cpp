// Processes on Windows through the tool-help functions, looked up at run time in the kernel
// library: when they are missing the snapshot is empty.
#include "platform/Processes.h"

#include <windows.h>
#include <tlhelp32.h>

namespace hf {
namespace {

using CreateSnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
// The 8-bit variant of the entry, named by its tag so that a UNICODE build cannot swap it for the
// wide one: the functions are looked up by their 8-bit names.
using ProcessEntryA = tagPROCESSENTRY32;
using ProcessWalkFn = BOOL(WINAPI*)(HANDLE, ProcessEntryA*);

class Win32ProcessList : public ProcessList {
 public:
  std::vector<ProcessEntry> Snapshot() override {
    std::vector<ProcessEntry> out;
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return out;
    auto create = reinterpret_cast<CreateSnapshotFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "CreateToolhelp32Snapshot")));
    auto first = reinterpret_cast<ProcessWalkFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "Process32First")));
    auto next = reinterpret_cast<ProcessWalkFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "Process32Next")));
    if (!create || !first || !next) return out;
    HANDLE snap = create(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    const DWORD self = GetCurrentProcessId();
    ProcessEntryA entry{};
    entry.dwSize = sizeof entry;  // 296 bytes in the 8-bit variant
    for (BOOL ok = first(snap, &entry); ok; ok = next(snap, &entry)) {
      if (entry.th32ProcessID == self) continue;
      ProcessEntry e;
      e.pid = entry.th32ProcessID;
      e.exeField.assign(entry.szExeFile, strnlen(entry.szExeFile, MAX_PATH));
      out.push_back(std::move(e));
    }
    CloseHandle(snap);
    return out;
  }

  bool Terminate(int64_t pid) override {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!process) return false;
    BOOL ok = TerminateProcess(process, 0);
    CloseHandle(process);
    return ok != FALSE;
  }
};

}  // namespace

ProcessList& SystemProcesses() {
  static Win32ProcessList list;
  return list;
}

}  // namespace hf
