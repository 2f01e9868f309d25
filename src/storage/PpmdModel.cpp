#include "storage/PpmdModel.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "storage/PpmdRangeCoder.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace hf {
namespace {

// Model memory in 12-byte units: a context, or two 6-byte symbol states. The first 128 x 128 units
// are held back until the rest is used up.
constexpr uint32_t kUnitSize = 12;
constexpr int kReserveBlocks = 128;
constexpr uint32_t kReserveBlockUnits = 128;
constexpr uint32_t kReserveUnits = kReserveBlocks * kReserveBlockUnits;
constexpr int kNumIndexes = 38;
// FindState reads whole groups of 8 states: up to 47 bytes past the last state of a list.
constexpr size_t kReadSlack = 48;
constexpr int kMaxFreq = 124;
constexpr int kIntervalBits = 7;
constexpr int kPeriodBits = 7;
constexpr uint32_t kBinScale = uint32_t(1) << (kIntervalBits + kPeriodBits);

// Size classes of the sub-allocator: 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, 28, 32, ..., 128.
struct UnitTables {
  std::array<uint8_t, kNumIndexes> indexToUnits{};
  std::array<uint8_t, 128> unitsToIndex{};
};
constexpr UnitTables MakeUnitTables() {
  UnitTables t;
  int k = 0;
  for (int i = 0; i < kNumIndexes; ++i) {
    int step = i >= 12 ? 4 : (i >> 2) + 1;
    do {
      t.unitsToIndex[k++] = uint8_t(i);
    } while (--step);
    t.indexToUnits[i] = uint8_t(k);
  }
  return t;
}
constexpr UnitTables kUnits = MakeUnitTables();
inline int UnitsToIndex(unsigned units) {
  return kUnits.unitsToIndex[units - 1];
}
inline unsigned IndexToUnits(int index) {
  return kUnits.indexToUnits[index];
}

// Binary contexts: the initial escape estimates of the 16 columns, a column being
// PrevSuccess + 2 * (size class of the suffix context).
constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545,
                                      0x63D1, 0x5D9D, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                      0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// Size class of a suffix context by its symbol count (1..256): 1-6 symbols each their own
// class, 7-50 one class, 51 and more the last.
constexpr std::array<uint8_t, 257> MakeSuffixClasses() {
  std::array<uint8_t, 257> t{};
  for (int n = 1; n <= 256; ++n) t[n] = uint8_t(2 * (n <= 6 ? n - 1 : n <= 50 ? 6 : 7));
  return t;
}
constexpr std::array<uint8_t, 257> kSuffixClass = MakeSuffixClasses();

// Escape estimate a context inherits when it grows from one symbol to two, by the binary
// context's probability after the escape.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Row of the secondary escape estimates by the number of symbols left after exclusion (index
// count - 1): one row each for 1 to 4 left, four rows of 2 (5-12), eight rows of 4 (13-44) and
// rows of 8 from there on, 43 rows in all.
constexpr std::array<uint8_t, 256> MakeSeeRows() {
  std::array<uint8_t, 256> t{};
  int i = 0, row = 0;
  constexpr struct { int width, rows; } kGroups[] = {{1, 4}, {2, 4}, {4, 8}};
  for (const auto& group : kGroups)
    for (int r = 0; r < group.rows; ++r, ++row)
      for (int j = 0; j < group.width; ++j) t[i++] = uint8_t(row);
  for (; i < 256; ++row)
    for (int j = 0; j < 8 && i < 256; ++j) t[i++] = uint8_t(row);
  return t;
}
constexpr std::array<uint8_t, 256> kSeeRow = MakeSeeRows();

// The frequencies of the `n` states from `p` on, summed; with `open`, only those of open symbols
// (a frequency ANDed with its symbol's mask entry). Two sums, two states a step, keep the loads
// going.
inline uint32_t FreqSum(const uint8_t* p, unsigned n) {
  uint32_t a = 0, b = 0;
  for (const uint8_t* const pairsEnd = p + (n & ~1u) * 6; p != pairsEnd; p += 12) {
    a += p[1];
    b += p[7];
  }
  if (n & 1) a += p[1];
  return a + b;
}
inline uint32_t OpenFreqSum(const uint8_t* p, unsigned n, const uint8_t* open) {
  uint32_t a = 0, b = 0;
  for (const uint8_t* const pairsEnd = p + (n & ~1u) * 6; p != pairsEnd; p += 12) {
    a += p[1] & open[p[0]];
    b += p[7] & open[p[6]];
  }
  if (n & 1) a += p[1] & open[p[0]];
  return a + b;
}

}  // namespace

