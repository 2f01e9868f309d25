// Password records and page encryption of the container.
//
// A container password (or a file's own password) never encrypts pages itself: it unlocks a random
// 32-byte master key kept, encrypted, in a 172-byte password record (container header offset 52,
// directory entry offset 48). The page key text is the plain master key plus one zero byte. The
// container code (TPageFileManager, TVSingleFileSystem) calls these functions; the record layout is
// described in docs/formats/container-password.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hf {

// Messages of this unit: the limit is appended to the text.
inline constexpr const char* kPasswordTooLongMessage = "Password length should be shorter then ";
inline constexpr const char* kQuestionTooLongMessage = "Question length should be shorter then ";

inline constexpr size_t kPasswordRecordSize = 172;
inline constexpr size_t kMasterKeySize = 32;
inline constexpr size_t kMaxPasswordLength = 32;
inline constexpr size_t kMaxQuestionLength = 100;

// Field offsets inside the record.
inline constexpr size_t kRecordEncryptedMasterKey = 0;  // 32 bytes
inline constexpr size_t kRecordMasterKeyCheck = 64;     // 4 bytes, CRC-16/ARC in the low half

// Raised when a password record cannot be made (a password or question too long).
class EVSFSPasswordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Makes a record for `password` with a fresh master key from the operating system's random
// generator. A password over 32 characters, or a question over 100, is refused with this unit's
// texts. The question and answer are only checked: the record's recovery fields stay zero.
// Requires: a non-empty password (an empty one gives an unencrypted container, no record); an
// empty password raises ECipherError.
std::array<uint8_t, kPasswordRecordSize> MakePasswordRecord(std::string_view password,
                                                            std::string_view question = {},
                                                            std::string_view answer = {});

// Unlocks `record` (172 bytes) with `password`. On success stores the 33-byte key text (master key
// plus a zero byte) in `*keyText` when given and returns true; an empty or wrong password returns
// false. A wrong password whose decrypted key happens to pass the 16-bit check is accepted: the
// record cannot tell it apart.
bool UnlockPasswordRecord(const uint8_t* record, std::string_view password, std::string* keyText);

// Encrypts or decrypts `length` bytes of a page's data area in place with a fresh cipher of
// `keyText`. Type 0 leaves the data alone, type 1 runs the cipher; any other type, or type 1 with
// an empty key text, returns false and leaves the data unchanged.
bool EncryptPageData(uint8_t* data, size_t length, int encryptionType, std::string_view keyText);
bool DecryptPageData(uint8_t* data, size_t length, int encryptionType, std::string_view keyText);

}  // namespace hf
