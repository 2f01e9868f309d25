// The filter expression parser and its evaluation: the input's first byte chooses the filter
// options (bit 0 case-insensitive, bit 1 no partial compare, bit 2 a multibyte code page for the
// bare parser), the rest is the expression. It is parsed on its own, then set as the filter of a
// small table of every field kind and every record is visited through it.
#include <cstdint>
#include <memory>
#include <string>

#include "minitable/FilterExpr.h"
#include "minitable/MiniTable.h"
#include "minitable/TableWriter.h"
#include "platform/FileSystem.h"

namespace {

constexpr const char* kTable = "/f/Kons.mti";

hf::TMiniTable& Table() {
  static hf::MemoryFileSystem fs;
  static std::unique_ptr<hf::TMiniTable> table = [] {
    hf::TableSchema s;
    s.version = 4.0;
    s.fields = {{"Titel", hf::kMtString, 31}, {"Seite", hf::kMtInteger}, {"Preis", hf::kMtFloat},
                {"Datum", hf::kMtDateTime},   {"Aktiv", hf::kMtBoolean}, {"Text", hf::kMtMemo},
                {"Betrag", hf::kMtCurrency}};
    s.indexes = {{"ByTitel", {"Titel"}, hf::kIxCaseInsensitive}, {"BySeite", {"Seite"}, 0}};
    fs.MakeDirectory("/f");
    hf::CreateTable(fs, kTable, s);
    auto t = std::make_unique<hf::TMiniTable>(fs);
    t->SetTableName(kTable);
    t->Open();
    const char* rows[][6] = {{"Doom", "10", "1.5", "2001-02-03", "True", "IDDQD"},
                             {"Halo", "", "", "", "False", ""},
                             {"zelda", "-3", "1e10", "1999-12-31", "", "a\"b"}};
    for (auto& r : rows) {
      t->Append();
      for (int f = 0; f < 6; ++f)
        if (*r[f]) t->Fields()[f].SetAsString(r[f]);
      t->Post();
    }
    return t;
  }();
  return *table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    hf::TExprParser(text, (options & 4) != 0).Parse();
  } catch (const hf::EDatabaseError&) {
  }
  hf::TMiniTable& table = Table();
  try {
    table.SetFilteredProp(false);
    hf::TFilterOptions filterOptions;
    if (options & 1) filterOptions.Include(hf::foCaseInsensitive);
    if (options & 2) filterOptions.Include(hf::foNoPartialCompare);
    table.SetFilterOptionsProp(filterOptions);
    table.SetFilter(text);
    table.SetFilteredProp(true);
    for (table.First(); !table.Eof(); table.Next()) {
    }
  } catch (const hf::EDatabaseError&) {
  }
  return 0;
}
