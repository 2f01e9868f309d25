/*
 * Implements the engine's block cipher and its digests: AES-256 keyed by the RIPEMD-256 of a key
 * text, run in a feedback mode where each block is enciphered after XOR with the running feedback
 * F, and F then absorbs the ciphertext. Alongside it are CRC-16/ARC, CRC-32, a page XOR checksum
 * and Base64 digest text. A TVTblCipher picks its AES backend at construction: x86 AES
 * instructions (with 256-bit VAES used only for decoding) or OpenSSL's EVP. Hardware key schedules
 * come from a small per-thread cache. Feedback carries over across Encode and Decode calls until
 * Reset, so both sides must split the data the same way wherever a call ends in a partial block.
 */
#include "storage/VTblCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <atomic>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/ByteOrder.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define HF_CIPHER_X86 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define HF_CIPHER_X86 0
#endif

namespace hf {

namespace {

// AES-256 has 14 rounds and so 15 round keys; one direction's schedule is 15 * 16 = 240 bytes.
constexpr size_t kBlock = 16;
constexpr size_t kRounds = 14;
constexpr size_t kScheduleBytes = (kRounds + 1) * kBlock;  // one direction

// ---------------------------------------------------------------------------------------------
// Backend choice

// -1 automatic; otherwise the forced AesBackend value.
std::atomic<int> forcedBackend{-1};

// Computed once in a function-local static; both features are needed because the HF_AESNI
// functions are compiled for "aes,sse4.1".
bool CpuHasAesNi() {
#if HF_CIPHER_X86
  static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  return has;
#else
  return false;
#endif
}

// VAES also requires AES-NI, because VaesDecodeBlocks hands an odd last block to HwDecodeBlocks,
// and AVX2 for the 256-bit loads and XORs.
bool CpuHasVaes() {
#if HF_CIPHER_X86
  // VAES is CPUID leaf 7, ECX bit 9, asked directly: not every compiler knows the "vaes" name.
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid_count returns false when leaf 7 is not available, which makes the whole result
    // false.
    return CpuHasAesNi() && __builtin_cpu_supports("avx2") &&
           __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & (1u << 9)) != 0;
  }();
  return has;
#else
  return false;
#endif
}

// Preference order: VAES, then AES-NI, then the library; off x86 this is always the library.
cipher_detail::AesBackend BestBackend() {
  using cipher_detail::AesBackend;
  if (CpuHasVaes()) return AesBackend::kVaes;
  if (CpuHasAesNi()) return AesBackend::kAesNi;
  return AesBackend::kLibrary;
}

// The message is formatted with the class name into a 128-byte buffer; longer text is truncated by
// snprintf.
[[noreturn]] void ThrowNoKey() {
  char text[128];
  std::snprintf(text, sizeof text, kCipherNoKeyMessage, kCipherClassName);
  throw ECipherError(text);
}

// Byte-wise XOR, used only for a final partial block of fewer than 16 bytes.
void XorBytes(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(a[i] ^ b[i]);
}

// dst = a ^ b for one block; any of them may be the same buffer.
inline void XorBlock(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  // Both inputs are copied into locals before dst is written, and memcpy avoids any alignment or
  // aliasing requirement on the buffers.
  uint64_t x[2], y[2];
  std::memcpy(x, a, kBlock);
  std::memcpy(y, b, kBlock);
  x[0] ^= y[0];
  x[1] ^= y[1];
  std::memcpy(dst, x, kBlock);
}

// ---------------------------------------------------------------------------------------------
// AES with the processor's AES instructions.
//
// Round keys are kept as 15 encryption keys followed by 15 decryption keys in the order the
// equivalent inverse cipher uses them (the decryption keys of rounds 1..13 pass InvMixColumns).

#if HF_CIPHER_X86

#define HF_AESNI __attribute__((target("aes,sse4.1")))
#define HF_VAES __attribute__((target("aes,sse4.1,avx2,vaes")))

// Makes the even-numbered AES-256 round key from the two before it: keygenassist with the round
// constant, with shuffle 0xff broadcasting word 3 (SubWord of RotWord of prev1's last word, XOR
// rcon). The three shift-and-XOR steps turn prev2 into its running prefix XOR, so word j becomes
// prev2 word 0 ^ ... ^ word j.
template <int kRcon>
HF_AESNI inline __m128i ExpandEven(__m128i prev2, __m128i prev1) {
  __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(prev1, kRcon), 0xff);
  prev2 = _mm_xor_si128(prev2, _mm_slli_si128(prev2, 4));
  prev2 = _mm_xor_si128(prev2, _mm_slli_si128(prev2, 4));
  prev2 = _mm_xor_si128(prev2, _mm_slli_si128(prev2, 4));
  return _mm_xor_si128(prev2, t);
}

// The odd-numbered round key: shuffle 0xaa takes word 2 of keygenassist, which is SubWord of
// prev1's last word without rotation or round constant, as AES-256 uses for every second group of
// four words.
HF_AESNI inline __m128i ExpandOdd(__m128i prev2, __m128i prev1) {
  __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(prev1, 0), 0xaa);
  prev2 = _mm_xor_si128(prev2, _mm_slli_si128(prev2, 4));
  prev2 = _mm_xor_si128(prev2, _mm_slli_si128(prev2, 4));
  prev2 = _mm_xor_si128(prev2, _mm_slli_si128(prev2, 4));
  return _mm_xor_si128(prev2, t);
}

