#include "update/ContainerStage.h"

#include "dataset/DbCommon.h"
#include "platform/SystemInfo.h"
#include "platform/WindowFinder.h"
#include "update/EditionBackup.h"
#include "update/StageSteps.h"
#include "update/UpdateConst.h"

namespace hf {
namespace {

using namespace update;

// A date as a number of days: a null date is 0, so any issue date is later.
double DayNumber(const TField& field) {
  return field.IsNull() ? 0 : field.AsFloat();
}

bool Later(const TField& issueDate, const TField& installedDate) {
  return DayNumber(issueDate) > DayNumber(installedDate);
}

// A refreshed entry is skipped when it was last refreshed from an issue at least as new.
bool RefreshedSince(const TField& issueDate, const TField& refreshed) {
  return !refreshed.AsString().empty() && !Later(issueDate, refreshed);
}

// The issue's date into a floating-point or date-time field, as its number of days.
void CopyDay(TField& to, const TField& from) {
  if (from.IsNull())
    to.Clear();
  else
    to.SetAsFloat(from.AsFloat());
}

bool KeepsUponDates(EditionId edition) {
  return edition == EditionId::e2007 || edition == EditionId::e2008;
}

void OpenIssue(UpdateTable& table, const std::string& path) {
  table.SetTableName(path);
  table.SetReadOnly(true);
  table.DataSet().Open();
}

}  // namespace

ContainerLocateOptions LocateOptionsFor(UpdateRunKind kind, EditionId edition) {
  const TLocateOptions exact{};
  const TLocateOptions anyCase{loCaseInsensitive};
  if (kind == UpdateRunKind::MainWindow) {
    const bool exactEntries = edition == EditionId::e2003 || edition == EditionId::e2004;
    return {exactEntries ? exact : anyCase, exact};
  }
  const bool anyCaseUpdate = edition == EditionId::e2003 || edition == EditionId::e2008;
  return {anyCase, anyCaseUpdate ? anyCase : exact};
}

std::string MappedSystem(EditionId edition, const std::string& system) {
  if (system == kIssuePlaystation) return kStoredPlaystation;
  if (system == kIssueXBox360 && KeepsUponDates(edition)) return kStoredXBox360;
  return system;
}

TDateTime DayOf(std::time_t when) {
  const std::tm tm = LocalTime(when);
  return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string ContainerEditionStage::ContainerPath(const std::string& folder) {
  return folder + kContainer;
}

ContainerEditionStage::ContainerEditionStage(TUpdateDatasets& issue, VaultTables& vault,
                                             FileSystem& fs, std::string programFolder,
                                             std::string issueCaption, ContainerChecker check)
    : issue_(issue),
      vault_(vault),
      fs_(fs),
      programFolder_(std::move(programFolder)),
      issueCaption_(std::move(issueCaption)),
      check_(std::move(check)) {}

std::string ContainerEditionStage::EntryTest(const Edition&, const std::string& folder) {
  const std::string path = ContainerPath(folder);
  // Opening a database whose container does not exist would create an empty one in the user's
  // folder: a missing container is found here, before the engine is asked.
  if (!fs_.Exists(path) || fs_.IsDirectory(path)) return FormatMsg(kContainerMissing, {path});
  std::string reason;
  try {
    vault_.SetDatabaseFileName(path, true);
    vault_.update().Open();
    vault_.update().Close();
  } catch (const std::exception& e) {
    reason = FormatMsg(kCannotOpen, {path + " (" + kVaultUpdate + ")", e.what()});
  }
  vault_.Disconnect();
  return reason;
}

EditionStage::Result ContainerEditionStage::Run(
    const Edition& edition, const std::string& folder, UpdateRunKind kind, std::time_t runTime,
    UpdateProgress& progress, const std::function<void(const std::string&)>& backupMade) {
  // A running database program holds the container: nothing of the edition is touched.
  if (edition.windowTitle && FindAppWindow(kProgramWindowClass, edition.windowTitle) != 0)
    return {true, FormatMsg(kCloseProgram, {edition.cliName})};

  const std::string path = ContainerPath(folder);
  const std::string backupHome = BackupHome(folder);
  issue_.CloseIssueLists();
  vault_.Disconnect();
  std::string backupFolder;
  try {
    EditionBackup backup(fs_);
    const std::vector<std::string> files = backup.ContainerFiles(path);
    backup.CheckWritable(backupHome, files);
    backupFolder = backup.Make(backupHome, files, runTime);
    if (backupMade) backupMade(backupFolder);

    vault_.SetDatabaseFileName(path, false);
    vault_.CTable().Open();
    OpenIssue(issue_.tabelle2(), programFolder_ + kIssueCheats);
    vault_.wTable().Open();
    OpenIssue(issue_.tabelle4(), programFolder_ + kIssueWalks);
    vault_.kTable().Open();
    OpenIssue(issue_.tabelle5(), programFolder_ + kIssueConsole);
    vault_.update().Open();
    Transfer(edition.id, LocateOptionsFor(kind, edition.id), DayOf(runTime), progress);
    vault_.CloseTables();
    vault_.Disconnect();
    issue_.CloseAll();
  } catch (...) {
    // What was posted stays; the tables are closed so that the container is left consistent,
    // and the lists come back.
    vault_.Disconnect();
    issue_.CloseAll();
    try {
      issue_.ReopenIssueLists();
    } catch (...) {
    }
    throw;
  }
  issue_.ReopenIssueLists();
  CheckTables(path, backupFolder);
  return {};
}

void ContainerEditionStage::CheckTables(const std::string& path, const std::string& backupFolder) {
  // Each table is read back in full through the database component, opened read-only, and then
  // given to the table check.
  vault_.SetDatabaseFileName(path, true);
  const std::pair<const char*, TDataSet*> tables[] = {{kVaultCheats, &vault_.CTable()},
                                                      {kVaultWalks, &vault_.wTable()},
                                                      {kVaultConsole, &vault_.kTable()},
                                                      {kVaultUpdate, &vault_.update()}};
  try {
    for (const auto& [name, table] : tables) {
      CheckChangedTables(
          {name},
          [&, table = table](const std::string&) {
            table->Open();
            std::vector<std::string> problems = ReadBackProblems(*table);
            table->Close();
            return problems;
          },
          backupFolder);
    }
  } catch (...) {
    vault_.Disconnect();
    throw;
  }
  vault_.Disconnect();
  if (!check_) return;
  for (const auto& [name, table] : tables)
    CheckChangedTables(
        {name}, [&](const std::string& t) { return check_(path, t); }, backupFolder);
}

void ContainerEditionStage::Transfer(EditionId edition, const ContainerLocateOptions& options,
                                     TDateTime today, UpdateProgress& progress) {
  TDataSet& cheats = vault_.CTable();
  TDataSet& walks = vault_.wTable();
  TDataSet& console = vault_.kTable();
  TDataSet& transferred = vault_.update();
  TDataSet& issueCheats = issue_.tabelle2().DataSet();
  TDataSet& issueWalks = issue_.tabelle4().DataSet();
  TDataSet& issueConsole = issue_.tabelle5().DataSet();
  const bool uponDates = KeepsUponDates(edition);

  // A refreshed entry: the issue's text, its date as the refresh date, and the day of the run.
  auto refresh = [&](TDataSet& to, TDataSet& from) {
    to.Edit();
    CopyText(to.FieldByName("Text"), from.FieldByName("Text"));
    CopyDay(to.FieldByName("UDate"), from.FieldByName("Date"));
    if (uponDates) to.FieldByName("UponDate").SetAsFloat(today);
  };
  // A new entry: the issue's title, text, date and page, with no marks and zero counters.
  auto append = [&](TDataSet& to, TDataSet& from) {
    to.Append();
    CopyText(to.FieldByName("Titel"), from.FieldByName("Titel"));
    CopyText(to.FieldByName("Text"), from.FieldByName("Text"));
    CopyDay(to.FieldByName("ADate"), from.FieldByName("Date"));
    if (uponDates) to.FieldByName("AponDate").SetAsFloat(today);
    to.FieldByName("Flag").SetAsInteger(kFlagAdded);
    for (const char* mark : {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"})
      to.FieldByName(mark).SetAsString(kNo);
    for (const char* counter : {"wieoft", "favorit", "rate"})
      to.FieldByName(counter).SetAsInteger(0);
    CopyText(to.FieldByName("Seite"), from.FieldByName("Seite"));
  };
  // Cheats and walkthroughs alike: a walkthrough refreshed from an issue at least as new is left
  // alone as a cheat is, so a second transfer of the same issue changes nothing.
  auto transfer = [&](TDataSet& to, TDataSet& from) {
    Walk(from, progress, [&] {
      const TField& date = from.FieldByName("Date");
      if (to.Locate("titel", TVariant(from.FieldByName("Titel").AsString()), options.entries)) {
        if (RefreshedSince(date, to.FieldByName("UDate"))) return;
        if (!Later(date, to.FieldByName("ADate"))) return;
        refresh(to, from);
      } else {
        append(to, from);
      }
      to.Post();
    });
  };
  transfer(cheats, issueCheats);
  transfer(walks, issueWalks);

  Walk(issueConsole, progress, [&] {
    const TField& date = issueConsole.FieldByName("Date");
    const std::string system = MappedSystem(edition, issueConsole.FieldByName("System").AsString());
    const TVariant key =
        VarArrayOf({TVariant(issueConsole.FieldByName("Titel").AsString()), TVariant(system)});
    if (console.Locate("titel;system", key, options.entries)) {
      if (RefreshedSince(date, console.FieldByName("UDate"))) return;
      if (!Later(date, console.FieldByName("ADate"))) return;
      refresh(console, issueConsole);
      CopyDay(console.FieldByName("Datumup"), date);
      console.FieldByName("System").SetAsString(system);
    } else {
      append(console, issueConsole);
      console.FieldByName("System").SetAsString(system);
      CopyText(console.FieldByName("art"), issueConsole.FieldByName("art"));
      CopyDay(console.FieldByName("Datum"), date);
    }
    console.Post();
  });

  if (transferred.Locate("Issue", TVariant(issueCaption_), options.update)) {
    transferred.Edit();
  } else {
    transferred.Append();
    transferred.FieldByName("Issue").SetAsString(issueCaption_);
  }
  transferred.FieldByName("Ok").SetAsString(kYes);
  transferred.Post();
}

}  // namespace hf
