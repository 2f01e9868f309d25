/*
 * Checks the cipher module: the AES-256 block functions on every backend the processor offers,
 * RIPEMD-256, the CRC and base64 helpers, PageXorChecksum, and the chaining mode of TVTblCipher.
 * ReferenceChain rebuilds the chaining mode on OpenSSL's AES-256 as an independent model. The
 * chaining tests compare TVTblCipher's output, in one call or in pieces, with that model.
 * BackendScope forces one backend for its lifetime, so the tests loop over Backends() with one
 * scope per pass.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "storage/VTblCipher.h"

namespace hf {
namespace {

using cipher_detail::AesBackend;

// Reads two hex digits per byte. A lone trailing digit is dropped because the loop needs i + 1 <
// size; for example, "abc" gives {0xab}.
std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Lower-case, high nibble first: 0x3F gives "3f".
std::string ToHex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// A count of zero or less gives an empty string.
std::string Repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// Keeps the low 8 bits of each Mersenne Twister output, so the same seed always yields the same
// bytes.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Runs a test body once per AES backend the processor offers, and restores the automatic choice.
class BackendScope {
 public:
  explicit BackendScope(AesBackend b) { cipher_detail::ForceAesBackend(b); }
  ~BackendScope() { cipher_detail::ForceAesBackend(std::nullopt); }
};

// The library backend is always listed. AES-NI and VAES are listed only when forcing them really
// makes them the active backend. Each probe's scope restores the automatic choice before the next
// probe.
std::vector<AesBackend> Backends() {
  std::vector<AesBackend> out{AesBackend::kLibrary};
  for (AesBackend b : {AesBackend::kAesNi, AesBackend::kVaes}) {
    BackendScope scope(b);
    if (cipher_detail::ActiveAesBackend() == b) out.push_back(b);
  }
  return out;
}

const char* Name(AesBackend b) {
  return b == AesBackend::kLibrary ? "library" : b == AesBackend::kAesNi ? "aes-ni" : "vaes";
}

// The chaining mode written out block by block over OpenSSL's AES-256, as an independent model:
// key = RIPEMD-256(key text), F starts at E(16 x 0xFF); whole blocks C = E(P ^ F), F ^= C
// (decoding P = D(C) ^ F, F ^= C); a final partial block XORs E(F) and then F ^= E(F).
class ReferenceChain {
 public:
  // The AES-256 key is the 32-byte RIPEMD-256 digest of the whole key text, embedded zero bytes
  // included. Padding is turned off so that each 16-byte update yields exactly one block at once;
  // ECB mode serves as the bare block function.
  explicit ReferenceChain(std::string_view keyText) {
    auto key = Ripemd256(keyText.data(), keyText.size());
    EVP_EncryptInit_ex(enc_, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    EVP_DecryptInit_ex(dec_, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(enc_, 0);
    EVP_CIPHER_CTX_set_padding(dec_, 0);
    uint8_t ones[16];
    std::fill(ones, ones + 16, 0xFF);
    // The feedback starts as the encryption of sixteen 0xFF bytes.
    Block(enc_, ones, f_);
  }
  ~ReferenceChain() {
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
  }
  // f_ persists between calls, so feeding a buffer in pieces continues the same chain.
  std::vector<uint8_t> Run(const std::vector<uint8_t>& in, bool encode) {
    std::vector<uint8_t> out(in.size());
    size_t i = 0;
    for (; i + 16 <= in.size(); i += 16) {
      uint8_t x[16], y[16];
      if (encode) {
        for (int k = 0; k < 16; ++k) x[k] = in[i + k] ^ f_[k];
        Block(enc_, x, y);
        for (int k = 0; k < 16; ++k) f_[k] ^= y[k];
      } else {
        Block(dec_, &in[i], y);
        for (int k = 0; k < 16; ++k) {
          y[k] ^= f_[k];
          f_[k] ^= in[i + k];
        }
      }
      std::copy(y, y + 16, out.begin() + i);
    }
    // For a tail shorter than 16 bytes, the keystream is E(F) and only the tail bytes are XORed. F
    // still takes all 16 bytes of E(F), so a 17-byte input moves the feedback twice.
    if (i < in.size()) {
      uint8_t k16[16];
      Block(enc_, f_, k16);
      for (size_t k = 0; i + k < in.size(); ++k) out[i + k] = in[i + k] ^ k16[k];
      for (int k = 0; k < 16; ++k) f_[k] ^= k16[k];
    }
    return out;
  }

 private:
  // With padding off, 16 bytes in give 16 bytes out, so the output length is not checked.
  static void Block(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out) {
    int len = 0;
    EVP_CipherUpdate(ctx, out, &len, in, 16);
  }
  // Both contexts are created in the member initialisers before the constructor body runs, and are
  // freed in the destructor.
  EVP_CIPHER_CTX* enc_ = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec_ = EVP_CIPHER_CTX_new();
  // The feedback block F, carried from call to call.
  uint8_t f_[16];
};

TEST(VTblCipherTest, AesBlockKnownAnswers) {
  struct Case {
    const char* source;
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"FIPS-197 appendix C.3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      {"SP 800-38A F.1.5 block 1",
       "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "6bc1bee22e409f96e93d7e117393172a", "f3eed1bdb5d2a03c064b5a7e3db181f8"},
      {"SP 800-38A F.1.5 block 2",
       "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "ae2d8a571e03ac9c9eb76fac45af8e51", "591ccb10d410ed26dc5ba74a31362870"},
      {"SP 800-38A F.1.5 block 4",
       "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f69f2445df4f9b17ad2b417be66c3710", "23304b7a39f9f3ff067d8d8f9e24ecc7"},
  };
  // Every case is encrypted and then decrypted back to its plain block, on every available
  // backend.
  for (AesBackend backend : Backends()) {
    BackendScope scope(backend);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.source) + " on " + Name(backend));
      auto key = FromHex(c.key), plain = FromHex(c.plain);
      uint8_t out[16], back[16];
      cipher_detail::Aes256EncryptBlock(key.data(), plain.data(), out);
      EXPECT_EQ(ToHex(out, 16), c.cipher);
      cipher_detail::Aes256DecryptBlock(key.data(), out, back);
      EXPECT_EQ(ToHex(back, 16), c.plain);
    }
  }
}

TEST(VTblCipherTest, Ripemd256KnownAnswers) {
  // The test vectors published with RIPEMD-256 by its designers.
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {"a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
      {"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {"message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
      {"abcdefghijklmnopqrstuvwxyz",
       "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
      {Repeat("1234567890", 8), "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
      {std::string(1000000, 'a'),
       "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978"},
  };
  // The last case hashes a million bytes, so it also exercises long inputs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 40));
    auto d = Ripemd256(c.message.data(), c.message.size());
    EXPECT_EQ(ToHex(d.data(), d.size()), c.digest);
  }
}

// The DigestText expectation is the base64 of the bytes C2 41 24 35, which is the CRC-32 of "abc"
// checked above, taken in little-endian order.
TEST(VTblCipherTest, ChecksumsAndDigestText) {
  const std::string abc = "abc", check = "123456789";
  EXPECT_EQ(Crc32(abc.data(), abc.size()), 0x352441C2u);
  EXPECT_EQ(Crc32(check.data(), check.size()), 0xCBF43926u);  // CRC-32/ISO-HDLC check value
  EXPECT_EQ(Crc16Arc(abc.data(), abc.size()), 0x9738);
  EXPECT_EQ(Crc16Arc(check.data(), check.size()), 0xBB3D);  // CRC-16/ARC check value
  EXPECT_EQ(DigestText(abc.data(), abc.size()), "wkEkNQ==");

  // RFC 4648 section 10.
  const std::pair<std::string, std::string> base64[] = {{"", ""},
                                                        {"f", "Zg=="},
                                                        {"fo", "Zm8="},
                                                        {"foo", "Zm9v"},
                                                        {"foob", "Zm9vYg=="},
                                                        {"fooba", "Zm9vYmE="},
                                                        {"foobar", "Zm9vYmFy"},
                                                        {"\xfb\xff", "+/8="}};
  // The "\xfb\xff" case reaches the '+' and '/' symbols of the alphabet.
  for (const auto& [in, out] : base64) EXPECT_EQ(Base64(in.data(), in.size()), out) << in;
}

// The word-parallel checksum and the table-sliced CRC agree with the plain byte and word loops
// for every length around their block sizes and at every alignment.
TEST(VTblCipherTest, FastChecksumsMatchPlainLoops) {
  // The bytes follow i * 151 + 17 mod 256, so neighbouring bytes differ.
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 151 + 17);
  // XORs whole little-endian words read with GetU32 and skips the trailing 1 to 3 bytes.
  auto plainXor = [](const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= n; i += 4) sum ^= GetU32(p + i);
    return sum;
  };
  // Bit-by-bit reflected CRC-16 with polynomial 0xA001 and start value 0, the form the CRC-16/ARC
  // check value above belongs to.
  auto plainCrc = [](const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
  };
  // Eight start offsets times every length up to 290 - start, so that every alignment and
  // remainder is covered.
  for (size_t start = 0; start < 8; ++start)
    for (size_t n = 0; n + start <= 290; ++n) {
      ASSERT_EQ(PageXorChecksum(bytes.data() + start, n), plainXor(bytes.data() + start, n))
          << start << " " << n;
      ASSERT_EQ(Crc16Arc(bytes.data() + start, n), plainCrc(bytes.data() + start, n))
          << start << " " << n;
    }
}

TEST(VTblCipherTest, PageXorChecksumCoversWholeWordsOnly) {
  const uint8_t b[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(PageXorChecksum(b, 3), 0u);
  EXPECT_EQ(PageXorChecksum(b, 4), 0x04030201u);
  EXPECT_EQ(PageXorChecksum(b, 7), 0x04030201u);  // trailing bytes are not covered
  EXPECT_EQ(PageXorChecksum(b, 8), 0x04030201u ^ 0x08070605u);
  EXPECT_EQ(PageXorChecksum(b, 15), 0x04030201u ^ 0x08070605u ^ 0x0C0B0A09u);
}

// Every length from 0 to 64 covers each partial-block size. The longer lengths straddle 128 and
// 256 and reach 4064 and 8160.
TEST(VTblCipherTest, ChainingModeMatchesModelForEveryLength) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 64; ++n) lengths.push_back(n);
  for (size_t n : {127u, 128u, 129u, 255u, 4064u, 8160u}) lengths.push_back(n);
  for (AesBackend backend : Backends()) {
    BackendScope scope(backend);
    for (size_t n : lengths) {
      SCOPED_TRACE(std::string(Name(backend)) + " length " + std::to_string(n));
      const auto plain = Bytes(n, uint32_t(n));
      // n % 3 picks one of three key texts, so the keys change between lengths.
      const std::string keyText = "key text " + std::to_string(n % 3);
      ReferenceChain model(keyText);
      const auto expected = model.Run(plain, true);

      std::vector<uint8_t> out(n);
      TVTblCipher(keyText).Encode(plain.data(), out.data(), n);
      ASSERT_EQ(out, expected);

      // Decode receives the same pointer as input and output, so in-place use is covered.
      std::vector<uint8_t> inPlace = out;  // decode in place with a fresh cipher
      TVTblCipher(keyText).Decode(inPlace.data(), inPlace.data(), n);
      ASSERT_EQ(inPlace, plain);
    }
  }
}

TEST(VTblCipherTest, WorkedExampleOfTheFormatNotes) {
  // docs/formats/container-password.md: key text "abc", 17 bytes, one whole and one partial block.
  const std::string text = "Hintfolio chains!";
  for (AesBackend backend : Backends()) {
    BackendScope scope(backend);
    uint8_t out[17];
    TVTblCipher("abc").Encode(reinterpret_cast<const uint8_t*>(text.data()), out, 17);
    EXPECT_EQ(ToHex(out, 17), "e16557a509754c030df42866ae330f78cb") << Name(backend);
  }
}

// The splits include zero-length pieces, runs of single bytes and pieces that end mid-block.
TEST(VTblCipherTest, FeedbackContinuesAcrossCalls) {
  // Pieces of a buffer run through one cipher object equal the model fed the same pieces:
  // whole blocks continue the chain, a partial block moves the feedback on by E(F).
  const std::vector<std::vector<size_t>> splits = {{16, 16, 16}, {5, 12},          {17, 0, 31},
                                                   {0, 3},       {250, 6, 1, 100}, {1, 1, 1, 1}};
  for (AesBackend backend : Backends()) {
    BackendScope scope(backend);
    for (const auto& split : splits) {
      ReferenceChain encModel("pieces"), decModel("pieces");
      TVTblCipher enc("pieces"), dec("pieces");
      // Each piece gets its own seed, so the pieces differ.
      uint32_t seed = 1;
      for (size_t piece : split) {
        const auto plain = Bytes(piece, seed++);
        std::vector<uint8_t> c(piece), p(piece);
        enc.Encode(plain.data(), c.data(), piece);
        ASSERT_EQ(c, encModel.Run(plain, true)) << Name(backend);
        dec.Decode(c.data(), p.data(), piece);
        ASSERT_EQ(p, plain) << Name(backend);
        // The decoder's output must also match a decoding model fed the same ciphertext pieces.
        ASSERT_EQ(p, decModel.Run(c, false));
      }
    }
  }
}

// After whole blocks, encoded or decoded, in one call or several, the cipher knows the page
// checksum of the ciphertext; a reset starts it again.
TEST(VTblCipherTest, CiphertextWordXorIsThePageChecksumOfTheCiphertext) {
  // The checksum is of the ciphertext on both sides: the encoder's output and the decoder's input.
  for (AesBackend backend : Backends()) {
    BackendScope scope(backend);
    for (size_t blocks : {size_t(0), size_t(1), size_t(7), size_t(9), size_t(254)}) {
      SCOPED_TRACE(std::string(Name(backend)) + " blocks " + std::to_string(blocks));
      const size_t n = blocks * 16;
      const auto plain = Bytes(n, uint32_t(blocks) + 3);
      std::vector<uint8_t> cipherText(n), back(n);
      TVTblCipher enc("checksum key");
      enc.Encode(plain.data(), cipherText.data(), n);
      EXPECT_EQ(enc.CiphertextWordXor(), PageXorChecksum(cipherText.data(), n));
      TVTblCipher dec("checksum key");
      // The decode is split into two whole-block calls. For 9 blocks, n = 144: the first call
      // takes 144 / 32 * 16 = 64 bytes (4 blocks) and the second the remaining 80 (5 blocks). For
      // 0 blocks, both calls are empty.
      dec.Decode(cipherText.data(), back.data(), n / 32 * 16);
      dec.Decode(cipherText.data() + n / 32 * 16, back.data() + n / 32 * 16, n - n / 32 * 16);
      EXPECT_EQ(back, plain);
      EXPECT_EQ(dec.CiphertextWordXor(), PageXorChecksum(cipherText.data(), n));
      dec.Reset();
      // Reset clears the running checksum back to 0.
      EXPECT_EQ(dec.CiphertextWordXor(), 0u);
    }
  }
}

// Reset must return a used cipher to the same start as a new one. A key text differing in its last
// character must give other output.
TEST(VTblCipherTest, ResetAndFreshCiphersRepeatTheOutput) {
  const auto plain = Bytes(40, 7);
  std::vector<uint8_t> a(40), b(40), c(40);
  TVTblCipher first("same key");
  first.Encode(plain.data(), a.data(), 40);
  TVTblCipher("same key").Encode(plain.data(), b.data(), 40);
  first.Reset();
  first.Encode(plain.data(), c.data(), 40);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  std::vector<uint8_t> other(40);
  TVTblCipher("same kez").Encode(plain.data(), other.data(), 40);
  EXPECT_NE(a, other);
}

TEST(VTblCipherTest, EveryByteOfTheKeyTextCounts) {
  // Page key texts hold zero bytes; texts that differ only after one, or only in length, are
  // different keys, also when they take turns on one thread (recent key schedules are reused).
  using namespace std::string_literals;
  // Several texts differ only after a zero byte, only in trailing zeros, or only in length. "\0"s
  // is one zero byte, not an empty text.
  const std::string keys[] = {"abc"s, "abc\0"s, "abc\0\0"s, "\0a"s,  "\0b"s,
                              "\0"s,  "x"s,     "abc\0x"s,  "abcd"s, std::string(64, 'k')};
  const auto plain = Bytes(48, 3);
  for (AesBackend backend : Backends()) {
    BackendScope scope(backend);
    std::vector<std::vector<uint8_t>> outputs;
    // The second round repeats every key on the same thread and must still match the model; only
    // the first round's outputs are compared pairwise.
    for (int round = 0; round < 2; ++round) {
      for (const std::string& key : keys) {
        std::vector<uint8_t> out(plain.size());
        TVTblCipher(key).Encode(plain.data(), out.data(), out.size());
        ASSERT_EQ(out, ReferenceChain(key).Run(plain, true)) << Name(backend);
        if (round == 0) outputs.push_back(out);
      }
    }
    for (size_t i = 0; i < outputs.size(); ++i)
      for (size_t j = i + 1; j < outputs.size(); ++j) EXPECT_NE(outputs[i], outputs[j]);
  }
}

// An empty key text leaves the cipher without a key; Encode and Decode then throw ECipherError.
TEST(VTblCipherTest, CipherWithoutKeyRaises) {
  TVTblCipher cipher("");
  EXPECT_FALSE(cipher.HasKey());
  uint8_t buf[16] = {};
  for (bool encode : {true, false}) {
    try {
      encode ? cipher.Encode(buf, buf, 16) : cipher.Decode(buf, buf, 16);
      FAIL() << "no exception";
    } catch (const ECipherError& e) {
      EXPECT_STREQ(e.what(), "TVTblCipher has no key: set a key before encoding or decoding.");
    }
  }
}

}  // namespace
}  // namespace hf