// Writes 480 bytes to schedule: the 15 encryption keys k0..k14, then the decryption keys dec[0] =
// k14, dec[i] = InvMixColumns(k[14 - i]) for i = 1..13, and dec[14] = k0.
HF_AESNI void HwExpandKey(const uint8_t key[32], uint8_t* schedule) {
  __m128i k[15];
  k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  k[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  k[2] = ExpandEven<0x01>(k[0], k[1]);
  k[3] = ExpandOdd(k[1], k[2]);
  k[4] = ExpandEven<0x02>(k[2], k[3]);
  k[5] = ExpandOdd(k[3], k[4]);
  k[6] = ExpandEven<0x04>(k[4], k[5]);
  k[7] = ExpandOdd(k[5], k[6]);
  k[8] = ExpandEven<0x08>(k[6], k[7]);
  k[9] = ExpandOdd(k[7], k[8]);
  k[10] = ExpandEven<0x10>(k[8], k[9]);
  k[11] = ExpandOdd(k[9], k[10]);
  k[12] = ExpandEven<0x20>(k[10], k[11]);
  k[13] = ExpandOdd(k[11], k[12]);
  k[14] = ExpandEven<0x40>(k[12], k[13]);
  auto* enc = reinterpret_cast<__m128i*>(schedule);
  auto* dec = reinterpret_cast<__m128i*>(schedule + kScheduleBytes);
  for (size_t i = 0; i <= kRounds; ++i) _mm_storeu_si128(enc + i, k[i]);
  _mm_storeu_si128(dec, k[kRounds]);
  // aesdec applies InvMixColumns before XORing in its round key, so the middle keys must be passed
  // through InvMixColumns for the equivalent inverse cipher.
  for (size_t i = 1; i < kRounds; ++i) _mm_storeu_si128(dec + i, _mm_aesimc_si128(k[kRounds - i]));
  _mm_storeu_si128(dec + kRounds, k[0]);
}

// The 15 round keys of one direction, loaded once per call rather than once per block.
struct HwKeys {
  __m128i k[15];
};

// Callers pass the schedule itself for encryption keys or schedule + kScheduleBytes for decryption
// keys.
HF_AESNI inline void LoadKeys(const uint8_t* schedule, HwKeys& keys) {
  for (size_t i = 0; i <= kRounds; ++i)
    keys.k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule + i * kBlock));
}

// Initial key XOR, 13 full rounds, then the last round without MixColumns.
HF_AESNI inline __m128i HwEncrypt(const HwKeys& e, __m128i x) {
  x = _mm_xor_si128(x, e.k[0]);
  for (size_t r = 1; r < kRounds; ++r) x = _mm_aesenc_si128(x, e.k[r]);
  return _mm_aesenclast_si128(x, e.k[kRounds]);
}

// One block; used for the initial feedback block, partial blocks and the test seam.
HF_AESNI void HwEncryptBlock(const uint8_t* schedule, const uint8_t* in, uint8_t* out) {
  HwKeys e;
  LoadKeys(schedule, e);
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), HwEncrypt(e, x));
}

// The equivalent inverse cipher over the second half of the schedule; only the decrypt seam uses
// it.
HF_AESNI void HwDecryptBlock(const uint8_t* schedule, const uint8_t* in, uint8_t* out) {
  HwKeys d;
  LoadKeys(schedule + kScheduleBytes, d);
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), d.k[0]);
  for (size_t r = 1; r < kRounds; ++r) x = _mm_aesdec_si128(x, d.k[r]);
  x = _mm_aesdeclast_si128(x, d.k[kRounds]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

// Encoding is one serial chain: C_i = E(P_i ^ F_i), F_(i+1) = F_i ^ C_i. The next block's input
// P_(i+1) ^ F_(i+1) ^ k0 equals C_i ^ t with t = P_(i+1) ^ F_i ^ k0, which is known before C_i is;
// folding t into the last round key makes the final AES round hand over the next block's input
// directly, so the chain carries nothing but the 14 AES rounds.
HF_AESNI void HwEncodeBlocks(const uint8_t* schedule, uint8_t* feedback, const uint8_t* src,
                             uint8_t* dst, size_t blocks) {
  // Precondition: blocks >= 1, since the first block's input is loaded before the loop. src and
  // dst may be the same buffer: block i + 1 is read before block i + 1 is written.
  HwKeys e;
  LoadKeys(schedule, e);
  __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback));
  auto load = [src](size_t i) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * kBlock));
  };
  __m128i x = _mm_xor_si128(_mm_xor_si128(load(0), f), e.k[0]);
  for (size_t i = 0; i < blocks; ++i) {
    // s holds the block after rounds 1..13; only the last round differs between the two branches.
    __m128i s = x;
    for (size_t r = 1; r < kRounds; ++r) s = _mm_aesenc_si128(s, e.k[r]);
    __m128i c;
    if (i + 1 < blocks) {
      __m128i t = _mm_xor_si128(_mm_xor_si128(load(i + 1), f), e.k[0]);
      // aesenclast XORs its key in last, so a key of k14 ^ t yields C_i ^ t, which is the next
      // block's whitened input.
      x = _mm_aesenclast_si128(s, _mm_xor_si128(e.k[kRounds], t));
      // XORing t back out recovers C_i for storing and for the feedback.
      c = _mm_xor_si128(x, t);
    } else {
      // The last block has no next input to fold in, so it uses the plain last round key.
      c = _mm_aesenclast_si128(s, e.k[kRounds]);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * kBlock), c);
    // F_(i+1) = F_i ^ C_i, kept in a register across the loop.
    f = _mm_xor_si128(f, c);
  }
  // Storing F lets a later Encode or Decode call continue the same chain.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), f);
}

