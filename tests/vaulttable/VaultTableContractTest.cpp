// The dataset contract against TVaultTable, in an encrypted container and in a plain folder; each
// test's table is checked after the test.
#include <gtest/gtest.h>

#include "../dataset/DataSetContract.h"
#include "VaultTableTestSupport.h"

namespace hf::test {
namespace {

using vtbl_test::DatabaseKind;

// One world shared by every test of this file, built on its first call; since each table gets its
// own name, the tests never meet on a table.
vtbl_test::VaultWorld& World() {
  static vtbl_test::VaultWorld world;
  return world;
}

// The counter gives each call a new name (the third call makes "contract3"). The table gets the
// contract schema, a plain index on Nr and a case-insensitive one on Titel. It is created but left
// closed.
std::unique_ptr<TDataSet> MakeVaultTable(DatabaseKind kind) {
  static int counter = 0;
  auto t = World().Table(kind, "contract" + std::to_string(++counter));
  for (const TFieldDef& d : ContractSchema()) t->FieldDefs().Add(d.Name, d.DataType, d.Size);
  t->IndexDefs().Add("ixNr", "Nr", {});
  t->IndexDefs().Add("ixTitel", "Titel", {ixCaseInsensitive});
  t->CreateTable();
  return t;
}

// The table is closed before the files behind its name are checked in the store of the same kind.
// Any message from CheckTable fails the test.
void VerifyVaultTable(TDataSet& ds, DatabaseKind kind) {
  auto& t = static_cast<TVaultTable&>(ds);
  t.Close();
  EXPECT_EQ(vtbl_test::CheckTable(World().Store(kind), t.TableName()), std::vector<std::string>{});
}

// One instance for each database kind, named by the factory's first field. Both pass the same
// not-in-edit-mode text to the contract.
INSTANTIATE_TEST_SUITE_P(
    VaultTable, DataSetContract,
    ::testing::Values(
        ContractFactory{"Container", [] { return MakeVaultTable(DatabaseKind::Container); },
                        [](TDataSet& ds) { VerifyVaultTable(ds, DatabaseKind::Container); }, true,
                        "Dataset not in edit or insert mode - Native error: 01085"},
        ContractFactory{"Folder", [] { return MakeVaultTable(DatabaseKind::Folder); },
                        [](TDataSet& ds) { VerifyVaultTable(ds, DatabaseKind::Folder); }, true,
                        "Dataset not in edit or insert mode - Native error: 01085"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace hf::test
