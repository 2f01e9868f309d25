// The program's settings file and the settings that are not web links: the texts of the About
// window, the database password of the installed editions and the names of the database
// programs. (The web and mail addresses are read from the same file by the browser's link
// settings, through `SettingsFile::Lookup`.)
//
// Every setting has a built-in default; the settings file may override any of them. The file is
// `$HINTFOLIO_CONFIG` when that is set (tests point it at their own file or at /dev/null, so they
// never read the user's), else `$XDG_CONFIG_HOME/hintfolio/hintfolio.conf`, else
// `~/.config/hintfolio/hintfolio.conf`. The program only reads it; it never writes settings.
//
// File format (UTF-8): `[group]` lines, `key = value` lines, comments starting with '#' or ';'.
// A value may be written in double quotes to keep leading or trailing blanks; inside quotes `\"`
// and `\\` stand for '"' and '\'. A key is named "group/key" ("links/productSite"); keys are
// compared without regard to letter case.
//
// Plain C++ without Qt: the browser, the update and the CLI read the same settings.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hf {

class FileSystem;

class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file that the settings are read from (see above); never empty.
std::string SettingsFilePath();

// The values a settings file sets.
class SettingsFile {
 public:
  // A missing file sets nothing. A file that exists but cannot be read, is larger than 1 MiB, or
  // holds a line that is neither a group, a comment nor `key = value`, throws SettingsError
  // naming the file (and the line).
  static SettingsFile Load();
  static SettingsFile LoadFrom(FileSystem& fs, const std::string& path);

  // The value of "group/key", or nothing when the file does not set it.
  std::optional<std::string> Value(std::string_view key) const;
  void Set(std::string_view key, std::string value);
  // A look-up function over these values, for readers that take one (the browser's links).
  std::function<std::optional<std::string>(std::string_view)> Lookup() const;

 private:
  std::map<std::string, std::string> values_;  // by lower-cased key
};

struct Settings {
  // [about]
  std::string aboutWebPresence;               // webPresence: first line of the About text
  std::string aboutRights;                    // rights
  std::array<std::string, 3> aboutAddresses;  // address1 ... address3

  // [database]
  std::string databasePassword;  // password: of the installed container editions
  std::string program2001;       // program2001: executable of the 2001 database program
  std::string program2002;       // program2002: executable of the 2002 database programs

  // The built-in defaults (the product's own sites use the reserved ".example" domain).
  static Settings Defaults();
  // The defaults with every key that `file` sets replaced.
  static Settings From(const SettingsFile& file);
};

}  // namespace hf