// Decoding: P_i = D(C_i) ^ F_i where F_i is the initial feedback XOR all earlier ciphertext, so
// every block can be deciphered independently; groups of blocks go through the rounds together
// (eight at a time, the rest in one smaller group, so that the tail of a page is not serial).
template <size_t kWay>
HF_AESNI inline void HwDecodeGroup(const HwKeys& d, __m128i& f, const uint8_t* src, uint8_t* dst) {
  // All kWay ciphertext blocks are loaded before any output is stored, so dst may equal src. c
  // keeps the ciphertext for the feedback after s is overwritten.
  __m128i c[kWay], s[kWay];
  for (size_t j = 0; j < kWay; ++j) {
    c[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j * kBlock));
    s[j] = _mm_xor_si128(c[j], d.k[0]);
  }
  for (size_t r = 1; r < kRounds; ++r)
    for (size_t j = 0; j < kWay; ++j) s[j] = _mm_aesdec_si128(s[j], d.k[r]);
  for (size_t j = 0; j < kWay; ++j) {
    // Each block takes the feedback as it stood before that block, and then the feedback absorbs
    // its ciphertext, in block order.
    s[j] = _mm_xor_si128(_mm_aesdeclast_si128(s[j], d.k[kRounds]), f);
    f = _mm_xor_si128(f, c[j]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j * kBlock), s[j]);
  }
}

// Example: 13 blocks run as one group of 8 and then a group of 5. With 0 blocks the feedback is
// stored back unchanged.
HF_AESNI void HwDecodeBlocks(const uint8_t* schedule, uint8_t* feedback, const uint8_t* src,
                             uint8_t* dst, size_t blocks) {
  HwKeys d;
  LoadKeys(schedule + kScheduleBytes, d);
  __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback));
  size_t i = 0;
  for (; i + 8 <= blocks; i += 8) HwDecodeGroup<8>(d, f, src + i * kBlock, dst + i * kBlock);
  const uint8_t* s = src + i * kBlock;
  uint8_t* o = dst + i * kBlock;
  // The group size is a template argument, so the remainder picks a case holding that compile-time
  // size.
  switch (blocks - i) {
    case 7:
      HwDecodeGroup<7>(d, f, s, o);
      break;
    case 6:
      HwDecodeGroup<6>(d, f, s, o);
      break;
    case 5:
      HwDecodeGroup<5>(d, f, s, o);
      break;
    case 4:
      HwDecodeGroup<4>(d, f, s, o);
      break;
    case 3:
      HwDecodeGroup<3>(d, f, s, o);
      break;
    case 2:
      HwDecodeGroup<2>(d, f, s, o);
      break;
    case 1:
      HwDecodeGroup<1>(d, f, s, o);
      break;
    default:
      break;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), f);
}

// The same with 256-bit AES instructions: two blocks per register.
template <size_t kWay>
HF_VAES inline void VaesDecodeGroup(const __m256i* k, __m128i& f, const uint8_t* src,
                                    uint8_t* dst) {
  // Each 256-bit register holds two consecutive blocks, so kWay registers cover 2 * kWay blocks.
  __m256i c[kWay], s[kWay];
  for (size_t j = 0; j < kWay; ++j) {
    c[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * j * kBlock));
    s[j] = _mm256_xor_si256(c[j], k[0]);
  }
  for (size_t r = 1; r < kRounds; ++r)
    for (size_t j = 0; j < kWay; ++j) s[j] = _mm256_aesdec_epi128(s[j], k[r]);
  for (size_t j = 0; j < kWay; ++j) {
    // The pair's feedback blocks: F and F ^ (its first ciphertext block).
    __m128i lo = _mm256_castsi256_si128(c[j]);
    __m128i hi = _mm256_extracti128_si256(c[j], 1);
    // The second block of a pair needs the feedback advanced by the pair's first ciphertext block.
    __m128i fNext = _mm_xor_si128(f, lo);
    __m256i fPair = _mm256_inserti128_si256(_mm256_castsi128_si256(f), fNext, 1);
    s[j] = _mm256_xor_si256(_mm256_aesdeclast_epi128(s[j], k[kRounds]), fPair);
    // After the pair, the feedback has absorbed both of its ciphertext blocks.
    f = _mm_xor_si128(fNext, hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * j * kBlock), s[j]);
  }
}

