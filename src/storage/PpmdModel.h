// PPMd variant G: the context model and coder behind blob compression levels 2 and 3.
//
// One PpmdModel codes independent blocks: every block starts from a freshly built model, and the
// model restarts from that state in mid-block when its memory runs out. Its `memoryBytes` are
// 12-byte units handed out exactly as the original coder hands them out (a context or two 6-byte
// symbol states per unit, a reserve held back until the rest is used up, free blocks split but
// never joined), because the moment the memory runs out decides the coded bytes. Everything lives
// in one arena addressed by 32-bit offsets.
//
// Called by VTblCompress (level 2: order 5 in 20 MB, level 3: order 16 in 50 MB) and by the
// benchmark. Not thread-safe; one model per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "storage/PpmdArena.h"

namespace hf {

class PpmdRangeEncoder;
class PpmdRangeDecoder;

class PpmdModel {
 public:
  // Blocks hold at most `maxBlockSize` plain bytes.
  // Requires: 2 <= maxOrder <= 16; memoryBytes at least 1 MB; memoryBytes + 13 x maxBlockSize
  // below 4 GB.
  PpmdModel(int maxOrder, uint32_t memoryBytes, uint32_t maxBlockSize);
  ~PpmdModel();
  PpmdModel(const PpmdModel&) = delete;
  PpmdModel& operator=(const PpmdModel&) = delete;

  // Codes `size` bytes as one stream (ending with the end-of-data escape and the coder's flush)
  // and appends it to `out`.
  // Requires: size <= maxBlockSize.
  void EncodeBlock(const uint8_t* in, size_t size, std::vector<uint8_t>& out);

  // Decodes one stream of `size` bytes, appending the plain bytes to `out`, at most `limit` (and
  // maxBlockSize) of them. Returns false when the stream is damaged: it holds more, it does not
  // end exactly at its last byte, or it cannot have been written by the encoder.
  bool DecodeBlock(const uint8_t* in, size_t size, std::vector<uint8_t>& out, size_t limit);

  // How often the model ran out of memory and restarted during the last block.
  int restarts() const { return restarts_; }

 private:
  struct See {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
  };

  // Arena access. Offsets are from the arena's start; 0 is never a valid object. Fields are
  // copied through memcpy: states are only 2-aligned.
  template <class T>
  T Load(uint32_t at) const {
    T v;
    std::memcpy(&v, base_ + at, sizeof v);
    return v;
  }
  template <class T>
  void Store(uint32_t at, T v) {
    std::memcpy(base_ + at, &v, sizeof v);
  }
  uint16_t NumStats(uint32_t ctx) const;
  void SetNumStats(uint32_t ctx, unsigned value);
  uint16_t SummFreq(uint32_t ctx) const;
  void SetSummFreq(uint32_t ctx, unsigned value);
  uint32_t Stats(uint32_t ctx) const;
  void SetStats(uint32_t ctx, uint32_t value);
  uint32_t Suffix(uint32_t ctx) const;
  void SetSuffix(uint32_t ctx, uint32_t value);
  static uint32_t OneState(uint32_t ctx) { return ctx + 2; }
  uint8_t& Symbol(uint32_t state) { return base_[state]; }
  uint8_t& Freq(uint32_t state) { return base_[state + 1]; }
  uint32_t Successor(uint32_t state) const;
  void SetSuccessor(uint32_t state, uint32_t value);
  void CopyState(uint32_t to, uint32_t from);
  void SwapStates(uint32_t a, uint32_t b);
  uint32_t FindState(uint32_t stats, unsigned numStats, uint8_t symbol) const;
  uint32_t FindStateWide(uint32_t stats, unsigned numStats, uint8_t symbol) const;
  // The context (or text) a found symbol leads to is where coding goes next: asked for while the
  // symbol is still being coded and counted.
  void PrefetchSuccessor(uint32_t state) const { __builtin_prefetch(base_ + Successor(state)); }

  // Sub-allocator: 38 size classes of 1..128 units.
  void InitAllocator();
  void InsertNode(uint32_t node, int index);
  uint32_t RemoveNode(int index);
  void SplitBlock(uint32_t block, int oldIndex, int newIndex);
  uint32_t AllocUnits(int index);
  uint32_t AllocContext();
  bool TakePending();
  uint32_t ShrinkUnits(uint32_t block, int oldUnits, int newUnits);

  // Model.
  void RestartModel();
  uint32_t CreateSuccessors(bool skip);
  void UpdateModel();
  void Rescale();
  void NextContext();
  void Update1();
  void Update1First();
  void UpdateBin();
  void Update2();
  uint16_t& BinSumm();
  See* MakeEscFreq(unsigned numMasked, uint32_t& escFreq);
  static void SeeUpdate(See* see);
  void NewMask();
  void Exclude(uint32_t stats, unsigned numStats);
  void Restart();

  void EncodeSymbol(PpmdRangeEncoder& rc, int symbol);
  int DecodeSymbol(PpmdRangeDecoder& rc);

  int maxOrder_;
  std::unique_ptr<PpmdArena> arena_;
  uint8_t* base_;

  uint32_t freeList_[38];
  uint32_t maxBlockSize_;
  uint32_t heapStart_, text_, unitsStart_, unitsEnd_, loUnit_, hiUnit_, ctxTop_, spare_;
  bool reserveHeld_;

  uint32_t minContext_, maxContext_, foundState_;
  int orderFall_, runLength_, initRL_, prevSuccess_, initEsc_;
  int restarts_ = 0;
  // While a symbol is coded after an escape: 0xFF for a symbol still open, 0 for one excluded (it
  // was in a context escaped from). A frequency ANDed with its symbol's entry counts or not.
  alignas(16) uint8_t openMask_[256];
  uint16_t binSumm_[128][16];
  See see_[43][8];
  See dummySee_;
};

}  // namespace hf
