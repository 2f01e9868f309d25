// Damaged copies of real tables (truncated files, flipped bits) fed to Open, to reading every
// record, to Close and to the table check: each must end with a result code, an engine error or a
// list of problems, never a crash, a hang or an unbounded allocation. Run under the sanitizer build
// too.
#include <gtest/gtest.h>

#include <random>

#include "TableTestSupport.h"
#include "minitable/TableCheck.h"

namespace hf {
namespace {

using namespace tabletest;

// Opens the table, reads every record through index 0 with its memo value, and closes it. Returns
// the open code; every engine or file error on the way is an acceptable outcome.
int32_t Exercise(MemoryFileSystem& fs, int32_t mode) {
  TmtbDBEng eng(fs);
  int32_t code = eng.Open(kTable, mode, 0);
  if (code < 0) {
    EXPECT_FALSE(eng.IsOpen());
    return code;
  }
  try {
    TIndex& x = eng.Indexes().Get(0);
    int guard = 0;
    for (int32_t r = x.First(); r >= 0 && guard++ < 10000; r = x.Next()) {
      std::vector<uint8_t> rec(size_t(eng.RecordSize()));
      eng.RecMgr().ReadRecord(rec.data(), r);
      eng.ResetBlobs();
      eng.GetBlob(1, rec.data(), r);
    }
  } catch (const std::exception&) {
  }
  try {
    eng.Close();
  } catch (const std::exception&) {
  }
  return code;
}

class TableFuzzTest : public ::testing::TestWithParam<double> {};

TEST_P(TableFuzzTest, TruncatedAndBitFlippedTablesNeverCrash) {
  MemoryFileSystem fs;
  MakeNewsTable(fs, 40, GetParam());
  {  // free records, free memo blocks and a free-node chain, so that every structure is present
    TmtbDBEng eng(fs);
    ASSERT_GE(eng.Open(kTable, kFmOpenReadWrite | kFmShareDenyWrite, 0), 0);
    for (int32_t r : {1, 5, 9, 22, 23, 30}) RemoveEntry(eng, r);
  }
  const auto good = Snapshot(fs);
  std::mt19937 rng(20240611);
  int opened = 0, refused = 0;
  for (const auto& [name, bytes] : good) {
    SCOPED_TRACE(name);
    const size_t len = bytes.size();
    std::vector<size_t> cuts = {0, 1, 7, len / 2, len > 0 ? len - 1 : 0};
    for (size_t b = 520; b < len; b += 520 * 3) cuts.push_back(b);
    std::vector<std::function<void(std::vector<uint8_t>&)>> damages;
    for (size_t cut : cuts)
      damages.push_back([cut](std::vector<uint8_t>& f) { f.resize(std::min(cut, f.size())); });
    for (int i = 0; i < 60 && len > 0; ++i) {
      // Flips concentrated in the first bytes (headers, counts, links) and spread over the rest.
      size_t at = i < 30 ? rng() % std::min<size_t>(len, 64) : rng() % len;
      int bit = int(rng() % 8);
      int more = int(rng() % 3);
      damages.push_back([=](std::vector<uint8_t>& f) {
        f[at] ^= uint8_t(1 << bit);
        if (more && at + 3 < f.size()) f[at + 3] = 0xFF;  // a high byte: huge or negative int32
      });
    }
    for (size_t d = 0; d < damages.size(); ++d) {
      SCOPED_TRACE(d);
      Restore(fs, good);
      damages[d](fs.Contents(JoinPath("/t", name)));
      auto damaged = Snapshot(fs);
      int32_t code = Exercise(fs, kFmOpenRead | kFmShareDenyWrite);
      EXPECT_EQ(Snapshot(fs), damaged) << "a read-only open changed a file";
      (code >= 0 ? opened : refused)++;
      Exercise(fs, kFmOpenReadWrite | kFmShareDenyWrite);
      CheckTable(fs, kTable);
    }
  }
  // Both outcomes occur: the damage reaches the checks rather than always failing the same way.
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, TableFuzzTest, ::testing::Values(2.0, 3.0));

}  // namespace
}  // namespace hf
