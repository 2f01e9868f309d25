// The registry on Linux: the registry file of a Wine prefix (or one named explicitly).
#include "platform/FileSystem.h"
#include "platform/Registry.h"

namespace hf {

std::unique_ptr<Registry> OpenSystemRegistry(const RegistrySource& source) {
  RegistryFileChoice choice = ChooseRegistryFile(source);
  if (!choice.explicitlyNamed && !DiskFileSystem().Exists(choice.path)) {
    // No Wine prefix, or one without a registry yet: no edition is installed.
    return std::make_unique<RegistryTree>();
  }
  return LoadRegistryFile(DiskFileSystem(), choice.path);
}

}  // namespace hf
