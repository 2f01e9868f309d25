#include "app/AppContext.h"

#include "platform/Paths.h"

namespace hf::app {

AppContext AppContext::Load(const AppOptions& options) {
  AppContext ctx;
  try {
    ctx.settingsFile = SettingsFile::Load();
    ctx.settings = Settings::From(ctx.settingsFile);
    ctx.links = browser::LoadLinkSettings(ctx.settingsFile.Lookup());
  } catch (const SettingsError& e) {
    ctx.settingsError = e.what();
  }
  try {
    ctx.registry = OpenSystemRegistry({options.registryFile, options.prefix});
  } catch (const RegistryError& e) {
    ctx.registryError = e.what();
  }
  ctx.issueDir = IssueFolder(options.issueDir);
  ctx.prefix = WinePrefix(options.prefix);
  return ctx;
}

}  // namespace hf::app
