/*
 * Carries an issue's entries into an installed flat-file edition (2001, 2002 v1.0 or v2.0). Run
 * closes the issue lists and backs up every file of the tables it will write. It then runs the
 * edition's transfer, reopens the lists and checks the changed tables on disk. Each transfer opens
 * the installed tables writable and the issue tables read-only through the shared datasets, and
 * walks each issue table once. Per entry, matched by title, it posts an edit or an append. A
 * failure closes every dataset and rethrows, and the backup folder stays.
 */
#include "update/TableStage.h"

#include "dataset/DbCommon.h"
#include "update/EditionBackup.h"
#include "update/StageSteps.h"
#include "update/UpdateConst.h"

namespace hf {
namespace {

using namespace update;

// A date as a number of days: a null date is 0, so any issue date is later. A date held as text
// (the 2001 tables) is read in the form the stage writes; a text in any other form counts as
// empty, so the entry is refreshed and its date rewritten in that form.
double DateOf(const TField& field) {
  if (field.IsNull()) return 0;
  if (field.DataType() == ftString || field.DataType() == ftWideString) {
    TDateTime value = 0;
    return TryStrToDateTime(field.AsString(), value) ? value : 0;
  }
  return field.AsDateTime();
}

void CopyDate(TField& to, const TField& from) {
  if (from.IsNull())
    to.Clear();
  else
    to.SetAsDateTime(from.AsDateTime());
}

// A date into a floating-point field, as its number of days.
void CopyDateAsFloat(TField& to, const TField& from) {
  if (from.IsNull())
    to.Clear();
  else
    to.SetAsFloat(from.AsDateTime());
}

// The comparison is strict: an issue date equal to the installed one is not later, so applying the
// same issue again leaves an already refreshed entry alone.
bool Later(const TField& issueDate, const TField& installedDate) {
  return DateOf(issueDate) > DateOf(installedDate);
}

void SetNoAttachments(TDataSet& t) {
  t.FieldByName("NoteFlag").SetAsString(kNo);
  t.FieldByName("FileFlag").SetAsString(kNo);
  t.FieldByName("Graphicflag").SetAsString(kNo);
  t.FieldByName("wieoft").SetAsInteger(0);
}

void Open(UpdateTable& table, const std::string& path, bool readOnly) {
  table.SetTableName(path);
  table.SetReadOnly(readOnly);
  table.DataSet().Open();
}

}  // namespace

TableFileStage::TableFileStage(TUpdateDatasets& datasets, FileSystem& fs, TableChecker check)
    : datasets_(datasets), fs_(fs), check_(std::move(check)) {}

std::vector<std::string> TableFileStage::WrittenTables(TableEdition edition,
                                                       const std::string& folder) {
  // 2001 writes the cheats and newest-entries tables; both 2002 editions write cheats,
  // walkthroughs and console cheats. The folder already ends in a separator, so the file name is
  // simply appended.
  if (edition == TableEdition::e2001) return {folder + kInstalledCheats, folder + kInstalledNew};
  return {folder + kInstalledCheats, folder + kInstalledWalks, folder + kInstalledConsole};
}

std::string TableFileStage::EntryTest(TableEdition edition, const std::string& folder) {
  // One written table per edition is tested: the newest-entries table for 2001, the console table
  // otherwise, through the same dataset the transfer later opens writable.
  UpdateTable& probe = edition == TableEdition::e2001 ? datasets_.tabelle3() : datasets_.tabelle7();
  const std::string path =
      folder + (edition == TableEdition::e2001 ? kInstalledNew : kInstalledConsole);
  std::string reason;
  try {
    // Read-only: the test proves the table opens without writing its files before the backup.
    Open(probe, path, true);
  } catch (const std::exception& e) {
    reason = FormatMsg(kCannotOpen, {path, e.what()});
  }
  // This runs even after a failed open, so the dataset is closed and writable again before the
  // transfer reuses it. A close error becomes the reason only when the open succeeded.
  try {
    probe.DataSet().Close();
    probe.SetReadOnly(false);
  } catch (const std::exception& e) {
    if (reason.empty()) reason = FormatMsg(kCannotOpen, {path, e.what()});
  }
  return reason;
}

std::string TableFileStage::Run(TableEdition edition, const std::string& folder,
                                const std::string& programFolder, UpdateProgress& progress,
                                std::time_t runTime,
                                const std::function<void(const std::string&)>& backupMade) {
  const std::vector<std::string> tables = WrittenTables(edition, folder);
  // The database folder "C:\HF\" gives "C:\HF", inside which the backup folders are made.
  const std::string backupHome = BackupHome(folder);

  // The issue lists hold the issue files open: close them before anything else touches a file.
  datasets_.CloseIssueLists();
  std::string backupFolder;
  try {
    EditionBackup backup(fs_);
    std::vector<std::string> files;
    for (const std::string& table : tables)
      for (std::string& file : backup.TableFiles(table)) files.push_back(std::move(file));
    // The writable check and the backup both finish before any table opens writable. A locked file
    // or a full disk therefore stops the stage with the user's data untouched.
    backup.CheckWritable(backupHome, files);
    backupFolder = backup.Make(backupHome, files, runTime);
    // The caller learns the backup folder as soon as it exists, so it can name it even if the
    // transfer then throws.
    if (backupMade) backupMade(backupFolder);

    if (edition == TableEdition::e2001)
      Transfer2001(folder, programFolder, progress);
    else
      Transfer2002(edition == TableEdition::e2002v2, folder, programFolder, progress);
  } catch (...) {
    // What was posted stays; the tables are closed so that their files are left consistent, and
    // the lists come back.
    datasets_.CloseAll();
    // A failure to reopen the lists is swallowed, so the transfer's own exception is the one
    // rethrown.
    try {
      datasets_.ReopenIssueLists();
    } catch (...) {
    }
    throw;
  }
  datasets_.ReopenIssueLists();
  // The transfer has closed its tables by now, so the check reads what lies on disk; any problem
  // throws EUpdateSafety naming backupFolder.
  CheckChangedTables(tables, check_, backupFolder);
  return backupFolder;
}

void TableFileStage::Transfer2001(const std::string& folder, const std::string& programFolder,
                                  UpdateProgress& progress) {
  Open(datasets_.tabelle1(), folder + kInstalledCheats, false);
  Open(datasets_.tabelle2(), programFolder + kIssueCheats, true);
  Open(datasets_.tabelle3(), folder + kInstalledNew, false);
  TDataSet& cheats = datasets_.tabelle1().DataSet();
  TDataSet& issue = datasets_.tabelle2().DataSet();
  TDataSet& latest = datasets_.tabelle3().DataSet();

  // What came with the previous issue is now older.
  Walk(cheats, progress, [&] {
    // Every entry flagged new by a previous issue becomes old first. After this stage, kFlagNew
    // marks only what this issue added or refreshed.
    if (cheats.FieldByName("Flag").AsString() == kFlagNew) {
      cheats.Edit();
      cheats.FieldByName("Flag").SetAsString(kFlagOld);
      cheats.Post();
    }
  });

  Walk(issue, progress, [&] {
    const TField& title = issue.FieldByName("Titel");
    const TField& date = issue.FieldByName("Date");
    // A matched title is rewritten only when the issue's date is strictly later; otherwise the
    // entry, flag included, stays. An unmatched title appends a new entry.
    if (cheats.Locate("titel", TVariant(title.AsString()), {})) {
      if (!Later(date, cheats.FieldByName("Date"))) return;
      cheats.Edit();
    } else {
      cheats.Append();
    }
    // The 2001 tables take the date through its text form.
    CopyText(cheats.FieldByName("Titel"), title);
    CopyText(cheats.FieldByName("Text"), issue.FieldByName("Text"));
    cheats.FieldByName("Date").SetAsString(date.AsString());
    cheats.FieldByName("Flag").SetAsString(kFlagNew);
    cheats.Post();
  });

  // The newest-entries table is emptied and refilled with every issue entry, title and text only,
  // whether or not the entry was applied above.
  datasets_.tabelle3().EmptyTable();
  Walk(issue, progress, [&] {
    latest.Append();
    CopyText(latest.FieldByName("Titel"), issue.FieldByName("Titel"));
    CopyText(latest.FieldByName("Text"), issue.FieldByName("Text"));
    latest.Post();
  });

  cheats.Close();
  issue.Close();
  latest.Close();
}

void TableFileStage::Transfer2002(bool v2, const std::string& folder,
                                  const std::string& programFolder, UpdateProgress& progress) {
  Open(datasets_.tabelle1(), folder + kInstalledCheats, false);
  Open(datasets_.tabelle2(), programFolder + kIssueCheats, true);
  Open(datasets_.tabelle4(), programFolder + kIssueWalks, true);
  Open(datasets_.tabelle5(), programFolder + kIssueConsole, true);
  Open(datasets_.tabelle6(), folder + kInstalledWalks, false);
  Open(datasets_.tabelle7(), folder + kInstalledConsole, false);
  TDataSet& cheats = datasets_.tabelle1().DataSet();
  TDataSet& issueCheats = datasets_.tabelle2().DataSet();
  TDataSet& issueWalks = datasets_.tabelle4().DataSet();
  TDataSet& issueConsole = datasets_.tabelle5().DataSet();
  TDataSet& walks = datasets_.tabelle6().DataSet();
  TDataSet& console = datasets_.tabelle7().DataSet();

  // Cheats.
  Walk(issueCheats, progress, [&] {
    const TField& date = issueCheats.FieldByName("Date");
    if (cheats.Locate("titel", TVariant(issueCheats.FieldByName("Titel").AsString()), {})) {
      const TField& refreshed = cheats.FieldByName("UDate");
      // A matched cheat passes two gates. If it has a refresh date UDate, the issue must be later
      // than that; it must also be later than the original Date. For example, Date 100, UDate 200
      // and issue 150 is skipped at the first gate.
      if (!refreshed.AsString().empty() && !Later(date, refreshed)) return;
      if (!Later(date, cheats.FieldByName("Date"))) return;
      cheats.Edit();
      CopyText(cheats.FieldByName("Text"), issueCheats.FieldByName("Text"));
      CopyDate(cheats.FieldByName("UDate"), date);
      // v2.0 also stores the refresh date as a day count in FUDate and leaves the flag alone; v1.0
      // marks the refreshed cheat new instead.
      if (v2)
        CopyDateAsFloat(cheats.FieldByName("FUDate"), date);
      else
        cheats.FieldByName("Flag").SetAsString(kFlagNew);
      cheats.Post();
      return;
    }
    cheats.Append();
    CopyText(cheats.FieldByName("Titel"), issueCheats.FieldByName("Titel"));
    CopyText(cheats.FieldByName("Text"), issueCheats.FieldByName("Text"));
    // A new cheat always gets the new flag and no attachments; v2.0 also fills FDate as a day
    // count and zeroes favorit and rate.
    CopyDate(cheats.FieldByName("Date"), date);
    cheats.FieldByName("Flag").SetAsString(kFlagNew);
    SetNoAttachments(cheats);
    if (v2) {
      CopyDateAsFloat(cheats.FieldByName("FDate"), date);
      cheats.FieldByName("favorit").SetAsInteger(0);
      cheats.FieldByName("rate").SetAsInteger(0);
    }
    cheats.Post();
  });

  // Walkthroughs.
  Walk(issueWalks, progress, [&] {
    const TField& date = issueWalks.FieldByName("Date");
    if (walks.Locate("titel", TVariant(issueWalks.FieldByName("Titel").AsString()), {})) {
      // v1.0 compares no date: a matched walkthrough always takes the issue's text.
      if (v2 && !Later(date, walks.FieldByName("Date"))) return;
      walks.Edit();
      CopyText(walks.FieldByName("Text"), issueWalks.FieldByName("Text"));
      if (v2) CopyDate(walks.FieldByName("Date"), date);
      walks.Post();
      return;
    }
    walks.Append();
    CopyText(walks.FieldByName("Titel"), issueWalks.FieldByName("Titel"));
    CopyText(walks.FieldByName("Text"), issueWalks.FieldByName("Text"));
    SetNoAttachments(walks);
    if (v2) {
      CopyDate(walks.FieldByName("Date"), date);
      walks.FieldByName("favorit").SetAsInteger(0);
    }
    walks.Post();
  });

  // Console cheats, keyed by title and system as the issue has them.
  Walk(issueConsole, progress, [&] {
    const TField& date = issueConsole.FieldByName("Date");
    // The same title under two systems is two entries. Locate gets a two-element variant array in
    // the order of "titel;system".
    TVariant key = VarArrayOf({TVariant(issueConsole.FieldByName("Titel").AsString()),
                               TVariant(issueConsole.FieldByName("System").AsString())});
    if (console.Locate("titel;system", key, {})) {
      // Only v2.0 applies the UDate gate; both editions then need a date later than Date. v2.0
      // then overwrites Date and FUDate, while v1.0 writes EDate and keeps Date.
      if (v2) {
        const TField& refreshed = console.FieldByName("UDate");
        if (!refreshed.AsString().empty() && !Later(date, refreshed)) return;
      }
      if (!Later(date, console.FieldByName("Date"))) return;
      console.Edit();
      CopyText(console.FieldByName("Text"), issueConsole.FieldByName("Text"));
      if (v2) {
        CopyDate(console.FieldByName("Date"), date);
        CopyDateAsFloat(console.FieldByName("FUDate"), date);
      } else {
        CopyDate(console.FieldByName("EDate"), date);
      }
      console.Post();
      return;
    }
    console.Append();
    CopyText(console.FieldByName("Titel"), issueConsole.FieldByName("Titel"));
    CopyText(console.FieldByName("Text"), issueConsole.FieldByName("Text"));
    CopyText(console.FieldByName("System"), issueConsole.FieldByName("System"));
    CopyText(console.FieldByName("art"), issueConsole.FieldByName("art"));
    CopyDate(console.FieldByName("Date"), date);
    SetNoAttachments(console);
    if (v2) {
      CopyDateAsFloat(console.FieldByName("FDate"), date);
      console.FieldByName("rate").SetAsInteger(0);
      console.FieldByName("favorit").SetAsInteger(0);
    }
    console.Post();
  });

  // All six datasets are closed before returning, so Run's check opens tables that no dataset of
  // the stage still holds.
  cheats.Close();
  issueCheats.Close();
  issueWalks.Close();
  issueConsole.Close();
  walks.Close();
  console.Close();
}

}  // namespace hf
