// The fixed texts and file names of the update runs: each lives here once.
#pragma once

namespace hf::update {

// Tables of the program folder (the issue) and of an installed table-file edition.
inline constexpr const char* kIssueCheats = "news.mti";
inline constexpr const char* kIssueWalks = "walks.mti";
inline constexpr const char* kIssueConsole = "kons.mti";
inline constexpr const char* kInstalledCheats = "cheat.mti";
inline constexpr const char* kInstalledNew = "new.mti";
inline constexpr const char* kInstalledWalks = "walk.mti";
inline constexpr const char* kInstalledConsole = "konsole.mti";

// The container of the newer editions and its tables.
inline constexpr const char* kContainer = "hintfolio.edb";
inline constexpr const char* kVaultCheats = "cheat";
inline constexpr const char* kVaultWalks = "walk";
inline constexpr const char* kVaultConsole = "konsole";
inline constexpr const char* kVaultUpdate = "update";
// The issue as the "update" table records it (the main window's header label).
inline constexpr const char* kIssueCaption = "Hintfolio 10/2008";

// The window class of a running database program of the newer editions, and what the user is
// told then (the edition's year in place of %s).
inline constexpr const char* kProgramWindowClass = "TApplication";
inline constexpr const char* kCloseProgram =
    "Please CLOSE your Copy of Hintfolio-DataBase %s\r\nthen come back and try again Update your "
    "HintBase!";

// Console systems that the newer editions store under another name.
inline constexpr const char* kIssuePlaystation = "Playstation";
inline constexpr const char* kStoredPlaystation = "Playstation 1";
inline constexpr const char* kIssueXBox360 = "X.Box 360";
inline constexpr const char* kStoredXBox360 = "XBox 360";

// Field values the stages write.
inline constexpr const char* kFlagNew = "2";
inline constexpr const char* kFlagOld = "1";
inline constexpr const char* kNo = "No";
inline constexpr const char* kYes = "Yes";
inline constexpr int kFlagAdded = 2;

// The database programs of the older editions, ended before every run, in this order.
inline constexpr const char* kProgram2001 = "Hfd0401.exe";
inline constexpr const char* kProgram2002 = "Hfb2002.exe";

// End of a direct update.
inline constexpr const char* kDirectUpdateDone = "Hintfolio-DataBase successfully updated";
inline constexpr const char* kUninstaller = "uninstal.exe";

// The installed panel's label shown after a done stage of the main-window update.
inline constexpr const char* kSuccessLabel = " Succsessful ";

// Our own texts around the stages (the safety backup and the check afterwards).
inline constexpr const char* kWorkBackup = "%s  (backup: %s)";
inline constexpr const char* kWorkStopped = "Stopped: ";
inline constexpr const char* kRegistryUnreadable =
    "The registry file cannot be read, so no installed database can be updated: ";
inline constexpr const char* kCheckFailed =
    "The update left the table %s inconsistent: %s. The files as they were before the update "
    "are in %s";
inline constexpr const char* kCheckUnreadable =
    "The table %s cannot be checked after the update: %s. The files as they were before the "
    "update are in %s";

inline constexpr const char* kCheckCount = "%s records read, %s counted";

// Why an installed edition was skipped, and the message of a run that updated none.
inline constexpr const char* kCannotOpen = "%s cannot be opened: %s";
inline constexpr const char* kContainerMissing = "%s does not exist";
inline constexpr const char* kNothingUpdated = "No installed Hintfolio-DataBase could be updated.";
inline constexpr const char* kNothingInstalled = "No Hintfolio-DataBase is installed.";
inline constexpr const char* kSkippedLine = "%s: %s";
inline constexpr const char* kNoStage = "this kind of database cannot be updated here";

// The database programs of the older editions keep their tables open; the update must end them.
inline constexpr const char* kConfirmEndPrograms =
    "The database program %s is running and holds the tables the update writes into.\r\n"
    "The update ends it now; work not saved in it will be lost.\r\n\r\n"
    "End it and update your HintBase?";
inline constexpr const char* kProgramsNotEnded =
    "Not updated: the database program %s is running. Close it and try again, or run with "
    "--close-programs to let the update end it (work not saved in it is lost).";

// hintfolio-cli update.
inline constexpr const char* kCliUsage =
    "update [--run main|direct] [--close-programs] [--registry FILE] [--prefix DIR] "
    "[--issue-dir DIR]";
inline constexpr const char* kCliSummary =
    "Transfers the issue into every installed database edition, without windows.";
inline constexpr const char* kCliBadRun = "--run takes main or direct, not %s";
inline constexpr const char* kCliBackup = "%s\tbackup\t%s";

}  // namespace hf::update
