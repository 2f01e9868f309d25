// hf-sample-vault FOLDER: makes by a fixed series of operations the relational table FOLDER/Kons
// (its data, index and blob files) and the container FOLDER/edition.edb holding that table again
// and an enciphered one; the container's time stamps and the tables' hidden field names are fixed. Built for Linux and for Windows;
// scripts/test-windows.sh compares the files both make, byte for byte. The texts are sorted by the
// locale's collation, so both runs must be given the same locale.
#include <cstdio>
#include <string>

#include "platform/FileSystem.h"
#include "storage/VSFSEngine.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblDataManager.h"
#include "vaulttable/VTblSession.h"
#include "vaulttable/VaultTable.h"

namespace {

using namespace hf;

// 2008-10-14 10:30:00 as a Windows file time.
constexpr int64_t kStamp = 128685222000000000LL;

// Windows-1252 texts whose order depends on the collation: umlauts, sharp s, letter case.
const char* const kTitles[] = {"\xC4rger im Turm", "apfel", "\xD6lsucher", "Zebra", "\xFC" "ber",
                               "Stra\xDF" "e",     "Ufer",  "\xE4hre",     "Oase", "zauber"};

void MakeTable(TVaultSessionList& engine, const std::string& database, const std::string& name,
               TCompressionLevel compression, const std::string& password) {
  TVaultTable t(engine);
  t.SetDatabaseName(database);
  t.SetTableName(name);
  t.FieldDefs().Add("Titel", ftString, 40);
  t.FieldDefs().Add("Name", ftWideString, 30);
  t.FieldDefs().Add("Seite", ftInteger);
  t.FieldDefs().Add("Preis", ftFloat);
  t.FieldDefs().Add("Datum", ftDateTime);
  t.FieldDefs().Add("Text", ftMemo);
  t.FieldDefs().Add("System", ftString, 20);
  t.IndexDefs().Add("ByTitel", "Titel;System", {ixCaseInsensitive});
  t.IndexDefs().Add("ByName", "Name", {});
  t.IndexDefs().Add("BySystem", "System;Seite", {ixDescending});
  t.SetBLOBCompression(compression);
  if (!password.empty()) {
    t.SetEncrypted(true);
    t.SetPassword(password);
  }
  t.CreateTable();
  t.Open();
  for (int i = 0; i < 60; ++i) {
    t.Append();
    const std::string title = std::string(kTitles[i % 10]) + " " + std::to_string(i * 7 % 60);
    t.FieldByName("Titel").SetAsString(title);
    t.FieldByName("Name").SetAsString(kTitles[(i * 3) % 10]);
    t.FieldByName("Seite").SetAsInteger(i + 1);
    t.FieldByName("Preis").SetAsFloat(i * 1.25);
    t.FieldByName("Datum").SetAsDateTime(39722.5 + i);
    t.FieldByName("System").SetAsString(i % 3 ? "Playstation" : "X.Box 360");
    std::string text;
    for (int w = 0; w < i * 13 % 300; ++w) text += kTitles[(i + w) % 10] + std::string(" ");
    t.FieldByName("Text").SetAsString(text);
    t.Post();
  }
  t.SetIndexName("ByTitel");
  t.First();
  t.MoveBy(5);
  t.Edit();
  t.FieldByName("Titel").SetAsString("Umbenannt");
  t.FieldByName("Text").SetAsString("kurz");
  t.Post();
  t.Last();
  t.Delete();
  t.Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hf-sample-vault FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  try {
    SetFixedFileTime(kStamp);
    SeedHiddenRecordIdNames(2008);
    TPFSManager files(DiskFileSystem());
    TVaultSessionList engine(files, DiskFileSystem());
    MakeTable(engine, folder + "/", "Kons", clFastest, "");

    TVaultDatabase edition(nullptr, "Edition", engine);
    edition.SetDatabaseName("edition");
    edition.SetDatabaseFileName(folder + "/edition.edb");
    edition.CreateDatabase();
    MakeTable(engine, "edition", "Kons", clFastest, "");
    MakeTable(engine, "edition", "Geheim", clDefault, "Kennwort 1");
    edition.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hf-sample-vault: %s\n", e.what());
    return 1;
  }
  return 0;
}
