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

// Field values the stages write.
inline constexpr const char* kFlagNew = "2";
inline constexpr const char* kFlagOld = "1";
inline constexpr const char* kNo = "No";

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
inline constexpr const char* kCheckFailed =
    "The update left the table %s inconsistent: %s. The files as they were before the update "
    "are in %s";
inline constexpr const char* kCheckUnreadable =
    "The table %s cannot be checked after the update: %s. The files as they were before the "
    "update are in %s";

inline constexpr const char* kCheckCount = "%s records read, %s counted";

// hintfolio-cli update.
inline constexpr const char* kCliUsage =
    "update [--run main|direct] [--registry FILE] [--prefix DIR] [--issue-dir DIR]";
inline constexpr const char* kCliSummary =
    "Transfers the issue into every installed database edition, without windows.";
inline constexpr const char* kCliBadRun = "--run takes main or direct, not %s";
inline constexpr const char* kCliBackup = "%s\tbackup\t%s";

}  // namespace hf::update
