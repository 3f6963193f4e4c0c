// The registry, digest objects, HMAC and PBKDF2: names, aliases and case; RFC 2202 and RFC 4231
// HMAC vectors (and the same construction over SHA-3 and SHA-512/256); refusals; states, clones
// and results; RFC 6070 PBKDF2 vectors and hashlib's for SHA-256 and SHA-512.
#include "zyndigest/digest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest_support.h"
#include "zyndigest/md.h"
#include "zyndigest/sha.h"

using namespace zyndigest::test;

namespace {

// Checks digest objects from creation to result, along with the registry lookups that supply their
// algorithm records. A record goes into a plain or keyed digest, message bytes are fed in, and
// resultHex finalises it and returns text to compare with known values. DigestPtr owns the object
// it holds and releases it through this deleter at the end of its scope. The HMAC table picks
// inputs by index from hmacCases, so the order of that list matters. A record without a final
// callback drives the failure path, and PBKDF2 runs both from raw passwords and from a keyed
// digest.
struct Releaser {
  void operator()(ZynDigest *d) const { ZynDigest_release(d); }
};
using DigestPtr = std::unique_ptr<ZynDigest, Releaser>;

// Asks for the needed size with a null buffer, then fills a string of that size. The size includes
// the terminating zero, so a SHA-1 result asks for 41 characters and pop_back leaves 40. Asking
// for the result also finalises the digest, after which it takes no more data.
std::string resultHex(ZynDigest *d) {
  std::string s((size_t)ZynDigest_hexResult(d, nullptr, 0), '\0');
  // A size of 0 means there is no result; pop_back on an empty string would be undefined.
  if (s.empty()) return s;
  ZynDigest_hexResult(d, s.data(), s.size());
  s.pop_back();
  return s;
}

// The HMAC test keys and messages: RFC 4231 cases 1 to 4 and 6 and 7 (also RFC 2202's), with an
// 80-byte key between them (RFC 2202's larger-than-block key).
struct KeyAndMessage {
  std::vector<uint8_t> key, message;
};

// The position in this list is the index used by the expected values in the HMAC test, so a new
// case belongs at the end. Keys run from 4 bytes to 131, shorter and longer than the 64-byte block
// of MD5, SHA-1 and SHA-256; 131 also exceeds the 128-byte block of SHA-512.
std::vector<KeyAndMessage> hmacCases() {
  std::vector<uint8_t> k4(25);
  // The fourth key is the bytes 1 to 25, in order.
  for (int i = 0; i < 25; ++i) k4[(size_t)i] = (uint8_t)(i + 1);
  return {
      {std::vector<uint8_t>(20, 0x0b), bytesOf("Hi There")},
      {bytesOf("Jefe"), bytesOf("what do ya want for nothing?")},
      {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd)},
      {k4, std::vector<uint8_t>(50, 0xcd)},
      {std::vector<uint8_t>(80, 0xaa),
       bytesOf("Test Using Larger Than Block-Size Key - Hash Key First")},
      {std::vector<uint8_t>(131, 0xaa),
       bytesOf("Test Using Larger Than Block-Size Key - Hash Key First")},
      {std::vector<uint8_t>(131, 0xaa),
       bytesOf(
           "This is a test using a larger than block-size key and a larger than block-size data. "
           "The key needs to be hashed before being used by the HMAC algorithm.")},
  };
}

// Reset and update do nothing but must exist, so that the missing final is the one thing that can
// go wrong with the record below.
void fakeReset(const ZynDigestAlgorithm *, void *) {}
void fakeUpdate(const ZynDigestAlgorithm *, void *, const void *, uint64_t) {}
// A record that never finishes: finalisation must fail.
const ZynDigestAlgorithm kNoFinal = {nullptr, fakeReset, fakeUpdate, nullptr, nullptr,
                                     nullptr, 32,        32,         0,       4};

}  // namespace

