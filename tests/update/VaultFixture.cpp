/*
 * Builds password-protected vault containers that hold edition tables for tests, and reads those
 * tables back as records. Impl owns the file manager and session list that the tables use, plus a
 * VaultTables object made with kVaultPassword. MakeEdition disconnects that object first, then
 * creates the container and its tables through a separate database object. ReadTable points the
 * shared VaultTables at a folder's container, copies every row and disconnects again afterwards.
 */
#include "update/VaultFixture.h"

#include "storage/VTblFileManage.h"
#include "update/UpdateConst.h"
#include "update/VaultTableDatasets.h"
#include "vaulttable/VTblSession.h"
#include "vaulttable/VaultTable.h"

namespace hf::test {

struct VaultFixture::Impl {
  // Members initialise in declaration order: files and engine are built on the same disk, and
  // tables is built last, from engine.
  explicit Impl(FileSystem& disk) : fs(disk), files(disk), engine(files, disk) {}

  void MakeTable(const std::string& name, const TableSpec& spec,
                 const std::vector<std::string>& indexes, const std::vector<Record>& records) {
    TVaultTable t(engine, this);
    t.SetDatabaseName("fixture");
    t.SetTableName(name);
    for (const FieldSpec& f : spec) {
      // Maps the one-letter type code to a field type. Any code other than S, M, D or F becomes an
      // integer field.
      const TFieldType type = f.type == 'S'   ? ftString
                              : f.type == 'M' ? ftMemo
                              : f.type == 'D' ? ftDateTime
                              : f.type == 'F' ? ftFloat
                                              : ftInteger;
      t.FieldDefs().Add(f.name, type, f.size);
    }
    int n = 0;
    // Indexes are named ix1, ix2 and so on in list order. Each string, such as "Titel;System", is
    // passed whole as one index's field list.
    for (const std::string& fields : indexes)
      t.IndexDefs().Add("ix" + std::to_string(++n), fields, {});
    t.CreateTable();
    t.Open();
    for (const Record& r : records) {
      t.Append();
      for (const auto& [field, value] : r)
        if (TField* f = t.FindField(field)) f->SetValue(value);
      t.Post();
    }
    t.Close();
  }

  FileSystem& fs;
  TPFSManager files;
  TVaultSessionList engine;
  std::unique_ptr<VaultTables> tables = MakeVaultTables(kVaultPassword, &engine);
};

VaultFixture::VaultFixture(FileSystem& fs) : impl_(std::make_unique<Impl>(fs)) {}

VaultFixture::~VaultFixture() = default;

VaultTables& VaultFixture::Tables() {
  return *impl_->tables;
}

void VaultFixture::MakeEdition(EditionId e, const std::string& folder,
                               const std::vector<Record>& cheats, const std::vector<Record>& walks,
                               const std::vector<Record>& konsole,
                               const std::vector<Record>& updates, bool withUpdate,
                               const std::string& password) {
  impl_->tables->Disconnect();
  const std::string container = folder + update::kContainer;
  // folder is expected to end in a separator; dropping its last character gives the directory to
  // create.
  const std::string dir = folder.substr(0, folder.size() - 1);
  if (!impl_->fs.Exists(dir)) impl_->fs.MakeDirectory(dir);
  // An existing container is removed, so CreateDatabase always starts from a new file.
  if (impl_->fs.Exists(container)) impl_->fs.Remove(container);
  TVaultDatabase maker(impl_.get(), "Maker", impl_->engine);
  maker.SetDatabaseName("fixture");
  maker.SetDatabaseFileName(container);
  maker.SetPassword(password);
  maker.CreateDatabase();
  impl_->MakeTable(update::kVaultCheats, VaultEntrySpec(e, false), {"Titel"}, cheats);
  impl_->MakeTable(update::kVaultWalks, VaultEntrySpec(e, false), {"Titel"}, walks);
  impl_->MakeTable(update::kVaultConsole, VaultEntrySpec(e, true), {"Titel", "Titel;System"},
                   konsole);
  // The update table is created only when withUpdate is set, even if updates is non-empty.
  if (withUpdate) impl_->MakeTable(update::kVaultUpdate, VaultUpdateSpec(), {}, updates);
  maker.Close();
}

std::vector<Record> VaultFixture::ReadTable(const std::string& folder, const std::string& table) {
  // Points the shared tables object at this folder's container before the table below opens it.
  impl_->tables->SetDatabaseFileName(folder + update::kContainer, true);
  TVaultTable t(impl_->engine, impl_.get());
  t.SetDatabaseName("hintfolio");
  t.SetTableName(table);
  t.Open();
  std::vector<Record> out;
  for (t.First(); !t.Eof(); t.Next()) {
    Record r;
    // Each record maps every field name to its value.
    for (int i = 0; i < t.FieldCount(); ++i) r[t.Fields()[i].FieldName()] = t.Fields()[i].Value();
    out.push_back(r);
  }
  t.Close();
  impl_->tables->Disconnect();
  return out;
}

}  // namespace hf::test
