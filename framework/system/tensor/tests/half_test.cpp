// Half-precision conversion: known answers on both paths, the scalar path against the F16C
// instructions over every half and a sweep of float bit patterns, and arrays of any length and
// alignment.
#include "zyntensor/half.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zynsal/cpu.h"

namespace {

bool hasF16C() { return ZynCPU_hasAVX() && ZynCPU_hasF16C(); }

float fromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

uint32_t bitsOf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

using ToHalf = int32_t (*)(uint16_t *, const float *, int32_t);
using ToFloat = int32_t (*)(float *, const uint16_t *, int32_t);

// The paths this processor can run.
std::vector<std::pair<const char *, ToHalf>> toHalfPaths() {
  std::vector<std::pair<const char *, ToHalf>> paths = {{"scalar", ZynHalf_fromFloats},
                                                        {"dispatch", ZynFloat16_fromFloat32}};
  if (hasF16C()) paths.push_back({"f16c", ZynFloat16_fromFloat32F16C});
  return paths;
}

std::vector<std::pair<const char *, ToFloat>> toFloatPaths() {
  std::vector<std::pair<const char *, ToFloat>> paths = {{"scalar", ZynHalf_toFloats},
                                                         {"dispatch", ZynFloat16_toFloat32}};
  if (hasF16C()) paths.push_back({"f16c", ZynFloat16_toFloat32F16C});
  return paths;
}

}  // namespace

TEST(Half, FloatsRoundToNearestEvenOnEveryPath) {
  struct Case {
    uint32_t floatBits;
    uint16_t half;
  };
  const Case cases[] = {
      {0x3F800000, 0x3C00},               // 1
      {bitsOf(1.000732421875f), 0x3C01},  // 1 + 3 x 2^-12: above the tie
      {bitsOf(1.00048828125f), 0x3C00},   // 1 + 2^-11: a tie, to even
      {bitsOf(1.00146484375f), 0x3C02},   // 1 + 3 x 2^-11: a tie, to even
      {bitsOf(-2.5f), 0xC100},            //
      {bitsOf(0.1f), 0x2E66},             //
      {bitsOf(65504.0f), 0x7BFF},         // the largest half
      {bitsOf(65519.0f), 0x7BFF},         // below the tie
      {bitsOf(65520.0f), 0x7C00},         // the tie rounds to infinity
      {bitsOf(1e10f), 0x7C00},            //
      {0x33000000, 0x0000},               // 2^-25: a tie between 0 and the smallest subnormal
      {0x33000001, 0x0001},               // just above it
      {0x33C00000, 0x0002},               // 3 x 2^-25: a tie, to even
      {0x33800000, 0x0001},               // 2^-24
      {bitsOf(6.1005353927612305e-05f), 0x0400},  // 2^-14 - 2^-25 rounds up to the smallest normal
      {bitsOf(6.097555160522461e-05f), 0x03FF},   // 2^-14 - 2^-24: the largest subnormal
      {bitsOf(1e-8f), 0x0000},                    //
      {bitsOf(-1e-8f), 0x8000},                   //
      {0x00000001, 0x0000},                       // a float subnormal
      {0x00000000, 0x0000},                       // +0
      {0x80000000, 0x8000},                       // -0
      {0x7F800000, 0x7C00},                       // +infinity
      {0xFF800000, 0xFC00},                       // -infinity
      {0x7FC00000, 0x7E00},                       // quiet NaN
      {0x7F800001, 0x7E00},                       // signalling NaN: quieted, top mantissa bits kept
      {0x7FA00000, 0x7F00},                       //
      {0xFFFFFFFF, 0xFFFF},                       //
  };
  for (const auto &[name, convert] : toHalfPaths()) {
    for (const Case &c : cases) {
      const float f = fromBits(c.floatBits);
      uint16_t h = 0x1234;
      ASSERT_EQ(convert(&h, &f, 1), 1);
      EXPECT_EQ(h, c.half) << name << " 0x" << std::hex << c.floatBits;
    }
  }
}