// Each index is taken to its name, and the name back to the index and to the same record, so a
// name bound to the wrong row or listed twice fails here.
TEST(Registry, NamesAliasesAndCase) {
  for (uint32_t i = 0; i < ZYN_DIGEST_ALGORITHM_COUNT; ++i) {
    const char *name = ZynDigest_getAlgorithmName(i);
    ASSERT_NE(name, nullptr) << i;
    EXPECT_EQ(ZynDigest_findAlgorithm(name), (int32_t)i);
    EXPECT_EQ(ZynDigest_lookupAlgorithm(name), ZynDigest_callAlgorithm(i));
    EXPECT_NE(ZynDigest_callAlgorithm(i), nullptr);
  }
  // Both an index just past the table and the largest possible one must give null instead of
  // reading outside it.
  EXPECT_EQ(ZynDigest_getAlgorithmName(39), nullptr);
  EXPECT_EQ(ZynDigest_getAlgorithmName(UINT32_MAX), nullptr);
  EXPECT_EQ(ZynDigest_callAlgorithm(39), nullptr);
  struct Case {
    const char *name;
    int32_t index;
  };
  // Case is ignored and some names have a second spelling, such as a slash in place of the hyphen.
  // The whole name must match: a trailing space, the bare prefix "crc" and "keccak256" without its
  // hyphen all give -1.
  const Case cases[] = {{"MD5", 23},     {"sha512/256", 30}, {"Sha512/224", 29}, {"SPOOKY128", 8},
                        {"fnv1_32", 16}, {"fnv1a_32", 17},   {"keccak-256", 36}, {"keccak256", -1},
                        {"", -1},        {"sha256 ", -1},    {"crc", -1}};
  for (const Case &c : cases) EXPECT_EQ(ZynDigest_findAlgorithm(c.name), c.index) << c.name;
  EXPECT_EQ(ZynDigest_findAlgorithm(nullptr), -1);
  EXPECT_EQ(ZynDigest_lookupAlgorithm("nope"), nullptr);
  // The records carry the table's numbers.
  const ZynDigestAlgorithm *spooky = ZynDigest_lookupAlgorithm("spooky");
  // Digest length is reported in bits here, while context and block sizes are in bytes.
  EXPECT_EQ(ZynDigestOps_digestBits(spooky), 128);
  EXPECT_EQ(ZynDigestOps_contextSize(spooky), 304);
  // The SHA-3 block is the 1600-bit state less twice the digest length: 1600 - 448 = 1152 bits, or
  // 144 bytes.
  EXPECT_EQ(ZynDigestOps_blockSize(ZynDigest_lookupAlgorithm("sha3-224")), 144);
  EXPECT_EQ(ZynDigestOps_contextSize(ZynDigest_lookupAlgorithm("sha512-224")), 216);
}

