// hintfolio-cli counts, list, search, show and save: the issue browser's lists, typing search and
// save button on the command line. All take [--issue-dir DIR] (the program folder with
// "News.mti", "walks.mti" and "kons.mti"); texts are written in UTF-8.
#include <ostream>

#include "browser/DataSetIssueTable.h"
#include "browser/IssueTables.h"
#include "browser/LinkSettings.h"
#include "browser/TextExport.h"
#include "cli/Cli.h"
#include "platform/Cp1252.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace hf::cli {
namespace {

using browser::IssuePage;

// Message texts of the issue commands.
constexpr const char* kErrPage = "the list must be pc, walk or console, not: ";
constexpr const char* kErrArguments = "wrong number of arguments";
constexpr const char* kErrNoEntry = "no entry titled: ";
constexpr const char* kErrSystemOnlyConsole = "--system applies to console entries only";

IssuePage PageOf(const std::string& name) {
  if (name == "pc") return IssuePage::PcCheats;
  if (name == "walk") return IssuePage::Walkthroughs;
  if (name == "console") return IssuePage::Console;
  throw UsageError(kErrPage + name);
}

ParsedOptions Parse(const std::vector<std::string>& args, size_t positionals,
                    std::vector<OptionSpec> specs = {}) {
  specs.push_back({"issue-dir"});
  ParsedOptions options = ParseOptions(args, specs);
  if (options.positional.size() != positionals) throw UsageError(kErrArguments);
  return options;
}

std::string Folder(const ParsedOptions& options) {
  return IssueFolder(options.Value("issue-dir"));
}

std::string Utf8(const std::string& cp1252) {
  return Cp1252ToUtf8(cp1252);
}

int RunCounts(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  const ParsedOptions options = Parse(args, 0);
  const std::string folder = Folder(options);
  static const std::pair<const char*, IssuePage> kPages[] = {{"pc", IssuePage::PcCheats},
                                                             {"walk", IssuePage::Walkthroughs},
                                                             {"console", IssuePage::Console}};
  for (const auto& [name, page] : kPages)
    out << name << '\t' << browser::OpenIssueTable(DiskFileSystem(), folder, page)->Count() << '\n';
  return kExitOk;
}

int RunList(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  const ParsedOptions options = Parse(args, 1);
  const IssuePage page = PageOf(options.positional[0]);
  auto table = browser::OpenIssueTable(DiskFileSystem(), Folder(options), page);
  std::vector<std::string> fields{"Titel"};
  if (page == IssuePage::Console) fields.push_back("System");
  constexpr int64_t kBlock = 512;
  for (int64_t first = 0; first < table->Count(); first += kBlock) {
    for (const auto& row : table->ReadRows(first, kBlock, fields)) {
      out << TabField(Utf8(row[0]));
      if (row.size() > 1) out << '\t' << TabField(Utf8(row[1]));
      out << '\n';
    }
  }
  return kExitOk;
}

int RunSearch(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  const ParsedOptions options = Parse(args, 2);
  const IssuePage page = PageOf(options.positional[0]);
  auto table = browser::OpenIssueTable(DiskFileSystem(), Folder(options), page);
  if (!table->LocateTitle(Utf8ToCp1252(options.positional[1]))) return kExitFailure;
  out << TabField(Utf8(table->FieldText(table->Current(), "Titel"))) << '\n';
  return kExitOk;
}

// The entry named exactly by its title (and, for console entries, its system).
std::string EntryText(const ParsedOptions& options) {
  const IssuePage page = PageOf(options.positional[0]);
  const std::string title = Utf8ToCp1252(options.positional[1]);
  const bool withSystem = options.values.count("system") > 0;
  if (withSystem && page != IssuePage::Console) throw UsageError(kErrSystemOnlyConsole);
  auto ds = browser::OpenIssueDataSet(DiskFileSystem(), Folder(options), page);
  const bool found =
      withSystem
          ? ds->Locate("Titel;System",
                       TVariant(std::vector<TVariant>{
                           TVariant(title), TVariant(Utf8ToCp1252(options.Value("system")))}),
                       {})
          : ds->Locate("Titel", TVariant(title), {});
  if (!found) throw std::runtime_error(kErrNoEntry + options.positional[1]);
  return Utf8(ds->FieldByName("Text").AsString());
}

int RunShow(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  const ParsedOptions options = Parse(args, 2, {{"system"}});
  for (const std::string& line : browser::SplitLines(EntryText(options))) out << line << '\n';
  return kExitOk;
}

int RunSave(const std::vector<std::string>& args, std::ostream&, std::ostream&) {
  const ParsedOptions options = Parse(args, 3, {{"system"}});
  const std::string text = EntryText(options);
  const browser::LinkSettings links = browser::LoadLinkSettings(SettingsFile::Load().Lookup());
  browser::WriteWholeFile(DiskFileSystem(), options.positional[2],
                          browser::ComposeSaveDocument(text, links.productSite));
  return kExitOk;
}

const CommandRegistration counts({"counts", "counts [--issue-dir DIR]",
                                  "Entry counts of the issue tables: pc, walk and console.",
                                  RunCounts});
const CommandRegistration list({"list", "list pc|walk|console [--issue-dir DIR]",
                                "One line per entry in list order: the title (console: title and "
                                "system, tab-separated).",
                                RunList});
const CommandRegistration search({"search", "search pc|walk|console TEXT [--issue-dir DIR]",
                                  "The title the typing search selects from the first entry; exit "
                                  "1 when nothing matches.",
                                  RunSearch});
const CommandRegistration show({"show", "show pc|walk|console TITLE [--system S] [--issue-dir DIR]",
                                "The text of the entry with this title.", RunShow});
const CommandRegistration save({"save",
                                "save pc|walk|console TITLE FILE [--system S] [--issue-dir DIR]",
                                "Writes the entry as the save button does (Rich Text Format with "
                                "the footer).",
                                RunSave});

}  // namespace
}  // namespace hf::cli
