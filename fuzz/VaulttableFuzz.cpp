// A relational table: the input's first byte chooses the table password (bit 0: "fuzz", else
// none); the rest holds T.dat, T.idx, T.bif and T.bdf (FuzzInput.h). The table is opened read-only
// by its table manager; every record, every blob value and every index array is read, and no file
// may change.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "dataset/Stream.h"
#include "platform/FileSystem.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblDataManager.h"
#include "vaulttable/VTblRecord.h"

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