TEST(Hmac, PublishedVectors) {
  // The index selects the key and message from hmacCases, and want is the full tag in lowercase
  // hexadecimal.
  struct Case {
    const char *algorithm;
    size_t index;
    const char *want;
  };
  const Case cases[] = {
      {"md5", 0, "5ccec34ea9656392457fa1ac27f08fbc"},
      {"md5", 1, "750c783e6ab0b503eaa86e310a5db738"},
      {"md5", 2, "2ab8b9a9f7d3894d15ad8383b97044b2"},
      {"md5", 3, "697eaf0aca3a3aea3a75164746ffaa79"},
      {"md5", 4, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {"md5", 5, "bfecaf4efff90a3a668f3922fec3762d"},
      {"md5", 6, "09b8ae7b15adbbb243aca3491b51512b"},
      {"sha1", 0, "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"sha1", 1, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"sha1", 2, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"sha1", 3, "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {"sha1", 4, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"sha1", 5, "90d0dace1c1bdc957339307803160335bde6df2b"},
      {"sha1", 6, "217e44bb08b6e06a2d6c30f3cb9f537f97c63356"},
      {"sha224", 0, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
      {"sha224", 1, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
      {"sha224", 2, "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
      {"sha224", 3, "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
      {"sha224", 4, "9ed2eebc0ed23576efc815e9b5bc0d9257e36d13e4dd5d5f0c809b38"},
      {"sha224", 5, "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
      {"sha224", 6, "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
      {"sha256", 0, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"sha256", 1, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"sha256", 2, "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"sha256", 3, "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"sha256", 4, "6953025ed96f0c09f80a96f78e6538dbe2e7b820e3dd970e7ddd39091b32352f"},
      {"sha256", 5, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"sha256", 6, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"sha384", 0,
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f"
       "4af152e8b2fa9cb6"},
      {"sha384", 1,
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c7"
       "8b3239ecfab21649"},
      {"sha384", 2,
       "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b9"
       "4e3ab6e101a34f27"},
      {"sha384", 3,
       "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679"
       "ccf8a386c674cffb"},
      {"sha384", 4,
       "69d2e2f55de9f09878f04d23d8670d49cb734825cdb9cd9e72e446171a43540b90e17cf086e6fa3a"
       "599382a286c61340"},
      {"sha384", 5,
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe82"
       "96248df163f44952"},
      {"sha384", 6,
       "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d"
       "3860e6110c46523e"},
      {"sha512", 0,
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702"
       "038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {"sha512", 1,
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a"
       "6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {"sha512", 2,
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c8"
       "06b485a47e67c807b946a337bee8942674278859e13292fb"},
      {"sha512", 3,
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4"
       "d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
      {"sha512", 4,
       "132c9ebc32531071f6c4d9e8842291e9403e5940f813170a3ba3a0dd6c055c8b8ca587b24c56c47f"
       "3c1f2fb8ee8f9fbc8d92deed0f83426be3e8a2e9056778b3"},
      {"sha512", 5,
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598"
       "bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
      {"sha512", 6,
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b1"
       "0d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
      {"sha3-256", 0, "ba85192310dffa96e2a3a40e69774351140bb7185e1202cdcc917589f95e16bb"},
      {"sha3-256", 1, "c7d4072e788877ae3596bbb0da73b887c9171f93095b294ae857fbe2645e1ba5"},
      {"sha3-256", 2, "84ec79124a27107865cedd8bd82da9965e5ed8c37b0ac98005a7f39ed58a4207"},
      {"sha3-256", 3, "57366a45e2305321a4bc5aa5fe2ef8a921f6af8273d7fe7be6cfedb3f0aea6d7"},
      {"sha3-256", 4, "016a1a59d67944c350d992a9bc1e8e7f6d1ace9c9ff6be92eda103961fe897ab"},
      {"sha3-256", 5, "ed73a374b96c005235f948032f09674a58c0ce555cfc1f223b02356560312c3b"},
      {"sha3-256", 6, "65c5b06d4c3de32a7aef8763261e49adb6e2293ec8e7c61e8de61701fc63e123"},
      {"sha3-512", 0,
       "eb3fbd4b2eaab8f5c504bd3a41465aacec15770a7cabac531e482f860b5ec7ba47ccb2c6f2afce8f"
       "88d22b6dc61380f23a668fd3888bb80537c0a0b86407689e"},
      {"sha3-512", 1,
       "5a4bfeab6166427c7a3647b747292b8384537cdb89afb3bf5665e4c5e709350b287baec921fd7ca0"
       "ee7a0c31d022a95e1fc92ba9d77df883960275beb4e62024"},
      {"sha3-512", 2,
       "309e99f9ec075ec6c6d475eda1180687fcf1531195802a99b5677449a8625182851cb332afb6a89c"
       "411325fbcbcd42afcb7b6e5aab7ea42c660f97fd8584bf03"},
      {"sha3-512", 3,
       "b27eab1d6e8d87461c29f7f5739dd58e98aa35f8e823ad38c5492a2088fa0281993bbfff9a0e9c6b"
       "f121ae9ec9bb09d84a5ebac817182ea974673fb133ca0d1d"},
      {"sha3-512", 4,
       "eea495d39d9a07154b1266b028e233b9fd84de884ac8f0578e679f095ef14da96d0a355ed4738565"
       "884aec755c1b3f5ff09a918b437f6526e17dd8e77f425b95"},
      {"sha3-512", 5,
       "00f751a9e50695b090ed6911a4b65524951cdc15a73a5d58bb55215ea2cd839ac79d2b44a39bafab"
       "27e83fde9e11f6340b11d991b1b91bf2eee7fc872426c3a4"},
      {"sha3-512", 6,
       "38a456a004bd10d32c9ab8336684112862c3db61adcca31829355eaf46fd5c73d06a1f0d13fec9a6"
       "52fb3811b577b1b1d1b9789f97ae5b83c6f44dfcf1d67eba"},
      {"sha512-256", 0, "9f9126c3d9c3c330d760425ca8a217e31feae31bfe70196ff81642b868402eab"},
      {"sha512-256", 1, "6df7b24630d5ccb2ee335407081a87188c221489768fa2020513b2d593359456"},
      {"sha512-256", 2, "229006391d66c8ecddf43ba5cf8f83530ef221a4e9401840d1bead5137c8a2ea"},
      {"sha512-256", 3, "36d60c8aa1d0be856e10804cf836e821e8733cbafeae87630589fd0b9b0a2f4c"},
      {"sha512-256", 4, "cd153a0cf0d85475e59e8a4f92b2c9bf32aa87dd1b2ce2a7491a18b0e87bcadf"},
      {"sha512-256", 5, "87123c45f7c537a404f8f47cdbedda1fc9bec60eeb971982ce7ef10e774e6539"},
      {"sha512-256", 6, "6ea83f8e7315072c0bdaa33b93a26fc1659974637a9db8a887d06c05a7f35a66"},
  };
  // Built once and kept alive for the whole loop, since each case refers into it.
  const std::vector<KeyAndMessage> inputs = hmacCases();
  for (const Case &c : cases) {
    const KeyAndMessage &in = inputs[c.index];
    DigestPtr d(
        ZynDigest_newHmac(ZynDigest_lookupAlgorithm(c.algorithm), in.key.data(), in.key.size()));
    // The assertion stops the test here, because the calls below need a digest.
    ASSERT_TRUE(d) << c.algorithm;
    // In uneven pieces.
    for (size_t at = 0; at < in.message.size(); at += 7) {
      // Seven-byte steps do not line up with the 64-byte or 128-byte blocks, so buffered input is
      // exercised as well. "Hi There" arrives as 7 bytes and then 1; the minimum keeps the last
      // step inside the message.
      ASSERT_EQ(ZynDigest_update(d.get(), in.message.data() + at,
                                 std::min<size_t>(7, in.message.size() - at)),
                0);
    }
    EXPECT_EQ(resultHex(d.get()), c.want) << c.algorithm << " case " << c.index;
  }
}

TEST(Hmac, LongKeysAreHashedFirstAndSomeAlgorithmsRefuse) {
  // 65 bytes is one more than the SHA-256 block, the shortest key that HMAC has to hash first.
  const std::vector<uint8_t> key(65, 0x42), message = bytesOf("message");
  uint8_t hashed[32];
  ZynDigestSha256_hash(key.data(), key.size(), hashed, 32);
  DigestPtr longKey(ZynDigest_newHmac(ZynDigestSha256_algorithm(), key.data(), key.size()));
  // HMAC replaces an overlong key by its digest, so using those 32 bytes directly as the key must
  // give the same tag.
  DigestPtr shortKey(ZynDigest_newHmac(ZynDigestSha256_algorithm(), hashed, 32));
  ZynDigest_update(longKey.get(), message.data(), message.size());
  ZynDigest_update(shortKey.get(), message.data(), message.size());
  EXPECT_EQ(resultHex(longKey.get()), resultHex(shortKey.get()));

  for (const char *name :
       {"keccak-256", "keccak-512", "crc32", "fnv1a", "xxhash64", "spooky", "lookup3", "adler32"}) {
    const ZynDigestAlgorithm *a = ZynDigest_lookupAlgorithm(name);
    // These algorithms take no key, and an empty key behind a non-null pointer still counts as
    // one. A null pointer with size 0 asks for a plain digest instead, which must succeed.
    EXPECT_EQ(ZynDigest_newHmac(a, "k", 1), nullptr) << name;
    EXPECT_EQ(ZynDigest_newHmac(a, "", 0), nullptr) << name;
    DigestPtr plain(ZynDigest_newHmac(a, nullptr, 0));
    EXPECT_TRUE(plain) << name;
  }
  DigestPtr keccak(ZynDigest_new(ZynDigest_lookupAlgorithm("keccak-256")));
  // This is the digest of no bytes with Keccak's original padding. SHA3-256 pads differently and
  // gives another value, so mixing up the two would show here.
  EXPECT_EQ(resultHex(keccak.get()),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(ZynDigest_new(nullptr), nullptr);
}

TEST(Digest, StatesResultsAndClones) {
  DigestPtr d(ZynDigest_new(ZynDigestSha1_algorithm()));
  ASSERT_TRUE(d);
  EXPECT_EQ(ZynDigest_getSize(d.get()), 20);
  // No result is available until the digest has been finalised.
  EXPECT_EQ(ZynDigest_getResult(d.get()), nullptr);
  EXPECT_EQ(ZynDigest_updateString(d.get(), "ab"), 0);
  // The copy is taken after "ab", before the original receives its "c", so the two can go separate
  // ways from here.
  DigestPtr copy(ZynDigest_clone(d.get()));
  EXPECT_EQ(ZynDigest_update(d.get(), "c", 1), 0);
  EXPECT_EQ(ZynDigest_getLength(d.get()), 3u);
  // Reading the hexadecimal result is what finalises the digest; no explicit finalize call has
  // been made yet, and the next check sees the final state.
  EXPECT_EQ(resultHex(d.get()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(ZynDigest_isFinal(d.get()), 1);
  EXPECT_NE(ZynDigest_getResult(d.get()), nullptr);
  // Finalising again succeeds and keeps the result.
  EXPECT_EQ(ZynDigest_finalize(d.get()), 0);
  // Once final, the digest refuses real data with -1, whereas an empty or null string adds nothing
  // and is accepted.
  EXPECT_EQ(ZynDigest_update(d.get(), "x", 1), -1);
  EXPECT_EQ(ZynDigest_updateString(d.get(), ""), 0);
  EXPECT_EQ(ZynDigest_updateString(d.get(), nullptr), 0);
  uint8_t four[4];
  // A short buffer receives the leading bytes and the return value counts the bytes copied. With a
  // null buffer the call reports the full 20 instead.
  EXPECT_EQ(ZynDigest_copyResult(d.get(), four, 4), 4);
  EXPECT_EQ(hex(four, 4), "a9993e36");
  EXPECT_EQ(ZynDigest_copyResult(d.get(), nullptr, 0), 20);
  char shortHex[9];
  // The return value is the full digit count, 40, even though nine characters hold just eight
  // digits and the terminating zero.
  EXPECT_EQ(ZynDigest_hexResult(d.get(), shortHex, sizeof shortHex), 40);
  EXPECT_STREQ(shortHex, "a9993e36");

  // The clone went on from "ab" on its own.
  EXPECT_EQ(ZynDigest_getLength(copy.get()), 2u);
  // The original is already final and has absorbed "c"; the expected digest of "abd" shows that
  // neither reached the copy.
  ZynDigest_update(copy.get(), "d", 1);
  EXPECT_EQ(resultHex(copy.get()), digestHex(ZynDigestSha1_algorithm(), bytesOf("abd")));

  // Reset restarts a plain digest, also after an HMAC.
  DigestPtr h(ZynDigest_newHmac(ZynDigestMd5_algorithm(), "Jefe", 4));
  ZynDigest_updateString(h.get(), "what do ya want for nothing?");
  EXPECT_EQ(resultHex(h.get()), "750c783e6ab0b503eaa86e310a5db738");
  // Reset drops the key as well as the data: the "abc" that follows must give the plain MD5 value,
  // not a keyed one.
  EXPECT_EQ(ZynDigest_reset(h.get()), 0);
  EXPECT_EQ(ZynDigest_getLength(h.get()), 0u);
  ZynDigest_updateString(h.get(), "abc");
  EXPECT_EQ(resultHex(h.get()), "900150983cd24fb0d6963f7d28e17f72");
  // Calls on a null digest report failure with -1, and the size query answers 0.
  EXPECT_EQ(ZynDigest_update(nullptr, "a", 1), -1);
  EXPECT_EQ(ZynDigest_updateString(nullptr, "a"), -1);
  EXPECT_EQ(ZynDigest_reset(nullptr), -1);
  EXPECT_EQ(ZynDigest_getSize(nullptr), 0);
}

TEST(Digest, FailedFinalisationSticks) {
  DigestPtr d(ZynDigest_new(&kNoFinal));
  ASSERT_TRUE(d);
  // The capture spans both finalize calls, so a second warning would be seen too.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZynDigest_finalize(d.get()), -1);
  // The failure is remembered, so the second call returns -1 again without logging anything.
  EXPECT_EQ(ZynDigest_finalize(d.get()), -1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, testing::HasSubstr("W zynsal::digest"));
  EXPECT_THAT(log, testing::HasSubstr("digest finalization error"));
  // The first and last match are at the same position when the text occurs once. The checks above
  // have already shown that it occurs at all.
  EXPECT_EQ(log.find("finalization error"), log.rfind("finalization error"));  // logged once
  // After the failure no more data is accepted, and both ways of fetching a result return 0.
  EXPECT_EQ(ZynDigest_update(d.get(), "a", 1), -1);
  uint8_t out[4];
  EXPECT_EQ(ZynDigest_copyResult(d.get(), out, 4), 0);
  EXPECT_EQ(ZynDigest_hexResult(d.get(), reinterpret_cast<char *>(out), 4), 0);
}

TEST(Pbkdf2, PublishedVectors) {
  struct Case {
    const char *algorithm;
    // These are strings with their own length because one case has zero bytes inside its password
    // and salt. The s suffix keeps them: "pass\0word"s is 9 bytes long, where a plain literal
    // would stop after 4.
    std::string password, salt;
    uint32_t rounds;
    const char *want;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"sha1", "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"sha1", "password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"sha1", "password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"sha1", "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {"sha1", "pass\0word"s, "sa\0lt"s, 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
      {"sha256", "password", "salt", 4096,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"sha256", "passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d7"
       "7ef317c71b845b1e30bd509112041d3a19783"},
      {"sha512", "password", "salt", 3,
       "b6b07cb2cebf4ad84468391a543824fccffe0e0769dbe6bddf10a65673c4b648e612d44918f9ce9a19a1294cf51"
       "40628084ba994c3b21a4ef4741220b811c633cfc0641fccbc"},
  };
  for (const Case &c : cases) {
    // Two hexadecimal digits make one byte, so the expected text also sets how much key is
    // derived. The 50-digit SHA-1 case asks for 25 bytes, more than one 20-byte digest, and needs
    // a second block cut to 5 bytes; the 32-digit case takes just the first 16 bytes of one block.
    std::vector<uint8_t> out(std::string(c.want).size() / 2);
    // The return value is the number of bytes derived, which here must be the full length
    // requested.
    EXPECT_EQ(ZynDigest_pbkdf2WithKey(ZynDigest_lookupAlgorithm(c.algorithm), out.data(),
                                      out.size(), c.password.data(), c.password.size(),
                                      c.salt.data(), c.salt.size(), c.rounds),
              out.size());
    EXPECT_EQ(hex(out.data(), out.size()), c.want) << c.algorithm << " " << c.rounds;
  }
}

TEST(Pbkdf2, Refusals) {
  uint8_t out[16];
  const ZynDigestAlgorithm *sha1 = ZynDigestSha1_algorithm();
  // Zero rounds, a null output, a zero output length and an algorithm that takes no key are each
  // refused by returning 0.
  EXPECT_EQ(ZynDigest_pbkdf2WithKey(sha1, out, 16, "p", 1, "s", 1, 0), 0u);
  EXPECT_EQ(ZynDigest_pbkdf2WithKey(sha1, nullptr, 16, "p", 1, "s", 1, 1), 0u);
  EXPECT_EQ(ZynDigest_pbkdf2WithKey(sha1, out, 0, "p", 1, "s", 1, 1), 0u);
  EXPECT_EQ(
      ZynDigest_pbkdf2WithKey(ZynDigest_lookupAlgorithm("keccak-256"), out, 16, "p", 1, "s", 1, 1),
      0u);
  // The keyed digest itself stays fresh and can run PBKDF2 twice.
  DigestPtr keyed(ZynDigest_newHmac(sha1, "password", 8));
  uint8_t again[20];
  // Deriving a key must leave the keyed digest as it was. The second run gives the published value
  // for two rounds in spite of the first, and the length at the end is still 0 because neither the
  // salt nor the rounds count as data fed to it.
  EXPECT_EQ(ZynDigest_pbkdf2(keyed.get(), out, 16, "salt", 4, 2), 16u);
  EXPECT_EQ(ZynDigest_pbkdf2(keyed.get(), again, 20, "salt", 4, 2), 20u);
  EXPECT_EQ(hex(again, 20), "ea600e44311f192490414fa62d3027f05da0c066");
  EXPECT_EQ(ZynDigest_getLength(keyed.get()), 0u);
}
