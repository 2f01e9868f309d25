// Record cache and write log benchmark. Each part measures our path and its peer in the same run,
// over the same table file inside a container on the disk, and prints the ratio (peer time / our
// time, higher is better):
//
//   (1) random record reads through the record cache (paged configuration), against a seek and a
//       read of the record from the table file for every access (no cache);
//   (2) posts of changed records through the write log with its flush test after each post and a
//       final flush, against writing every record to the table file as it comes and flushing the
//       file once at the end.
//
// Usage: recordcache_bench [--records N] [--dir DIR]   (10,000 records of 200 bytes by default)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "platform/ByteOrder.h"
#include "storage/VTblEngine.h"
#include "storage/VTblFileManage.h"

namespace hf {
namespace {

using bench::Seconds;

constexpr int32_t kRecordSize = 200;
constexpr int32_t kDataStart = 284;

class BenchTable : public RecordCacheTable {
 public:
  BenchTable(TAbstractFile& dat, int32_t records) : dat_(dat), records_(records) {}
  int32_t RecordCount() override { return records_; }
  int32_t RecordSize() override { return kRecordSize; }
  int32_t DataStart() override { return kDataStart; }
  int32_t SizeHint() override { return 1000; }
  TAbstractFile& DataFile() override { return dat_; }
  bool FilesOpen() override { return true; }
  void OpenFiles() override {}
  void CloseFiles() override {}
  bool Encrypted() override { return false; }
  void DecryptRecord(uint8_t*) override {}
  TaaBufferLogArray* WriteLog() override { return log_; }
  TaaBufferLogArray* log_ = nullptr;

 private:
  TAbstractFile& dat_;
  int32_t records_;
};

// The record numbers of the read and write passes: a fixed pseudo-random walk.
std::vector<int32_t> Walk(int32_t records, size_t steps) {
  std::vector<int32_t> out(steps);
  uint32_t x = 12345;
  for (auto& n : out) {
    x = x * 1103515245u + 12345u;
    n = int32_t((x >> 8) % uint32_t(records));
  }
  return out;
}

int Run(int32_t records, const std::string& dir) {
  const std::string name = dir + "/bench.edb";
  TPFSManager manager;
  if (!manager.CreateDatabase(name, "", dfmNormal, false)) {
    std::fprintf(stderr, "cannot create %s\n", name.c_str());
    return 1;
  }
  bool readOnly = false;
  TAbstractPlainFileSystem* pfs =
      manager.GetPFSHandle(name, "", dfmNormal, false, readOnly, kStoreVSFS);
  TAbstractFile* dat = pfs->OpenFile("t.dat", true, false, false);
  std::vector<uint8_t> bytes(size_t(kDataStart) + size_t(records) * kRecordSize);
  for (int32_t n = 0; n < records; ++n)
    PutI32(bytes.data() + kDataStart + size_t(n) * kRecordSize, n);
  dat->WriteBuffer(bytes.data(), int32_t(bytes.size()));
  dat->Flush();
  BenchTable table(*dat, records);

  // (1) Reads.
  const std::vector<int32_t> reads = Walk(records, 200000);
  int64_t sum = 0;
  TaaRecordsArray cache(table, false);
  const double cached = Seconds([&] {
    for (int32_t n : reads) sum += GetI32(cache.RecordAddress(n));
  });
  std::vector<uint8_t> record(kRecordSize);
  const double direct = Seconds([&] {
    for (int32_t n : reads) {
      dat->Seek(kDataStart + n * kRecordSize, 0);
      dat->ReadBuffer(record.data(), kRecordSize);
      sum -= GetI32(record.data());
    }
  });
  std::printf(
      "(1) %zu random reads of %d records (%s configuration): cache %.3f s, direct %.3f s, "
      "ratio %.1f\n",
      reads.size(), records, cache.Paged() ? "paged" : "single", cached, direct, direct / cached);

  // (2) Posts.
  const std::vector<int32_t> posts = Walk(records, 20000);
  const double logged = Seconds([&] {
    TaaBufferLogArray log(*dat, kDataStart, nullptr, 512);
    for (int32_t n : posts) {
      PutI32(record.data(), n);
      log.AddRecord(n, record.data(), kRecordSize);
      if (log.Due()) log.FlushBuffers();
    }
    log.FlushBuffers();
    dat->Flush();
  });
  const double each = Seconds([&] {
    for (int32_t n : posts) {
      PutI32(record.data(), n);
      dat->Seek(kDataStart + n * kRecordSize, 0);
      dat->WriteBuffer(record.data(), kRecordSize);
    }
    dat->Flush();
  });
  std::printf("(2) %zu posts: write log %.3f s, write each and flush once %.3f s, ratio %.2f\n",
              posts.size(), logged, each, each / logged);
  pfs->CloseFile(dat);
  manager.Release(name);
  DiskFileSystem().Remove(name);
  return sum == 0 ? 0 : 1;
}

}  // namespace
}  // namespace hf

int main(int argc, char** argv) {
  int32_t records = 10000;
  std::string dir = "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--records") == 0) records = int32_t(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  if (records <= 0) return 2;
  return hf::Run(records, dir);
}