TEST(Half, HalvesWidenExactly) {
  struct Case {
    uint16_t half;
    uint32_t floatBits;
  };
  const Case cases[] = {
      {0x0001, 0x33800000},  // 2^-24
      {0x03FF, 0x387FC000},  // the largest subnormal
      {0x0400, 0x38800000},  // 2^-14
      {0x3C00, 0x3F800000}, {0xC100, 0xC0200000}, {0x7BFF, 0x477FE000},
      {0x7C00, 0x7F800000}, {0xFC00, 0xFF800000}, {0x0000, 0x00000000},
      {0x8000, 0x80000000}, {0x7E00, 0x7FC00000}, {0xFE00, 0xFFC00000},  // a negative NaN
      {0x7C01, 0x7FC02000},  // a signalling NaN is quieted, its other bits kept
  };
  for (const auto &[name, convert] : toFloatPaths()) {
    for (const Case &c : cases) {
      float f = 0;
      ASSERT_EQ(convert(&f, &c.half, 1), 1);
      EXPECT_EQ(bitsOf(f), c.floatBits) << name << " 0x" << std::hex << c.half;
    }
  }
}

// Arrays go through blocks of eight, single values through the tables: blocks drawn from the
// special values (zeros, infinities, NaNs, subnormals, ties) must give what one value at a time
// gives.
TEST(Half, BlocksAgreeWithSingleValues) {
  const uint32_t floatBits[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x33000000,
                                0x38800000, 0x7FC00000, 0x7F800001, 0x33000001, 0x33C00000,
                                0x387FF000, 0x3F801000, 0x3F803000, 0x477FF000, 0x477FEFFF,
                                0x47800000, 0xC7000000, 0x00000001, 0xBF800000, 0x3DCCCCCD};
  const uint16_t halfBits[] = {0x0000, 0x8000, 0x7C00, 0xFC00, 0x7E00, 0x7C01, 0x0001, 0x83FF,
                               0x0400, 0x3C00, 0xBC00, 0x7BFF, 0xFBFF, 0x3555, 0x0200, 0xFE00};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  std::vector<float> floats(8 * 512);
  std::vector<uint16_t> halves(8 * 512);
  for (size_t i = 0; i < floats.size(); ++i) {
    // Half of the blocks draw only from the ordinary values at the front of each list.
    bool ordinary = (i / 8) % 2 == 0;
    floats[i] = fromBits(floatBits[next(ordinary ? 6 : std::size(floatBits))]);
    halves[i] = halfBits[next(ordinary ? 6 : std::size(halfBits))];
  }
  std::vector<uint16_t> narrowed(floats.size());
  std::vector<float> widened(halves.size());
  ZynHalf_fromFloats(narrowed.data(), floats.data(), (int32_t)floats.size());
  ZynHalf_toFloats(widened.data(), halves.data(), (int32_t)halves.size());
  for (size_t i = 0; i < floats.size(); ++i) {
    uint16_t one;
    float wide;
    ZynHalf_fromFloats(&one, &floats[i], 1);
    ZynHalf_toFloats(&wide, &halves[i], 1);
    ASSERT_EQ(narrowed[i], one) << i << " float 0x" << std::hex << bitsOf(floats[i]);
    ASSERT_EQ(bitsOf(widened[i]), bitsOf(wide)) << i << " half 0x" << std::hex << halves[i];
  }
}

TEST(Half, EveryHalfWidensAlikeOnBothPaths) {
  if (!hasF16C()) GTEST_SKIP() << "no F16C on this processor";
  std::vector<uint16_t> halves(65536);
  for (uint32_t i = 0; i < 65536; ++i) halves[i] = (uint16_t)i;
  std::vector<float> scalar(65536), vector(65536);
  ZynHalf_toFloats(scalar.data(), halves.data(), 65536);
  ZynFloat16_toFloat32F16C(vector.data(), halves.data(), 65536);
  for (uint32_t i = 0; i < 65536; ++i) {
    ASSERT_EQ(bitsOf(scalar[i]), bitsOf(vector[i])) << "half 0x" << std::hex << i;
  }
}

