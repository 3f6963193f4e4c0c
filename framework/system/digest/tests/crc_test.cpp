// The CRC engine and Adler-32: catalogue check values for the registry rows and for other
// parameters, tables against the plain engine, the fast paths against the table path, the CRC-32
// of zlib's convention against zlib, and bit reversal.
#include "zyndigest/crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "digest_support.h"

using namespace zyndigest::test;

namespace {

// Checks the CRC rows, custom CRC parameters, Adler-32 and the bit-reversal helpers against
// catalogue values, zlib and each other. Most CRC tests start a context, feed it the nine check
// digits or seeded random bytes, and compare the value read back. Attaching a lookup table to one
// of two equal contexts lets a row's fast path be compared with the table path. Sizes, offsets and
// split points are varied because the kernels work in blocks and must handle the leftovers.
const std::vector<uint8_t> kCheck = bytesOf("123456789");

// The seed fixes the whole sequence, so a failing length or offset fails again on the next run.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = (uint8_t)rng();
  return v;
}

// The polynomial is given in its unreflected form even when reflected is set, as in 0x1021 for
// CRC-16/KERMIT. The check value is the result after xorOut has been applied.
struct Custom {
  const char *name;
  int32_t width;
  uint32_t poly, init, xorOut;
  int reflected;
  uint32_t check;
};

// Values of the CRC catalogue for "123456789".
const Custom kCustom[] = {
    {"CRC-8/SMBUS", 8, 0x07, 0, 0, 0, 0xF4},
    {"CRC-5/USB", 5, 0x05, 0x1F, 0x1F, 1, 0x19},
    {"CRC-16/KERMIT", 16, 0x1021, 0, 0, 1, 0x2189},
    {"CRC-16/MODBUS", 16, 0x8005, 0xFFFF, 0, 1, 0x4B37},
    {"CRC-24/OPENPGP", 24, 0x864CFB, 0xB704CE, 0, 0, 0x21CF02},
    {"CRC-32/BZIP2", 32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFC891918},
    {"CRC-32/MPEG-2", 32, 0x04C11DB7, 0xFFFFFFFF, 0, 0, 0x0376E6E7},
    {"CRC-32Q", 32, 0x814141AB, 0, 0, 0, 0x3010BF7F},
    // The registry's own parameters through the custom constructor.
    {"CRC-32", 32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0xCBF43926},
    {"CRC-16/IBM-3740", 16, 0x1021, 0xFFFF, 0, 0, 0x29B1},
};

}  // namespace

