// sysv, bsd, tcl and the FNV rows: published and the rows' own values, empty input, splits, and
// short byte outputs.
#include "zyndigest/checksum.h"

#include <gtest/gtest.h>

#include <vector>

#include "digest_support.h"

using namespace zyndigest::test;

// Pins the small checksum and FNV rows to fixed values, then checks that every way of reaching a
// digest agrees. Known inputs go through the one-shot functions first. The generic operations are
// then run over each row in one piece, in uneven pieces and with a final in the middle. Byte
// outputs shorter than the digest are checked last.
TEST(Checksum, KnownValues) {
  EXPECT_EQ(ZynDigestSysv_hash("", 0), 0);
  EXPECT_EQ(ZynDigestBsd_hash("", 0), 0);
  EXPECT_EQ(ZynDigestTcl_hash("", 0), 0u);
  EXPECT_EQ(ZynDigestFnv1_hash("", 0), 0x811c9dc5u);
  EXPECT_EQ(ZynDigestFnv1a_hash("", 0), 0x811c9dc5u);
  EXPECT_EQ(ZynDigestFnv1_64_hash("", 0), 0xcbf29ce484222325ull);
  EXPECT_EQ(ZynDigestFnv1a_64_hash("", 0), 0xcbf29ce484222325ull);

  EXPECT_EQ(ZynDigestBsd_hash("\x01", 1), 1);
  // The sum rotates right by one bit within 16 bits before each byte is added, so 1 becomes 0x8000
  // and adding 0 keeps it.
  EXPECT_EQ(ZynDigestBsd_hash("\x01\x00", 2), 0x8000);
  EXPECT_EQ(ZynDigestBsd_hash("abc", 3), 16556);
  // Each step is nine times the sum plus the byte: 97 * 9 + 98 = 971, then 971 * 9 + 99 = 8838.
  EXPECT_EQ(ZynDigestTcl_hash("ab", 2), 971u);
  EXPECT_EQ(ZynDigestTcl_hash("abc", 3), 8838u);
  EXPECT_EQ(ZynDigestFnv1_hash("a", 1), 0x050c5d7eu);
  EXPECT_EQ(ZynDigestFnv1a_hash("a", 1), 0xe40c292cu);
  EXPECT_EQ(ZynDigestFnv1_64_hash("a", 1), 0xaf63bd4c8601b7beull);
  EXPECT_EQ(ZynDigestFnv1a_64_hash("a", 1), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(ZynDigestFnv1_64_hash("foobar", 6), 0x340d8765a4dda9c2ull);
  EXPECT_EQ(ZynDigestFnv1a_64_hash("foobar", 6), 0x85944171f73967e8ull);

  std::vector<uint8_t> ones(65537, 1);
  // The sum wraps at 16 bits without folding the carry back in: 65536 ones give 0, not 1.
  EXPECT_EQ(ZynDigestSysv_hash(ones.data(), 65536), 0);
  EXPECT_EQ(ZynDigestSysv_hash(ones.data(), 65537), 1);
  std::vector<uint8_t> high(1000, 0xFF);
  EXPECT_EQ(ZynDigestSysv_hash(high.data(), high.size()), (1000 * 255) % 65536);
}

TEST(Checksum, EmptyContextsAndStepsAgreeWithOneShot) {
  const std::vector<uint8_t> data = message(1000);
  const ZynDigestAlgorithm *rows[] = {ZynDigestSysv_algorithm(),    ZynDigestBsd_algorithm(),
                                      ZynDigestTcl_algorithm(),     ZynDigestFnv1_algorithm(),
                                      ZynDigestFnv1a_algorithm(),   ZynDigestFnv1_64_algorithm(),
                                      ZynDigestFnv1a_64_algorithm()};
  for (const ZynDigestAlgorithm *a : rows) {
    SCOPED_TRACE(ZynDigestOps_digestBits(a));
    EXPECT_EQ(digestHex(a, data, kOddPieces), digestHex(a, data));
    // A final leaves the context as it was: more bytes may follow.
    alignas(8) uint8_t memory[8];
    void *context = ZynDigestOps_init(a, memory, sizeof memory);
    ZynDigestOps_update(a, context, data.data(), 300);
    // The 64-bit final serves the narrower rows too, since its result is compared just with a
    // second call.
    uint64_t first = ZynDigestOps_final64(a, context);
    EXPECT_EQ(ZynDigestOps_final64(a, context), first);
    ZynDigestOps_update(a, context, data.data() + 300, data.size() - 300);
    // Eight bytes hold the widest digest here; the resize then drops the tail that a 16-bit or
    // 32-bit row does not fill.
    std::vector<uint8_t> whole(8);
    ZynDigestOps_final(a, context, whole.data(), whole.size());
    whole.resize((size_t)ZynDigestOps_digestSize(a));
    EXPECT_EQ(hex(whole.data(), whole.size()), digestHex(a, data));
    // Without a context: the value of no bytes.
    std::vector<uint8_t> empty((size_t)ZynDigestOps_digestSize(a));
    ZynDigestOps_final(a, nullptr, empty.data(), empty.size());
    EXPECT_EQ(hex(empty.data(), empty.size()), digestHex(a, {}));
  }
}

TEST(Checksum, ShortByteOutputsKeepTheHighBytes) {
  uint8_t one = 0;
  alignas(8) uint8_t memory[8];
  void *context = ZynDigestBsd_init(memory, sizeof memory);
  ZynDigestBsd_update(context, "\x01\x00", 2);
  // The value 0x8000 is written high byte first, so a one-byte buffer gets 0x80 and the return
  // value counts that byte.
  EXPECT_EQ(ZynDigestOps_final(ZynDigestBsd_algorithm(), context, &one, 1), 1);
  EXPECT_EQ(one, 0x80);
  uint8_t three[3];
  ZynDigestOps_hashBytes(ZynDigestFnv1a_64_algorithm(), ZynDigestFnv1a_64_init(memory, 8), "a", 1,
                         three, 3);
  EXPECT_EQ(hex(three, 3), "af63dc");
}
