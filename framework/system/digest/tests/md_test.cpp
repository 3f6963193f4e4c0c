// MD4 and MD5 against the RFC 1320 and 1321 test suites and OpenSSL's values at the padding
// boundaries; pieces, odd addresses, the empty final and MD4's wiped context.
#include "zyndigest/md.h"

#include <gtest/gtest.h>

#include <vector>

#include "digest_support.h"

using namespace zyndigest::test;

namespace {

const char *const kSuite[] = {
    "",
    "a",
    "abc",
    "message digest",
    "abcdefghijklmnopqrstuvwxyz",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
    "1234567890123456789012345678901234567890123456789012345678901234567890"
    "1234567890"};

}  // namespace

TEST(Md, RfcSuites) {
  const char *md4[] = {"31d6cfe0d16ae931b73c59d7e0c089c0", "bde52cb31de33e46245e05fbdbd6fb24",
                       "a448017aaf21d8525fc10ae87aa6729d", "d9130a8164549fe818874806e1c7014b",
                       "d79e1c308aa5bbcdeea8ed63df412da9", "043f8582f241db351ce627e153e7f0e4",
                       "e33b4ddc9c38f2199c3e7b164fcc0536"};
  const char *md5[] = {"d41d8cd98f00b204e9800998ecf8427e", "0cc175b9c0f1b6a831c399e269772661",
                       "900150983cd24fb0d6963f7d28e17f72", "f96b697d7cb7938d525a2f31aaf161d0",
                       "c3fcd3d76192e4007dfb496cca67e13b", "d174ab98d277d9f5a5611c2c9f419d9f",
                       "57edf4a22be3c955ac49da2e2107b67a"};
  for (size_t i = 0; i < std::size(kSuite); ++i) {
    const std::vector<uint8_t> m = bytesOf(kSuite[i]);
    EXPECT_EQ(digestHex(ZynDigestMd4_algorithm(), m), md4[i]) << kSuite[i];
    EXPECT_EQ(digestHex(ZynDigestMd5_algorithm(), m), md5[i]) << kSuite[i];
    EXPECT_EQ(digestHex(ZynDigestMd5_algorithm(), m, {1}), md5[i]) << kSuite[i];
  }
  uint8_t out[16];
  EXPECT_EQ(ZynDigestOps_final(ZynDigestMd4_algorithm(), nullptr, out, 16), 16);
  EXPECT_EQ(hex(out, 16), md4[0]);
  EXPECT_EQ(ZynDigestOps_final(ZynDigestMd5_algorithm(), nullptr, out, 16), 16);
  EXPECT_EQ(hex(out, 16), md5[0]);
}

TEST(Md, PaddingBoundaries) {
  struct Case {
    size_t n;
    const char *md4, *md5;
  };
  const Case cases[] = {
      {55, "04d44dc3dbdcf7604f259009de6e352f", "52c0e574e1198de5fe3f8f11440dcb1b"},
      {56, "cdbc435e37e7a468d04702cf9eba65bb", "46c9907fc908ee68b1e7b8e71286a518"},
      {63, "45a8744e99878276c47927b0164921f4", "a62f6d59e837867693f042f5b8f5a236"},
      {64, "87733dbe6c3fc125ee30897c751bd9d6", "7160b8fb5e9e4023d549c3971fbaeead"},
      {65, "82dd3042d4378ef1b420f15c61975b8b", "70bd662e7aefbda85a0f7244167b7897"},
  };
  for (const Case &c : cases) {
    const std::vector<uint8_t> m = message(c.n);
    EXPECT_EQ(digestHex(ZynDigestMd4_algorithm(), m), c.md4) << c.n;
    EXPECT_EQ(digestHex(ZynDigestMd4_algorithm(), m, kOddPieces), c.md4) << c.n;
    EXPECT_EQ(digestHex(ZynDigestMd5_algorithm(), m, kOddPieces), c.md5) << c.n;
    std::vector<uint8_t> shifted(c.n + 1);
    std::memcpy(shifted.data() + 1, m.data(), c.n);
    uint8_t out[16];
    ZynDigestMd5_hash(shifted.data() + 1, c.n, out, 16);
    EXPECT_EQ(hex(out, 16), c.md5) << c.n;
  }
}

TEST(Md, DirectFunctionsAndWipedContext) {
  alignas(8) uint8_t context[ZYN_MD4_CONTEXT_SIZE];
  uint8_t out[16];
  ZynMd4_init(context);
  ZynMd4_update(context, "ab", 2);
  ZynMd4_update(context, "c", 1);
  ZynMd4_final(out, context);
  EXPECT_EQ(hex(out, 16), "a448017aaf21d8525fc10ae87aa6729d");
  EXPECT_EQ(std::vector<uint8_t>(context, context + sizeof context),
            std::vector<uint8_t>(sizeof context, 0));
  ZynMd5_init(context);
  ZynMd5_update(context, "abc", 3);
  ZynMd5_final(context, out);
  EXPECT_EQ(hex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
  // A short output through the record receives the first bytes (the slot itself refuses it).
  ZynDigestMd4_init(context, sizeof context);
  EXPECT_EQ(ZynDigestMd4_final(context, out, 4), 4);
  EXPECT_EQ(hex(out, 4), "31d6cfe0");
}
