// The registry, read only: the installed database editions record themselves below
// HKEY_LOCAL_MACHINE and the program reads those keys (edition discovery). Nothing here writes a
// registry or creates a key: opening a missing key answers "no key".
//
// On Linux the registry is a file: Wine's `system.reg` of a prefix, or a regedit export. On
// Windows it is the real registry, opened in its 32-bit view since the database programs are
// 32-bit programs. `RegistryTree` is the in-memory registry that a parsed file becomes; tests
// fill one directly as their fake.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hf {

class FileSystem;

// Value types with the numbers the registry gives them.
enum RegistryType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegDwordBigEndian = 5,
  kRegLink = 6,
  kRegMultiSz = 7,
  kRegQword = 11,
};

struct RegistryValue {
  uint32_t type = kRegNone;
  // The bytes as the registry keeps them: string types in UTF-16LE with their terminating NUL,
  // a dword as four little-endian bytes.
  std::vector<uint8_t> data;

  // The text of a string-typed value in UTF-8, up to its first NUL.
  std::string Text() const;
  static RegistryValue String(std::string_view utf8, uint32_t type = kRegSz);
  static RegistryValue Dword(uint32_t value);
  static RegistryValue Bytes(uint32_t type, std::vector<uint8_t> data);
};

// A registry that cannot be read: the file is damaged, truncated, too large or in an unknown
// encoding. The text names the file and, where there is one, the line.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // The value of that name ("" is the key's default value), names compared without regard to
  // letter case; nothing when it does not exist. Throws RegistryError when it exists but cannot
  // be read.
  virtual std::optional<RegistryValue> Value(const std::string& name) const = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens an existing key below HKEY_LOCAL_MACHINE, such as "SOFTWARE\hintfolio\Base2008", for
  // reading; key names are compared without regard to letter case. nullptr when the key does not
  // exist. Never creates a key.
  virtual std::unique_ptr<RegistryKey> OpenLocalMachineKey(const std::string& path) = 0;
};

// Keys and values held in memory.
class RegistryTree : public Registry {
 public:
  // A 64-bit Wine prefix keeps the 32-bit programs' keys below "Software\Wow6432Node": when set,
  // a key below "Software" is looked for there first, then where it was asked for.
  void SetWow64(bool wow64) { wow64_ = wow64; }
  bool Wow64() const { return wow64_; }

  void CreateKey(const std::string& path);
  // Removes the key with every key below it.
  void DeleteKey(const std::string& path);
  void SetValue(const std::string& path, const std::string& name, RegistryValue value);
  void DeleteValue(const std::string& path, const std::string& name);
  size_t KeyCount() const { return keys_.size(); }

  std::unique_ptr<RegistryKey> OpenLocalMachineKey(const std::string& path) override;

  struct Key {
    std::vector<std::pair<std::string, RegistryValue>> values;  // in the order first set
  };

 private:
  std::shared_ptr<Key> Find(const std::string& path) const;
  std::shared_ptr<Key>& Make(const std::string& path);

  std::map<std::string, std::shared_ptr<Key>> keys_;  // by folded path
  bool wow64_ = false;
};

// The largest registry file read; a larger one is refused with a RegistryError rather than read
// into memory. Wine prefixes with many programs have system.reg files of tens of megabytes.
constexpr uint64_t kMaxRegistryFileSize = 256ull << 20;

// Parses a registry file: Wine's format ("WINE REGISTRY Version 2", keys relative to
// HKEY_LOCAL_MACHINE, "#arch=win64" marking a 64-bit prefix) or a regedit export ("REGEDIT4" or
// "Windows Registry Editor Version 5.00"; keys below HKEY_LOCAL_MACHINE are kept, others
// skipped), in UTF-8 (plain ASCII included; Windows-1252 when the bytes are not UTF-8) or UTF-16LE
// with its byte-order mark. `name` is used in error texts. Throws RegistryError.
std::unique_ptr<RegistryTree> ParseRegistryFile(std::string_view bytes, const std::string& name);

// Reads and parses a registry file. Throws RegistryError when the file is missing, cannot be
// read, is larger than `maxSize` bytes, or cannot be parsed.
std::unique_ptr<RegistryTree> LoadRegistryFile(FileSystem& fs, const std::string& path,
                                               uint64_t maxSize = kMaxRegistryFileSize);

// Where the registry comes from. Sources in this order: `file` (the CLI's --registry), else
// $HINTFOLIO_REGISTRY, else `prefix`/system.reg (the CLI's --prefix), else
// $WINEPREFIX/system.reg, else ~/.wine/system.reg.
struct RegistrySource {
  std::string file;
  std::string prefix;
};

// The registry file the source names on Linux, and whether it was named explicitly (by `file` or
// $HINTFOLIO_REGISTRY): a file named explicitly must exist; a prefix without system.reg simply
// has no keys.
struct RegistryFileChoice {
  std::string path;
  bool explicitlyNamed = false;
};
RegistryFileChoice ChooseRegistryFile(const RegistrySource& source);

// The system's registry for edition discovery. Linux: the chosen file, parsed (no file: an empty
// registry). Windows: a file when one is named explicitly, else the real registry's 32-bit view.
// Throws RegistryError when the registry cannot be read; the windows absorb that and see no keys.
std::unique_ptr<Registry> OpenSystemRegistry(const RegistrySource& source);

}  // namespace hf
