// hintfolio-cli counts, list, search, show and save: the issue browser's lists, typing search and
// save button on the command line. All take [--issue-dir DIR] (the program folder with
// "News.mti", "walks.mti" and "kons.mti"); texts are written in UTF-8.
#include <ostream>

#include "browser/IssueTables.h"
#include "browser/LinkSettings.h"
#include "browser/TextExport.h"
#include "cli/Cli.h"
#include "dataset/DbCommon.h"
#include "minitable/usMiniTbConst.h"
#include "platform/Cp1252.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace hf::cli {
namespace {

using browser::IssuePage;

// The reading commands write nothing: every table is opened read-only.
constexpr browser::IssueAccess kRead = browser::IssueAccess::Read;

// Message texts of the issue commands.
constexpr const char* kErrPage = "the list must be pc, walk or console, not: ";
// Parse fills it with the expected and the given count of arguments.
constexpr const char* kErrArguments = "wrong number of arguments (%s expected, %s given)";
constexpr const char* kErrNoEntry = "no entry's title begins with \"%s\"";
constexpr const char* kErrSeveral =
    "%s entries match \"%s\"; give the whole title (console entries also --system):";
constexpr const char* kErrSystemOnlyConsole = "--system applies to console entries only";

// Only these three lowercase names are accepted; anything else is wrong usage, exit 2.
IssuePage PageOf(const std::string& name) {
  if (name == "pc") return IssuePage::PcCheats;
  if (name == "walk") return IssuePage::Walkthroughs;
  if (name == "console") return IssuePage::Console;
  throw UsageError(kErrPage + name);
}

// Every issue command accepts --issue-dir, added here to the copy of `specs`. The count of
// positional arguments must match exactly, so "show pc" (2 expected, 1 given) is wrong usage.
ParsedOptions Parse(const std::vector<std::string>& args, size_t positionals,
                    std::vector<OptionSpec> specs = {}) {
  specs.push_back({"issue-dir"});
  ParsedOptions options = ParseOptions(args, specs);
  if (options.positional.size() != positionals)
    throw UsageError(FormatMsg(
        kErrArguments, {std::to_string(positionals), std::to_string(options.positional.size())}));
  return options;
}

std::string Folder(const ParsedOptions& options) {
  return IssueFolderFor(options.Value("issue-dir"));
}

// The table texts are Windows-1252; everything printed is converted to UTF-8 first.
std::string Utf8(const std::string& cp1252) {
  return Cp1252ToUtf8(cp1252);
}

int RunCounts(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  const ParsedOptions options = Parse(args, 0);
  const std::string folder = Folder(options);
  static const std::pair<const char*, IssuePage> kPages[] = {{"pc", IssuePage::PcCheats},
                                                             {"walk", IssuePage::Walkthroughs},
                                                             {"console", IssuePage::Console}};
  // Every table is counted before anything is printed: a failure prints nothing on stdout.
  std::string lines;
  // Each table is opened through a temporary that is released at the end of its statement, so only
  // one table is held at a time.
  for (const auto& [name, page] : kPages)
    lines +=
        std::string(name) + '\t' +
        std::to_string(browser::OpenIssueTable(DiskFileSystem(), folder, page, kRead)->Count()) +
        '\n';
  out << lines;
  return kExitOk;
}

// Title (and, for console entries, system) of every entry in list order.
std::vector<std::vector<std::string>> Titles(browser::IssueTable& table, IssuePage page) {
  // Field names are the tables' own. Console rows get a second field, so row[1] exists only for
  // the console page.
  std::vector<std::string> fields{"Titel"};
  if (page == IssuePage::Console) fields.push_back("System");
  std::vector<std::vector<std::string>> rows;
  constexpr int64_t kBlock = 512;
  // Rows are read 512 at a time until Count() is reached. Each row's index in the vector is its
  // position in the table, which EntryText passes to FieldText.
  for (int64_t first = 0; first < table.Count(); first += kBlock)
    for (auto& row : table.ReadRows(first, kBlock, fields)) rows.push_back(std::move(row));
  return rows;
}

std::string TitleText(const std::vector<std::string>& row) {
  // Used both for list output and for the several-matches error, so the error shows titles exactly
  // as list prints them.
  return row.size() > 1 ? TabField(Utf8(row[0])) + '\t' + TabField(Utf8(row[1]))
                        : TabField(Utf8(row[0]));
}

void PrintTitle(const std::vector<std::string>& row, std::ostream& out) {
  out << TitleText(row) << '\n';
}

int RunList(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  const ParsedOptions options = Parse(args, 1);
  const IssuePage page = PageOf(options.positional[0]);
  auto table = browser::OpenIssueTable(DiskFileSystem(), Folder(options), page, kRead);
  for (const auto& row : Titles(*table, page)) PrintTitle(row, out);
  return kExitOk;
}

int RunSearch(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  const ParsedOptions options = Parse(args, 2);
  const IssuePage page = PageOf(options.positional[0]);
  auto table = browser::OpenIssueTable(DiskFileSystem(), Folder(options), page, kRead);
  // An empty text is matched by every title.
  if (options.positional[1].empty()) {
    for (const auto& row : Titles(*table, page)) PrintTitle(row, out);
    return kExitOk;
  }
  // The UTF-8 argument is converted to the tables' encoding for LocateTitle; no match prints
  // nothing and exits 1.
  if (!table->LocateTitle(Utf8ToCp1252(options.positional[1]))) return kExitFailure;
  // After a successful locate, the current entry is the selected one, and its whole title is
  // printed.
  out << TabField(Utf8(table->FieldText(table->Current(), "Titel"))) << '\n';
  return kExitOk;
}

// Windows-1252 text in capitals, so that titles compare without regard to letter case as the
// typing search compares them.
std::string Upper1252(std::string text) {
  for (char& c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7))
      c = char(b - 0x20);
    else if (b == 0x9A || b == 0x9C || b == 0x9E)
      c = char(b - 0x10);
    else if (b == 0xFF)
      c = char(0x9F);
  }
  return text;
}

