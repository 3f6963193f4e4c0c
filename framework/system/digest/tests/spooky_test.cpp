// SpookyHash V2: short-message values, the block path against the short path's boundary, streaming
// in pieces against the one-shot, the three widths against each other, and odd addresses.
#include "zyndigest/spooky.h"

#include <gtest/gtest.h>

#include <vector>

#include "digest_support.h"

using namespace zyndigest::test;

namespace {

std::pair<uint64_t, uint64_t> streamed(const uint8_t *data, size_t n,
                                       const std::vector<size_t> &pieces) {
  alignas(8) uint8_t memory[ZYN_SPOOKY_CONTEXT_SIZE];
  void *context = ZynDigestSpooky_init(memory, sizeof memory);
  for (size_t at = 0, i = 0; at < n; ++i) {
    size_t take = pieces.empty() ? n - at : std::min(pieces[i % pieces.size()], n - at);
    ZynDigestSpooky_update(context, data + at, take);
    at += take;
  }
  uint64_t h1 = 0, h2 = 0;
  ZynDigestSpooky_final(context, &h1, &h2);
  return {h1, h2};
}

}  // namespace

TEST(Spooky, ShortMessageValues) {
  // The 32-bit form with seed 0 of the bytes 128, 129, ... for lengths 0 to 7.
  const uint32_t want[8] = {0x6bf50919, 0x70de1d26, 0xa2b37298, 0x35bc5fbf,
                            0x8223b279, 0x5bcb315e, 0x53fe88a1, 0xf9f1a233};
  uint8_t buf[8];
  for (int i = 0; i < 8; ++i) buf[i] = (uint8_t)(i + 128);
  for (size_t n = 0; n < 8; ++n) EXPECT_EQ(ZynDigestSpooky32_hash(buf, n), want[n]) << n;
}

TEST(Spooky, StreamingEqualsOneShotAcrossThePaths) {
  const std::vector<uint8_t> data = message(700);
  const size_t lengths[] = {0,   1,   15,  16,  31,  32,  95,  96, 191,
                            192, 193, 287, 288, 383, 384, 385, 700};
  for (size_t n : lengths) {
    uint64_t h1 = 0, h2 = 0;
    ZynDigestSpooky_hash(data.data(), n, &h1, &h2);
    for (const std::vector<size_t> &pieces :
         {std::vector<size_t>{}, std::vector<size_t>{1}, std::vector<size_t>{191, 2}, kOddPieces}) {
      ASSERT_EQ(streamed(data.data(), n, pieces), std::make_pair(h1, h2)) << n;
    }
    uint64_t s1 = 0, s2 = 0;
    EXPECT_EQ(ZynSpooky_hash128(data.data(), n, 0, 0, &s1, &s2), h1);
    EXPECT_EQ(s2, h2);
    // The narrower rows are the first word and its low half.
    EXPECT_EQ(ZynDigestSpooky64_hash(data.data(), n), h1);
    EXPECT_EQ(ZynDigestSpooky32_hash(data.data(), n), (uint32_t)h1);
    // An odd address gives the same value.
    std::vector<uint8_t> shifted(n + 3);
    std::memcpy(shifted.data() + 3, data.data(), n);
    EXPECT_EQ(ZynDigestSpooky64_hash(shifted.data() + 3, n), h1);
  }
  // Seeds change the value; seeds 0 are what the rows use.
  EXPECT_NE(ZynSpooky_hash128(data.data(), 300, 1, 2, nullptr, nullptr),
            ZynDigestSpooky64_hash(data.data(), 300));
  alignas(8) uint8_t memory[ZYN_SPOOKY_CONTEXT_SIZE];
  ZynSpooky_init(memory, 1, 2);
  ZynDigestSpooky_update(memory, data.data(), 300);
  EXPECT_EQ(ZynDigestSpooky_final(memory, nullptr, nullptr),
            ZynSpooky_hash128(data.data(), 300, 1, 2, nullptr, nullptr));
}

TEST(Spooky, OutputsAndRepeatedFinals) {
  const std::vector<uint8_t> data = message(250);
  uint64_t h1 = 0, h2 = 0;
  ZynDigestSpooky_hash(data.data(), data.size(), &h1, &h2);
  uint8_t eight[8], sixteen[16];
  EXPECT_EQ(ZynDigestOps_hashBytes(ZynDigestSpooky_algorithm(), nullptr, data.data(), data.size(),
                                   eight, 8),
            8);
  EXPECT_EQ(hex(eight, 8), beHex(h1, 8));
  alignas(8) uint8_t memory[ZYN_SPOOKY_CONTEXT_SIZE];
  void *context = ZynDigestSpooky_init(memory, sizeof memory);
  ZynDigestSpooky_update(context, data.data(), data.size());
  EXPECT_EQ(ZynDigestOps_final(ZynDigestSpooky_algorithm(), context, sixteen, 16), 16);
  EXPECT_EQ(hex(sixteen, 16), beHex(h1, 8) + beHex(h2, 8));
  EXPECT_EQ(ZynDigestSpooky_final(context, nullptr, nullptr), h1);  // finishing twice agrees
  EXPECT_EQ(ZynDigestSpooky64_final(nullptr), 0u);
}
