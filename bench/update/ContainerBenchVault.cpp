/*
 * Builds the benchmark's encrypted container through the relational engine. MakeContainer creates
 * the database file under the alias "bench", then MakeTable defines, creates, fills and closes
 * each entry table by that alias, and a last table named "update" is created empty. Every table
 * object is closed or destroyed before db.Close, so all table work happens while the database
 * object is open.
 */
#include "ContainerBench.h"
#include "vaulttable/VaultTable.h"

namespace hf::bench {
namespace {

// Defines the fields and indexes, creates the table, then appends one record per row. Only Titel,
// Text, ADate and Flag (always 1) are written, plus System, art and Datum for the console table;
// every other field stays unset.
void MakeTable(const char* name, bool console, const std::vector<Row>& rows) {
  TVaultTable t;
  t.SetDatabaseName("bench");
  t.SetTableName(name);
  t.FieldDefs().Add("Titel", ftString, 100);
  t.FieldDefs().Add("Text", ftMemo);
  for (const char* f : {"ADate", "UDate", "UponDate", "AponDate"}) t.FieldDefs().Add(f, ftFloat);
  t.FieldDefs().Add("Flag", ftInteger);
  for (const char* f : {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"})
    t.FieldDefs().Add(f, ftString, 5);
  for (const char* f : {"wieoft", "favorit", "rate"}) t.FieldDefs().Add(f, ftInteger);
  t.FieldDefs().Add("Seite", ftString, 30);
  // Only the console table gets the system, kind and datetime fields, and only it gets the
  // two-field index below.
  if (console) {
    t.FieldDefs().Add("System", ftString, 30);
    t.FieldDefs().Add("art", ftString, 20);
    t.FieldDefs().Add("Datum", ftDateTime);
    t.FieldDefs().Add("Datumup", ftDateTime);
  }
  t.IndexDefs().Add("ixTitel", "Titel", {});
  if (console) t.IndexDefs().Add("ixTitelSystem", "Titel;System", {});
  t.CreateTable();
  t.Open();
  for (const Row& r : rows) {
    t.Append();
    t.FieldByName("Titel").SetAsString(r.title);
    t.FieldByName("Text").SetAsString(r.text);
    t.FieldByName("ADate").SetAsFloat(r.date);
    t.FieldByName("Flag").SetAsInteger(1);
    if (console) {
      t.FieldByName("System").SetAsString(r.system);
      t.FieldByName("art").SetAsString(r.art);
      t.FieldByName("Datum").SetAsDateTime(r.date);
    }
    t.Post();
  }
  t.Close();
}

}  // namespace

void MakeContainer(const std::string& path, const std::string& password,
                   const std::vector<Row>& cheats, const std::vector<Row>& walks,
                   const std::vector<Row>& console) {
  TVaultDatabase db(nullptr, "BenchDatabase", TVaultSessionList::Instance());
  db.SetDatabaseName("bench");
  db.SetDatabaseFileName(path);
  db.SetPassword(password);
  // The file must exist before MakeTable, whose tables reach it only through the alias "bench" set
  // above.
  db.CreateDatabase();
  MakeTable("cheat", false, cheats);
  MakeTable("walk", false, walks);
  MakeTable("konsole", true, console);
  {
    // The update table gets fields but no index or rows; leaving the block destroys it before
    // db.Close.
    TVaultTable t;
    t.SetDatabaseName("bench");
    t.SetTableName("update");
    t.FieldDefs().Add("Issue", ftString, 50);
    t.FieldDefs().Add("Ok", ftString, 5);
    t.CreateTable();
  }
  db.Close();
}

}  // namespace hf::bench
