// The Windows stand-ins against the real system: a table open for writing keeps a second program
// out, the registry is read in its 32-bit view through the registry functions, processes are
// listed and ended, a window is found by its title, and the program's folders are known.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "minitable/MiniTable.h"
#include "minitable/TableWriter.h"
#include "minitable/usMiniTbConst.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "platform/WindowFinder.h"
#include "platform/win32/WideText.h"
#include "win32/HelperProcess.h"

namespace hf {
namespace {

TEST(Win32Sharing, ATableOpenForWritingKeepsASecondProgramOut) {
  const fsys::path dir = TempPath("hf-share");
  fsys::create_directories(dir);
  const std::string name = (dir / "kons.mti").string();
  TableSchema schema;
  schema.fields = {{"Titel", kMtString, 31}, {"Text", kMtMemo}};
  schema.indexes = {{"ByTitel", {"Titel"}, kIxCaseInsensitive}};
  CreateTable(DiskFileSystem(), name, schema);
  {
    Helper holder({"table", name});
    ASSERT_TRUE(holder.ready);
    TMiniTable second;
    second.SetTableName(name);
    try {
      second.Open();
      ADD_FAILURE() << "a second writer opened the table";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.what(), name + kSmtCannotOpenExclusive);
    }
    // The definition file: a second writer is refused with a sharing violation, a reader that
    // lets others write is let in.
    try {
      DiskFileSystem().Open(name, {FileAccess::ReadWrite, FileShare::DenyWrite});
      ADD_FAILURE() << "a second writer opened the definition file";
    } catch (const FileError& e) {
      EXPECT_EQ(e.kind(), FileError::Kind::SharingViolation) << e.what();
    }
    EXPECT_NO_THROW(DiskFileSystem().Open(name, {FileAccess::Read, FileShare::DenyNone}));
    holder.End();
    second.Open();  // the holder is gone
    EXPECT_TRUE(second.Active());
    second.Close();
  }
  fsys::remove_all(dir);
}

// The keys scripts/test-windows.sh writes with `wine reg add` before the run: Base2008 in the
// 32-bit view, where 32-bit set-ups write, and Base2007 in the 64-bit view only.
TEST(Win32Registry, ReadsTheThirtyTwoBitViewWithTypes) {
  if (!std::getenv("HF_WINE_REGISTRY_KEYS")) GTEST_SKIP() << "no keys written for this run";
  auto registry = OpenSystemRegistry({});
  auto key = registry->OpenLocalMachineKey("SOFTWARE\\hintfolio\\Base2008");
  ASSERT_TRUE(key);
  auto tabelle = key->Value("tabelle");  // names without regard to case
  ASSERT_TRUE(tabelle);
  EXPECT_EQ(tabelle->type, uint32_t(kRegSz));
  EXPECT_EQ(tabelle->Text(), "cheat.mti");
  auto pfad = key->Value("Pfad");
  ASSERT_TRUE(pfad);
  EXPECT_EQ(pfad->type, uint32_t(kRegExpandSz));
  EXPECT_EQ(pfad->Text(), "%ProgramFiles%\\Hintfolio\\Base2008\\");
  auto zahl = key->Value("Zahl");
  ASSERT_TRUE(zahl);
  EXPECT_EQ(zahl->type, uint32_t(kRegDword));
  EXPECT_EQ(zahl->data, (std::vector<uint8_t>{8, 0, 0, 0}));
  auto bytes = key->Value("Bytes");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->type, uint32_t(kRegBinary));
  EXPECT_EQ(bytes->data, (std::vector<uint8_t>{0x01, 0x02, 0xFF}));
  EXPECT_FALSE(key->Value("Missing"));
  // Opening never creates: the 64-bit view's key stays unseen, a missing key is none.
  EXPECT_FALSE(registry->OpenLocalMachineKey("SOFTWARE\\hintfolio\\Base2007"));
  EXPECT_FALSE(registry->OpenLocalMachineKey("SOFTWARE\\hintfolio\\Base2099"));
}

TEST(Win32Processes, AProgramIsListedByNameAndEnded) {
  Helper running({"wait"});
  ASSERT_TRUE(running.ready);
  bool listed = false;
  for (const ProcessEntry& p : SystemProcesses().Snapshot()) {
    EXPECT_NE(p.pid, int64_t(GetCurrentProcessId()));  // never this process
    if (p.pid == running.pid()) {
      listed = true;
      EXPECT_EQ(p.exeField, "hf-win32-helper.exe");
    }
  }
  ASSERT_TRUE(listed);
  EXPECT_TRUE(SystemProcesses().Terminate(running.pid()));
  EXPECT_TRUE(running.Ended(10000));
  EXPECT_FALSE(SystemProcesses().Terminate(0x7FFFFFF0));  // no such process
}

TEST(Win32Windows, AWindowIsFoundByItsTitleWhileItIsThere) {
  const std::string title = "Hintfolio Datenbank 2008";
  EXPECT_EQ(SystemWindowFinder().Find("", title), 0u);
  Helper window({"window", title});
  ASSERT_TRUE(window.ready);
  EXPECT_NE(SystemWindowFinder().Find("", title), 0u);
  EXPECT_NE(SystemWindowFinder().Find("HintfolioTestWindow", title), 0u);
  EXPECT_EQ(SystemWindowFinder().Find("OtherClass", title), 0u);
  EXPECT_EQ(SystemWindowFinder().Find("", "Hintfolio Datenbank"), 0u);  // the whole title
  window.End();
  EXPECT_EQ(SystemWindowFinder().Find("", title), 0u);
}

TEST(Win32Paths, FoldersOfTheProgramAndTheUser) {
  const std::string exe = ExecutableFolder();
  EXPECT_TRUE(fsys::exists(fsys::path(Wide(exe)) / L"hf-win32-helper.exe")) << exe;
  EXPECT_EQ(IssueFolder("D:\\Issue"), "D:\\Issue");
  _putenv_s("HINTFOLIO_ISSUE_DIR", "");
  EXPECT_EQ(IssueFolder(), exe);  // the issue tables lie beside the program
  _putenv_s("HINTFOLIO_ISSUE_DIR", "E:\\Cheats");
  EXPECT_EQ(IssueFolder(), "E:\\Cheats");
  _putenv_s("HINTFOLIO_ISSUE_DIR", "");
  EXPECT_EQ(WinePrefix(), "");
  EXPECT_TRUE(fsys::is_directory(fsys::path(Wide(RuntimeFolder()))));
  EXPECT_FALSE(UserTag().empty());
  // A stored path is used as it stands, a trailing separator kept.
  EXPECT_EQ(MapWindowsPath("C:\\Programme\\Base 2008\\", ""), "C:\\Programme\\Base 2008\\");
}

}  // namespace
}  // namespace hf
