// The xxHash rows against the library's published values and the library called directly, with
// byte outputs, repeated finals and a stored seed.
#include "zyndigest/xxhash.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <vector>

#include "digest_support.h"

using namespace zyndigest::test;

TEST(Xxhash, PublishedAndLibraryValues) {
  EXPECT_EQ(ZynDigestXxhash32_hash("", 0), 0x02CC5D05u);
  EXPECT_EQ(ZynDigestXxhash64_hash("", 0), 0xEF46DB3751D8E999ull);
  const std::vector<uint8_t> data = message(5000);
  for (size_t n : {1, 3, 15, 16, 17, 31, 32, 33, 1000, 5000}) {
    EXPECT_EQ(ZynDigestXxhash32_hash(data.data(), n), XXH32(data.data(), n, 0)) << n;
    EXPECT_EQ(ZynDigestXxhash64_hash(data.data(), n), XXH64(data.data(), n, 0)) << n;
    EXPECT_EQ(digestHex(ZynDigestXxhash64_algorithm(), {data.begin(), data.begin() + long(n)},
                        kOddPieces),
              beHex(XXH64(data.data(), n, 0), 8));
  }
}

TEST(Xxhash, OutputsFinalsAndSeed) {
  alignas(8) uint8_t memory[96];
  EXPECT_EQ(ZynDigestXxhash32_init(memory, 51), nullptr);
  EXPECT_EQ(ZynDigestXxhash64_init(memory, 95), nullptr);
  void *context = ZynDigestXxhash32_init(memory, 52);
  ZynDigestXxhash32_update(context, "abc", 3);
  uint8_t two[2];
  EXPECT_EQ(ZynDigestOps_final(ZynDigestXxhash32_algorithm(), context, two, 2), 2);
  EXPECT_EQ(hex(two, 2), beHex(XXH32("abc", 3, 0) >> 16, 2));
  // A final does not end the state.
  EXPECT_EQ(ZynDigestXxhash32_final(context), XXH32("abc", 3, 0));
  ZynDigestXxhash32_update(context, "def", 3);
  EXPECT_EQ(ZynDigestXxhash32_final(context), XXH32("abcdef", 6, 0));
  // A seed stored behind the state is used by reset.
  context = ZynDigestXxhash64_init(memory, sizeof memory);
  const uint64_t seed = 77;
  std::memcpy(memory + 88, &seed, 8);
  ZynDigestXxhash64_reset(context);
  ZynDigestXxhash64_update(context, "abc", 3);
  EXPECT_EQ(ZynDigestXxhash64_final(context), XXH64("abc", 3, 77));
  EXPECT_EQ(ZynDigestXxhash64_final(nullptr), 0u);
}
