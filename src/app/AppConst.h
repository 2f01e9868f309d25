// The fixed texts of the application shell: the title, the captions of the start dialog, the
// About and Credits windows and the messages of start-up. Each text lives here once.
#pragma once

namespace hf::app {

inline constexpr const char* kApplicationTitle = "Hintfolio 10.2008";
// Caption of the start dialog and the main window: the title with one leading blank.
inline constexpr const char* kMainCaption = " Hintfolio 10.2008";
// The reverse-DNS name of the desktop entry, the AppStream component and the icon.
inline constexpr const char* kDesktopId = "example.hintfolio.hintfolio";

// Start dialog (TForm4).
inline constexpr const char* kEnterCaption = "-[ Enter Hintfolio ]-";
inline constexpr const char* kAboutCaption = "       -[ About ]-         ";
inline constexpr const char* kDirectUpdateCaption = "-[ Direct Update ]-   ";
inline constexpr const char* kNewVersionCaption =
    "       -[ New version of Hintfolio-DataBase 2008 ]-             ";
inline constexpr const char* kCountPcCheats = "PC-Cheats";
inline constexpr const char* kCountWalkthroughs = "Walkthroughs";
inline constexpr const char* kCountConsole = "Console Cheats";
inline constexpr const char* kNoteLines[3] = {"", "           Hintfolio-DataBase  ",
                                              "  was not installed on your System."};

// Under the note when the registry file could not be read; the cause follows.
inline constexpr const char* kRegistryNote = "The registry file cannot be read: ";

// About window (TForm2).
inline constexpr const char* kAboutWindowCaption = "Hintfolio";
inline constexpr const char* kAboutGroup = "[ About ]";
inline constexpr const char* kAboutLine3 = "PC-Games Hintfolio";
inline constexpr const char* kAboutLine4 = "CheatCodes and Hints";
// The issue this program carries, named in the About text.
inline constexpr const char* kIssueName = "10/2008";
inline constexpr const char* kAboutCloseCaption = "Close";
inline constexpr const char* kAboutCloseHint = " Close ";

// Credits window (TForm3).
inline constexpr const char* kCreditsCaption = " Credits ";
inline constexpr const char* kCreditsGroup = "[ Credits ] ";
inline constexpr const char* kCreditsText = "and much more...";
// The credits above that closing line; the program's version and Qt's follow them.
inline constexpr const char* kCreditsLines[] = {"Editors",
                                                "the Hintfolio team",
                                                "",
                                                "Cheats, hints and walkthroughs",
                                                "the readers who sent them in",
                                                "",
                                                "Tested by",
                                                "the players of our forum",
                                                ""};
inline constexpr const char* kCreditsCloseCaption = "-[ close ]-";

// Index build window (TFormBuildIndex) and its gauge (TVTGauge).
inline constexpr const char* kBuildIndexCaption = "Building indexes...";
// The window's font; when the desktop lacks it, its default dialog font at the same pixel height.
inline constexpr const char* kBuildIndexFontFamily = "MS Sans Serif";
inline constexpr const char* kGaugeDefaultCaption = "TVTGauge";

// Start-up messages (ours).
inline constexpr const char* kIssueNotFound =
    "Hintfolio cannot open its issue in %1:\n%2\n\nChoose the folder that holds the issue "
    "(News.mti, walks.mti and kons.mti), or open the demo issue that came with the program.";
inline constexpr const char* kIssueNoTables = "this folder holds no issue tables (News.mti).";
inline constexpr const char* kIssueChoose = "Choose the issue folder...";
inline constexpr const char* kIssueDemo = "Open the demo issue";
inline constexpr const char* kIssueQuit = "Quit";
inline constexpr const char* kErrLockFile =
    "Hintfolio cannot start: its lock file %1 cannot be made (%2).";
inline constexpr const char* kErrNoDisplay =
    "hintfolio: there is no display to show the windows on. Start it on a desktop, or under a "
    "virtual display with xvfb-run; hintfolio-cli does the same work without windows.";
inline constexpr const char* kWarnRegistry =
    "hintfolio: the registry cannot be read, so no installed database is seen: ";
inline constexpr const char* kWarnSettings = "hintfolio: the settings file is not used: ";

// Ctrl+Delete in a list whose issue table could only be opened for reading (ours).
inline constexpr const char* kIssueReadOnly =
    "This issue cannot be changed: its tables are on a read-only medium or in a folder you may not "
    "write to, so they are only read.";

}  // namespace hf::app
