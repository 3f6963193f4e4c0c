// The generic operations: record queries, descriptor stores for every kind and count, short
// outputs, missing slots, and the hexadecimal text.
#include "zyndigest/ops.h"

#include <gtest/gtest.h>

#include <vector>

#include "digest_support.h"
#include "zyndigest/checksum.h"
#include "zyndigest/crc.h"
#include "zyndigest/md.h"
#include "zyndigest/sha3.h"

using namespace zyndigest::test;

namespace {

// A record with no optional slot, and one with nothing at all.
void nopReset(const ZynDigestAlgorithm *, void *) {}
const ZynDigestAlgorithm kNoFinal = {nullptr, nopReset, nullptr, nullptr, nullptr,
                                     nullptr, 32,       32,      0,       4};

}  // namespace

TEST(DigestOps, RecordQueries) {
  struct Case {
    const ZynDigestAlgorithm *a;
    int32_t digestSize, blockSize, contextSize, digestBits, wordBits;
  };
  const Case cases[] = {
      {ZynDigestCrc16_algorithm(), 2, 0, 32, 16, 16},
      {ZynDigestAdler32_algorithm(), 4, 0, 4, 32, 32},
      {ZynDigestFnv1a_64_algorithm(), 8, 0, 8, 64, 64},
      {ZynDigestMd5_algorithm(), 16, 64, 96, 128, 0},
      {ZynDigestSha3_256_algorithm(), 32, 136, 224, 256, 0},
      {ZynDigestKeccak_256_algorithm(), 32, 0, 224, 256, 0},
      {nullptr, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ZynDigestOps_digestSize(c.a), c.digestSize);
    EXPECT_EQ(ZynDigestOps_blockSize(c.a), c.blockSize);
    EXPECT_EQ(ZynDigestOps_contextSize(c.a), c.contextSize);
    EXPECT_EQ(ZynDigestOps_digestBits(c.a), c.digestBits);
    EXPECT_EQ(ZynDigestOps_wordBits(c.a), c.wordBits);
  }
}