// ---- arena access ---------------------------------------------------------------------------
// Contexts (one unit): NumStats u16, SummFreq u16, Stats u32, Suffix u32. A context with one
// symbol keeps that symbol's state in place of SummFreq and Stats ("one state") and owns no list.
// States (6 bytes, two per unit): Symbol u8, Freq u8, Successor u32. A successor below unitsStart_
// is a position in the text: the context it stands for is not built yet.

uint16_t PpmdModel::NumStats(uint32_t ctx) const {
  return Load<uint16_t>(ctx);
}
void PpmdModel::SetNumStats(uint32_t ctx, unsigned value) {
  Store(ctx, uint16_t(value));
}
uint16_t PpmdModel::SummFreq(uint32_t ctx) const {
  return Load<uint16_t>(ctx + 2);
}
void PpmdModel::SetSummFreq(uint32_t ctx, unsigned value) {
  Store(ctx + 2, uint16_t(value));
}
uint32_t PpmdModel::Stats(uint32_t ctx) const {
  return Load<uint32_t>(ctx + 4);
}
void PpmdModel::SetStats(uint32_t ctx, uint32_t value) {
  Store(ctx + 4, value);
}
uint32_t PpmdModel::Suffix(uint32_t ctx) const {
  return Load<uint32_t>(ctx + 8);
}
void PpmdModel::SetSuffix(uint32_t ctx, uint32_t value) {
  Store(ctx + 8, value);
}
uint32_t PpmdModel::Successor(uint32_t state) const {
  return Load<uint32_t>(state + 2);
}
void PpmdModel::SetSuccessor(uint32_t state, uint32_t value) {
  Store(state + 2, value);
}
void PpmdModel::CopyState(uint32_t to, uint32_t from) {
  std::memmove(base_ + to, base_ + from, 6);
}
#if defined(__SSE2__) || defined(_M_X64)
// Eight states (48 bytes) compared at once: the bytes equal to the symbol give a 48-bit mask, of
// which only the bits at multiples of 6 (the symbol bytes) count, and the lowest of them is the
// state's byte offset. The last group may reach up to 47 bytes past the list (kReadSlack): its
// bits from the list's end on are dropped.
uint32_t PpmdModel::FindStateWide(uint32_t stats, unsigned numStats, uint8_t symbol) const {
  const uint32_t end = stats + numStats * 6;
  const __m128i key = _mm_set1_epi8(char(symbol));
  for (uint32_t s = stats; s < end; s += 48) {
    const uint8_t* p = base_ + s;
    const uint64_t lo = uint32_t(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), key)));
    const uint64_t mid = uint32_t(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), key)));
    const uint64_t hi = uint32_t(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), key)));
    uint64_t hits = (lo | mid << 16 | hi << 32) & 0x041041041041u;  // bits 0, 6, ..., 42
    if (end - s < 48) hits &= (uint64_t(1) << (end - s)) - 1;
    if (hits) return s + uint32_t(__builtin_ctzll(hits));
  }
  return 0;
}
#endif

// The state of `symbol` in the list of `numStats` states at `stats`, 0 when it holds none. A short
// list is looked through here one state at a time (reading 48 bytes for it would touch cache
// lines past the list for nothing), a longer one eight states at a time.
inline uint32_t PpmdModel::FindState(uint32_t stats, unsigned numStats, uint8_t symbol) const {
#if defined(__SSE2__) || defined(_M_X64)
  if (numStats > 4) return FindStateWide(stats, numStats, symbol);
#endif
  for (uint32_t s = stats, end = stats + numStats * 6; s != end; s += 6)
    if (base_[s] == symbol) return s;
  return 0;
}

void PpmdModel::SwapStates(uint32_t a, uint32_t b) {
  uint8_t t[6];
  std::memcpy(t, base_ + a, 6);
  std::memcpy(base_ + a, base_ + b, 6);
  std::memcpy(base_ + b, t, 6);
}

// ---- sub-allocator ----------------------------------------------------------------------------
// The arena: one unit of guard (offset 0 is never an object); the text area (at most one byte per
// plain byte of a block); the model memory, handed out exactly as the original coder hands it out,
// so that it runs out at the same moment; and a spare area (one unit per plain byte at most).
//
// The original keeps no text: where we keep a position in the text, it holds a pending context of
// one unit. A pending unit is taken at the start and at every update that leaves a text position
// as the model's next successor (UpdateModel). Taken from the middle, it only lowers the high
// pointer: our contexts stay packed at ctxTop_, and the units between hiUnit_ and ctxTop_ hold the
// contexts that the original builds inside a pending context (CreateSuccessors); the spare area
// takes them when there are none.

