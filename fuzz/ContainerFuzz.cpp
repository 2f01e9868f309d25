// The container: the input's first byte chooses the password (bit 0: "fuzz", else none) and
// whether the container is loaded into memory (bit 1); the rest is the container file. It is
// opened read-only, every directory is listed, every file opened (with the same password as its
// own) and read to its end, and the container checked; its file must stay as it was.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "storage/VSFSCheck.h"
#include "storage/VSingleFileSystem.h"

namespace {

constexpr const char* kContainer = "/c/fuzz.edb";
constexpr uint32_t kAllEntries = hf::vsfs::kAttrReadOnly | hf::vsfs::kAttrHidden |
                                 hf::vsfs::kAttrSystem | hf::vsfs::kAttrDirectory |
                                 hf::vsfs::kAttrArchive;

void ReadAll(hf::TVSingleFileSystem& c, const std::string& name, const std::string& password,
             size_t budget) {
  const int32_t h = c.FileOpen(name, 0, password);
  if (h < 0) return;
  c.FileGetSize(h);
  std::vector<uint8_t> buffer(4096);
  // A damaged size may promise more than the container holds: reads end at the first failure,
  // and never go on for more bytes than the container file has.
  for (size_t done = 0; done <= budget;) {
    const int64_t n = c.FileRead(h, buffer.data(), int64_t(buffer.size()));
    if (n <= 0) break;
    done += size_t(n);
  }
  c.FileClose(h);
}

void List(hf::TVSingleFileSystem& c, const std::string& dir, const std::string& password,
          size_t budget, int depth, int& entries) {
  hf::TSearchRec rec;
  for (int32_t r = c.FindFirst(dir + "*", kAllEntries, rec); r == 0 && entries < 1000;
       r = c.FindNext(rec)) {
    ++entries;
    if (rec.Name == "." || rec.Name == "..") continue;
    if (rec.Attr & hf::vsfs::kAttrDirectory) {
      if (depth < 8) List(c, dir + rec.Name + "\\", password, budget, depth + 1, entries);
    } else {
      ReadAll(c, dir + rec.Name, password, budget);
    }
  }
  c.FindClose(rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string password = (data[0] & 1) ? "fuzz" : "";
  const bool inMemory = (data[0] & 2) != 0;
  hf::MemoryFileSystem fs;
  fs.MakeDirectory("/c");
  {
    auto file = fs.Open(kContainer, {hf::FileAccess::ReadWrite, hf::FileShare::DenyNone,
                                     hf::FileCreation::CreateAlways});
    file->WriteAt(0, data + 1, size - 1);
  }
  try {
    hf::TVSingleFileSystem::CheckPassword(fs, kContainer, password);
  } catch (const std::exception&) {
  }
  try {
    hf::TVSingleFileSystem c(kContainer, -1, -1, 0, 0, "", "", password, inMemory, 0, fs);
    int entries = 0;
    List(c, "", password, size, 0, entries);
    hf::CheckContainer(c);
  } catch (const std::exception&) {
  }
  // Reading never writes.
  const std::vector<uint8_t>& after = fs.Contents(kContainer);
  if (after.size() != size - 1 || !std::equal(after.begin(), after.end(), data + 1)) std::abort();
  return 0;
}
