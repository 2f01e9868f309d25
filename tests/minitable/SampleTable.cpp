// hf-sample-table FOLDER: makes the table FOLDER/Kons.mti by a fixed series of operations (new
// table, appends with memo values, an edit, a delete, a memo made shorter). Built for Linux and
// for Windows; scripts/test-windows.sh compares the files both make, byte for byte.
#include <cstdio>
#include <string>

#include "minitable/MiniTable.h"
#include "minitable/TableWriter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hf-sample-table FOLDER\n");
    return 2;
  }
  const std::string name = std::string(argv[1]) + "/Kons.mti";
  hf::TableSchema schema;
  schema.version = 4.0;
  schema.fields = {{"Titel", hf::kMtString, 31},
                   {"Seite", hf::kMtInteger},
                   {"Text", hf::kMtMemo},
                   {"System", hf::kMtString, 21}};
  schema.indexes = {{"ByTitel", {"Titel", "System"}, hf::kIxCaseInsensitive},
                    {"BySystem", {"System", "Titel"}, 0}};
  try {
    hf::CreateTable(hf::DiskFileSystem(), name, schema);
    hf::TMiniTable table;
    table.SetTableName(name);
    table.Open();
    for (int i = 0; i < 40; ++i) {
      table.Append();
      table.FieldByName("Titel").SetAsString("Spiel " + std::to_string(i * 7 % 40));
      table.FieldByName("Seite").SetAsString(std::to_string(i + 1));
      table.FieldByName("System").SetAsString(i % 3 ? "Playstation" : "X.Box 360");
      table.FieldByName("Text").SetAsString(std::string(size_t(i * 53 % 1500), char('a' + i % 26)));
      table.Post();
    }
    table.First();
    table.MoveBy(5);
    table.Edit();
    table.FieldByName("Titel").SetAsString("Umbenannt");
    table.FieldByName("Text").SetAsString("kurz");
    table.Post();
    table.Last();
    table.Delete();
    table.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hf-sample-table: %s\n", e.what());
    return 1;
  }
  return 0;
}