PpmdModel::PpmdModel(int maxOrder, uint32_t memoryBytes, uint32_t maxBlockSize)
    : maxOrder_(maxOrder), maxBlockSize_(maxBlockSize) {
  heapStart_ = kUnitSize;
  unitsStart_ = (heapStart_ + maxBlockSize + 2 + kUnitSize - 1) / kUnitSize * kUnitSize;
  unitsEnd_ = unitsStart_ + memoryBytes / kUnitSize * kUnitSize;
  const size_t spare = (size_t(maxBlockSize) + 2) * kUnitSize;
  // Left uninitialised: the model writes every byte before reading it, and touching tens of
  // megabytes up front would cost more than coding a small value (PpmdArena).
  arena_ = std::make_unique<PpmdArena>(size_t(unitsEnd_) + spare + kReadSlack);
  base_ = arena_->data();
  std::memset(base_, 0, kUnitSize);
}

PpmdModel::~PpmdModel() = default;

void PpmdModel::InitAllocator() {
  std::memset(freeList_, 0, sizeof freeList_);
  text_ = heapStart_;
  loUnit_ = unitsStart_ + kReserveUnits * kUnitSize;
  hiUnit_ = ctxTop_ = unitsEnd_;
  reserveHeld_ = true;
  spare_ = unitsEnd_;
}

void PpmdModel::InsertNode(uint32_t node, int index) {
  Store(node, freeList_[index]);
  freeList_[index] = node;
}

uint32_t PpmdModel::RemoveNode(int index) {
  uint32_t node = freeList_[index];
  freeList_[index] = Load<uint32_t>(node);
  return node;
}

// Gives back the units of `block` (class oldIndex) beyond the first IndexToUnits(newIndex): as one
// block when they make a class, else as the largest class below them and the 1-3 units left over.
void PpmdModel::SplitBlock(uint32_t block, int oldIndex, int newIndex) {
  unsigned rest = IndexToUnits(oldIndex) - IndexToUnits(newIndex);
  block += IndexToUnits(newIndex) * kUnitSize;
  int i = UnitsToIndex(rest);
  if (IndexToUnits(i) != rest) {
    unsigned k = IndexToUnits(--i);
    InsertNode(block + k * kUnitSize, int(rest - k - 1));
  }
  InsertNode(block, i);
}

// A block of class `index`: from its free list, else from the bottom of the untouched middle, else
// (the reserve handed out at the first such shortage) cut from the first larger free block.
// 0 when none is left.
uint32_t PpmdModel::AllocUnits(int index) {
  if (freeList_[index]) return RemoveNode(index);
  uint32_t bytes = IndexToUnits(index) * kUnitSize;
  if (bytes <= hiUnit_ - loUnit_) {
    uint32_t block = loUnit_;
    loUnit_ += bytes;
    return block;
  }
  if (reserveHeld_) {
    reserveHeld_ = false;
    for (int k = 0; k < kReserveBlocks; ++k)
      InsertNode(unitsStart_ + uint32_t(k) * kReserveBlockUnits * kUnitSize, kNumIndexes - 1);
  }
  for (int i = index + 1; i < kNumIndexes; ++i) {
    if (freeList_[i]) {
      uint32_t block = RemoveNode(i);
      SplitBlock(block, i, index);
      return block;
    }
  }
  return 0;
}

// A context: the top unit of the untouched middle while there is one (free blocks are not looked
// at first), else a block of one unit. Taken from the middle, it is placed below the contexts
// before it (ctxTop_), not below the pending units, which take no room here.
uint32_t PpmdModel::AllocContext() {
  if (hiUnit_ == loUnit_) return AllocUnits(0);
  hiUnit_ -= kUnitSize;
  return ctxTop_ -= kUnitSize;
}

// A pending context, taken like a context but never written: from the middle it only moves the
// high pointer, leaving its unit between hiUnit_ and ctxTop_ for a context built in its place.
bool PpmdModel::TakePending() {
  if (hiUnit_ == loUnit_) return AllocUnits(0) != 0;
  hiUnit_ -= kUnitSize;
  return true;
}

// The list `block` of `oldUnits` units shrinks to `newUnits`: moved to a free block of the smaller
// class if there is one, else its tail is given back.
uint32_t PpmdModel::ShrinkUnits(uint32_t block, int oldUnits, int newUnits) {
  int i0 = UnitsToIndex(oldUnits), i1 = UnitsToIndex(newUnits);
  if (i0 == i1) return block;
  if (freeList_[i1]) {
    uint32_t moved = RemoveNode(i1);
    std::memcpy(base_ + moved, base_ + block, size_t(newUnits) * kUnitSize);
    InsertNode(block, i0);
    return moved;
  }
  SplitBlock(block, i0, i1);
  return block;
}

