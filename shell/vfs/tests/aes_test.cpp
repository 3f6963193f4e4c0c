// The block cipher against the FIPS-197 appendix C vectors, and key-size handling.
#include <gtest/gtest.h>

#include <cstring>

#include "qvfs/crypto.h"

namespace {

// Checks the AES block functions: each known key goes through both key schedules, one block is
// encrypted and compared, and that same output is decrypted back to the plaintext. Keys and blocks
// are written as hex text and turned into bytes two digits at a time, so an odd last digit would
// be dropped. A second test passes bit counts other than 128, 192 and 256 and expects both setups
// to answer 0 rounds.
std::vector<unsigned char> hex(const char *s) {
  std::vector<unsigned char> out;
  for (; s[0] && s[1]; s += 2) out.push_back(uint8_t(std::stoi(std::string(s, 2), nullptr, 16)));
  return out;
}

struct Vector {
  int bits;
  const char *key;
  const char *cipher;
};

// Plaintext 00112233445566778899aabbccddeeff with keys 000102...; FIPS-197 appendix C.
const Vector kVectors[] = {
    {128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(Aes, MatchesFips197VectorsBothWays) {
  auto plain = hex("00112233445566778899aabbccddeeff");
  for (const Vector &v : kVectors) {
    SCOPED_TRACE(v.bits);
    auto key = hex(v.key);
    auto expected = hex(v.cipher);
    QornAesSchedule enc, dec;
    int rounds = QornAes_setupEncrypt(&enc, key.data(), v.bits);
    // 128, 192 and 256 bits give 4 + 6 = 10, 6 + 6 = 12 and 8 + 6 = 14 rounds.
    EXPECT_EQ(rounds, v.bits / 32 + 6);
    EXPECT_EQ(QornAes_setupDecrypt(&dec, key.data(), v.bits), rounds);
    unsigned char out[16], back[16];
    QornAes_encryptBlock(&enc, rounds, plain.data(), out);
    EXPECT_EQ(0, std::memcmp(out, expected.data(), 16));
    QornAes_decryptBlock(&dec, rounds, out, back);
    EXPECT_EQ(0, std::memcmp(back, plain.data(), 16));
  }
}

TEST(Aes, RefusesOtherKeySizes) {
  QornAesSchedule s;
  unsigned char key[32] = {0};
  for (int bits : {0, 64, 127, 129, 255, 512}) {
    EXPECT_EQ(QornAes_setupEncrypt(&s, key, bits), 0) << bits;
    EXPECT_EQ(QornAes_setupDecrypt(&s, key, bits), 0) << bits;
  }
}

}  // namespace
