// The fast CRC-32 of entry data must equal zlib's for every length, alignment and start value.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "qvfs_internal.h"

TEST(Crc, MatchesZlibAcrossLengthsAlignmentsAndSeeds) {
  std::mt19937 rng(42);
  std::vector<unsigned char> data(1 << 20);
  for (auto &b : data) b = static_cast<unsigned char>(rng());
  // Lengths either side of the 128- and 256-byte folding blocks and of the two-block minimum
  // of each kernel, so every dispatch path and every tail size is met.
  const size_t lengths[] = {0,    1,     15,    63,     64,
                            255,  256,   257,   319,    320,
                            511,  512,   513,   767,    768,
                            1000, 1023,  1024,  1279,   4096,
                            4097, 65537, 65791, 262144, data.size() - 3};
  for (size_t len : lengths) {
    for (size_t offset : {0, 1, 7}) {
      for (uint32_t seed : {0u, 0xffffffffu, 0x12345678u}) {
        SCOPED_TRACE(testing::Message() << len << " " << offset << " " << seed);
        uint32_t want = uint32_t(crc32(seed, data.data() + offset, uInt(len)));
        EXPECT_EQ(qvfs::crc32(seed, data.data() + offset, len), want);
      }
    }
  }
}

TEST(Crc, PiecewiseEqualsWhole) {
  std::vector<unsigned char> data(100000, 0x5a);
  uint32_t whole = qvfs::crc32(0, data.data(), data.size());
  uint32_t pieces = 0;
  for (size_t at = 0; at < data.size(); at += 4096)
    pieces = qvfs::crc32(pieces, data.data() + at, std::min<size_t>(4096, data.size() - at));
  EXPECT_EQ(whole, pieces);
}

TEST(Crc, CopyingVariantCopiesAndMatches) {
  std::vector<unsigned char> src(70016), dst(70016, 0);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 131 + 7);
  for (size_t len : {0, 10, 255, 256, 300, 511, 512, 800, 4096, 69999}) {
    SCOPED_TRACE(len);
    std::fill(dst.begin(), dst.end(), 0);
    EXPECT_EQ(qvfs::copyCrc32(0x1234u, dst.data() + 1, src.data() + 3, len),
              qvfs::crc32(0x1234u, src.data() + 3, len));
    EXPECT_TRUE(std::equal(src.begin() + 3, src.begin() + 3 + long(len), dst.begin() + 1));
    EXPECT_EQ(dst[1 + len], 0);
  }
}
