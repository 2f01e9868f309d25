// Fixture editions of the container kind for the update tests: the issue tables of a program
// folder (StageFixture) and an installed edition's "cheat", "walk", "konsole" and "update" tables
// with the fields each edition has, reached through a VaultTables the stage is given.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "storage/VSFSFileCtrl.h"
#include "update/ContainerStage.h"
#include "update/StageFixture.h"
#include "update/UpdateConst.h"

namespace hf::test {

// The fields of the entry tables ("cheat", "walk": console = false; "konsole": true). Only 2007
// and 2008 keep the days of adding and refreshing.
inline TableSpec VaultEntrySpec(EditionId e, bool console) {
  TableSpec t = {{"Titel", 'S', 101},  {"Text", 'M'},         {"ADate", 'F'},
                 {"UDate", 'F'},       {"Flag", 'I'},         {"NoteFlag", 'S', 4},
                 {"FileFlag", 'S', 4}, {"FileFlag1", 'S', 4}, {"Graphicflag", 'S', 4},
                 {"wieoft", 'I'},      {"favorit", 'I'},      {"rate", 'I'},
                 {"Seite", 'S', 31}};
  if (e == EditionId::e2007 || e == EditionId::e2008)
    t.insert(t.end(), {{"UponDate", 'F'}, {"AponDate", 'F'}});
  if (console)
    t.insert(t.end(), {{"System", 'S', 31}, {"art", 'S', 21}, {"Datum", 'D'}, {"Datumup", 'D'}});
  return t;
}

inline TableSpec VaultUpdateSpec() {
  return {{"Issue", 'S', 51}, {"Ok", 'S', 4}};
}

// The database component and its four tables over the fixture's files: the container file itself
// and, beside it, the tables it holds.
class FixtureVault : public VaultTables {
 public:
  explicit FixtureVault(FileSystem& fs) {
    for (auto* t : {&cheat_, &walk_, &konsole_, &update_})
      *t = std::make_unique<MiniTableUpdateTable>(fs, "");
  }
  void SetDatabaseFileName(const std::string& path, bool readOnly) override {
    Disconnect();
    const char* names[] = {update::kVaultCheats, update::kVaultWalks, update::kVaultConsole,
                           update::kVaultUpdate};
    int i = 0;
    for (auto* t : {&cheat_, &walk_, &konsole_, &update_}) {
      (*t)->SetTableName(TablePath(path, names[i++]));
      (*t)->SetReadOnly(readOnly);
    }
    ++connects;
  }
  void Disconnect() noexcept override {
    for (auto* t : {&cheat_, &walk_, &konsole_, &update_}) {
      TDataSet& ds = (*t)->DataSet();
      try {
        if (ds.State() == dsEdit || ds.State() == dsInsert) ds.Cancel();
        ds.Close();
      } catch (...) {
      }
    }
  }
  TDataSet& CTable() override { return cheat_->DataSet(); }
  TDataSet& wTable() override { return walk_->DataSet(); }
  TDataSet& kTable() override { return konsole_->DataSet(); }
  TDataSet& update() override { return update_->DataSet(); }

  static std::string TablePath(const std::string& container, const std::string& table) {
    return container + ".tables/" + table + ".mti";
  }
  int connects = 0;

 private:
  std::unique_ptr<MiniTableUpdateTable> cheat_, walk_, konsole_, update_;
};

class ContainerFixture : public StageFixture {
 public:
  ContainerFixture() : vault(fs) {}

  // An installed edition in `folder` with these records (the "update" table empty unless given).
  void MakeEdition(EditionId e, const std::string& folder, const std::vector<Record>& cheats,
                   const std::vector<Record>& walks, const std::vector<Record>& konsole,
                   const std::vector<Record>& updates = {}) {
    const std::string container = folder + update::kContainer;
    if (!fs.Exists(folder.substr(0, folder.size() - 1)))
      fs.MakeDirectory(folder.substr(0, folder.size() - 1));
    {
      TVSFSHugeFile file(fs, container, vsfs::kMinPartSize, false, false, false);
      file.InternalOpen(true);
      file.Close();
    }
    fs.MakeDirectory(container + ".tables");
    Make(FixtureVault::TablePath(container, update::kVaultCheats), VaultEntrySpec(e, false),
         cheats);
    Make(FixtureVault::TablePath(container, update::kVaultWalks), VaultEntrySpec(e, false), walks);
    Make(FixtureVault::TablePath(container, update::kVaultConsole), VaultEntrySpec(e, true),
         konsole);
    Make(FixtureVault::TablePath(container, update::kVaultUpdate), VaultUpdateSpec(), updates);
  }

  std::vector<Record> ReadTable(const std::string& folder, const std::string& table) {
    return Read(FixtureVault::TablePath(folder + update::kContainer, table));
  }

  // Every table of the edition, for comparing one state with another.
  std::vector<std::vector<Record>> ReadEdition(const std::string& folder) {
    std::vector<std::vector<Record>> out;
    for (const char* t :
         {update::kVaultCheats, update::kVaultWalks, update::kVaultConsole, update::kVaultUpdate})
      out.push_back(ReadTable(folder, t));
    return out;
  }

  FixtureVault vault;
};

}  // namespace hf::test