// Example: 37 blocks run as two groups of 8 pairs (32 blocks), then 2 pairs (4 blocks), and the
// 37th block goes through HwDecodeBlocks.
HF_VAES void VaesDecodeBlocks(const uint8_t* schedule, uint8_t* feedback, const uint8_t* src,
                              uint8_t* dst, size_t blocks) {
  __m256i k[15];
  // Each decryption round key is broadcast to both 128-bit halves, so one aesdec instruction
  // serves both blocks of a pair.
  for (size_t r = 0; r <= kRounds; ++r)
    k[r] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule + kScheduleBytes + r * kBlock)));
  __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback));
  size_t i = 0;
  for (; i + 16 <= blocks; i += 16) VaesDecodeGroup<8>(k, f, src + i * kBlock, dst + i * kBlock);
  const uint8_t* s = src + i * kBlock;
  uint8_t* o = dst + i * kBlock;
  switch ((blocks - i) / 2) {
    case 7:
      VaesDecodeGroup<7>(k, f, s, o);
      break;
    case 6:
      VaesDecodeGroup<6>(k, f, s, o);
      break;
    case 5:
      VaesDecodeGroup<5>(k, f, s, o);
      break;
    case 4:
      VaesDecodeGroup<4>(k, f, s, o);
      break;
    case 3:
      VaesDecodeGroup<3>(k, f, s, o);
      break;
    case 2:
      VaesDecodeGroup<2>(k, f, s, o);
      break;
    case 1:
      VaesDecodeGroup<1>(k, f, s, o);
      break;
    default:
      break;
  }
  // Advances past the blocks the switch handled, an even count; an odd last block remains.
  i += (blocks - i) & ~size_t(1);
  // Stored before the fallback because HwDecodeBlocks reads the feedback from memory, not from f.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), f);
  if (i < blocks)
    HwDecodeBlocks(schedule, feedback, src + i * kBlock, dst + i * kBlock, blocks - i);
}

#endif  // HF_CIPHER_X86

// ---------------------------------------------------------------------------------------------
// Key schedules of recent key texts, per thread.
//
// The engine makes a new cipher for every page and record, nearly always from the same key text;
// deriving the key (RIPEMD-256, key expansion, initial block) costs about as much as enciphering a
// small page. The schedules of a few recent key texts per thread are kept; a schedule is immutable
// and shared by the ciphers made from it, and wiped when the last of them and the cache let go.

}  // namespace

// Shared, read-only key material. With the library backend only initial is filled and roundKeys
// stay zero; initial is E(all-ones block) and is the starting feedback of every cipher made from
// the schedule.
struct cipher_detail::KeySchedule {
  // 15 encryption round keys, then 15 decryption round keys (equivalent inverse cipher order).
  alignas(16) uint8_t roundKeys[2 * kScheduleBytes] = {};
  alignas(16) uint8_t initial[kBlock] = {};
  KeySchedule() = default;
  KeySchedule(const KeySchedule&) = delete;
  KeySchedule& operator=(const KeySchedule&) = delete;
  ~KeySchedule() {
    OPENSSL_cleanse(roundKeys, sizeof roundKeys);
    OPENSSL_cleanse(initial, sizeof initial);
  }
};

namespace {

using cipher_detail::KeySchedule;

// A fixed ring of four slots that are overwritten in insertion order; a hit does not refresh a
// slot, so this is not least-recently-used.
class ScheduleCache {
 public:
  static constexpr size_t kEntries = 4;
  ~ScheduleCache() {
    for (auto& e : entries_) Wipe(e);
  }
  // Linear search by exact key text; empty slots never match.
  std::shared_ptr<const KeySchedule> Find(std::string_view keyText) const {
    for (const auto& e : entries_)
      if (e.schedule && e.keyText == keyText) return e.schedule;
    return nullptr;
  }
  // The constructor calls Put only after Find has missed, so a key text is never stored twice.
  // Overwriting a slot only drops the cache's reference: ciphers still holding the old schedule
  // keep it alive.
  void Put(std::string_view keyText, std::shared_ptr<const KeySchedule> schedule) {
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    Wipe(e);
    e.keyText.assign(keyText);
    e.schedule = std::move(schedule);
  }

