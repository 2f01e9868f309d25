/*
 * Makes and unlocks password records and transforms page data with the cipher. A record is a
 * random master key encrypted with a cipher keyed by the password, plus a CRC-16 of the plain key.
 * Unlocking decrypts that key and accepts the password when the CRC matches. The unlocked key text
 * then keys the page transforms. Secret wipes each local copy of the key on every exit path,
 * throws included.
 */
#include "storage/VSFSPassword.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/ByteOrder.h"
#include "storage/VTblCipher.h"

namespace hf {

namespace {

// Fills `data` from OpenSSL's generator, which the operating system's seeds (on Linux and on
// Windows alike).
void RandomBytes(uint8_t* data, size_t length) {
  // RAND_bytes takes an int length, so a larger request is refused rather than truncated.
  if (length > size_t(std::numeric_limits<int>::max()) || RAND_bytes(data, int(length)) != 1)
    throw std::runtime_error("no random bytes to be had from the system");
}

// Wipes a local copy of key material when it goes out of scope.
template <size_t N>
struct Secret {
  uint8_t bytes[N] = {};
  // Runs on normal return and during unwinding, so the plain key never outlives the call in this
  // buffer.
  ~Secret() { OPENSSL_cleanse(bytes, N); }
};

}  // namespace

std::array<uint8_t, kPasswordRecordSize> MakePasswordRecord(std::string_view password,
                                                            std::string_view question,
                                                            std::string_view /*answer*/) {
  if (password.size() > kMaxPasswordLength)
    throw EVSFSPasswordError(std::string(kPasswordTooLongMessage) +
                             std::to_string(kMaxPasswordLength));
  if (question.size() > kMaxQuestionLength)
    throw EVSFSPasswordError(std::string(kQuestionTooLongMessage) +
                             std::to_string(kMaxQuestionLength));
  TVTblCipher cipher(password);  // an empty password raises on Encode below
  Secret<kMasterKeySize> masterKey;
  RandomBytes(masterKey.bytes, kMasterKeySize);
  std::array<uint8_t, kPasswordRecordSize> record{};
  PutU32(record.data() + kRecordMasterKeyCheck, Crc16Arc(masterKey.bytes, kMasterKeySize));
  cipher.Encode(masterKey.bytes, record.data() + kRecordEncryptedMasterKey, kMasterKeySize);
  return record;
}

bool UnlockPasswordRecord(const uint8_t* record, std::string_view password, std::string* keyText) {
  if (record == nullptr || password.empty()) return false;
  Secret<kMasterKeySize> masterKey;
  TVTblCipher cipher(password);
  cipher.Decode(record + kRecordEncryptedMasterKey, masterKey.bytes, kMasterKeySize);
  const uint16_t check = uint16_t(GetU32(record + kRecordMasterKeyCheck) & 0xFFFF);
  if (Crc16Arc(masterKey.bytes, kMasterKeySize) != check) return false;
  if (keyText != nullptr) {
    // The key text is the 32 key bytes plus a zero byte, 33 in all, the form the page transforms
    // take.
    keyText->assign(reinterpret_cast<const char*>(masterKey.bytes), kMasterKeySize);
    keyText->push_back('\0');
  }
  return true;
}

namespace {

// The page header's encryption types: 0 plain, 1 the cipher.
constexpr int kPlainPage = 0;
constexpr int kCipherPage = 1;

// A new cipher is built from the key text on every call. An ECipherError raised while building or
// running it becomes false.
template <bool kEncrypt>
bool TransformPage(uint8_t* data, size_t length, int encryptionType, std::string_view keyText) {
  // Plain pages return true without touching the data or building a cipher.
  if (encryptionType == kPlainPage) return true;
  if (encryptionType != kCipherPage) return false;
  try {
    TVTblCipher cipher(keyText);
    if (kEncrypt)
      cipher.Encode(data, data, length);
    else
      cipher.Decode(data, data, length);
  } catch (const ECipherError&) {
    return false;
  }
  return true;
}

}  // namespace

bool EncryptPageData(uint8_t* data, size_t length, int encryptionType, std::string_view keyText) {
  return TransformPage<true>(data, length, encryptionType, keyText);
}

bool DecryptPageData(uint8_t* data, size_t length, int encryptionType, std::string_view keyText) {
  return TransformPage<false>(data, length, encryptionType, keyText);
}

}  // namespace hf
