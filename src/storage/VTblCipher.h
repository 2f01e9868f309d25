// Ciphers and hashes of the storage engine.
//
// TVTblCipher is the one block cipher the container pages, the master keys and the relational
// engine's encrypted records use: AES-256 keyed by RIPEMD-256 of a key text, run in the engine's
// own feedback chaining (see docs/formats/container-password.md). The engine makes one cipher
// object per buffer (page, record, master key), so no feedback state carries over between them.
//
// The free functions are the checksums and digests the stored formats use: RIPEMD-256 (key
// derivation), CRC-32 (record and blob check strings), CRC-16/ARC (master-key check and pages of
// checksum type 1), the page XOR checksum (pages of checksum type 0 and the container header) and
// Base64 digest texts.
//
// Any thread may call everything here; a TVTblCipher object belongs to one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hf {

namespace cipher_detail {
// Which AES block code a cipher runs: the crypto library, the processor's AES instructions, or
// those with 256-bit registers. Higher values need more of the processor.
enum class AesBackend { kLibrary = 0, kAesNi = 1, kVaes = 2 };
struct KeySchedule;
struct LibraryAes;
}  // namespace cipher_detail

// Messages of this unit. The cipher's class name is put in for "%s".
inline constexpr const char* kCipherNoKeyMessage =
    "%s has no key: set a key before encoding or decoding.";
inline constexpr const char* kCipherClassName = "TVTblCipher";
inline constexpr const char* kCipherLibraryFailureMessage =
    "TVTblCipher - the AES library could not run the cipher.";

// Raised when a cipher without a key is asked to encode or decode.
class ECipherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TVTblCipher {
 public:
  static constexpr size_t kBlockSize = 16;
  static constexpr size_t kMaxKeySize = 32;

  // Key setup: the AES-256 key is RIPEMD-256 of the key text's bytes; the initial block is the
  // encryption of sixteen 0xFF bytes under that key, and the feedback block starts there.
  // An empty key text sets no key: Encode and Decode then raise ECipherError.
  explicit TVTblCipher(std::string_view keyText);
  ~TVTblCipher();
  TVTblCipher(const TVTblCipher&) = delete;
  TVTblCipher& operator=(const TVTblCipher&) = delete;

  bool HasKey() const { return schedule_ != nullptr; }

  // Transform `length` bytes of any length in the chaining mode, continuing the feedback state of
  // earlier calls on this object. `src` and `dst` may be the same buffer (not partly overlapping).
  // Requires: both point at `length` bytes (may be null when `length` is 0).
  void Encode(const uint8_t* src, uint8_t* dst, size_t length);
  void Decode(const uint8_t* src, uint8_t* dst, size_t length);

  // Back to the initial block, as a freshly made cipher of the same key.
  void Reset();

  // The XOR of the little-endian 32-bit words of all ciphertext encoded or decoded since the cipher
  // was made or reset, provided every call transformed whole blocks only (the feedback block is
  // then the initial block XOR every ciphertext block): the page XOR checksum of a page just
  // encoded or decoded, without another pass over its bytes. 0 without a key.
  uint32_t CiphertextWordXor() const;

 private:
  void RequireKey() const;
  void EncryptBlock(const uint8_t* in, uint8_t* out);
  void PartialBlock(const uint8_t* src, uint8_t* dst, size_t length);

  // Round keys and initial block of the key text, shared by the ciphers of one key text (they
  // never change once made); none when no key is set.
  std::shared_ptr<const cipher_detail::KeySchedule> schedule_;
  alignas(16) uint8_t feedback_[16] = {};
  cipher_detail::AesBackend backend_ = cipher_detail::AesBackend::kLibrary;
  std::unique_ptr<cipher_detail::LibraryAes> library_;  // set on the library backend only
};

// RIPEMD-256 of `length` bytes: the eight state words, each least significant byte first.
std::array<uint8_t, 32> Ripemd256(const void* data, size_t length);

// CRC-32 as zlib and IEEE 802.3 define it (reflected, initial all ones, final complement).
uint32_t Crc32(const void* data, size_t length);

// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final complement.
uint16_t Crc16Arc(const void* data, size_t length);

// XOR of the little-endian 32-bit words of the first (length / 4) * 4 bytes; 0 below 4 bytes.
uint32_t PageXorChecksum(const void* data, size_t length);

// Base64 with the alphabet A-Z a-z 0-9 + /, "=" padding and no line breaks.
std::string Base64(const void* data, size_t length);

// The check string of records and blobs: Base64 of the CRC-32's four bytes, least significant
// first (8 characters).
std::string DigestText(const void* data, size_t length);

// Seams for tests and benchmarks: which AES block code the ciphers use.
namespace cipher_detail {
// The backend new ciphers use: the best the processor offers, unless a lower one is forced.
AesBackend ActiveAesBackend();
// Caps new ciphers at `backend` (a backend the processor lacks falls to the best it has);
// std::nullopt goes back to the automatic choice.
void ForceAesBackend(std::optional<AesBackend> backend);
// One AES-256 block with a raw 32-byte key through the active backend.
void Aes256EncryptBlock(const uint8_t key[32], const uint8_t in[16], uint8_t out[16]);
void Aes256DecryptBlock(const uint8_t key[32], const uint8_t in[16], uint8_t out[16]);
}  // namespace cipher_detail

}  // namespace hf