TEST(Half, FloatSweepNarrowsAlikeOnBothPaths) {
  if (!hasF16C()) GTEST_SKIP() << "no F16C on this processor";
  // Every 251st bit pattern, plus, for every exponent and top mantissa, the patterns just below,
  // at and above each rounding tie.
  std::vector<float> floats;
  for (uint64_t bits = 0; bits < (1ull << 32); bits += 251)
    floats.push_back(fromBits((uint32_t)bits));
  for (uint32_t top = 0; top < (1u << 19); ++top) {
    for (uint32_t low : {0x0FFFu, 0x1000u, 0x1001u}) floats.push_back(fromBits(top << 13 | low));
  }
  const int32_t n = (int32_t)floats.size();
  std::vector<uint16_t> scalar(n), vector(n);
  ZynHalf_fromFloats(scalar.data(), floats.data(), n);
  ZynFloat16_fromFloat32F16C(vector.data(), floats.data(), n);
  for (int32_t i = 0; i < n; ++i) {
    ASSERT_EQ(scalar[i], vector[i]) << "float 0x" << std::hex << bitsOf(floats[i]);
  }
}

TEST(Half, ArraysOfAnyLengthAndAlignment) {
  for (int32_t offset = 0; offset < 4; ++offset) {
    for (int32_t count = 0; count <= 9; ++count) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " count " << count);
      std::vector<float> floats(16, -9.0f), back(16, -9.0f);
      std::vector<uint16_t> halves(16, 0xAAAA);
      for (int32_t i = 0; i < count; ++i) floats[offset + i] = (float)(i + 1) * 0.5f;
      for (const auto &[name, convert] : toHalfPaths()) {
        std::fill(halves.begin(), halves.end(), 0xAAAA);
        ASSERT_EQ(convert(halves.data() + offset, floats.data() + offset, count), count) << name;
        for (int32_t i = 0; i < 16; ++i) {
          bool inside = i >= offset && i < offset + count;
          if (!inside) {
            EXPECT_EQ(halves[i], 0xAAAA) << name << " " << i;
          }
        }
      }
      for (const auto &[name, convert] : toFloatPaths()) {
        std::fill(back.begin(), back.end(), -9.0f);
        ASSERT_EQ(convert(back.data() + offset, halves.data() + offset, count), count) << name;
        EXPECT_EQ(back, floats) << name;
      }
    }
  }
}

TEST(Half, NothingToConvert) {
  for (int32_t count : {0, -1, INT32_MIN}) {
    EXPECT_EQ(ZynFloat16_fromFloat32(nullptr, nullptr, count), 0);
    EXPECT_EQ(ZynFloat16_toFloat32(nullptr, nullptr, count), 0);
    EXPECT_EQ(ZynFloat16_fromFloat32Simd(nullptr, nullptr, count), 0);
    EXPECT_EQ(ZynFloat16_toFloat32Simd(nullptr, nullptr, count), 0);
    EXPECT_EQ(ZynHalf_fromFloats(nullptr, nullptr, count), 0);
    EXPECT_EQ(ZynHalf_toFloats(nullptr, nullptr, count), 0);
    EXPECT_EQ(ZynFloat16_fromFloat32F16C(nullptr, nullptr, count), 0);
    EXPECT_EQ(ZynFloat16_toFloat32F16C(nullptr, nullptr, count), 0);
  }
}

TEST(Half, TheVectorPathAnswersForTheProcessor) {
  const float f[3] = {1.0f, 2.0f, 3.0f};
  uint16_t h[3] = {0, 0, 0};
  float back[3] = {0, 0, 0};
  const int32_t want = hasF16C() ? 3 : 0;
  EXPECT_EQ(ZynFloat16_fromFloat32Simd(h, f, 3), want);
  EXPECT_EQ(ZynFloat16_toFloat32Simd(back, h, 3), want);
  if (want) {
    EXPECT_EQ(back[2], 3.0f);
  }
}
