/*
 * Supplies the container editions' four tables through one database object. The constructor binds
 * each table to the same session, database name and cache setting, and to its own table in the
 * container. Before the database file changes, everything is disconnected. CloseTables writes
 * pending changes out so that a failure raises; Disconnect drops them and swallows every error,
 * which lets the destructor call it.
 */
#include "update/VaultTableDatasets.h"

#include "update/UpdateConst.h"
#include "vaulttable/VaultTable.h"

namespace hf {
namespace {

constexpr const char* kDatabaseName = "hintfolio";
constexpr const char* kSessionName = "Default";

class VaultTableUpdateTables : public VaultTables {
 public:
  VaultTableUpdateTables(const std::string& password, TVaultSessionList& engine);
  ~VaultTableUpdateTables() override;
  VaultTableUpdateTables(const VaultTableUpdateTables&) = delete;
  VaultTableUpdateTables& operator=(const VaultTableUpdateTables&) = delete;

  void SetDatabaseFileName(const std::string& path, bool readOnly) override;
  void CloseTables() override;
  void Disconnect() noexcept override;
  TDataSet& CTable() override { return cheat_; }
  TDataSet& wTable() override { return walk_; }
  TDataSet& kTable() override { return konsole_; }
  TDataSet& update() override { return update_; }

 private:
  TVaultDatabase database_;
  TVaultTable cheat_, walk_, konsole_, update_;
};

VaultTableUpdateTables::VaultTableUpdateTables(const std::string& password,
                                               TVaultSessionList& engine)
    : database_(this, "VaultDatabase1", engine),
      cheat_(engine, this),
      walk_(engine, this),
      konsole_(engine, this),
      update_(engine, this) {
  // The tables find the database through its session and database name, so both must match what
  // each table is given below.
  database_.SetSessionName(kSessionName);
  database_.SetDatabaseName(kDatabaseName);
  // The container's bare file name is only the start; SetDatabaseFileName later replaces it.
  database_.SetDatabaseFileName(update::kContainer);
  database_.SetPassword(password);
  struct {
    TVaultTable* table;
    const char* component;
    const char* name;
  } const tables[] = {{&cheat_, "CTable", update::kVaultCheats},
                      {&walk_, "wTable", update::kVaultWalks},
                      {&konsole_, "kTable", update::kVaultConsole},
                      {&update_, "update", update::kVaultUpdate}};
  for (const auto& t : tables) {
    t.table->Name = t.component;
    t.table->SetDatabaseName(kDatabaseName);
    t.table->SetSessionName(kSessionName);
    t.table->SetTableName(t.name);
    t.table->SetCacheEnabled(true);
  }
  cheat_.BDELikeFilter = true;
}

VaultTableUpdateTables::~VaultTableUpdateTables() {
  Disconnect();
}

void VaultTableUpdateTables::SetDatabaseFileName(const std::string& path, bool readOnly) {
  // Read-only and the path change only on a closed connection; unsaved edits are cancelled there,
  // not posted.
  Disconnect();
  database_.SetReadOnly(readOnly);
  database_.SetDatabaseFileName(path);
}

void VaultTableUpdateTables::CloseTables() {
  // A table's close shows a failed write through the engine's message handler instead of
  // raising it: what the table holds is written out first, where a failure raises.
  for (TVaultTable* t : {&cheat_, &walk_, &konsole_, &update_}) {
    if (!t->Active()) continue;
    if (t->State() == dsEdit || t->State() == dsInsert) t->Post();
    // The flush runs only on a table that is writable and has a table object behind it.
    if (!t->ReadOnly() && t->Table()) t->Table()->FlushBuffers();
    t->Close();
  }
}

void VaultTableUpdateTables::Disconnect() noexcept {
  for (TVaultTable* t : {&cheat_, &walk_, &konsole_, &update_}) {
    try {
      // Pending edits are given up. Each table and the database close on their own, so one failure
      // does not keep the rest open.
      if (t->State() == dsEdit || t->State() == dsInsert) t->Cancel();
      t->Close();
    } catch (...) {
    }
  }
  try {
    database_.Close();
  } catch (...) {
  }
}

}  // namespace

std::unique_ptr<VaultTables> MakeVaultTables(const std::string& password,
                                             TVaultSessionList* engine) {
  // Without an engine given, the tables use the shared TVaultSessionList instance.
  return std::make_unique<VaultTableUpdateTables>(password,
                                                  engine ? *engine : TVaultSessionList::Instance());
}

}  // namespace hf