 private:
  struct Entry {
    std::string keyText;
    std::shared_ptr<const KeySchedule> schedule;
  };
  // The key text bytes are cleansed before the string is cleared, so the text does not stay behind
  // in the string's buffer.
  static void Wipe(Entry& e) {
    if (!e.keyText.empty()) OPENSSL_cleanse(e.keyText.data(), e.keyText.size());
    e.keyText.clear();
    e.schedule.reset();
  }
  Entry entries_[kEntries];
  size_t next_ = 0;
};

// One cache per thread, so Find and Put need no locking. Each thread derives its own schedules.
thread_local ScheduleCache scheduleCache;

// ---------------------------------------------------------------------------------------------
// RIPEMD-256

inline uint32_t Rol(uint32_t x, int n) {
  // Rotates left by n bits.
  return std::rotl(x, n);
}

// Message-word index for each of the 64 steps of the left line; kRr is the same for the right
// line.
constexpr uint8_t kR[64] = {0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15,
                            7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,
                            3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12,
                            1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};
constexpr uint8_t kRr[64] = {5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                             6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                             15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                             8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
// Rotation amounts per step: kS for the left line, kSr for the right line.
constexpr uint8_t kS[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                            7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                            11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                            11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr uint8_t kSr[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                             9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                             9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                             15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
// Additive constants per 16-step round: kK for the left line, kKr for the right line.
constexpr uint32_t kK[4] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};
constexpr uint32_t kKr[4] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x00000000u};

// The four Boolean functions, one per round; the left line uses them in order 0..3 and the right
// line in order 3..0.
inline uint32_t RoundF(int round, uint32_t x, uint32_t y, uint32_t z) {
  switch (round) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    default:
      return (x & z) | (y & ~z);
  }
}

// Compresses one 64-byte block into the eight-word state: h[0..3] feed the left line and h[4..7]
// feed the right line, and the block is read as 16 words with GetU32.
void RipemdCompress(uint32_t h[8], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = GetU32(block + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  uint32_t aa = h[4], bb = h[5], cc = h[6], dd = h[7];
  for (int j = 0; j < 64; ++j) {
    const int round = j / 16;
    // Each line has four working words: the new value t enters as b and the others shift along one
    // place.
    uint32_t t = Rol(a + RoundF(round, b, c, d) + x[kR[j]] + kK[round], kS[j]);
    a = d;
    d = c;
    c = b;
    b = t;
    t = Rol(aa + RoundF(3 - round, bb, cc, dd) + x[kRr[j]] + kKr[round], kSr[j]);
    aa = dd;
    dd = cc;
    cc = bb;
    bb = t;
    // After each round of sixteen steps one chaining word changes lines.
    switch (j) {
      case 15:
        std::swap(a, aa);
        break;
      case 31:
        std::swap(b, bb);
        break;
      case 47:
        std::swap(c, cc);
        break;
      case 63:
        std::swap(d, dd);
        break;
      default:
        break;
    }
  }
  // Each line's words are added back into its own half of the state; the lines exchange words only
  // through the swaps above.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += aa;
  h[5] += bb;
  h[6] += cc;
  h[7] += dd;
}

// ---------------------------------------------------------------------------------------------
// CRC-16/ARC

// v[0] is the byte-at-a-time table; v[k][b] is the remainder of byte b followed by k zero bytes,
// so that eight bytes are folded in with eight independent look-ups (slicing by eight).
struct Crc16Table {
  // Indexed [k][byte]: 8 * 256 16-bit entries.
  uint16_t v[8][256];
  constexpr Crc16Table() : v() {
    for (int i = 0; i < 256; ++i) {
      uint16_t c = uint16_t(i);
      // Reflected bitwise CRC of one byte with polynomial 0xA001.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
      v[0][i] = c;
    }
    // Each v[k] pushes the v[k - 1] remainder through one more zero byte.
    for (int k = 1; k < 8; ++k)
      for (int i = 0; i < 256; ++i)
        v[k][i] = uint16_t((v[k - 1][i] >> 8) ^ v[0][v[k - 1][i] & 0xFF]);
  }
};
// constexpr, so the whole table is built at compile time.
constexpr Crc16Table kCrc16Table;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The library-backed block cipher (AES-256 in ECB through EVP), for processors without an AES
// unit and as an independent implementation for tests.

struct cipher_detail::LibraryAes {
  // Frees the EVP contexts when the unique_ptrs release them.
  struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  };
  // Separate contexts for the two directions, so Encrypt and Decrypt can be interleaved without
  // re-initialising either.
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> enc{EVP_CIPHER_CTX_new()};
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> dec{EVP_CIPHER_CTX_new()};

  // The 32-byte key is set into both contexts. Construction throws ECipherError on any allocation
  // or initialisation failure, and the unique_ptrs free whatever was created.
  explicit LibraryAes(const uint8_t key[32]) {
    // The cipher implementation is looked up once; looking it up per page costs more than the
    // page's encryption.
    static const EVP_CIPHER* const ecb = [] {
      // EVP_CIPHER_fetch returns null when no provider supplies the cipher, and the built-in
      // EVP_aes_256_ecb is used instead. The fetched object is held for the rest of the process.
      const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
      return fetched != nullptr ? fetched : EVP_aes_256_ecb();
    }();
    if (!enc || !dec || EVP_EncryptInit_ex(enc.get(), ecb, nullptr, key, nullptr) != 1 ||
        EVP_DecryptInit_ex(dec.get(), ecb, nullptr, key, nullptr) != 1)
      throw ECipherError(kCipherLibraryFailureMessage);
    // With padding off, whole-block input makes each Update emit exactly its input length and
    // nothing is held back for a final call.
    EVP_CIPHER_CTX_set_padding(enc.get(), 0);
    EVP_CIPHER_CTX_set_padding(dec.get(), 0);
  }
  void Encrypt(const uint8_t* in, uint8_t* out, size_t blocks) {
    Run(enc.get(), in, out, blocks, EVP_EncryptUpdate);
  }
  void Decrypt(const uint8_t* in, uint8_t* out, size_t blocks) {
    Run(dec.get(), in, out, blocks, EVP_DecryptUpdate);
  }

 private:
  using Update = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
  static void Run(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out, size_t blocks, Update fn) {
    // The largest multiple of 16 that fits in an int (2147483632), because EVP lengths are int.
    constexpr size_t kChunk = (INT_MAX / kBlock) * kBlock;
    size_t bytes = blocks * kBlock;
    while (bytes > 0) {
      size_t n = bytes < kChunk ? bytes : kChunk;
      int outLen = 0;
      // An output length other than n is treated as a library failure, as a failed call is.
      if (fn(ctx, out, &outLen, in, int(n)) != 1 || size_t(outLen) != n)
        throw ECipherError(kCipherLibraryFailureMessage);
      in += n;
      out += n;
      bytes -= n;
    }
  }
};

// ---------------------------------------------------------------------------------------------
// TVTblCipher

namespace {

// The AES key of a key text, wiped when it goes out of scope.
struct DerivedKey {
  // The AES-256 key is the 32-byte RIPEMD-256 of the key text, wiped when this object goes out of
  // scope.
  explicit DerivedKey(std::string_view keyText)
      : bytes(Ripemd256(keyText.data(), keyText.size())) {}
  ~DerivedKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  DerivedKey(const DerivedKey&) = delete;
  DerivedKey& operator=(const DerivedKey&) = delete;
  std::array<uint8_t, 32> bytes;
};

}  // namespace

// An empty key text leaves the cipher without a schedule: Encode and Decode then throw, Reset does
// nothing and CiphertextWordXor returns 0.
TVTblCipher::TVTblCipher(std::string_view keyText) {
  if (keyText.empty()) return;
  using cipher_detail::AesBackend;
  backend_ = cipher_detail::ActiveAesBackend();
  // The all-ones block enciphered under the key gives the initial feedback.
  uint8_t ones[kBlock];
  std::memset(ones, 0xFF, sizeof ones);
#if HF_CIPHER_X86
  if (backend_ != AesBackend::kLibrary) {
    // On a cache hit the key text is neither hashed nor expanded.
    schedule_ = scheduleCache.Find(keyText);
    if (!schedule_) {
      auto made = std::make_shared<KeySchedule>();
      const DerivedKey key(keyText);
      HwExpandKey(key.bytes.data(), made->roundKeys);
      HwEncryptBlock(made->roundKeys, ones, made->initial);
      scheduleCache.Put(keyText, made);
      schedule_ = std::move(made);
    }
    // Each new cipher starts its chain at the schedule's initial block.
    std::memcpy(feedback_, schedule_->initial, sizeof feedback_);
    return;
  }
#endif
  // The library path is not cached: each cipher derives the key and makes its own LibraryAes, and
  // its KeySchedule holds only the initial block. backend_ is set here also when the hardware path
  // is compiled out.
  backend_ = AesBackend::kLibrary;
  auto made = std::make_shared<KeySchedule>();
  const DerivedKey key(keyText);
  library_ = std::make_unique<cipher_detail::LibraryAes>(key.bytes.data());
  library_->Encrypt(ones, made->initial, 1);
  schedule_ = std::move(made);
  std::memcpy(feedback_, schedule_->initial, sizeof feedback_);
}

// Only the feedback needs wiping here; the shared schedule wipes itself when its last owner lets
// go.
TVTblCipher::~TVTblCipher() {
  OPENSSL_cleanse(feedback_, sizeof feedback_);
}

// Restarts the chain, so the next call works as if on a freshly constructed cipher with the same
// key.
void TVTblCipher::Reset() {
  if (schedule_) std::memcpy(feedback_, schedule_->initial, sizeof feedback_);
}

// The feedback XOR the initial block is the XOR of all whole ciphertext blocks since construction
// or Reset; its four 32-bit words are then folded into one. A partial block also changes the
// feedback, with E(F) rather than ciphertext.
uint32_t TVTblCipher::CiphertextWordXor() const {
  if (!schedule_) return 0;
  uint8_t x[kBlock];
  XorBlock(x, feedback_, schedule_->initial);
  return GetU32(x) ^ GetU32(x + 4) ^ GetU32(x + 8) ^ GetU32(x + 12);
}

void TVTblCipher::RequireKey() const {
  if (!schedule_) ThrowNoKey();
}

// A null library_ means a hardware schedule; off x86 every keyed cipher has library_ set.
void TVTblCipher::EncryptBlock(const uint8_t* in, uint8_t* out) {
#if HF_CIPHER_X86
  if (!library_) {
    HwEncryptBlock(schedule_->roundKeys, in, out);
    return;
  }
#endif
  library_->Encrypt(in, out, 1);
}

// A final partial block of r < 16 bytes: K = E(F); output = input ^ K; F = K ^ F.
void TVTblCipher::PartialBlock(const uint8_t* src, uint8_t* dst, size_t length) {
  // K is cleansed afterwards because it is key stream.
  alignas(16) uint8_t k[kBlock];
  // The same step serves Encode and Decode: both XOR with E(F) and then update F by K, not by the
  // data, so the two sides stay in step.
  EncryptBlock(feedback_, k);
  XorBytes(dst, src, k, length);
  XorBlock(feedback_, feedback_, k);
  OPENSSL_cleanse(k, sizeof k);
}

// Example: 40 bytes run as 2 whole blocks in the chain, then an 8-byte partial block. src and dst
// may be the same buffer.
void TVTblCipher::Encode(const uint8_t* src, uint8_t* dst, size_t length) {
  RequireKey();
  const size_t blocks = length / kBlock;
  if (blocks > 0) {
#if HF_CIPHER_X86
    if (!library_) {
      HwEncodeBlocks(schedule_->roundKeys, feedback_, src, dst, blocks);
    } else
#endif
    {
      // x takes P_i ^ F_i before dst is written, so in-place encoding works.
      alignas(16) uint8_t x[kBlock];
      for (size_t i = 0; i < blocks; ++i) {
        XorBlock(x, src + i * kBlock, feedback_);
        library_->Encrypt(x, dst + i * kBlock, 1);
        XorBlock(feedback_, feedback_, dst + i * kBlock);
      }
    }
  }
  if (length % kBlock != 0)
    PartialBlock(src + blocks * kBlock, dst + blocks * kBlock, length % kBlock);
}

// Same split as Encode: whole blocks first, then at most one partial block of length % 16 bytes.
void TVTblCipher::Decode(const uint8_t* src, uint8_t* dst, size_t length) {
  RequireKey();
  const size_t blocks = length / kBlock;
  if (blocks > 0) {
#if HF_CIPHER_X86
    if (!library_) {
      // VAES is used only here: decoding blocks are independent, whereas each encoded block
      // depends on the one before it.
      if (backend_ == cipher_detail::AesBackend::kVaes)
        VaesDecodeBlocks(schedule_->roundKeys, feedback_, src, dst, blocks);
      else
        HwDecodeBlocks(schedule_->roundKeys, feedback_, src, dst, blocks);
    } else
#endif
    {
      // Decipher a chunk at a time from a copy, since the feedback needs the ciphertext and the
      // output may overwrite it.
      constexpr size_t kChunkBlocks = 64;
      // A 1 KiB stack copy of at most 64 ciphertext blocks per pass.
      alignas(16) uint8_t copy[kChunkBlocks * kBlock];
      for (size_t done = 0; done < blocks;) {
        size_t n = blocks - done < kChunkBlocks ? blocks - done : kChunkBlocks;
        std::memcpy(copy, src + done * kBlock, n * kBlock);
        uint8_t* out = dst + done * kBlock;
        library_->Decrypt(copy, out, n);
        for (size_t j = 0; j < n; ++j) {
          XorBlock(out + j * kBlock, out + j * kBlock, feedback_);
          XorBlock(feedback_, feedback_, copy + j * kBlock);
        }
        done += n;
      }
    }
  }
  if (length % kBlock != 0)
    PartialBlock(src + blocks * kBlock, dst + blocks * kBlock, length % kBlock);
}

// ---------------------------------------------------------------------------------------------
// Hashes, checksums, digest texts

std::array<uint8_t, 32> Ripemd256(const void* data, size_t length) {
  // The standard RIPEMD-256 initial state, one set of four words per line.
  uint32_t h[8] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                   0x76543210u, 0xFEDCBA98u, 0x89ABCDEFu, 0x01234567u};
  const auto* p = static_cast<const uint8_t*>(data);
  size_t rest = length;
  // All whole 64-byte blocks are compressed straight from the input.
  for (; rest >= 64; rest -= 64, p += 64) RipemdCompress(h, p);
  // Padding: 0x80, zeros, and the message length in bits as a little-endian 64-bit number.
  uint8_t tail[128] = {};
  // Example: length 60 leaves rest = 60 >= 56, so the padding spans two blocks with the bit length
  // in tail bytes 120..127. Length 0 gives one block starting 0x80.
  if (rest > 0) std::memcpy(tail, p, rest);
  tail[rest] = 0x80;
  const size_t tailLen = rest < 56 ? 64 : 128;
  PutU64(tail + tailLen - 8, uint64_t(length) << 3);
  RipemdCompress(h, tail);
  if (tailLen == 128) RipemdCompress(h, tail + 64);
  std::array<uint8_t, 32> out;
  for (int i = 0; i < 8; ++i) PutU32(out.data() + 4 * i, h[i]);
  return out;
}

