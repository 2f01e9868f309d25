// hintfolio-cli editions: which database editions are installed, in the main window's probe
// order, one line each: EDITION <TAB> yes|no <TAB> FOLDER ("Cheat" as stored, empty when absent).
#include <ostream>

#include "cli/Cli.h"
#include "platform/Registry.h"
#include "update/Editions.h"

namespace hf::cli {
namespace {

int RunEditions(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  ParsedOptions options = ParseOptions(args, {{"registry"}, {"prefix"}});
  if (!options.positional.empty())
    throw UsageError("unexpected argument: " + options.positional[0]);
  // A registry that cannot be read is an error here (the windows instead see no edition).
  std::unique_ptr<Registry> registry =
      OpenSystemRegistry({options.Value("registry"), options.Value("prefix")});
  for (EditionId id : kMainWindowProbeOrder) {
    const Edition& edition = EditionOf(id);
    ProbeResult r = ProbeEdition(*registry, edition);
    out << edition.cliName << '\t' << (r.installed ? "yes" : "no") << '\t' << TabField(r.folder)
        << '\n';
  }
  return kExitOk;
}

const CommandRegistration registration({"editions", "editions [--registry FILE] [--prefix DIR]",
                                        "Lists the installed database editions and their folders.",
                                        RunEditions});

}  // namespace
}  // namespace hf::cli
