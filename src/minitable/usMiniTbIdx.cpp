#include "minitable/usMiniTbIdx.h"

#include "platform/ByteOrder.h"
#include "platform/FileSystem.h"

namespace hf {

void CreateEmptyIndexFiles(FileSystem& fs, const std::string& keyPath, const std::string& dirPath,
                           bool largeLayout, const IndexInfoValues* info) {
  const int nodeSize = largeLayout ? kIdxLargeNodeSize : kIdxSmallRecordSize;
  std::vector<uint8_t> key(size_t(nodeSize) * 3, 0);
  PutI32(key.data(), 0);
  PutI32(key.data() + 4, -1);
  if (info)
    for (int i = 0; i < kIdxInfoValues; ++i) PutI32(key.data() + nodeSize + 4 * i, (*info)[i]);
  PutI32(key.data() + 2 * nodeSize, 0);  // node 2: used, no keys
  OpenOptions create{FileAccess::ReadWrite, FileShare::Exclusive, FileCreation::CreateAlways};
  auto kf = fs.Open(keyPath, create);
  kf->WriteAt(0, key.data(), key.size());
  kf->Flush();

  std::vector<uint8_t> dir;
  if (largeLayout) {
    dir.assign(size_t(kIdxDirBlockSize) * 2, 0);
    PutI32(dir.data(), 1);
    uint8_t* block = dir.data() + kIdxDirBlockSize;
    for (int s = 0; s < kIdxDirBlockEntries; ++s)
      PutI32(block + s * kIdxDirLargeEntrySize + 4, -1);
    PutI32(block, kIdxFirstNode);
  } else {
    dir.assign(kIdxDirSmallEntrySize, 0);
    PutI32(dir.data(), kIdxFirstNode);
    PutI32(dir.data() + 4, -1);
  }
  auto df = fs.Open(dirPath, create);
  df->WriteAt(0, dir.data(), dir.size());
  df->Flush();
}

}  // namespace hf