// zlib's crc32 takes a uInt length, so input goes in 1 GiB pieces. Empty input returns the initial
// value of 0.
uint32_t Crc32(const void* data, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* p = static_cast<const Bytef*>(data);
  while (length > 0) {
    uInt n = length > 0x40000000u ? 0x40000000u : uInt(length);
    crc = crc32(crc, p, n);
    p += n;
    length -= n;
  }
  return uint32_t(crc);
}

// Reflected CRC with initial value 0 and no final XOR, so empty input gives 0.
uint16_t Crc16Arc(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  const auto& t = kCrc16Table.v;
  uint16_t crc = 0;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    // The current CRC is XORed into the low 16 bits, which are the first two data bytes of the
    // little-endian word.
    const uint64_t w = GetU64(p + i) ^ crc;
    // The byte at offset 0 still has seven bytes after it in the word, so it takes t[7], while the
    // last byte takes t[0].
    crc = uint16_t(t[7][w & 0xFF] ^ t[6][(w >> 8) & 0xFF] ^ t[5][(w >> 16) & 0xFF] ^
                   t[4][(w >> 24) & 0xFF] ^ t[3][(w >> 32) & 0xFF] ^ t[2][(w >> 40) & 0xFF] ^
                   t[1][(w >> 48) & 0xFF] ^ t[0][w >> 56]);
  }
  // The remaining 0 to 7 bytes, one at a time.
  for (; i < length; ++i) crc = uint16_t((crc >> 8) ^ t[0][(crc ^ p[i]) & 0xFF]);
  return crc;
}

