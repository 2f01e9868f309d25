// The registry on Windows: HKEY_LOCAL_MACHINE in its 32-bit view, read only. A registry file
// named explicitly (--registry, HINTFOLIO_REGISTRY) is read instead, as on Linux.
#include <windows.h>

#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/win32/WideText.h"

namespace hf {
namespace {

class Win32Key : public RegistryKey {
 public:
  explicit Win32Key(HKEY key) : key_(key) {}
  ~Win32Key() override { RegCloseKey(key_); }
  Win32Key(const Win32Key&) = delete;
  Win32Key& operator=(const Win32Key&) = delete;

  std::optional<RegistryValue> Value(const std::string& name) const override {
    std::wstring wname = Wide(name);
    DWORD type = 0;
    DWORD size = 0;
    LONG rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    // A value can change between the two calls: retry while it grows.
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (rc != ERROR_SUCCESS) break;
      std::vector<uint8_t> data(size);
      DWORD got = size;
      rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &got);
      if (rc == ERROR_MORE_DATA) {
        size = got;
        rc = ERROR_SUCCESS;
        continue;
      }
      if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
      if (rc != ERROR_SUCCESS) break;
      data.resize(got);
      return RegistryValue::Bytes(type, std::move(data));
    }
    throw RegistryError("cannot read the registry value \"" + name + "\" (error " + std::to_string(rc) + ")");
  }

 private:
  HKEY key_;
};

class Win32Registry : public Registry {
 public:
  std::unique_ptr<RegistryKey> OpenLocalMachineKey(const std::string& path) override {
    HKEY key = nullptr;
    // RegOpenKeyExW never creates the key; the 32-bit view is where 32-bit set-ups write.
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key);
    if (rc != ERROR_SUCCESS) return nullptr;
    return std::make_unique<Win32Key>(key);
  }
};

}  // namespace

std::unique_ptr<Registry> OpenSystemRegistry(const RegistrySource& source) {
  RegistryFileChoice choice = ChooseRegistryFile(source);
  if (choice.explicitlyNamed) return LoadRegistryFile(DiskFileSystem(), choice.path);
  return std::make_unique<Win32Registry>();
}

}  // namespace hf
