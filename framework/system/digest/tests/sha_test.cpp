// SHA-1 and SHA-2: FIPS 180-4 examples and hashlib's values at every padding boundary, pieces,
// the empty final, the refusal of a short output by the slot, and the two SHA-256 compressions
// against each other on random messages.
#include "zyndigest/sha.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "digest_support.h"
#include "zynsal/cpu.h"

using namespace zyndigest::test;

namespace {

// Message n of the table: abc for 3, else the test pattern.
std::vector<uint8_t> tableMessage(size_t n) { return n == 3 ? bytesOf("abc") : message(n); }

// Forces the portable SHA-256 compression while it lives.
struct PortableOnly {
  // The switch is global to the process, not tied to a context, so it affects each SHA-256 and
  // SHA-224 digest computed during this object's life.
  PortableOnly() { zyndigest::detail::setPortableSha256Only(true); }
  // This sets false instead of restoring an earlier value, so objects must not be nested: the end
  // of the inner one would also end the outer one's effect.
  ~PortableOnly() { zyndigest::detail::setPortableSha256Only(false); }
};

}  // namespace

// The lengths follow the padding, which is one mark byte and the length field. With 64-byte blocks
// that is 1 + 8 bytes, so 55 still fits in one block and 56 spills into a second. With 128-byte
// blocks it is 1 + 16, so 111 fits and 112 spills. The lengths 63 to 65 and 127 to 129 surround a
// full block, and 197 and 389 are three blocks and 5 bytes.
TEST(Sha, PublishedValuesAtEveryBoundary) {
  struct Case {
    const ZynDigestAlgorithm *a;
    // Selects the message as well as its length: 3 means abc through tableMessage, so a row for 3
    // bytes of the test pattern cannot be listed.
    size_t n;
    const char *want;
  };
  const Case cases[] = {
      {ZynDigestSha1_algorithm(), 0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {ZynDigestSha1_algorithm(), 3, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {ZynDigestSha1_algorithm(), 55, "ddf57317ef34bfee3b6df83d359098930eb278bc"},
      {ZynDigestSha1_algorithm(), 56, "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},
      {ZynDigestSha1_algorithm(), 63, "c55856749bef509bdfe6bfebfc7bf4e793e82132"},
      {ZynDigestSha1_algorithm(), 64, "bede92be29c3874e1b54ddc77988d606fc857a8e"},
      {ZynDigestSha1_algorithm(), 65, "b05a80522b053d6dc7e0a517d0e70212c7dad11f"},
      {ZynDigestSha1_algorithm(), 197, "3150f1ed81f17065f8bc01122c0985fb0b297946"},
      {ZynDigestSha224_algorithm(), 0, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
      {ZynDigestSha224_algorithm(), 3, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {ZynDigestSha224_algorithm(), 55, "703a7d6e61c83903b5db54ddf6dda2268211b47c90bbdac2ed306d8a"},
      {ZynDigestSha224_algorithm(), 56, "850fef35478d7a94a417713dbded4a39c18be2b40e6f20f47066d306"},
      {ZynDigestSha224_algorithm(), 63, "246a939bfdd1eedb1ad51b53a250d197b5752aab09580b7f1df50df7"},
      {ZynDigestSha224_algorithm(), 64, "e480c1c21ffd3f109fc0cde0daf967c748932b64f8e259d98db17420"},
      {ZynDigestSha224_algorithm(), 65, "574507bf89b5d3a0b5dcf4a684a645f27f058f3b11fde279d5b0e462"},
      {ZynDigestSha224_algorithm(), 197,
       "4991ee3bf392889d97e11a50c5ba7147cb69d85670f38fe371172a9b"},
      {ZynDigestSha256_algorithm(), 0,
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {ZynDigestSha256_algorithm(), 3,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {ZynDigestSha256_algorithm(), 55,
       "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
      {ZynDigestSha256_algorithm(), 56,
       "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
      {ZynDigestSha256_algorithm(), 63,
       "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
      {ZynDigestSha256_algorithm(), 64,
       "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
      {ZynDigestSha256_algorithm(), 65,
       "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
      {ZynDigestSha256_algorithm(), 197,
       "c81fe8b267e3e5df58bb5607d9e98332cc3eb341a1c6d430a9f7e5a6a141751a"},
      {ZynDigestSha384_algorithm(), 0,
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fb"
       "d51ad2f14898b95b"},
      {ZynDigestSha384_algorithm(), 3,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc23"
       "58baeca134c825a7"},
      {ZynDigestSha384_algorithm(), 111,
       "341388a9dc2275074e90cf394323761919761c805fd9e370977c9966a0e8c81a52135f02577670b0"
       "071638a4a26dbc31"},
      {ZynDigestSha384_algorithm(), 112,
       "619cc5d06138526d70659eccf602d197e63e1050e22039a7feb40a30a5b2b08fb03729e291df12f8"
       "c576e6f1cd8af22a"},
      {ZynDigestSha384_algorithm(), 127,
       "f8234ab81f5f9641c656680825a9bbb3c2616bcc80b65d5e479a4d96742e1b8742330c9e8256ef5f"
       "03caa932487044ca"},
      {ZynDigestSha384_algorithm(), 128,
       "e8480e9c4dd90f88104a79cbaccec48edbd798a142b4f241d726dc252f1502350e824c7d18dadd59"
       "d7d716919fb8f9bf"},
      {ZynDigestSha384_algorithm(), 129,
       "430173387764874661acba1e914e50f6d0fbac534809e859b1da4396fad3d5f24c25c6a2d02486d8"
       "fbda3994713d981a"},
      {ZynDigestSha384_algorithm(), 389,
       "c1438eefdde6437486b6594f64cdb65e90ebe4ef9627c2d3236a0cd126bdbf457715a9ac154fd300"
       "434e34c0b6f057c3"},
      {ZynDigestSha512_algorithm(), 0,
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0"
       "ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {ZynDigestSha512_algorithm(), 3,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a8"
       "36ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {ZynDigestSha512_algorithm(), 111,
       "68cffa6d0d76f309c9ce0d35280939f8e25990c43b7b086ccdf709be35b07d4ddba599541ff2b1c1"
       "9d34ea49aeafb9659adb7ac3c0b078bb30a22d57fc6687ef"},
      {ZynDigestSha512_algorithm(), 112,
       "d0865c524d1dddf7c23b799c413f5adcd7caefd3f66a9b49750ec81066012c25a8bcf94ddea6dc52"
       "5691673097ca40e0101e897fc97218cfdb0704084e2bef4b"},
      {ZynDigestSha512_algorithm(), 127,
       "e0b6a20f1c0c88970a9340152cd5a1c1ecf3d3b8de55102741879438079473540133b812706e5dbe"
       "c322c8c9523b6fc8c6d16ee626e87ad5fe3d2916afedc369"},
      {ZynDigestSha512_algorithm(), 128,
       "99b16f17aa0b969a5b8f08f367719d516e330ccd2660b6f0688ec031dbc783de50a1cd185a2568db"
       "a75070a2403d17d4741d163578515dfd2ff756ddfe4d47b1"},
      {ZynDigestSha512_algorithm(), 129,
       "a1556e29185778aa5991e34b8884c840d589f0fbb4b8ed590e51e9ac4eb03a008125000db2671f8f"
       "e7f485b59a77b518670078ecb41a54b4cd02a7f1d2ca4c6d"},
      {ZynDigestSha512_algorithm(), 389,
       "7e591a231cc2e169924e73ca3d0627d250b7ee654d3526c7d70b215727b4c765e2e7ee7223f858a0"
       "9c650f9471c40e4e5893c2d123b7208a0b5fce62d6bbe6f7"},
      {ZynDigestSha512_224_algorithm(), 0,
       "6ed0dd02806fa89e25de060c19d3ac86cabb87d6a0ddd05c333b84f4"},
      {ZynDigestSha512_224_algorithm(), 3,
       "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
      {ZynDigestSha512_224_algorithm(), 111,
       "3d129253d4ab49fc6068dd89a1d20ac62c1b9813e8c751599e55b2e9"},
      {ZynDigestSha512_224_algorithm(), 112,
       "04bb9fe23acddc19212885e31154a8b013ffd1772e27a7254cb843e0"},
      {ZynDigestSha512_224_algorithm(), 127,
       "f461be3cb34e035bc26c9c1063a44d96f793ec041c1c3f9b3ef16d32"},
      {ZynDigestSha512_224_algorithm(), 128,
       "f635f046846689502b92ab1c55f8511150b9bf221be32b3454d68dc4"},
      {ZynDigestSha512_224_algorithm(), 129,
       "67fc3616f1b3a87cd908d35603bb73c29406fff6f049b2465d7c9c6a"},
      {ZynDigestSha512_224_algorithm(), 389,
       "c118e2cbf198910502d7fb9d7e9c4deeb84b0ed43eb2f00886ce235c"},
      {ZynDigestSha512_256_algorithm(), 0,
       "c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a"},
      {ZynDigestSha512_256_algorithm(), 3,
       "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
      {ZynDigestSha512_256_algorithm(), 111,
       "32889a63b00e93a91df09b4292875c8e9ea2d30e482b2f5ab713396275e9378b"},
      {ZynDigestSha512_256_algorithm(), 112,
       "468a00c6f938065156bfddf56b22592f569052587264673bc893e92cd1953953"},
      {ZynDigestSha512_256_algorithm(), 127,
       "b7c1bcb3d1d523364187e023ee03210674ee05a8fd54d40aad07ecf6bdfe4c8c"},
      {ZynDigestSha512_256_algorithm(), 128,
       "5e14bd0208397b56f5f1b3afb8e48bfcce3c7312684a46bbe9b210503680e547"},
      {ZynDigestSha512_256_algorithm(), 129,
       "6c92b5cdba34ee8137d902ba15d4f6246bb2a07c0fef5a0fa536bc8d8db0390f"},
      {ZynDigestSha512_256_algorithm(), 389,
       "8c866b892e444605d36a35e03da7eefcb938a8a3dde88f915b4b8a229c4d3903"},
  };
  for (const Case &c : cases) {
    const std::vector<uint8_t> m = tableMessage(c.n);
    EXPECT_EQ(digestHex(c.a, m), c.want) << c.n;
    // Single bytes make the context collect a block in its buffer before it can be compressed.
    EXPECT_EQ(digestHex(c.a, m, {1}), c.want) << c.n;
    EXPECT_EQ(digestHex(c.a, m, kOddPieces), c.want) << c.n;
    // The extra byte moves the message to an odd address, and it also keeps the pointer to data()
    // + 1 valid when n is 0.
    std::vector<uint8_t> shifted(c.n + 1);
    // An empty vector may return null from data(), and memcpy must not be given null even for a
    // length of 0.
    if (c.n) std::memcpy(shifted.data() + 1, m.data(), c.n);
    // A first piece of 70 bytes covers one 64-byte block and leaves 6 bytes over, read from an
    // unaligned address. For the rows with 128-byte blocks it is less than a block and has to wait
    // in the buffer.
    std::vector<uint8_t> d = digestOf(c.a, shifted.data() + 1, c.n, {70});
    EXPECT_EQ(hex(d.data(), d.size()), c.want) << c.n;
    // Final with a null context gives the digest of the empty message, so it can be compared only
    // with the rows where n is 0.
    if (c.n == 0) {
      std::vector<uint8_t> out((size_t)ZynDigestOps_digestSize(c.a));
      EXPECT_EQ(ZynDigestOps_final(c.a, nullptr, out.data(), out.size()), (int32_t)out.size());
      EXPECT_EQ(hex(out.data(), out.size()), c.want);
    }
  }
  // The truncated rows start from their own values.
  uint8_t a[64], b[32];
  ZynDigestSha512_hash("abc", 3, a, 64);
  ZynDigestSha512_256_hash("abc", 3, b, 32);
  // Cutting a SHA-512 digest to 32 bytes would make these equal. The table shows them apart from
  // the first byte: ddaf35a1 against 53048e26.
  EXPECT_NE(hex(a, 32), hex(b, 32));
}

TEST(Sha, SlotRefusesAShortOutputAndKeepsTheContext) {
  for (const ZynDigestAlgorithm *a :
       {ZynDigestSha1_algorithm(), ZynDigestSha256_algorithm(), ZynDigestSha384_algorithm()}) {
    // Sized for the SHA-512 context and used for all three rows, so init is told the whole size,
    // not the row's own.
    alignas(8) uint8_t memory[ZYN_SHA512_CONTEXT_SIZE];
    void *context = ZynDigestOps_init(a, memory, sizeof memory);
    ZynDigestOps_update(a, context, "abc", 3);
    // The 0xEE fill makes even a partial write visible.
    std::vector<uint8_t> out((size_t)ZynDigestOps_digestSize(a), 0xEE);
    ZynDigestOut shortOut;
    // One byte short is the tightest refusal: 19 bytes offered for the 20 of SHA-1.
    ZynDigestOut_setBytes(&shortOut, out.data(), out.size() - 1);
    // The row's function pointer is called directly, so the refusal tested is the slot's own and
    // not one made by ZynDigestOps_final.
    a->final(a, context, &shortOut);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE));
    // The same context must still finish correctly. This requires the slot to check the output
    // size before it pads, compresses or wipes anything, because those steps cannot be undone.
    ZynDigestOps_final(a, context, out.data(), out.size());
    EXPECT_EQ(hex(out.data(), out.size()), digestHex(a, bytesOf("abc")));
  }
}

TEST(Sha, DirectFunctions) {
  // One buffer with the size of the largest context serves each algorithm in turn. Every block
  // below starts with an init, which must not rely on what the previous one left there.
  alignas(8) uint8_t context[ZYN_SHA512_CONTEXT_SIZE];
  uint8_t out[64];
  ZynSha256_init(context);
  ZynSha256_update(context, "a", 1);
  ZynSha256_update(context, "bc", 2);
  ZynSha256_final(context, out);
  EXPECT_EQ(hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The finish wipes a SHA-2 context.
  EXPECT_EQ(std::vector<uint8_t>(context, context + ZYN_SHA256_CONTEXT_SIZE),
            std::vector<uint8_t>(ZYN_SHA256_CONTEXT_SIZE, 0));
  // After the wipe the memory holds no start values, so a context needs a new init before it can
  // take another message.
  ZynSha224_init(context);
  ZynSha224_update(context, "abc", 3);
  ZynSha224_final(context, out);
  EXPECT_EQ(hex(out, 28), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
  ZynSha384_init(context);
  ZynSha384_update(context, "abc", 3);
  ZynSha384_final(context, out);
  // Four bytes are enough to tell the variants apart; the table test above compares the whole
  // digests.
  EXPECT_EQ(hex(out, 4), "cb00753f");
  // SHA-512/224 has its own init and final but shares ZynSha512_update, because it differs from
  // SHA-512 only in start values and output length. The init and final must belong to the same
  // variant.
  ZynSha512_224_init(context);
  ZynSha512_update(context, "abc", 3);
  ZynSha512_224_final(context, out);
  EXPECT_EQ(hex(out, 28), "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa");
  ZynSha512_256_init(context);
  ZynSha512_update(context, "abc", 3);
  ZynSha512_256_final(context, out);
  EXPECT_EQ(hex(out, 4), "53048e26");
  ZynSha512_init(context);
  ZynSha512_update(context, "abc", 3);
  ZynSha512_final(context, out);
  EXPECT_EQ(hex(out, 4), "ddaf35a1");
  ZynSha1_init(context);
  ZynSha1_update(context, "abc", 3);
  ZynSha1_final(context, out);
  EXPECT_EQ(hex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha, BothSha256CompressionsAgree) {
  // Without the extensions there is no second compression to compare, and a pass would prove
  // nothing.
  if (!ZynCPU_hasSHA()) GTEST_SKIP() << "no SHA extensions on this processor";
  // The fixed seed gives the same messages on every run, so a mismatch can be reproduced.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    // Lengths run from 0 to 2999 bytes, which is up to 46 full blocks and 55 bytes, so runs of
    // many blocks are covered as well as short tails.
    std::vector<uint8_t> m(rng() % 3000);
    for (auto &b : m) b = (uint8_t)rng();
    // SHA-224 uses the same compression with other start values and a shorter output.
    for (const ZynDigestAlgorithm *a : {ZynDigestSha256_algorithm(), ZynDigestSha224_algorithm()}) {
      // This must be computed before the object below exists, or both digests would come from the
      // portable code.
      const std::string hardware = digestHex(a, m, kOddPieces);
      // It lives until the end of this pass of the inner loop, so the next algorithm starts with
      // the hardware path again.
      PortableOnly portable;
      // ASSERT leaves the test at the first mismatch, and the destructor still clears the global
      // switch on that return, so later tests are not affected.
      ASSERT_EQ(digestHex(a, m, kOddPieces), hardware) << m.size();
    }
  }
}
