/*
 * Keeps the finder in use in an atomic pointer and falls back to the platform finder when none is
 * installed; FindAppWindow asks whichever finder is current.
 */
#include "platform/WindowFinder.h"

#include <atomic>

namespace hf {
namespace {
std::atomic<WindowFinder*> installed{nullptr};
}  // namespace

WindowFinder& PlatformWindowFinder();

WindowFinder& SystemWindowFinder() {
  WindowFinder* f = installed.load();
  return f ? *f : PlatformWindowFinder();
}

void SetWindowFinder(WindowFinder* finder) { installed.store(finder); }

uint64_t FindAppWindow(const std::string& windowClass, const std::string& title) {
  return SystemWindowFinder().Find(windowClass, title);
}

}  // namespace hf