// ---- model ------------------------------------------------------------------------------------

// The start state: the order-0 context with all 256 symbols once, and above it a chain of
// contexts of orders 1 to maxOrder - 1 that each hold the symbol 0 once, as if the block followed
// a run of zero bytes. The symbol 0 of each leads to the next context of the chain, the last one's
// to the first text position (the order-maxOrder context is pending: built, holding the block's
// first byte, when the model reaches it). Coding starts in the last one, with order fall 1.
void PpmdModel::RestartModel() {
  InitAllocator();
  initRL_ = -(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
  runLength_ = initRL_;
  prevSuccess_ = 0;
  initEsc_ = 0;
  orderFall_ = 0;

  uint32_t root = AllocContext();
  SetSuffix(root, 0);
  SetNumStats(root, 256);
  SetSummFreq(root, 257);
  uint32_t stats = AllocUnits(UnitsToIndex(128));
  SetStats(root, stats);
  for (int i = 0; i < 256; ++i) {
    uint32_t s = stats + uint32_t(i) * 6;
    Symbol(s) = uint8_t(i);
    Freq(s) = 1;
    SetSuccessor(s, 0);
  }
  foundState_ = stats;

  uint32_t ctx = root;
  uint32_t zeroState = stats;
  for (int order = 1; order < maxOrder_; ++order) {
    uint32_t child = AllocContext();
    SetNumStats(child, 1);
    SetSuffix(child, ctx);
    uint32_t s = OneState(child);
    Symbol(s) = 0;
    Freq(s) = 1;
    SetSuccessor(zeroState, child);
    zeroState = s;
    ctx = child;
  }
  TakePending();  // the pending order-O context: the first position of the text
  SetSuccessor(zeroState, text_);
  minContext_ = maxContext_ = ctx;
  orderFall_ = 1;

  for (int i = 0; i < 128; ++i)
    for (int k = 0; k < 16; ++k) binSumm_[i][k] = uint16_t(kBinScale - kInitBinEsc[k] / (i + 2));
  // An escape-estimate cell starts at 4 x row + 10 and doubles its sum after three found symbols.
  for (int i = 0; i < 43; ++i)
    for (int k = 0; k < 8; ++k)
      see_[i][k] = See{uint16_t((4 * i + 10) << (kPeriodBits - 4)), uint8_t(kPeriodBits - 4), 3};
  dummySee_ = See{0, kPeriodBits, 0};
}

void PpmdModel::Restart() {
  ++restarts_;
  RestartModel();
}

uint32_t PpmdModel::CreateSuccessors(bool skip) {
  uint32_t ctx = minContext_;
  const uint32_t upBranch = Successor(foundState_);
  __builtin_prefetch(base_ + upBranch);  // read after the walk down the suffixes
  const uint8_t symbol = Symbol(foundState_);
  uint32_t states[64];
  int numStates = 0;
  if (!skip) states[numStates++] = foundState_;
  while (Suffix(ctx)) {
    ctx = Suffix(ctx);
    uint32_t s;
    if (NumStats(ctx) != 1) {
      s = FindState(Stats(ctx), NumStats(ctx), symbol);
    } else {
      s = OneState(ctx);
    }
    uint32_t successor = Successor(s);
    if (successor != upBranch) {
      ctx = successor;
      if (numStates == 0) return ctx;
      break;
    }
    states[numStates++] = s;
  }
  const uint8_t upSymbol = base_[upBranch];  // prefetched on entry
  const uint32_t upSuccessor = upBranch + 1;
  uint8_t upFreq;
  if (NumStats(ctx) == 1) {
    upFreq = Freq(OneState(ctx));
  } else {
    uint32_t s;
    s = FindState(Stats(ctx), NumStats(ctx), upSymbol);
    uint32_t cf = Freq(s) - 1u;
    uint32_t s0 = SummFreq(ctx) - NumStats(ctx) - cf;
    upFreq = uint8_t(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }
  // A new context of the maximum order is the pending context the found symbol led to, made
  // real where it stands: it takes no more of the model memory.
  const bool inPlace = skip || orderFall_ == 1;
  do {
    uint32_t child;
    if (numStates == 1 && inPlace) {
      if (ctxTop_ != hiUnit_) {
        child = ctxTop_ -= kUnitSize;
      } else {
        child = spare_;
        spare_ += kUnitSize;
      }
    } else {
      child = AllocContext();
      if (!child) return 0;
    }
    SetNumStats(child, 1);
    uint32_t s = OneState(child);
    Symbol(s) = upSymbol;
    Freq(s) = upFreq;
    SetSuccessor(s, upSuccessor);
    SetSuffix(child, ctx);
    SetSuccessor(states[--numStates], child);
    ctx = child;
  } while (numStates != 0);
  return ctx;
}

void PpmdModel::UpdateModel() {
  uint32_t fSuccessor = Successor(foundState_);
  const uint8_t fSymbol = Symbol(foundState_);
  const unsigned fFreq = Freq(foundState_);

  // The symbol's state in the suffix context gains too, unless the symbol was found at the
  // maximum order and that state already leads to a context: then it is left as it is.
  if (fFreq < kMaxFreq / 4 && Suffix(minContext_)) {
    uint32_t ctx = Suffix(minContext_);
    if (NumStats(ctx) == 1) {
      uint32_t s = OneState(ctx);
      if (Freq(s) < 32 && (orderFall_ != 0 || Successor(s) <= text_)) ++Freq(s);
    } else {
      uint32_t s = FindState(Stats(ctx), NumStats(ctx), fSymbol);
      if (orderFall_ != 0 || Successor(s) <= text_) {
        if (s != Stats(ctx) && Freq(s) >= Freq(s - 6)) {
          SwapStates(s, s - 6);
          s -= 6;
        }
        if (Freq(s) < kMaxFreq - 16) {  // the suffix stops gaining at 108
          Freq(s) += 2;
          SetSummFreq(ctx, SummFreq(ctx) + 2);
        }
      }
    }
  }

  if (orderFall_ == 0) {
    minContext_ = maxContext_ = CreateSuccessors(true);
    if (!minContext_) return Restart();
    SetSuccessor(foundState_, minContext_);
    return;
  }

  base_[text_++] = fSymbol;
  uint32_t successor = text_;

  if (fSuccessor) {
    if (fSuccessor <= successor) {  // still a position in the text: make the context
      uint32_t created = CreateSuccessors(false);
      if (!created) return Restart();
      fSuccessor = created;
    }
    if (--orderFall_ == 0) {
      successor = fSuccessor;
      text_ -= (maxContext_ != minContext_);
    }
  } else {
    SetSuccessor(foundState_, successor);
    fSuccessor = minContext_;
  }

  // The next successor is still a position in the text: the original takes a pending context.
  if (successor <= text_ && !TakePending()) return Restart();
  const unsigned ns = NumStats(minContext_);
  const unsigned s0 = SummFreq(minContext_) - ns - (fFreq - 1);
  for (uint32_t ctx = maxContext_; ctx != minContext_; ctx = Suffix(ctx)) {
    unsigned ns1 = NumStats(ctx);
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        unsigned oldUnits = ns1 >> 1;
        int i = UnitsToIndex(oldUnits);
        if (i != UnitsToIndex(oldUnits + 1)) {
          uint32_t grown = AllocUnits(i + 1);
          if (!grown) return Restart();
          uint32_t old = Stats(ctx);
          std::memcpy(base_ + grown, base_ + old, size_t(oldUnits) * kUnitSize);
          InsertNode(old, i);
          SetStats(ctx, grown);
        }
      }
      SetSummFreq(
          ctx, SummFreq(ctx) + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (SummFreq(ctx) <= 8 * ns1)));
    } else {
      uint32_t s = AllocUnits(0);
      if (!s) return Restart();
      CopyState(s, OneState(ctx));
      SetStats(ctx, s);
      if (Freq(s) < kMaxFreq / 4 - 1)
        Freq(s) = uint8_t(Freq(s) * 2);
      else
        Freq(s) = kMaxFreq - 4;
      SetSummFreq(ctx, Freq(s) + initEsc_ + (ns > 3));
    }
    uint32_t cf = 2 * fFreq * (SummFreq(ctx) + 6u);
    uint32_t sf = s0 + SummFreq(ctx);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      SetSummFreq(ctx, SummFreq(ctx) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      SetSummFreq(ctx, SummFreq(ctx) + cf);
    }
    uint32_t s = Stats(ctx) + ns1 * 6;
    SetSuccessor(s, successor);
    Symbol(s) = fSymbol;
    Freq(s) = uint8_t(cf);
    SetNumStats(ctx, ns1 + 1);
  }
  maxContext_ = minContext_ = fSuccessor;
}

