// Fixture editions of the container kind for the update tests: the issue tables of a program
// folder (StageFixture) and an installed edition's encrypted "hintfolio.edb" holding the "cheat",
// "walk", "konsole" and "update" tables with the fields each edition has, all in the fixture's
// memory file system, with a relational engine of its own over it.
#pragma once

#include <string>
#include <vector>

#include "update/ContainerStage.h"
#include "update/StageFixture.h"
#include "update/UpdateConst.h"
#include "update/VaultFixture.h"

namespace hf::test {

// The stage's tables, counting how often they are pointed at a container.
class CountingVault : public VaultTables {
 public:
  explicit CountingVault(VaultTables& inner) : inner_(inner) {}
  void SetDatabaseFileName(const std::string& path, bool readOnly) override {
    ++connects;
    inner_.SetDatabaseFileName(path, readOnly);
  }
  void CloseTables() override { inner_.CloseTables(); }
  void Disconnect() noexcept override { inner_.Disconnect(); }
  TDataSet& CTable() override { return inner_.CTable(); }
  TDataSet& wTable() override { return inner_.wTable(); }
  TDataSet& kTable() override { return inner_.kTable(); }
  TDataSet& update() override { return inner_.update(); }
  int connects = 0;

 private:
  VaultTables& inner_;
};

class ContainerFixture : public StageFixture {
 public:
  void MakeEdition(EditionId e, const std::string& folder, const std::vector<Record>& cheats,
                   const std::vector<Record>& walks, const std::vector<Record>& konsole,
                   const std::vector<Record>& updates = {}, bool withUpdate = true,
                   const std::string& password = kVaultPassword) {
    vaults.MakeEdition(e, folder, cheats, walks, konsole, updates, withUpdate, password);
  }
  std::vector<Record> ReadTable(const std::string& folder, const std::string& table) {
    return vaults.ReadTable(folder, table);
  }
  // Every table of the edition, for comparing one state with another.
  std::vector<std::vector<Record>> ReadEdition(const std::string& folder) {
    std::vector<std::vector<Record>> out;
    for (const char* t :
         {update::kVaultCheats, update::kVaultWalks, update::kVaultConsole, update::kVaultUpdate})
      out.push_back(ReadTable(folder, t));
    return out;
  }

  VaultFixture vaults{fs};
  CountingVault vault{vaults.Tables()};
};

}  // namespace hf::test