TEST(DigestOps, InitNeedsTheWholeContext) {
  alignas(16) uint8_t memory[256];
  const ZynDigestAlgorithm *md5 = ZynDigestMd5_algorithm();
  EXPECT_EQ(ZynDigestOps_init(md5, memory, 95), nullptr);
  EXPECT_EQ(ZynDigestOps_init(md5, memory, 96), memory);
  EXPECT_EQ(ZynDigestOps_init(md5, nullptr, 96), nullptr);
  EXPECT_EQ(ZynDigestOps_init(nullptr, memory, 96), nullptr);
  // Updates and resets without a record or context do nothing.
  ZynDigestOps_update(nullptr, memory, "x", 1);
  ZynDigestOps_update(md5, nullptr, "x", 1);
  ZynDigestOps_update(md5, memory, nullptr, 5);
  ZynDigestOps_reset(nullptr, memory);
  EXPECT_EQ(digestHex(md5, {}), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(DigestOps, WordStoresIntoEveryKindAndCount) {
  struct Case {
    uint16_t kind, count;
    std::vector<uint8_t> want;  // the storage's bytes afterwards (native words little-endian)
    int32_t stored;
  };
  // putU32 of 0x11223344.
  const Case cases[] = {
      {ZYN_DIGEST_OUT_BYTES, 2, {0x11, 0x22, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 2},
      {ZYN_DIGEST_OUT_BYTES, 6, {0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE, 0xEE, 0xEE}, 4},
      {ZYN_DIGEST_OUT_U32, 1, {0x44, 0x33, 0x22, 0x11, 0xEE, 0xEE, 0xEE, 0xEE}, 4},
      {ZYN_DIGEST_OUT_U16, 4, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
      {ZYN_DIGEST_OUT_U64, 1, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
      {7, 8, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
      {ZYN_DIGEST_OUT_BYTES, 0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " count " << c.count);
    alignas(8) uint8_t storage[8];
    std::memset(storage, 0xEE, 8);
    ZynDigestOut out{storage, c.kind, c.count};
    EXPECT_EQ(ZynDigestOut_putU32(&out, 0x11223344u), c.stored);
    EXPECT_EQ(std::vector<uint8_t>(storage, storage + 8), c.want);
  }

  alignas(8) uint8_t b[16];
  ZynDigestOut out;
  ZynDigestOut_setBytes(&out, b, 1);
  EXPECT_EQ(ZynDigestOut_putU16(&out, 0xABCD), 1);
  EXPECT_EQ(b[0], 0xAB);
  ZynDigestOut_setBytes(&out, b, 3);
  EXPECT_EQ(ZynDigestOut_putU64(&out, 0x0102030405060708ull), 3);
  EXPECT_EQ(hex(b, 3), "010203");
  ZynDigestOut_setBytes(&out, b, 6);
  EXPECT_EQ(ZynDigestOut_putU32Pair(&out, 0xA1A2A3A4u, 0xB1B2B3B4u), 6);
  EXPECT_EQ(hex(b, 6), "a1a2a3a4b1b2");
  ZynDigestOut_setBytes(&out, b, 16);
  EXPECT_EQ(ZynDigestOut_putU64Pair(&out, 1, 0x0203040506070809ull), 16);
  EXPECT_EQ(hex(b, 16), "00000000000000010203040506070809");
  uint64_t words[2] = {0, 0};
  ZynDigestOut_setU64(&out, words, 1);
  EXPECT_EQ(ZynDigestOut_putU64Pair(&out, 5, 6), 8);
  EXPECT_EQ(words[1], 0u);
  uint32_t pair[2] = {0, 0};
  ZynDigestOut_setU32(&out, pair, 2);
  EXPECT_EQ(ZynDigestOut_putU32Pair(&out, 5, 6), 8);
  EXPECT_EQ(pair[1], 6u);
  uint16_t half = 0;
  ZynDigestOut_setU16(&out, &half, 1);
  EXPECT_EQ(ZynDigestOut_putU16(&out, 0x1234), 2);
  EXPECT_EQ(half, 0x1234);
  ZynDigestOut_setBytes(&out, b, 70000);
  EXPECT_EQ(out.count, 65535);
  EXPECT_EQ(ZynDigestOut_bytes(&out, 65536), nullptr);
  ZynDigestOut_reset(&out);
  EXPECT_EQ(out.data, nullptr);
}

TEST(DigestOps, ShortOutputsReceiveTheFirstBytes) {
  const ZynDigestAlgorithm *adler = ZynDigestAdler32_algorithm();
  alignas(8) uint8_t memory[128];
  uint8_t two[2];
  void *context = ZynDigestOps_init(adler, memory, sizeof memory);
  ZynDigestOps_update(adler, context, "Wikipedia", 9);
  EXPECT_EQ(ZynDigestOps_final(adler, context, two, 2), 2);
  EXPECT_EQ(hex(two, 2), "11e6");  // 0x11E60398

  // A byte-string digest written short: its first bytes, and the count written.
  const ZynDigestAlgorithm *md5 = ZynDigestMd5_algorithm();
  uint8_t five[5];
  ZynDigestOps_init(md5, memory, sizeof memory);
  EXPECT_EQ(ZynDigestOps_final(md5, memory, five, 5), 5);
  EXPECT_EQ(hex(five, 5), "d41d8cd98f");
  EXPECT_EQ(ZynDigestMd5_hash("abc", 3, five, 5), 5);
  EXPECT_EQ(hex(five, 5), "900150983c");
  ZynDigestOut out;
  ZynDigestOut_setBytes(&out, five, 3);
  ZynDigestOps_hashTo(ZynDigestSha3_256_algorithm(), nullptr, "", 0, &out);  // no one-shot slot
  EXPECT_EQ(hex(five, 3), "000000");
  ZynDigestOps_init(md5, memory, sizeof memory);
  ZynDigestOps_hashTo(md5, memory, "abc", 3, &out);
  EXPECT_EQ(hex(five, 3), "900150");

  // A long buffer takes the digest only.
  std::vector<uint8_t> big(70000, 0xEE);
  const ZynDigestAlgorithm *fnv64 = ZynDigestFnv1a_64_algorithm();
  ZynDigestOps_init(fnv64, memory, sizeof memory);
  EXPECT_EQ(ZynDigestOps_hashBytes(fnv64, memory, "a", 1, big.data(), big.size()), 8);
  EXPECT_EQ(hex(big.data(), 9), "af63dc4c8601ec8cee");
}

TEST(DigestOps, MissingSlotsClearTheOutput) {
  alignas(8) uint8_t memory[8];
  uint32_t word = 99;
  EXPECT_EQ(ZynDigestOps_final32(&kNoFinal, memory), 0u);
  EXPECT_EQ(ZynDigestOps_final(&kNoFinal, memory, &word, 4), 0);
  uint8_t bytes[4] = {1, 2, 3, 4};
  ZynDigestOut out;
  ZynDigestOut_setBytes(&out, bytes, 4);
  ZynDigestOps_finalTo(&kNoFinal, memory, &out);
  EXPECT_EQ(hex(bytes, 4), "00000000");
  std::memset(bytes, 7, 4);
  EXPECT_EQ(ZynDigestOps_hashBytes(ZynDigestCrc32_algorithm(), nullptr, "abc", 3, bytes, 4), 0);
  EXPECT_EQ(hex(bytes, 4), "00000000");
  EXPECT_EQ(ZynDigestOps_hashBytes(nullptr, nullptr, "abc", 3, bytes, 4), 0);
  EXPECT_EQ(ZynDigestOps_hash64(nullptr, memory, "abc", 3), 0u);
  uint64_t first = 1, second = 1;
  EXPECT_EQ(ZynDigestOps_final64Pair(&kNoFinal, memory, &first, &second), 0u);
  EXPECT_EQ(first + second, 0u);
}

TEST(Hex, Encode) {
  const uint8_t data[4] = {0x0A, 0x0B, 0x0C, 0x0D};
  char buffer[16];
  EXPECT_EQ(ZynHex_encode(buffer, 5, data, 4), 8);
  EXPECT_STREQ(buffer, "0a0b");
  EXPECT_EQ(ZynHex_encode(buffer, 4, data, 4), 8);
  EXPECT_STREQ(buffer, "0a0");
  EXPECT_EQ(ZynHex_encode(buffer, sizeof buffer, nullptr, 4), 8);
  EXPECT_STREQ(buffer, "");
  buffer[0] = 'x';
  EXPECT_EQ(ZynHex_encode(buffer, 0, data, 4), 8);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(ZynHex_encode(nullptr, 16, data, 4), 8);
}

TEST(Hex, EncodeBitsAndValues) {
  const uint32_t words[2] = {0x89ABCDEFu, 0x01234567u};
  char buffer[40];
  EXPECT_EQ(ZynHex_encodeBits(buffer, sizeof buffer, 64, words), 16);
  EXPECT_STREQ(buffer, "0123456789abcdef");
  EXPECT_EQ(ZynHex_encodeBits(buffer, sizeof buffer, 37, words), 10);
  EXPECT_STREQ(buffer, "0789abcdef");  // only the low 37 bits
  EXPECT_EQ(ZynHex_encodeBits(buffer, 5, 64, words), 16);
  EXPECT_STREQ(buffer, "0123");
  EXPECT_EQ(ZynHex_encodeBits(buffer, sizeof buffer, 0, words), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(ZynHex_encodeU32(buffer, sizeof buffer, 16, 0xBEEFCAFEu), 4);
  EXPECT_STREQ(buffer, "cafe");
  EXPECT_EQ(ZynHex_encodeU32(buffer, sizeof buffer, 99, 0xBEEFCAFEu), 8);
  EXPECT_STREQ(buffer, "beefcafe");
  EXPECT_EQ(ZynHex_encodeU64(buffer, sizeof buffer, 64, 0x0102030405060708ull), 16);
  EXPECT_STREQ(buffer, "0102030405060708");
  EXPECT_EQ(ZynHex_encodeU128(buffer, sizeof buffer, 200, 2, 1), 32);
  EXPECT_STREQ(buffer, "00000000000000010000000000000002");

  uint32_t split[5];
  const uint64_t values[2] = {0x1111111122222222ull, 0x3333333344444444ull};
  EXPECT_EQ(ZynDigestOps_splitWords(96, split, 5, values, 2), 3);
  EXPECT_EQ(split[0], 0x22222222u);
  EXPECT_EQ(split[1], 0x11111111u);
  EXPECT_EQ(split[3], 0x33333333u);
  EXPECT_EQ(split[4], 0u);
}
