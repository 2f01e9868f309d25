// Installed container editions for the update tests: an encrypted "hintfolio.edb" holding the
// "cheat", "walk", "konsole" and "update" tables with the fields each edition has, made and read
// through a relational engine of the fixture's own over the test's file system, and the stage's
// tables over that engine. (The engine's headers stay in VaultFixture.cpp.)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "update/ContainerStage.h"
#include "update/FixtureTables.h"

namespace hf::test {

inline constexpr char kVaultPassword[] = "502813746";

// The fields of the entry tables ("cheat", "walk": console = false; "konsole": true). Only 2007
// and 2008 keep the days of adding and refreshing.
inline TableSpec VaultEntrySpec(EditionId e, bool console) {
  TableSpec t = {{"Titel", 'S', 100},  {"Text", 'M'},         {"ADate", 'F'},
                 {"UDate", 'F'},       {"Flag", 'I'},         {"NoteFlag", 'S', 5},
                 {"FileFlag", 'S', 5}, {"FileFlag1", 'S', 5}, {"Graphicflag", 'S', 5},
                 {"wieoft", 'I'},      {"favorit", 'I'},      {"rate", 'I'},
                 {"Seite", 'S', 30}};
  if (e == EditionId::e2007 || e == EditionId::e2008)
    t.insert(t.end(), {{"UponDate", 'F'}, {"AponDate", 'F'}});
  if (console)
    t.insert(t.end(), {{"System", 'S', 30}, {"art", 'S', 20}, {"Datum", 'D'}, {"Datumup", 'D'}});
  return t;
}

inline TableSpec VaultUpdateSpec() {
  return {{"Issue", 'S', 50}, {"Ok", 'S', 5}};
}

class VaultFixture {
 public:
  // Requires: `fs` outlives the fixture.
  explicit VaultFixture(FileSystem& fs);
  ~VaultFixture();

  // An installed edition in `folder` (ending with '/'): a new container with the four tables
  // (the "update" table left out unless `withUpdate`) holding these records. Entry tables are
  // indexed on Titel, "konsole" also on Titel;System.
  void MakeEdition(EditionId e, const std::string& folder, const std::vector<Record>& cheats,
                   const std::vector<Record>& walks, const std::vector<Record>& konsole,
                   const std::vector<Record>& updates = {}, bool withUpdate = true,
                   const std::string& password = kVaultPassword);

  // Every record of the table with every field's value, in the order of its record ids.
  std::vector<Record> ReadTable(const std::string& folder, const std::string& table);

  // The stage's database component and tables, over the fixture's engine (password
  // kVaultPassword).
  VaultTables& Tables();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hf::test