namespace {

// The XOR of little-endian 64-bit words folds to the XOR of their 32-bit halves, and so does the
// XOR of wider lanes: independent lanes keep the loads flowing. Both versions return the XOR of
// the 64-bit words of the first (length / 8) * 8 bytes, folded by the caller.
uint64_t XorOfWords(const uint8_t* p, size_t length, size_t& i) {
  // i is passed by reference so the caller continues from the first byte not yet folded.
  uint64_t wide = 0;
  // The lanes are loaded in native byte order, which equals GetU64's words only on little-endian
  // machines; otherwise the scalar loop below does all the work.
  if constexpr (std::endian::native == std::endian::little) {
    // Four 16-byte lanes: the compiler turns each into one vector register.
    using Lane = uint64_t __attribute__((vector_size(16)));
    Lane a{}, b{}, c{}, d{};
    for (; i + 64 <= length; i += 64) {
      Lane x, y, z, w;
      std::memcpy(&x, p + i, 16);
      std::memcpy(&y, p + i + 16, 16);
      std::memcpy(&z, p + i + 32, 16);
      std::memcpy(&w, p + i + 48, 16);
      a ^= x;
      b ^= y;
      c ^= z;
      d ^= w;
    }
    // XOR is associative, so the lanes and then the two 64-bit halves combine into one word.
    a ^= b ^ c ^ d;
    wide = a[0] ^ a[1];
  }
  // Whole 8-byte words left after the 64-byte steps.
  for (; i + 8 <= length; i += 8) wide ^= GetU64(p + i);
  return wide;
}

#if HF_CIPHER_X86
// The same with four 32-byte lanes, twice the bytes per load.
__attribute__((target("avx2"))) uint64_t XorOfWordsAvx2(const uint8_t* p, size_t length,
                                                         size_t& i) {
  // 128 bytes per iteration across four independent 32-byte accumulators.
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  for (; i + 128 <= length; i += 128) {
    const auto* v = reinterpret_cast<const __m256i*>(p + i);
    a = _mm256_xor_si256(a, _mm256_loadu_si256(v));
    b = _mm256_xor_si256(b, _mm256_loadu_si256(v + 1));
    c = _mm256_xor_si256(c, _mm256_loadu_si256(v + 2));
    d = _mm256_xor_si256(d, _mm256_loadu_si256(v + 3));
  }
  const __m256i all = _mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
  alignas(32) uint64_t lanes[4];
  // An aligned store into a 32-byte-aligned array, then the four words are folded.
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), all);
  uint64_t wide = lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3];
  for (; i + 8 <= length; i += 8) wide ^= GetU64(p + i);
  return wide;
}

