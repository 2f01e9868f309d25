/*
 * Keeps the shell in use in an atomic pointer, where null means the platform shell; ShellOverride
 * swaps in a shell and puts back the one it replaced when it is destroyed.
 */
#include "platform/Shell.h"

#include <atomic>

namespace hf {
namespace {
std::atomic<Shell*> installed{nullptr};
}  // namespace

Shell& SystemShell() {
  Shell* s = installed.load();
  return s ? *s : PlatformShell();
}

void SetSystemShell(Shell* shell) { installed.store(shell); }

ShellOverride::ShellOverride(Shell& shell) : previous_(installed.exchange(&shell)) {}
ShellOverride::~ShellOverride() { installed.store(previous_); }

}  // namespace hf
