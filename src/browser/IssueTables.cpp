/*
 * Maps each browser page to its table file, opens that file as a flat-file dataset wrapped in an
 * issue table, and builds new tables of the shipped layout; WriteIssueTable creates the table,
 * opens it through OpenIssueDataSet and appends one record per entry.
 */
#include "browser/IssueTables.h"

#include "browser/BrowserConst.h"
#include "browser/DataSetIssueTable.h"

namespace hf::browser {

std::string IssueTableFile(IssuePage page) {
  switch (page) {
    case IssuePage::PcCheats:
      return std::string(kPcCheatTable);
    case IssuePage::Walkthroughs:
      return std::string(kWalkTable);
    case IssuePage::Console:
      break;
  }
  // Any page value other than PC cheats and walkthroughs falls through to the console table.
  return std::string(kConsoleTable);
}

std::string IssueTablePath(const std::string& folder, IssuePage page) {
  return JoinPath(folder, IssueTableFile(page));
}

namespace {

// Whether every file of the table that is there can be written: the definition, data and memo
// files and the two files of each index.
bool TableFilesWritable(FileSystem& fs, const std::string& table) {
  std::vector<std::string> files{table, DataFileName(table), MemoFileName(table)};
  // Index files are probed from number 0 up, and the probe stops at the first index that has no
  // key file.
  for (int i = 0; i < kMtMaxIndexes && fs.Exists(IndexKeyFileName(table, i)); ++i) {
    files.push_back(IndexKeyFileName(table, i));
    files.push_back(IndexDirFileName(table, i));
  }
  for (const std::string& file : files)
    if (fs.Exists(file) && !fs.IsWritable(file)) return false;
  return true;
}

}  // namespace

std::unique_ptr<TMiniTable> OpenIssueDataSet(FileSystem& fs, const std::string& folder,
                                             IssuePage page, IssueAccess access) {
  auto table = std::make_unique<TMiniTable>(fs);
  const std::string path = IssueTablePath(folder, page);
  table->SetTableName(path);
  // Chosen before Open; one unwritable file is enough to open the whole table read-only even when
  // change access is asked for.
  table->SetReadOnly(access == IssueAccess::Read || !TableFilesWritable(fs, path));
  table->OpenRetryCount = 0;
  table->Open();
  return table;
}

std::unique_ptr<IssueTable> OpenIssueTable(FileSystem& fs, const std::string& folder,
                                           IssuePage page, IssueAccess access) {
  return std::make_unique<DataSetIssueTable>(OpenIssueDataSet(fs, folder, page, access));
}

TableSchema IssueSchema(IssuePage page) {
  TableSchema s;
  s.version = 4.0;  // stored index options: the title index is case-insensitive
  s.memoBlockSize = 512;
  s.fields = {{"Titel", kMtString, 101},
              {"Text", kMtMemo},
              {"Date", kMtDateTime},
              {"Seite", kMtString, 31}};
  if (page == IssuePage::Console) {
    s.fields.push_back({"System", kMtString, 31});
    s.fields.push_back({"art", kMtString, 21});
    s.indexes = {{"ByTitle", {"Titel", "System"}, kIxPrimary | kIxCaseInsensitive}};
  } else {
    s.indexes = {{"ByTitle", {"Titel"}, kIxPrimary | kIxCaseInsensitive}};
  }
  return s;
}

void WriteIssueTable(FileSystem& fs, const std::string& folder, IssuePage page,
                     const std::vector<IssueEntry>& entries) {
  CreateTable(fs, IssueTablePath(folder, page), IssueSchema(page));
  auto table = OpenIssueDataSet(fs, folder, page, IssueAccess::ChangeWhenPossible);
  TField& title = table->FieldByName("Titel");
  TField& text = table->FieldByName("Text");
  TField& date = table->FieldByName("Date");
  // FindField returns null for tables without a System field, so only console tables get the
  // system written.
  TField* system = table->FindField("System");
  for (const IssueEntry& e : entries) {
    table->Append();
    title.SetAsString(e.title);
    text.SetAsString(e.text);
    // An empty date leaves the field unset; any other text must parse as a number, or std::stod
    // throws std::invalid_argument.
    if (!e.date.empty()) date.SetAsFloat(std::stod(e.date));
    if (system) system->SetAsString(e.system);
    table->Post();
  }
  table->Close();
}

}  // namespace hf::browser
