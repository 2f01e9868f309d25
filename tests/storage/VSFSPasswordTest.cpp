/*
 * Checks the container password record and page encryption. MakePasswordRecord builds a record
 * from a password and an optional question. UnlockPasswordRecord tests a password against the
 * record and returns the master key text. EncryptPageData and DecryptPageData pass page bytes
 * through the cipher picked by an encryption type. The first test rebuilds parts of the record
 * with TVTblCipher and Crc16Arc to pin its layout. The others cover a fixed record, rejected
 * passwords, length limits and each page encryption type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "storage/VSFSPassword.h"
#include "storage/VTblCipher.h"

namespace hf {
namespace {

// Returns true for n == 0, since the loop never runs.
bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(VSFSPasswordTest, RecordLayoutAndUnlock) {
  const auto record = MakePasswordRecord("secret");
  std::string keyText;
  ASSERT_TRUE(UnlockPasswordRecord(record.data(), "secret", &keyText));
  // The key text is 32 key bytes followed by one zero byte, 33 bytes in all.
  ASSERT_EQ(keyText.size(), 33u);
  EXPECT_EQ(keyText[32], '\0');

  // The encrypted master key is the plain key run through a fresh cipher of the password.
  uint8_t encrypted[32];
  // A temporary cipher object starts from the initial feedback, as a record built with a new
  // cipher does. So its output must equal bytes 0..31 of the record byte for byte.
  TVTblCipher(std::string_view("secret"))
      .Encode(reinterpret_cast<const uint8_t*>(keyText.data()), encrypted, 32);
  EXPECT_EQ(std::vector<uint8_t>(encrypted, encrypted + 32),
            std::vector<uint8_t>(record.begin(), record.begin() + 32));
  // Check word: CRC-16/ARC of the plain key in the low half, high half zero.
  EXPECT_EQ(GetU32(record.data() + 64), Crc16Arc(keyText.data(), 32));
  // The recovery block, its check and its question stay zero.
  EXPECT_TRUE(AllZero(record.data() + 32, 32));
  // Bytes 68..171 are read here, so the record spans at least 172 bytes: 0..31 encrypted key,
  // 32..63 recovery block, 64..67 check word, then the zero remainder.
  EXPECT_TRUE(AllZero(record.data() + 68, 104));

  // Every record gets its own master key.
  const auto again = MakePasswordRecord("secret");
  std::string otherKey;
  ASSERT_TRUE(UnlockPasswordRecord(again.data(), "secret", &otherKey));
  // Two records from the same password unlock to different keys, so the master key does not come
  // from the password alone.
  EXPECT_NE(keyText, otherKey);
}

TEST(VSFSPasswordTest, UnlocksTheRecordOfTheFormatNotes) {
  // docs/formats/container-password.md: password "secret", master key 00 01 ... 1f.
  const uint8_t encrypted[32] = {0x80, 0x1a, 0xd3, 0x7b, 0x4d, 0xf1, 0x93, 0xd6, 0x1c, 0xda, 0x49,
                                 0x29, 0xc1, 0x59, 0x3f, 0x86, 0x40, 0x65, 0xa1, 0x15, 0xc8, 0x20,
                                 0xa6, 0x15, 0x40, 0x55, 0x2f, 0x4f, 0xfb, 0x4c, 0x53, 0x05};
  // Zero-initialised, like the unused parts of a made record; only the encrypted key and the check
  // word are filled in below.
  uint8_t record[kPasswordRecordSize] = {};
  std::copy(encrypted, encrypted + 32, record);
  // The check word is written as 32 bits, so its high half is zero, matching the layout checked in
  // the first test.
  PutU32(record + 64, 0xC36A);
  std::string keyText;
  ASSERT_TRUE(UnlockPasswordRecord(record, "secret", &keyText));
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += char(i);
  expected += '\0';
  EXPECT_EQ(keyText, expected);
  // A password that differs only in letter case must be refused.
  EXPECT_FALSE(UnlockPasswordRecord(record, "Secret", &keyText));
}

TEST(VSFSPasswordTest, WrongOrEmptyPasswordDoesNotUnlock) {
  const auto record = MakePasswordRecord("Passwort1");
  // Preset so that the loop can prove a failed unlock leaves the output string as it was.
  std::string keyText = "untouched";
  // The wrong passwords cover a changed digit, changed case, a missing character, a trailing space
  // and the empty string.
  for (const char* wrong : {"Passwort2", "passwort1", "Passwort", "Passwort1 ", ""}) {
    EXPECT_FALSE(UnlockPasswordRecord(record.data(), wrong, &keyText)) << wrong;
    EXPECT_EQ(keyText, "untouched");
  }
  // A null output pointer is accepted on failure; the next test passes null on success too.
  EXPECT_FALSE(UnlockPasswordRecord(record.data(), "", nullptr));
}

TEST(VSFSPasswordTest, LengthLimits) {
  // 32 characters is the longest password accepted; 33 throws EVSFSPasswordError with the message
  // checked below.
  const std::string max(32, 'p');
  const auto record = MakePasswordRecord(max);
  EXPECT_TRUE(UnlockPasswordRecord(record.data(), max, nullptr));
  try {
    MakePasswordRecord(std::string(33, 'p'));
    FAIL() << "33 characters accepted";
  } catch (const EVSFSPasswordError& e) {
    EXPECT_STREQ(e.what(), "Password length should be shorter then 32");
  }
  // A question of 100 characters is accepted and 101 throws, alongside a one-character password.
  EXPECT_NO_THROW(MakePasswordRecord("p", std::string(100, 'q')));
  try {
    MakePasswordRecord("p", std::string(101, 'q'));
    FAIL() << "101-character question accepted";
  } catch (const EVSFSPasswordError& e) {
    EXPECT_STREQ(e.what(), "Question length should be shorter then 100");
  }
  // The empty password fails with the cipher's ECipherError, not with EVSFSPasswordError, as a
  // cipher without a key does in the cipher tests.
  EXPECT_THROW(MakePasswordRecord(""), ECipherError);
}

TEST(VSFSPasswordTest, PageDataByEncryptionType) {
  // Shaped like an unlocked key text: 32 key bytes plus the closing zero.
  std::string keyText(32, '\x5A');
  keyText.push_back('\0');
  // Filled with plain[i] = i * 7 mod 256, so the bytes are not all equal.
  std::vector<uint8_t> plain(4064);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7);

  auto page = plain;
  // Type 0 reports success and leaves the bytes unchanged.
  EXPECT_TRUE(EncryptPageData(page.data(), page.size(), 0, keyText));
  EXPECT_EQ(page, plain);

  // Type 1: every page starts a fresh chain, so equal pages give equal ciphertext.
  auto a = plain, b = plain;
  ASSERT_TRUE(EncryptPageData(a.data(), a.size(), 1, keyText));
  ASSERT_TRUE(EncryptPageData(b.data(), b.size(), 1, keyText));
  EXPECT_NE(a, plain);
  EXPECT_EQ(a, b);
  ASSERT_TRUE(DecryptPageData(a.data(), a.size(), 1, keyText));
  EXPECT_EQ(a, plain);

  // Unknown types and a missing key fail without touching the data.
  for (int type : {2, -1, 255}) {
    page = plain;
    EXPECT_FALSE(EncryptPageData(page.data(), page.size(), type, keyText)) << type;
    EXPECT_FALSE(DecryptPageData(page.data(), page.size(), type, keyText)) << type;
    EXPECT_EQ(page, plain);
  }
  page = plain;
  // An empty key text is refused even for type 1.
  EXPECT_FALSE(EncryptPageData(page.data(), page.size(), 1, ""));
  EXPECT_FALSE(DecryptPageData(page.data(), page.size(), 1, ""));
  EXPECT_EQ(page, plain);
}

}  // namespace
}  // namespace hf
