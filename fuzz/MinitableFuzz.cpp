// A flat-file table: the input holds its definition, data, memo and the key and node files of its
// first three indexes (FuzzInput.h). The table is opened read-only through TMiniTable and walked
// through every index with every field read (memos included), which must leave every byte as it
// was; then the table check reads it; then it is opened for writing, walked and closed.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "minitable/MiniTable.h"
#include "minitable/TableCheck.h"
#include "minitable/usMiniTbComm.h"
#include "platform/FileSystem.h"

namespace {

constexpr const char* kTable = "/t/Cheat.mti";
constexpr int kIndexFiles = 3;

void Walk(hf::MemoryFileSystem& fs, bool readOnly) {
  hf::TMiniTable table(fs);
  table.SetTableName(kTable);
  table.SetReadOnly(readOnly);
  try {
    table.Open();
    const int indexes = table.IndexDefs().Count();
    for (int i = -1; i < indexes; ++i) {
      if (i >= 0) table.SetIndexName(table.IndexDefs()[i].Name);
      int guard = 0;
      for (table.First(); !table.Eof() && guard < 1000; table.Next(), ++guard) {
        for (int f = 0; f < table.FieldCount(); ++f) table.Fields()[f].AsString();
      }
    }
    table.Close();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto files = hf::fuzz::SplitInput(data, size, 3 + 2 * kIndexFiles);
  hf::MemoryFileSystem fs;
  fs.MakeDirectory("/t");
  std::vector<std::string> names = {kTable, hf::DataFileName(kTable), hf::MemoFileName(kTable)};
  for (int i = 0; i < kIndexFiles; ++i) {
    names.push_back(hf::IndexKeyFileName(kTable, i));
    names.push_back(hf::IndexDirFileName(kTable, i));
  }
  std::map<std::string, std::vector<uint8_t>> before;
  for (size_t i = 0; i < names.size(); ++i) {
    auto file = fs.Open(names[i], {hf::FileAccess::ReadWrite, hf::FileShare::DenyNone,
                                   hf::FileCreation::CreateAlways});
    if (!files[i].empty()) file->WriteAt(0, files[i].data(), files[i].size());
    before[names[i]] = files[i];
  }

  Walk(fs, true);
  for (const auto& [name, bytes] : before)
    if (fs.Contents(name) != bytes) std::abort();  // reading never writes
  try {
    hf::CheckTable(fs, kTable);
  } catch (const std::exception&) {
  }
  Walk(fs, false);
  return 0;
}
