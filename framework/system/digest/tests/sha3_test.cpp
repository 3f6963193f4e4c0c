// SHA-3 and Keccak: FIPS 202 and Keccak values of the empty message and abc, hashlib's values at
// the rate boundaries, splits inside lanes, and the direct functions.
#include "zyndigest/sha3.h"

#include <gtest/gtest.h>

#include <vector>

#include "digest_support.h"

using namespace zyndigest::test;

TEST(Sha3, EmptyAndAbc) {
  struct Case {
    const ZynDigestAlgorithm *a;
    // Null where the table has no value for this message; the loop then checks that row with the
    // empty message alone.
    const char *empty, *abc;
  };
  const Case cases[] = {
      {ZynDigestSha3_224_algorithm(), "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7",
       "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
      {ZynDigestSha3_256_algorithm(),
       "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a",
       "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      {ZynDigestSha3_384_algorithm(),
       "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d"
       "5"
       "f004",
       "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf2283"
       "76"
       "d25"},
      {ZynDigestSha3_512_algorithm(),
       "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3"
       "a"
       "c558f500199d95b6d3e301758586281dcd26",
       "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e"
       "3"
       "934057340b4cf408d5a56592f8274eec53f0"},
      {ZynDigestKeccak_224_algorithm(), "f71837502ba8e10837bdd8d365adb85591895602fc552b48b7390abd",
       nullptr},
      {ZynDigestKeccak_256_algorithm(),
       "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470",
       "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      {ZynDigestKeccak_384_algorithm(),
       "2c23146a63a29acf99e73b88f8c24eaa7dc60aa771780ccc006afbfa8fe2479b2dd2b21362337441ac12b515911"
       "9"
       "57ff",
       nullptr},
      {ZynDigestKeccak_512_algorithm(),
       "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304c00fa9caf9d87976ba469bcbe06"
       "7"
       "13b435f091ef2769fb160cdab33d3670680e",
       nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(digestHex(c.a, {}), c.empty);
    // The size comes from the row itself, so the same loop serves digests from 28 to 64 bytes.
    std::vector<uint8_t> out((size_t)ZynDigestOps_digestSize(c.a));
    // A null context stands for a message that never had an update, so final must write the same
    // digest as hashing an empty message.
    ZynDigestOps_final(c.a, nullptr, out.data(), out.size());
    EXPECT_EQ(hex(out.data(), out.size()), c.empty);
    if (c.abc) {
      EXPECT_EQ(digestHex(c.a, bytesOf("abc")), c.abc);
      // A piece size of 1 splits the message between updates; the digest must not depend on where
      // the split falls.
      EXPECT_EQ(digestHex(c.a, bytesOf("abc"), {1}), c.abc);
    }
  }
}

// The lengths sit at each row's rate, the bytes absorbed per permutation, which is 200 minus twice
// the digest size: 144, 136, 104 and 72 for SHA3-224, 256, 384 and 512. At 135 bytes SHA3-256 has
// one byte left in the block, so the first and last padding marks share it; at 136 the block is
// full and padding needs another block; 272 is two full blocks.
TEST(Sha3, RateBoundariesAndSplits) {
  struct Case {
    const ZynDigestAlgorithm *a;
    size_t n;
    const char *want;
  };
  const Case cases[] = {
      {ZynDigestSha3_224_algorithm(), 143,
       "173f9a33363959f396f98143846cdcf196c4b53b790ab7e87896dbef"},
      {ZynDigestSha3_224_algorithm(), 144,
       "9f86e9419fb4b658c051ca35aaa2dca71c64797be6af09cbb466ae5d"},
      {ZynDigestSha3_224_algorithm(), 288,
       "86a557b612cd9379dd4dd3253d801c6543c3ef6398c0c7b6ed36d423"},
      {ZynDigestSha3_256_algorithm(), 135,
       "d9dcf1f98e49a79b0643a9e68fef48079ff8777c5e7e7f93469ded65f192ac71"},
      {ZynDigestSha3_256_algorithm(), 136,
       "743bd32e775ac7387a57d4d574c89ddef5ebcb08bb5cc6b88c55a27b5035cc45"},
      {ZynDigestSha3_256_algorithm(), 137,
       "01d47e8d6dce6e3dcbf1baa6f845b6ace4ef74bd17da8176ecc49bc35dbe5d21"},
      {ZynDigestSha3_256_algorithm(), 272,
       "ddeb5151c079739970e780e6257d0c4d52d83bf82c6aa8d47d5195530b5d5f4b"},
      {ZynDigestSha3_384_algorithm(), 104,
       "f89b2364b91de0445508314c65afc20664d0a3e01544d4e13e87d798ec341b07f146a3e71a5c1919e8061f733a8"
       "f"
       "fe4a"},
      {ZynDigestSha3_384_algorithm(), 105,
       "aa637e2b76610e009335ce271afd9348f499e85239d86c220077827ab29d9975a0479d7a0ffa95bded7c3446b5b"
       "c"
       "d0b0"},
      {ZynDigestSha3_512_algorithm(), 72,
       "2ec0da5ff440c192d33033c4257eb39dcbd27edd7e41b5ac8db9daf13db501a2ef938151aaddd82f600335654f7"
       "7"
       "512cbcc926ec5abb05b79282ec716d685618"},
      {ZynDigestSha3_512_algorithm(), 144,
       "c6b8908e7b60f09ed38ffaf0ff9d6f3edd53ce3140076fc947bd3962c79c64d845d80b48f63b076dd7f4f0c360e"
       "b"
       "952dc940c99ed09a6fbdeabb51035b18e41d"},
  };
  for (const Case &c : cases) {
    const std::vector<uint8_t> m = message(c.n);
    // A lane is 8 bytes. A piece of 8 ends on a lane edge, while 7 stops one byte short of it and
    // 9 ends one byte into the next lane, so partly filled lanes have to be carried from one
    // update to the next.
    for (const std::vector<size_t> &pieces :
         {std::vector<size_t>{}, std::vector<size_t>{1}, std::vector<size_t>{7},
          std::vector<size_t>{8}, std::vector<size_t>{9}, kOddPieces}) {
      EXPECT_EQ(digestHex(c.a, m, pieces), c.want) << c.n;
    }
  }
}

TEST(Sha3, DirectFunctions) {
  alignas(8) uint8_t context[ZYN_SHA3_CONTEXT_SIZE];
  // Init returns 1 for a width it does not support and 0 on success, so a caller must test for
  // nonzero, not for true.
  for (int bits : {128, 320, 1024, 0}) EXPECT_EQ(ZynSha3_init(context, bits), 1) << bits;
  EXPECT_EQ(ZynSha3_init(context, 384), 0);
  ZynSha3_init256(context);
  ZynSha3_update(context, "ab", 2);
  ZynSha3_update(context, "c", 1);
  EXPECT_EQ(hex(ZynSha3_finalize(context), 32),
            "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  ZynSha3_init256(context);
  // The result is not an error code here: 3 returns 1 and switches to Keccak padding, as the
  // digest below shows, which is the Keccak-256 value of the empty message. The flag is set after
  // init and before finalize.
  EXPECT_EQ(ZynSha3_setFlags(context, 3), 1);
  EXPECT_EQ(ZynSha3_setFlags(context, 0), 0);  // the flag stays
  EXPECT_EQ(hex(ZynSha3_finalize(context), 32),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  uint8_t out[64];
  std::memset(out, 0xEE, sizeof out);
  // The second argument takes flags: 2 is refused here, as is the width of 200 in the next call.
  EXPECT_EQ(ZynSha3_hashBuffer(256, 2, "abc", 3, out, 32), 1);
  EXPECT_EQ(ZynSha3_hashBuffer(200, 0, "abc", 3, out, 32), 1);
  // Flag 1 selects Keccak, and an output shorter than the digest is accepted and receives its
  // first 10 bytes.
  EXPECT_EQ(ZynSha3_hashBuffer(256, 1, "abc", 3, out, 10), 0);
  // Byte 11 still holds the 0xEE fill, so the short call stopped at its limit and neither refused
  // call left a 32-byte digest behind.
  EXPECT_EQ(hex(out, 11), "4e03657aea45a94fc7d4ee");
  EXPECT_EQ(ZynSha3_hashBuffer(512, 0, "", 0, out, 64), 0);
  EXPECT_EQ(hex(out, 4), "a69f73cc");
  // A row's start accepts its own size only.
  ZynDigestSha3_384_init(context, sizeof context);
  // The row's final returns the number of bytes written. The start has also dropped the Keccak
  // flag set earlier on this memory, since 0c63a75b opens the SHA-3 value.
  EXPECT_EQ(ZynDigestSha3_384_final(context, out, 48), 48);
  EXPECT_EQ(hex(out, 4), "0c63a75b");
}
