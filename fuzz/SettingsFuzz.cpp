// The settings file: the input is the file, read through a memory file system, then every setting
// is taken from it.
#include <cstdint>

#include "platform/FileSystem.h"
#include "platform/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hf::MemoryFileSystem fs;
  auto file = fs.Open("/hintfolio.conf", {hf::FileAccess::ReadWrite, hf::FileShare::DenyNone,
                                          hf::FileCreation::CreateAlways});
  file->WriteAt(0, data, size);
  file.reset();
  try {
    hf::SettingsFile settings = hf::SettingsFile::LoadFrom(fs, "/hintfolio.conf");
    hf::Settings::From(settings);
    settings.Lookup()("links/productSite");
  } catch (const hf::SettingsError&) {
  }
  return 0;
}
