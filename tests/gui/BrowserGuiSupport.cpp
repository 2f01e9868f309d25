// The meta-object of the helpers in BrowserGuiSupport.h is generated for this file.
#include "BrowserGuiSupport.h"

// The font library keeps caches it never frees; the leak checker of the sanitizer build is told
// so here rather than in every run's options.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
