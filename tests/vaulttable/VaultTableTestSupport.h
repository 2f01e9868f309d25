// Helpers of the relational dataset tests: an engine over a memory disk with a container database
// (with a password) and a folder database, and a check of a closed table's invariants read through
// a table manager of its own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VTblTableTestSupport.h"
#include "dataset/Stream.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblSession.h"
#include "vaulttable/VaultTable.h"

namespace hf::vtbl_test {

inline constexpr char kContainerFile[] = "/db/hintfolio.edb";
inline constexpr char kContainerPassword[] = "502813746";
inline constexpr char kFolder[] = "/db/tables";

// Where a test's tables live: "Cont" names an encrypted container, "/db/tables" a folder.
enum class DatabaseKind { Container, Folder };

struct VaultWorld {
  MemoryFileSystem disk;
  TPFSManager files{disk};
  TVaultSessionList engine{files, disk};
  std::unique_ptr<TVaultDatabase> container;

  VaultWorld() {
    disk.MakeDirectory("/db");
    disk.MakeDirectory(kFolder);
    container = std::make_unique<TVaultDatabase>(nullptr, "VaultDatabase1", engine);
    container->SetDatabaseName("Cont");
    container->SetDatabaseFileName(kContainerFile);
    container->SetPassword(kContainerPassword);
  }
  ~VaultWorld() { container.reset(); }

  static std::string DatabaseName(DatabaseKind kind) {
    return kind == DatabaseKind::Container ? "Cont" : kFolder;
  }

  // A closed dataset on `table` in the database of `kind`.
  std::unique_ptr<TVaultTable> Table(DatabaseKind kind, const std::string& table) {
    auto t = std::make_unique<TVaultTable>(engine);
    t->SetDatabaseName(DatabaseName(kind));
    t->SetTableName(table);
    return t;
  }

  // The plain file system the tables of `kind` live in.
  TAbstractPlainFileSystem& Store(DatabaseKind kind) {
    bool readOnly = false;
    TAbstractPlainFileSystem* pfs =
        kind == DatabaseKind::Container
            ? files.GetPFSHandle(kContainerFile, kContainerPassword, dfmNormal, false, readOnly,
                                 kStoreVSFS)
            : files.GetPFSHandle(kFolder, "", dfmNormal, false, readOnly, kStoreDisk);
    EXPECT_NE(pfs, nullptr);
    return *pfs;
  }
};

// The invariants of a closed table, read through a table manager of its own: every index holds
// each record number once, in key order; record ids are unique and none above the last record id;
// the blob records match the records and every blob value reads back. Returns the problems.
inline std::vector<std::string> CheckTable(TAbstractPlainFileSystem& files,
                                           const std::string& table,
                                           const std::string& password = "") {
  std::vector<std::string> problems;
  TVaultDataManager m(table, files);
  VTblDatasetLink link;
  link.password = password;
  link.readOnly = true;
  const int status = m.ConnectDataset(link);
  if (status != 0) return {"open status " + std::to_string(status) + ": " + m.LastError()};
  const VTblRecordLayout& layout = m.Layout();
  const int32_t count = m.RecordCount();
  std::set<uint32_t> ids;
  for (int32_t n = 0; n < count; ++n) {
    const uint32_t id = GetRecordId(RecordAt(m, n), layout);
    if (!ids.insert(id).second) problems.push_back("record id " + std::to_string(id) + " twice");
    if (id > uint32_t(m.Header().lastRecordId))
      problems.push_back("record id " + std::to_string(id) + " above the last record id");
  }
  VTblIndexes& indexes = m.Indexes();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const std::span<const int32_t> a = indexes.IndexArray(i);
    std::vector<int32_t> sorted(a.begin(), a.end());
    std::sort(sorted.begin(), sorted.end());
    bool permutation = int32_t(sorted.size()) == count;
    for (int32_t n = 0; permutation && n < count; ++n) permutation = sorted[size_t(n)] == n;
    if (!permutation) {
      problems.push_back("index " + indexes.Header(i).name + " is not a permutation");
      continue;
    }
    const VTblKeyDef key = indexes.KeyOf(i);
    for (size_t p = 1; p < a.size(); ++p)
      if (CompareRecordKeys(RecordAt(m, a[p - 1]), RecordAt(m, a[p]), layout, key) > 0) {
        problems.push_back("index " + indexes.Header(i).name + " out of order");
        break;
      }
  }
  if (layout.HasBlobFields()) {
    if (m.BLOBs().RecordCount() != count) problems.push_back("blob record count differs");
    for (int32_t n = 0; n < count && n < m.BLOBs().RecordCount(); ++n)
      for (int f = 0; f < layout.FieldCount(); ++f) {
        if (!IsBlobFieldType(uint8_t(layout.Field(f).type))) continue;
        try {
          ReadBlob(m, f, n);
        } catch (const std::exception& e) {
          problems.push_back(std::string("blob value: ") + e.what());
        }
      }
  }
  m.DisconnectDataset(link);
  return problems;
}

}  // namespace hf::vtbl_test