bool CpuHasAvx2() {
  // Computed once in a function-local static.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

// Example: length 13 folds one 8-byte word to 32 bits, then XORs the 32-bit word at offset 8; byte
// 12 does not contribute.
uint32_t PageXorChecksum(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t i = 0;
#if HF_CIPHER_X86
  const uint64_t wide = CpuHasAvx2() ? XorOfWordsAvx2(p, length, i) : XorOfWords(p, length, i);
#else
  const uint64_t wide = XorOfWords(p, length, i);
#endif
  uint32_t sum = uint32_t(wide) ^ uint32_t(wide >> 32);
  // At most one 32-bit word remains after the whole 8-byte words; any bytes past the last whole
  // 32-bit word are not included in the sum.
  if (i + 4 <= length) sum ^= GetU32(p + i);
  return sum;
}

// Standard Base64 with '=' padding; the output has 4 * ceil(n / 3) characters, and empty input
// gives an empty string.
std::string Base64(const void* data, size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters plus "==", and two leftover bytes give three characters
  // plus "=".
  if (i + 1 == length) {
    uint32_t v = uint32_t(p[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == length) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string DigestText(const void* data, size_t length) {
  // The 4-byte CRC-32 always encodes to 8 characters, the last two being "==".
  uint8_t digest[4];
  PutU32(digest, Crc32(data, length));
  return Base64(digest, sizeof digest);
}

// ---------------------------------------------------------------------------------------------
// Seams

namespace cipher_detail {

// Evaluated on every call. Only ciphers constructed afterwards see a change, since TVTblCipher
// keeps the backend it was made with.
AesBackend ActiveAesBackend() {
  AesBackend best = BestBackend();
  int forced = forcedBackend.load(std::memory_order_relaxed);
  // A forced value takes effect only when it is numerically below the best backend; a negative
  // value or one at or above the best yields the best.
  if (forced < 0 || forced >= int(best)) return best;
  return AesBackend(forced);
}

void ForceAesBackend(std::optional<AesBackend> backend) {
  // An empty optional restores the automatic choice.
  forcedBackend.store(backend ? int(*backend) : -1, std::memory_order_relaxed);
}

// A test seam without the cache: the key is expanded on every call, and the stack schedule is
// cleansed afterwards.
void Aes256EncryptBlock(const uint8_t key[32], const uint8_t in[16], uint8_t out[16]) {
#if HF_CIPHER_X86
  if (ActiveAesBackend() != AesBackend::kLibrary) {
    alignas(16) uint8_t schedule[2 * kScheduleBytes];
    HwExpandKey(key, schedule);
    HwEncryptBlock(schedule, in, out);
    OPENSSL_cleanse(schedule, sizeof schedule);
    return;
  }
#endif
  LibraryAes lib(key);
  lib.Encrypt(in, out, 1);
}

// The decrypting counterpart, using the equivalent inverse cipher keys from the second half of the
// schedule.
void Aes256DecryptBlock(const uint8_t key[32], const uint8_t in[16], uint8_t out[16]) {
#if HF_CIPHER_X86
  if (ActiveAesBackend() != AesBackend::kLibrary) {
    alignas(16) uint8_t schedule[2 * kScheduleBytes];
    HwExpandKey(key, schedule);
    HwDecryptBlock(schedule, in, out);
    OPENSSL_cleanse(schedule, sizeof schedule);
    return;
  }
#endif
  LibraryAes lib(key);
  lib.Decrypt(in, out, 1);
}

}  // namespace cipher_detail

}  // namespace hf
