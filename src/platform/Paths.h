// Where things are: the program folder with the issue tables, the Wine prefix, the folder of
// per-user run-time files, and how a Windows path read from the registry becomes a path here.
#pragma once

#include <string>

namespace hf {

// The folder of the running executable ("" when it cannot be told).
std::string ExecutableFolder();

// The program folder P, which holds the issue tables ("News.mti", "walks.mti", "kons.mti"):
// `option` (the --issue-dir option) when given, else $HINTFOLIO_ISSUE_DIR, else `remembered` (the
// folder the user chose once, kept in the settings as issue/folder) when given, else the
// executable's folder when it holds "News.mti" (in any letter case), else
// $XDG_DATA_HOME/hintfolio/issue (~/.local/share/hintfolio/issue).
std::string IssueFolder(const std::string& option = "", const std::string& remembered = "");

// The settings key of the issue folder the user chose.
inline constexpr const char* kIssueFolderSetting = "issue/folder";

// The Wine prefix: `option` (the --prefix option) when given, else $WINEPREFIX, else ~/.wine.
// On Windows there is none and this answers "".
std::string WinePrefix(const std::string& option = "");

// The folder for per-user run-time files such as locks and sockets: $XDG_RUNTIME_DIR, else the
// temporary folder.
std::string RuntimeFolder();

// A short text naming the user (the user id on Linux, the user name on Windows), to keep per-user
// files apart where they share a folder.
std::string UserTag();

// A path as the registry stores it, made usable here. On Linux a drive path ("C:\Program
// Files\X\") goes into the prefix through its `dosdevices/` links (drive C: falls back to
// `drive_c/` when the link is missing), each component found without regard to letter case when
// the exact name is missing; an absolute Unix path is used as it is; a relative path only has its
// separators turned. A trailing separator is kept, since file names are appended directly. An
// empty path stays empty (the working directory). On Windows the path is returned unchanged.
std::string MapWindowsPath(const std::string& stored, const std::string& prefix);

}  // namespace hf