void PpmdModel::Rescale() {
  const uint32_t stats = Stats(minContext_);
  uint32_t s = foundState_;
  if (s != stats) {  // the found state moves to the front
    uint8_t t[6];
    std::memcpy(t, base_ + s, 6);
    do {
      CopyState(s, s - 6);
      s -= 6;
    } while (s != stats);
    std::memcpy(base_ + s, t, 6);
  }
  unsigned escFreq = SummFreq(minContext_) - Freq(s);
  Freq(s) += 4;
  const unsigned adder = orderFall_ != 0;
  Freq(s) = uint8_t((Freq(s) + adder) >> 1);
  unsigned sumFreq = Freq(s);
  unsigned i = NumStats(minContext_) - 1;
  do {
    s += 6;
    escFreq -= Freq(s);
    Freq(s) = uint8_t((Freq(s) + adder) >> 1);
    sumFreq += Freq(s);
    if (Freq(s) > Freq(s - 6)) {  // keep the states sorted by frequency
      uint32_t s1 = s;
      uint8_t t[6];
      std::memcpy(t, base_ + s1, 6);
      do {
        CopyState(s1, s1 - 6);
        s1 -= 6;
      } while (s1 != stats && t[1] > Freq(s1 - 6));
      std::memcpy(base_ + s1, t, 6);
    }
  } while (--i);

  if (Freq(s) == 0) {  // drop the states whose frequency fell to zero
    const unsigned numStats = NumStats(minContext_);
    do {
      ++i;
      s -= 6;
    } while (Freq(s) == 0);
    escFreq += i;
    SetNumStats(minContext_, numStats - i);
    if (NumStats(minContext_) == 1) {
      uint8_t t[6];
      std::memcpy(t, base_ + stats, 6);
      do {
        t[1] = uint8_t(t[1] - (t[1] >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      InsertNode(stats, UnitsToIndex((numStats + 1) >> 1));
      foundState_ = OneState(minContext_);
      std::memcpy(base_ + foundState_, t, 6);
      return;
    }
    unsigned n0 = (numStats + 1) >> 1, n1 = (NumStats(minContext_) + 1) >> 1;
    if (n0 != n1) SetStats(minContext_, ShrinkUnits(stats, int(n0), int(n1)));
  }
  SetSummFreq(minContext_, sumFreq + escFreq - (escFreq >> 1));
  foundState_ = Stats(minContext_);
}

void PpmdModel::NextContext() {
  uint32_t ctx = Successor(foundState_);
  if (orderFall_ == 0 && ctx > text_)
    minContext_ = maxContext_ = ctx;
  else
    UpdateModel();
}

void PpmdModel::Update1() {
  uint32_t s = foundState_;
  Freq(s) += 4;
  SetSummFreq(minContext_, SummFreq(minContext_) + 4);
  if (Freq(s) > Freq(s - 6)) {
    SwapStates(s, s - 6);
    foundState_ = s -= 6;
    if (Freq(s) > kMaxFreq) Rescale();
  }
  NextContext();
}

void PpmdModel::Update1First() {
  prevSuccess_ = 2u * Freq(foundState_) > SummFreq(minContext_);
  runLength_ += prevSuccess_;
  SetSummFreq(minContext_, SummFreq(minContext_) + 4);
  if ((Freq(foundState_) += 4) > kMaxFreq) Rescale();
  NextContext();
}

void PpmdModel::UpdateBin() {
  if (Freq(foundState_) < 128) ++Freq(foundState_);
  prevSuccess_ = 1;
  ++runLength_;
  NextContext();
}

void PpmdModel::Update2() {
  Freq(foundState_) += 4;
  SetSummFreq(minContext_, SummFreq(minContext_) + 4);
  if (Freq(foundState_) > kMaxFreq) Rescale();
  runLength_ = initRL_;
  UpdateModel();
}

uint16_t& PpmdModel::BinSumm() {
  uint32_t s = OneState(minContext_);
  return binSumm_[Freq(s) - 1][prevSuccess_ + kSuffixClass[NumStats(Suffix(minContext_))]];
}

PpmdModel::See* PpmdModel::MakeEscFreq(unsigned numMasked, uint32_t& escFreq) {
  const unsigned numStats = NumStats(minContext_);
  if (numStats == 256) {
    escFreq = 1;
    return &dummySee_;
  }
  const unsigned left = numStats - numMasked;
  See* see = &see_[kSeeRow[left - 1]][(left < unsigned(NumStats(Suffix(minContext_))) - numStats) +
                                      2 * (SummFreq(minContext_) < 11 * numStats) +
                                      4 * (numMasked > left)];
  // The cell gives up the whole mean, but only the mean's low 10 bits are the estimate (0 counts
  // as 1): a mean of 1,025 is used as 1.
  const unsigned mean = see->summ >> see->shift;
  see->summ = uint16_t(see->summ - mean);
  escFreq = mean & 0x3FF;
  escFreq += escFreq == 0;
  return see;
}

// Starts the exclusions of a symbol: every symbol open. Sixteen vector stores; the scans after an
// escape then AND each frequency with its mask entry instead of comparing.
void PpmdModel::NewMask() {
  std::memset(openMask_, 0xFF, sizeof openMask_);
}

// Excludes the symbols of the list `stats` (those of a context escaped from).
void PpmdModel::Exclude(uint32_t stats, unsigned numStats) {
  const uint8_t* p = base_ + stats;
  const uint8_t* const end = p + numStats * 6;
  for (; end - p >= 12; p += 12) {
    openMask_[p[0]] = 0;
    openMask_[p[6]] = 0;
  }
  if (p != end) openMask_[p[0]] = 0;
}

void PpmdModel::SeeUpdate(See* see) {
  if (see->shift < kPeriodBits && --see->count == 0) {
    see->summ = uint16_t(see->summ * 2);
    see->count = uint8_t(3 << see->shift++);
  }
}

// ---- coding -----------------------------------------------------------------------------------

void PpmdModel::EncodeSymbol(PpmdRangeEncoder& rc, int symbol) {
  if (NumStats(minContext_) != 1) {
    uint32_t s = Stats(minContext_);
    const unsigned scale = SummFreq(minContext_);
    if (Symbol(s) == symbol) {
      PrefetchSuccessor(s);
      rc.Encode(0, Freq(s), scale);
      foundState_ = s;
      Update1First();
      return;
    }
    prevSuccess_ = 0;
    const unsigned numStats = NumStats(minContext_);
    const uint32_t found = symbol >= 0 ? FindState(s + 6, numStats - 1, uint8_t(symbol)) : 0;
    if (found) {
      PrefetchSuccessor(found);
      const uint32_t low = FreqSum(base_ + s, (found - s) / 6);
      rc.Encode(low, low + Freq(found), scale);
      foundState_ = found;
      Update1();
      return;
    }
    const uint32_t sum = FreqSum(base_ + s, numStats);
    NewMask();
    Exclude(s, numStats);
    rc.Encode(sum, scale, scale);
  } else {
    uint16_t& prob = BinSumm();
    uint32_t s = OneState(minContext_);
    if (Symbol(s) == symbol) {
      PrefetchSuccessor(s);
      rc.EncodeBinary(0, prob);
      prob = uint16_t(prob + (1 << kIntervalBits) -
                      ((prob + (1 << (kPeriodBits - 2))) >> kPeriodBits));
      foundState_ = s;
      UpdateBin();
      return;
    }
    rc.EncodeBinary(prob, kBinScale);
    prob = uint16_t(prob - ((prob + (1 << (kPeriodBits - 2))) >> kPeriodBits));
    initEsc_ = kExpEscape[prob >> 10];
    NewMask();
    openMask_[Symbol(s)] = 0;
    prevSuccess_ = 0;
  }
  for (;;) {
    const unsigned numMasked = NumStats(minContext_);
    do {
      ++orderFall_;
      minContext_ = Suffix(minContext_);
      if (!minContext_) return;  // the end-of-data escape has left the order-0 context
    } while (NumStats(minContext_) == numMasked);
    uint32_t escFreq;
    See* see = MakeEscFreq(numMasked, escFreq);
    const uint32_t stats = Stats(minContext_);
    const unsigned numStats = NumStats(minContext_);
    const uint8_t* const list = base_ + stats;
    // The symbol, when it is here, is never excluded (it was in none of the contexts escaped
    // from). Whether another symbol is excluded is as good as random to the branch predictor, so
    // frequencies are masked rather than skipped.
    const uint32_t found = symbol >= 0 ? FindState(stats, numStats, uint8_t(symbol)) : 0;
    if (found) {
      PrefetchSuccessor(found);
      const uint8_t* const f = base_ + found;
      const unsigned before = (found - stats) / 6;
      const uint32_t low = OpenFreqSum(list, before, openMask_);
      const uint32_t above = OpenFreqSum(f + 6, numStats - before - 1, openMask_);
      rc.Encode(low, low + f[1], low + f[1] + above + escFreq);
      SeeUpdate(see);
      foundState_ = found;
      Update2();
      return;
    }
    const uint32_t sum = OpenFreqSum(list, numStats, openMask_);
    rc.Encode(sum, sum + escFreq, sum + escFreq);
    see->summ = uint16_t(see->summ + sum + escFreq);
    Exclude(stats, numStats);
  }
}

int PpmdModel::DecodeSymbol(PpmdRangeDecoder& rc) {
  if (NumStats(minContext_) != 1) {
    uint32_t s = Stats(minContext_);
    const unsigned scale = SummFreq(minContext_);
    // The states are tried by multiplying rather than by dividing out the count: the division
    // would delay finding the symbol, and with it the fetch of the context it leads to.
    if (!rc.SetScale(scale)) return -2;
    uint32_t high = Freq(s);
    if (rc.Below(high)) {
      PrefetchSuccessor(s);
      rc.Remove(0, high);
      foundState_ = s;
      int symbol = Symbol(s);
      Update1First();
      return symbol;
    }
    prevSuccess_ = 0;
    unsigned i = NumStats(minContext_) - 1;
    do {
      s += 6;
      high += Freq(s);
      if (rc.Below(high)) {
        PrefetchSuccessor(s);
        rc.Remove(high - Freq(s), high);
        foundState_ = s;
        int symbol = Symbol(s);
        Update1();
        return symbol;
      }
    } while (--i);
    if (high >= scale) return -2;
    NewMask();
    Exclude(Stats(minContext_), NumStats(minContext_));
    rc.Remove(high, scale);
  } else {
    uint16_t& prob = BinSumm();
    uint32_t s = OneState(minContext_);
    PrefetchSuccessor(s);
    const int first = rc.DecodeBinary(prob);
    if (first < 0) return -2;
    if (first) {
      rc.Remove(0, prob);
      prob = uint16_t(prob + (1 << kIntervalBits) -
                      ((prob + (1 << (kPeriodBits - 2))) >> kPeriodBits));
      foundState_ = s;
      int symbol = Symbol(s);
      UpdateBin();
      return symbol;
    }
    rc.Remove(prob, kBinScale);
    prob = uint16_t(prob - ((prob + (1 << (kPeriodBits - 2))) >> kPeriodBits));
    initEsc_ = kExpEscape[prob >> 10];
    NewMask();
    openMask_[Symbol(s)] = 0;
    prevSuccess_ = 0;
  }
  for (;;) {
    const unsigned numMasked = NumStats(minContext_);
    do {
      ++orderFall_;
      minContext_ = Suffix(minContext_);
      if (!minContext_) return -1;
    } while (NumStats(minContext_) == numMasked);
    uint32_t escFreq;
    See* see = MakeEscFreq(numMasked, escFreq);
    const uint32_t stats = Stats(minContext_);
    const unsigned numStats = NumStats(minContext_);
    const uint8_t* const list = base_ + stats;
    // Masked rather than skipped, as in the encoder: one pass for the total, a second one up to
    // the decoded symbol.
    const uint32_t sum = OpenFreqSum(list, numStats, openMask_);
    const uint32_t scale = sum + escFreq;
    uint32_t count = rc.GetCount(scale);
    if (count >= scale) return -2;
    if (count < sum) {
      const uint8_t* p = list;
      uint32_t high = p[1] & openMask_[p[0]];
      while (high <= count) {
        p += 6;
        high += p[1] & openMask_[p[0]];
      }
      const uint32_t found = uint32_t(p - base_);
      PrefetchSuccessor(found);
      rc.Remove(high - p[1], high);
      SeeUpdate(see);
      foundState_ = found;
      const int symbol = p[0];
      Update2();
      return symbol;
    }
    rc.Remove(sum, scale);
    see->summ = uint16_t(see->summ + scale);
    Exclude(stats, numStats);
  }
}

void PpmdModel::EncodeBlock(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
  restarts_ = 0;
  RestartModel();
  PpmdRangeEncoder rc(out);
  for (size_t i = 0; i < size; ++i) EncodeSymbol(rc, in[i]);
  EncodeSymbol(rc, -1);
  rc.Flush();
}

bool PpmdModel::DecodeBlock(const uint8_t* in, size_t size, std::vector<uint8_t>& out,
                            size_t limit) {
  limit = std::min<size_t>(limit, maxBlockSize_);
  restarts_ = 0;
  if (size < 4) return false;
  RestartModel();
  PpmdRangeDecoder rc(in, in + size);
  size_t produced = 0;
  for (;;) {
    int symbol = DecodeSymbol(rc);
    if (rc.overrun() || symbol == -2) return false;
    if (symbol < 0) break;
    if (produced == limit) return false;
    out.push_back(uint8_t(symbol));
    ++produced;
  }
  return rc.remaining() == 0;
}

}  // namespace hf
