// The Jenkins rows: lookup3's one-shot against published values, its streaming form against the
// one-shot started from the matching initial value, and lookup2 and one-at-a-time in any split.
#include "zyndigest/jenkins.h"

#include <gtest/gtest.h>

#include <vector>

#include "digest_support.h"

using namespace zyndigest::test;

namespace {

uint32_t oneShot(const uint8_t *data, size_t n, uint32_t primary, uint32_t secondary,
                 uint32_t *b = nullptr) {
  uint32_t c = primary, bb = secondary;
  zyndigest::detail::lookup3Hash(data, n, &c, &bb);
  if (b) *b = bb;
  return c;
}

// The streaming value through a context fed in pieces: c and b.
std::pair<uint32_t, uint32_t> streamed(const uint8_t *data, size_t n, std::vector<size_t> pieces) {
  alignas(8) uint8_t memory[28];
  void *context = ZynDigestLookup3x2_init(memory, sizeof memory);
  size_t at = 0;
  for (size_t i = 0; at < n; ++i) {
    size_t take = pieces.empty() ? n - at : std::min(pieces[i % pieces.size()], n - at);
    ZynDigestLookup3x2_update(context, data + at, take);
    ZynDigestLookup3x2_update(context, data, 0);  // empty updates change nothing
    at += take;
  }
  uint32_t b = 0;
  uint32_t c = ZynDigestLookup3x2_final(context, &b);
  return {c, b};
}

}  // namespace

TEST(Lookup3, OneShotGivesThePublishedValues) {
  const std::vector<uint8_t> four = bytesOf("Four score and seven years ago");
  EXPECT_EQ(ZynDigestLookup3_hash(four.data(), four.size()), 0x17770551u);
  EXPECT_EQ(oneShot(four.data(), four.size(), 1, 0), 0xcd628161u);
  uint32_t b = 0;
  EXPECT_EQ(ZynDigestLookup3_hash("", 0), 0xdeadbeefu);
  EXPECT_EQ(ZynDigestLookup3x2_hash("", 0, &b), 0xdeadbeefu);
  EXPECT_EQ(b, 0xdeadbeefu);
  alignas(8) uint8_t memory[28];
  EXPECT_EQ(ZynDigestLookup3_final(ZynDigestLookup3_init(memory, sizeof memory)), 0xdeadbeefu);
  EXPECT_EQ(streamed(nullptr, 0, {}), std::make_pair(0xdeadbeefu, 0xdeadbeefu));
  EXPECT_EQ(ZynDigestLookup3_init(memory, 27), nullptr);
}

TEST(Lookup3, StreamingEqualsOneShotFromMinusTheLength) {
  const std::vector<uint8_t> data = message(80);
  for (size_t n = 1; n <= data.size(); ++n) {
    uint32_t wantB = 0;
    const uint32_t wantC = oneShot(data.data(), n, (uint32_t)(0 - n), 0, &wantB);
    for (const std::vector<size_t> &pieces :
         {std::vector<size_t>{}, std::vector<size_t>{1}, std::vector<size_t>{12}, kOddPieces}) {
      ASSERT_EQ(streamed(data.data(), n, pieces), std::make_pair(wantC, wantB)) << n;
    }
    // Through an odd address too.
    std::vector<uint8_t> shifted(n + 1);
    std::memcpy(shifted.data() + 1, data.data(), n);
    ASSERT_EQ(streamed(shifted.data() + 1, n, {5}), std::make_pair(wantC, wantB)) << n;
  }
  // The same 13 bytes: the digest-object form and the row's one-shot differ.
  EXPECT_NE(streamed(data.data(), 13, {}).first, ZynDigestLookup3_hash(data.data(), 13));
}

TEST(Lookup3, FinalMixesTheTailAgain) {
  alignas(8) uint8_t memory[28];
  void *context = ZynDigestLookup3_init(memory, sizeof memory);
  ZynDigestLookup3_update(context, "abcdefghijklm", 13);
  const uint32_t first = ZynDigestLookup3_final(context);
  EXPECT_NE(ZynDigestLookup3_final(context), first);
  uint8_t bytes[8];
  ZynDigestLookup3x2_reset(context);
  ZynDigestLookup3x2_update(context, "abcdefghijklm", 13);
  EXPECT_EQ(ZynDigestOps_final(ZynDigestLookup3x2_algorithm(), context, bytes, 8), 8);
  uint32_t b = 0;
  uint32_t c = oneShot(reinterpret_cast<const uint8_t *>("abcdefghijklm"), 13, 0u - 13u, 0, &b);
  EXPECT_EQ(hex(bytes, 8), beHex(c, 4) + beHex(b, 4));
}

TEST(Lookup2, AnySplitGivesTheWholeInputsHash) {
  struct Case {
    size_t n;
    uint32_t want;
  };
  // lookup2 of the test pattern with initial value 0.
  const Case cases[] = {{0, 0xbd49d10du},  {1, 0x4e67e405u},  {11, 0x523e32eau}, {12, 0x7220ce6bu},
                        {13, 0xa0be1bdfu}, {24, 0x68beb4cdu}, {100, 0x0a70e6e1u}};
  for (const Case &c : cases) {
    const std::vector<uint8_t> data = message(c.n);
    EXPECT_EQ(ZynDigestJenkins_hash(data.data(), c.n), c.want) << c.n;
    EXPECT_EQ(digestHex(ZynDigestJenkins_algorithm(), data, {1}), beHex(c.want, 4)) << c.n;
    EXPECT_EQ(digestHex(ZynDigestJenkins_algorithm(), data, kOddPieces), beHex(c.want, 4)) << c.n;
  }
  alignas(8) uint8_t memory[32];
  void *context = ZynDigestJenkins_init(memory, sizeof memory);
  ZynDigestJenkins_update(context, "abcdefghijklm", 13);
  EXPECT_EQ(ZynDigestJenkins_final(context), ZynDigestJenkins_final(context));
}

TEST(OneAtATime, KnownValuesAndRepeatableFinal) {
  EXPECT_EQ(ZynDigestOneatatime_hash("", 0), 0u);
  EXPECT_EQ(ZynDigestOneatatime_hash("a", 1), 0xca2e9442u);
  const std::vector<uint8_t> fox = bytesOf("The quick brown fox jumps over the lazy dog");
  EXPECT_EQ(ZynDigestOneatatime_hash(fox.data(), fox.size()), 0x519e91f5u);
  EXPECT_EQ(digestHex(ZynDigestOneatatime_algorithm(), fox, {3}), "519e91f5");
  alignas(8) uint8_t memory[4];
  void *context = ZynDigestOneatatime_init(memory, sizeof memory);
  ZynDigestOneatatime_update(context, "a", 1);
  EXPECT_EQ(ZynDigestOneatatime_final(context), ZynDigestOneatatime_final(context));
}
