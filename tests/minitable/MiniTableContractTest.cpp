// The dataset contract against TMiniTable over a table in memory; each test's table is checked
// after the test.
#include <gtest/gtest.h>

#include "../dataset/DataSetContract.h"
#include "EngineTestSupport.h"
#include "minitable/MiniTable.h"

namespace hf::test {
namespace {

// One file system for every table the factory makes, kept for the whole test run; each table takes
// its own name in it.
MemoryFileSystem& ContractFs() {
  static MemoryFileSystem fs;
  return fs;
}

TableSchema ContractTableSchema() {
  TableSchema s;
  s.version = 4.0;
  s.fields = {{"Nr", kMtInteger},     {"Titel", kMtString, 41}, {"Seite", kMtInteger},
              {"Datum", kMtDateTime}, {"Aktiv", kMtBoolean},    {"Text", kMtMemo}};
  s.indexes = {{"ByNr", {"Nr"}, 0}, {"ByTitel", {"Titel"}, kIxCaseInsensitive}};
  return s;
}

// Each call creates a new table, e.g. /contract/t1.mti, then /contract/t2.mti, and returns it
// unopened with only its name set.
std::unique_ptr<TDataSet> MakeMiniTable() {
  static int counter = 0;
  std::string name = "/contract/t" + std::to_string(++counter) + ".mti";
  CreateTable(ContractFs(), name, ContractTableSchema());
  auto t = std::make_unique<TMiniTable>(ContractFs());
  t->SetTableName(name);
  return t;
}

// Closes the table, then checks its files by name in the shared file system.
void VerifyMiniTable(TDataSet& ds) {
  auto& t = static_cast<TMiniTable&>(ds);
  t.Close();
  enginetest::VerifyTable(ContractFs(), t.TableName());
}

// The parameter's name, "MiniTable", also names each instantiated test.
INSTANTIATE_TEST_SUITE_P(MiniTable, DataSetContract,
                         ::testing::Values(ContractFactory{"MiniTable", MakeMiniTable,
                                                           VerifyMiniTable, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace hf::test
