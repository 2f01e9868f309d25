// What every window of the program is given at start: the settings, the registry of installed
// editions, the program folder with the issue tables and the Wine prefix.
#pragma once

#include <memory>
#include <string>

#include "browser/LinkSettings.h"
#include "platform/Registry.h"
#include "platform/Settings.h"

namespace hf::app {

struct AppOptions {
  std::string issueDir;      // --issue-dir
  std::string registryFile;  // --registry
  std::string prefix;        // --prefix
};

struct AppContext {
  SettingsFile settingsFile;  // the settings file's values, for readers of further settings
  Settings settings = Settings::Defaults();
  browser::LinkSettings links = browser::LinkSettings::Defaults();
  // Never null. When the registry cannot be read it is empty (no key exists), so every probe
  // finds its edition absent, as the windows absorb a failing probe; `registryError` says why.
  std::shared_ptr<Registry> registry = std::make_shared<RegistryTree>();
  std::string registryError;
  std::string settingsError;
  std::string issueDir;  // the program folder P
  std::string prefix;    // the Wine prefix that Windows paths of the registry map into

  // Reads settings and registry; problems are kept in the *Error fields, never thrown.
  static AppContext Load(const AppOptions& options);
};

// Writes "group/key" = value into the settings file (SettingsFilePath()), keeping every other line
// as the user wrote it: the key's line in its group is replaced, else the key is added at the end
// of its group, else in a new group at the end. A settings path that is not a plain file (such as
// /dev/null) keeps nothing. Returns "" when the value was kept, else why not.
std::string RememberSetting(const std::string& key, const std::string& value);

}  // namespace hf::app
