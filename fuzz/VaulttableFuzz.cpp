// A relational table: the input's first byte chooses the table password (bit 0: "fuzz", else
// none); the rest holds T.dat, T.idx, T.bif and T.bdf (FuzzInput.h). The table is opened
// read-only through TVaultTable and walked in every index with every field read (blob values
// included); then its table manager reads every record, blob value and index array as the table
// check does. No file may change.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "SmallPages.h"
#include "dataset/Stream.h"
#include "platform/FileSystem.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblDataManager.h"
#include "vaulttable/VTblRecord.h"
#include "vaulttable/VTblSession.h"
#include "vaulttable/VaultTable.h"

namespace {

void Walk(hf::MemoryFileSystem& fs, const std::string& password) {
  hf::TPFSManager files(fs);
  hf::TVaultSessionList engine(files, fs);
  hf::TVaultTable table(engine);
  table.SetDatabaseName("/db");
  table.SetTableName("T");
  table.SetReadOnly(true);
  table.SetPassword(password);
  try {
    table.Open();
    const int indexes = table.IndexDefs().Count();
    for (int i = -1; i < indexes; ++i) {
      if (i >= 0) table.SetIndexName(table.IndexDefs()[i].Name);
      int guard = 0;
      for (table.First(); !table.Eof() && guard < 1000; table.Next(), ++guard) {
        // Blob values are read in the first pass only: each level 2 or 3 value decodes with a
        // model of tens of megabytes, which under the sanitizers takes a good part of a second.
        for (int f = 0; f < table.FieldCount(); ++f)
          if (i < 0 || !table.Fields()[f].IsBlob()) table.Fields()[f].AsString();
      }
    }
    table.Close();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string password = (data[0] & 1) ? "fuzz" : "";
  auto files = hf::fuzz::SplitInput(data + 1, size - 1, 4);
  hf::MemoryFileSystem fs;
  fs.MakeDirectory("/db");
  std::map<std::string, std::vector<uint8_t>> before;
  const char* names[] = {"/db/T.dat", "/db/T.idx", "/db/T.bif", "/db/T.bdf"};
  for (size_t i = 0; i < 4; ++i) {
    auto file = fs.Open(names[i], {hf::FileAccess::ReadWrite, hf::FileShare::DenyNone,
                                   hf::FileCreation::CreateAlways});
    if (!files[i].empty()) file->WriteAt(0, files[i].data(), files[i].size());
    before[names[i]] = files[i];
  }
  Walk(fs, password);
  try {
    hf::TDiskPlainFileSystem store(fs, "/db");
    hf::TVaultDataManager table("T", store);
    hf::VTblDatasetLink link;
    link.password = password;
    link.readOnly = true;
    link.cacheEnabled = false;
    if (table.ConnectDataset(link) == hf::TVaultDataManager::kConnectOk) {
      const int32_t records = table.Header().RecordCount;
      const hf::VTblRecordLayout& layout = table.Layout();
      for (int32_t i = 0; i < table.Indexes().Count(); ++i) {
        try {
          for (int32_t n : table.Indexes().IndexArray(i)) (void)n;
        } catch (const std::exception&) {
        }
      }
      for (int32_t r = 0; r < records && r < 10000; ++r) {
        try {
          table.Cache()->RecordAddress(r);
        } catch (const std::exception&) {
        }
        for (int f = 0; f < layout.FieldCount(); ++f) {
          if (!hf::IsBlobFieldType(uint8_t(layout.Field(f).type))) continue;
          try {
            hf::TMemoryStream stream;
            table.ReadBLOBValue(&stream, f, r);
          } catch (const std::exception&) {
          }
        }
      }
      table.DisconnectDataset(link);
    }
  } catch (const std::exception&) {
  }
  for (const auto& [name, bytes] : before)
    if (fs.Contents(name) != bytes) std::abort();  // reading never writes
  return 0;
}