// The text of the entry that TITLE names, compared without regard to letter case: the one whose
// whole title it is, else the one whose title begins with it; --system narrows console entries.
// When several entries fit, the error lists them.
std::string EntryText(const ParsedOptions& options) {
  const IssuePage page = PageOf(options.positional[0]);
  // Presence counts, not the value: "--system=" with an empty value still narrows, to entries
  // whose system is empty.
  const bool withSystem = options.values.count("system") > 0;
  // This check also guarantees that rows[i][1], the system, exists in the loop below.
  if (withSystem && page != IssuePage::Console) throw UsageError(kErrSystemOnlyConsole);
  const std::string key = Upper1252(Utf8ToCp1252(options.positional[1]));
  const std::string system = Upper1252(Utf8ToCp1252(options.Value("system")));
  auto table = browser::OpenIssueTable(DiskFileSystem(), Folder(options), page, kRead);
  const auto rows = Titles(*table, page);
  std::vector<int64_t> whole, beginning;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (withSystem && Upper1252(rows[i][1]) != system) continue;
    const std::string title = Upper1252(rows[i][0]);
    if (title == key) whole.push_back(int64_t(i));
    // A whole match also begins with the key, so it is in both lists. An empty TITLE is the
    // beginning of every title.
    if (title.rfind(key, 0) == 0) beginning.push_back(int64_t(i));
  }
  // Whole matches win: with titles "Doom" and "Doom II", key "doom" fits only "Doom", while "do"
  // fits both and is reported as several.
  const std::vector<int64_t>& fitting = whole.empty() ? beginning : whole;
  // These errors are std::runtime_error, not UsageError, so RunCli reports them with exit 1; they
  // quote the TITLE as given, not the capitalized key.
  if (fitting.empty()) throw std::runtime_error(FormatMsg(kErrNoEntry, {options.positional[1]}));
  if (fitting.size() > 1) {
    std::string list =
        FormatMsg(kErrSeveral, {std::to_string(fitting.size()), options.positional[1]});
    for (int64_t row : fitting) list += "\n  " + TitleText(rows[size_t(row)]);
    throw std::runtime_error(list);
  }
  // The text is read only for the one fitting entry, by its position from Titles.
  return Utf8(table->FieldText(fitting[0], "Text"));
}

int RunShow(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  const ParsedOptions options = Parse(args, 2, {{"system"}});
  // SplitLines turns CR LF and lone CR into LF-ended lines, and a break at the end of the text
  // adds no empty line.
  for (const std::string& line : browser::SplitLines(EntryText(options))) out << line << '\n';
  return kExitOk;
}

int RunSave(const std::vector<std::string>& args, std::ostream&, std::ostream&) {
  const ParsedOptions options = Parse(args, 3, {{"system"}});
  // The entry is found before settings are loaded or anything is written, so a title that fits no
  // entry, or several, leaves FILE untouched.
  const std::string text = EntryText(options);
  const browser::LinkSettings links = browser::LoadLinkSettings(SettingsFile::Load().Lookup());
  const std::string& file = options.positional[2];
  // FILE's own name picks the format, and the bytes go through FILE.part beside it before it is
  // renamed over FILE.
  browser::WriteWholeFile(
      DiskFileSystem(), file,
      browser::ComposeSaveDocument(text, links.productSite, browser::SaveFormatOf(file)));
  return kExitOk;
}

// These objects are built during static initialization and register their commands. The usage
// strings appear in the help and after a usage error.
const CommandRegistration counts({"counts", "counts [--issue-dir DIR]",
                                  "Entry counts of the issue tables: pc, walk and console.",
                                  RunCounts});
const CommandRegistration list({"list", "list pc|walk|console [--issue-dir DIR]",
                                "One line per entry in list order: the title (console: title and "
                                "system, tab-separated).",
                                RunList});
const CommandRegistration search({"search", "search pc|walk|console TEXT [--issue-dir DIR]",
                                  "The title the typing search selects from the first entry; exit "
                                  "1 when nothing matches. An empty TEXT lists every title.",
                                  RunSearch});
const CommandRegistration show({"show", "show pc|walk|console TITLE [--system S] [--issue-dir DIR]",
                                "The text of the entry with this title (letter case does not "
                                "matter; the beginning of a title is enough when only one entry "
                                "begins with it).",
                                RunShow});
const CommandRegistration save({"save",
                                "save pc|walk|console TITLE FILE [--system S] [--issue-dir DIR]",
                                "Writes the entry and the footer as the save button does: Rich "
                                "Text Format for a FILE ending in .rtf, else plain UTF-8 text.",
                                RunSave});

}  // namespace
}  // namespace hf::cli