TEST(Crc, RegistryRowsGiveTheCatalogueValues) {
  struct Case {
    const ZynDigestAlgorithm *a;
    uint32_t check, empty;
  };
  // For a CRC the value of no bytes is the initial register xored with the final mask: CRC-32
  // gives 0xFFFFFFFF ^ 0xFFFFFFFF = 0, while the CCITT row has no mask and keeps 0xFFFF. Adler-32
  // starts its low sum at 1 and its high sum at 0, hence 1.
  const Case cases[] = {
      {ZynDigestCrc32_algorithm(), 0xCBF43926u, 0}, {ZynDigestCrc32c_algorithm(), 0xE3069283u, 0},
      {ZynDigestCrc16_algorithm(), 0xBB3Du, 0},     {ZynDigestCcitt_algorithm(), 0x29B1u, 0xFFFF},
      {ZynDigestXmodem_algorithm(), 0x31C3u, 0},    {ZynDigestAdler32_algorithm(), 0x091E01DEu, 1},
  };
  for (const Case &c : cases) {
    alignas(8) uint8_t memory[32];
    void *context = ZynDigestOps_init(c.a, memory, sizeof memory);
    ASSERT_NE(context, nullptr);
    // The generic final has to match the row's word size, and the same flag later selects two or
    // four digest bytes.
    const bool narrow = ZynDigestOps_wordBits(c.a) == 16;
    auto value = [&](void *ctx) -> uint32_t {
      return narrow ? ZynDigestOps_final16(c.a, ctx) : ZynDigestOps_final32(c.a, ctx);
    };
    // Reading the value must not disturb the context, because the update below continues from it.
    EXPECT_EQ(value(context), c.empty);
    EXPECT_EQ(value(nullptr), c.empty);
    ZynDigestOps_update(c.a, context, kCheck.data(), kCheck.size());
    EXPECT_EQ(value(context), c.check);
    // The piece sizes cycle, so the nine bytes arrive as 1, 2, 1, 2, 1, 2.
    std::vector<uint8_t> d = digestOf(c.a, kCheck.data(), kCheck.size(), {1, 2});
    EXPECT_EQ(hex(d.data(), d.size()), beHex(c.check, narrow ? 2 : 4));
  }
  EXPECT_EQ(ZynDigestCrc32_hash("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(ZynDigestCcitt_hash("123456789", 9), 0x29B1u);
  // The low half is 1 plus the byte sum, 1 + 919 = 920 = 0x398; the high half adds up the running
  // low sums.
  EXPECT_EQ(ZynDigestAdler32_hash("Wikipedia", 9), 0x11E60398u);
  alignas(8) uint8_t memory[32];
  // The buffer really has 32 bytes; the refusal depends on the size argument alone.
  EXPECT_EQ(ZynDigestCrc32_init(memory, 31), nullptr);
  EXPECT_EQ(ZynDigestAdler32_init(memory, 3), nullptr);
}

TEST(Crc, CustomParametersWithAndWithoutTable) {
  for (const Custom &c : kCustom) {
    SCOPED_TRACE(c.name);
    alignas(8) uint8_t context[ZYN_CRC_CONTEXT_SIZE];
    ASSERT_NE(
        ZynCrc_initCustom(context, sizeof context, c.width, c.poly, c.init, c.xorOut, c.reflected),
        nullptr);
    // Splitting after four bytes shows that the register is carried from one update to the next.
    ZynCrc_update(context, kCheck.data(), 4);
    ZynCrc_update(context, kCheck.data() + 4, 5);
    EXPECT_EQ(ZynCrc_value(context), c.check);
    uint32_t table[256];
    // An unreflected byte table needs a register of at least 8 bits, while a reflected one also
    // works for narrower widths such as the 5-bit USB entry.
    const bool tableable = c.reflected || c.width >= 8;
    // Reset returns the context, so the register is back at its initial value before the table is
    // attached. The table lies outside the context and must live as long as updates use it.
    EXPECT_EQ(ZynCrc_makeTable(ZynCrc_reset(context), table, sizeof table) != nullptr, tableable);
    ZynCrc_update(context, kCheck.data(), kCheck.size());
    EXPECT_EQ(ZynCrc_value(context), c.check);
  }
  alignas(8) uint8_t context[ZYN_CRC_CONTEXT_SIZE];
  // Three refusals: one byte too little memory, width 0, and width 33, which is more than the
  // 32-bit register holds.
  EXPECT_EQ(ZynCrc_initCustom(context, 31, 32, 1, 0, 0, 0), nullptr);
  EXPECT_EQ(ZynCrc_initCustom(context, 32, 0, 1, 0, 0, 0), nullptr);
  EXPECT_EQ(ZynCrc_initCustom(context, 32, 33, 1, 0, 0, 0), nullptr);
  EXPECT_EQ(ZynCrc_value(nullptr), 0u);
}

TEST(Crc, TablesNeedTheirFullSize) {
  alignas(8) uint8_t context[ZYN_CRC_CONTEXT_SIZE];
  alignas(4) uint8_t table[1024];
  const std::vector<uint8_t> data = randomBytes(5000, 1);
  const uint32_t plain = ZynDigestCrc32_hash(data.data(), data.size());
  ZynDigestCrc32_init(context, sizeof context);
  // A 32-bit table takes 256 * 4 = 1024 bytes. A refusal must leave the context usable, which the
  // update and final that follow confirm.
  EXPECT_EQ(ZynDigestCrc32_makeTable(context, table, 1023), nullptr);
  ZynDigestCrc32_update(context, data.data(), data.size());
  EXPECT_EQ(ZynDigestCrc32_final(context), plain);
  // Without this reset the second run would continue from the first run's register instead of
  // starting over.
  ZynDigestCrc32_reset(context);
  EXPECT_EQ(ZynDigestCrc32_makeTable(context, table, 1024), table);
  ZynDigestCrc32_update(context, data.data(), data.size());
  EXPECT_EQ(ZynDigestCrc32_final(context), plain);

  // Width 16: 512 bytes of 16-bit entries; entry 1 is the reflected or plain polynomial.
  ZynDigestCrc16_init(context, sizeof context);
  EXPECT_EQ(ZynDigestCrc16_makeTable(context, table, 511), nullptr);
  EXPECT_EQ(ZynDigestCrc16_makeTable(context, table, 512), table);
  uint16_t entry;
  // This reads entry 128. In a reflected table seven right shifts bring 0x80 down to 1, and the
  // eighth shifts that bit out and leaves 0xA001, which is 0x8005 with its bits reversed.
  std::memcpy(&entry, table + 2 * 128, 2);
  EXPECT_EQ(entry, 0xA001);
  ZynDigestXmodem_init(context, sizeof context);
  EXPECT_EQ(ZynDigestXmodem_makeTable(context, table, 512), table);
  // In the unreflected table entry 1 starts as 0x0100, reaches 0x8000 after seven left shifts, and
  // the eighth leaves the polynomial itself.
  std::memcpy(&entry, table + 2, 2);
  EXPECT_EQ(entry, 0x1021);
  ZynDigestXmodem_update(context, kCheck.data(), kCheck.size());
  EXPECT_EQ(ZynDigestXmodem_final(context), 0x31C3);
  EXPECT_EQ(ZynCrc_makeTable(context, nullptr, 512), nullptr);
}

// The rows' fast paths (folding, the CRC-32C instruction, slicing) against the table path, over
// lengths around every block size, at odd addresses, fed in pieces.
TEST(Crc, FastPathsEqualTheTablePath) {
  // Long enough for the largest length, 65537, at the largest offset, 5.
  const std::vector<uint8_t> data = randomBytes(70000, 2);
  const ZynDigestAlgorithm *rows[] = {ZynDigestCrc32_algorithm(), ZynDigestCrc32c_algorithm(),
                                      ZynDigestCrc16_algorithm(), ZynDigestCcitt_algorithm(),
                                      ZynDigestXmodem_algorithm()};
  const size_t lengths[] = {0,   1,   7,   8,   15,   16,   127,  128,  255,  256,
                            257, 511, 512, 513, 1023, 1024, 1025, 4096, 4099, 65537};
  for (const ZynDigestAlgorithm *a : rows) {
    for (size_t n : lengths) {
      for (size_t offset : {0, 1, 5}) {
        alignas(8) uint8_t fast[32], slow[32];
        alignas(4) uint8_t table[1024];
        ZynDigestOps_init(a, fast, sizeof fast);
        ZynDigestOps_init(a, slow, sizeof slow);
        // Attaching a table moves this context to the table path, while the other keeps the row's
        // own fast path. The 1024 bytes suffice for both entry widths.
        ZynCrc_makeTable(slow, table, sizeof table);
        // The cut at a third makes the second piece start at another alignment; for one byte the
        // first piece is empty.
        ZynCrc_update(fast, data.data() + offset, n / 3);
        ZynCrc_update(fast, data.data() + offset + n / 3, n - n / 3);
        ZynCrc_update(slow, data.data() + offset, n);
        ASSERT_EQ(ZynCrc_value(fast), ZynCrc_value(slow))
            << ZynDigestOps_digestBits(a) << " bits, " << n << " bytes at " << offset;
      }
    }
  }
}

TEST(Crc32, MatchesZlibAcrossLengthsAlignmentsAndSeeds) {
  const std::vector<uint8_t> data = randomBytes(1 << 20, 42);
  // Lengths either side of the 128- and 256-byte folding blocks and of the two-block minimum
  // of each kernel, so every dispatch path and every tail size is met.
  const size_t lengths[] = {0,    1,     15,    63,     64,
                            255,  256,   257,   319,    320,
                            511,  512,   513,   767,    768,
                            1000, 1023,  1024,  1279,   4096,
                            4097, 65537, 65791, 262144, data.size() - 7};
  for (size_t len : lengths) {
    // The longest length is seven bytes short of the data, so offset 7 ends exactly at its end.
    for (size_t offset : {0, 1, 7}) {
      for (uint32_t seed : {0u, 0xffffffffu, 0x12345678u}) {
        SCOPED_TRACE(testing::Message() << len << " " << offset << " " << seed);
        // In zlib's convention the seed is the finished CRC of the bytes before, so 0 starts a new
        // sum and the inversions stay inside the call.
        uint32_t want = uint32_t(crc32(seed, data.data() + offset, uInt(len)));
        EXPECT_EQ(ZynCrc32_compute(seed, data.data() + offset, len), want);
      }
    }
  }
  std::vector<uint8_t> same(100000, 0x5a);
  uint32_t pieces = 0;
  // Each result seeds the next call: 24 pieces of 4096 bytes, then one of 1696.
  for (size_t at = 0; at < same.size(); at += 4096) {
    pieces = ZynCrc32_compute(pieces, same.data() + at, std::min<size_t>(4096, same.size() - at));
  }
  EXPECT_EQ(pieces, ZynCrc32_compute(0, same.data(), same.size()));
}

TEST(Crc32, CopyingVariantCopiesAndMatches) {
  std::vector<uint8_t> src(70016), dst(70016, 0);
  // 131 is odd, so any 256 neighbouring bytes all differ and a slightly misplaced copy shows up.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 131 + 7);
  for (size_t len : {0, 10, 255, 256, 300, 511, 512, 800, 1024, 4096, 69999}) {
    SCOPED_TRACE(len);
    std::fill(dst.begin(), dst.end(), 0);
    // Source and destination start at different odd offsets, so they cannot both be aligned at
    // once.
    EXPECT_EQ(ZynCrc32_copy(0x1234u, dst.data() + 1, src.data() + 3, len),
              ZynCrc32_compute(0x1234u, src.data() + 3, len));
    EXPECT_TRUE(std::equal(src.begin() + 3, src.begin() + 3 + long(len), dst.begin() + 1));
    // The byte just past the copy was cleared above and must still be 0, which catches an overrun.
    EXPECT_EQ(dst[1 + len], 0);
  }
}

TEST(Adler32, MatchesZlibOverLongRuns) {
  const std::vector<uint8_t> data = randomBytes(3 * 5552 + 100, 3);
  const std::vector<uint8_t> high(20000, 0xFF);  // the largest sums per run
  for (const std::vector<uint8_t> *v : {&data, &high}) {
    // 5552 is the longest run zlib sums before it must reduce modulo 65521 to stay within 32 bits,
    // so the lengths sit on both sides of it.
    for (size_t n : std::vector<size_t>{0, 1, 15, 16, 5551, 5552, 5553, v->size()}) {
      EXPECT_EQ(ZynDigestAdler32_hash(v->data(), n), uint32_t(adler32(1, v->data(), uInt(n)))) << n;
    }
    std::vector<uint8_t> d =
        digestOf(ZynDigestAdler32_algorithm(), v->data(), v->size(), kOddPieces);
    uint32_t want = uint32_t(adler32(1, v->data(), uInt(v->size())));
    EXPECT_EQ(hex(d.data(), 4), beHex(want, 4));
  }
}

TEST(Bits, Reverse) {
  EXPECT_EQ(ZynBits_reverse32(0x00000001u), 0x80000000u);
  EXPECT_EQ(ZynBits_reverse32(0x04C11DB7u), 0xEDB88320u);
  // Bits turn round within each byte while the bytes keep their order: 0x35 is 00110101 and
  // becomes 10101100, or 0xAC.
  uint8_t bytes[5] = {0x01, 0x80, 0x0F, 0x35, 0xFF};
  uint8_t out[5];
  ZynBits_reverseBytes(out, bytes, 5);
  EXPECT_EQ(hex(out, 5), "8001f0acff");
  ZynBits_reverseBytesInPlace(bytes, 5);
  EXPECT_EQ(hex(bytes, 5), "8001f0acff");
  // Overlapping both ways.
  uint16_t halves[6] = {0x0001, 0x0002, 0x0003, 0x0004, 0, 0};
  // The destination starts one element above the source, so a simple front-to-back loop would
  // overwrite values before reading them.
  ZynBits_reverse16s(halves + 1, halves, 4);
  EXPECT_EQ(halves[1], 0x8000);
  EXPECT_EQ(halves[4], 0x2000);
  // Now the destination lies below the source. Reversing twice restores the original 1 to 4 in the
  // first four elements.
  ZynBits_reverse16s(halves, halves + 1, 4);
  EXPECT_EQ(halves[0], 0x0001);
  EXPECT_EQ(halves[3], 0x0004);
  uint32_t words[3] = {1, 2, 3};
  ZynBits_reverse32sInPlace(words, 3);
  EXPECT_EQ(words[2], 0xC0000000u);
  uint32_t copy[3];
  ZynBits_reverse32s(copy, words, 3);
  EXPECT_EQ(copy[1], 2u);
  // With a count of 1 just the first element changes, from 0x0001 to 0x8000.
  ZynBits_reverse16sInPlace(halves, 1);
  EXPECT_EQ(halves[0], 0x8000);
}
