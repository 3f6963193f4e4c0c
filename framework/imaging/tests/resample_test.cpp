// Row resampling: position tables, box averages with transparent pixels, linear light,
// enlarging, premultiplied destinations and refused pairs.
#include "lumora/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "lumora/linear.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes resample(const Bytes &src, int32_t w, int32_t sm, int32_t n, int32_t dm, int linear = 0) {
  Bytes out(size_t(n) * size_t(LumoraColorMode_bytesPerPixel(dm)) + 1, 0xee);
  if (LumoraColorSpace_resampleRow(out.data(), n, dm, src.data(), w, sm, nullptr, linear) != 0) {
    return {};
  }
  EXPECT_EQ(out.back(), 0xee);  // nothing written past the row
  out.pop_back();
  return out;
}

TEST(RowPositions, EntriesAreRightEdges) {
  LumoraRowPositions *t = LumoraRowPositions_new(3, 4);
  ASSERT_NE(t, nullptr);
  int32_t count = 0;
  const int32_t *e = LumoraRowPositions_entries(t, &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(e[0], 1365);
  EXPECT_EQ(e[1], 2730);
  EXPECT_EQ(e[2], 4096);
  LumoraRowPositions_free(t);
  LumoraRowPositions *none = LumoraRowPositions_new(0, 4);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(LumoraRowPositions_entries(none, &count), nullptr);
  EXPECT_EQ(count, 0);
  LumoraRowPositions_free(none);
}

TEST(Resample, ShrinkingAveragesCoverage) {
  EXPECT_EQ(resample({0, 0, 0, 255, 255, 255, 255, 255}, 2, 1, 1, 1), (Bytes{127, 127, 127, 255}));
  // The transparent pixel adds half the coverage but no colour.
  EXPECT_EQ(resample({255, 0, 0, 0, 0, 0, 255, 255}, 2, 1, 1, 1), (Bytes{0, 0, 127, 127}));
  // Partial pixels: 3 into 2 gives each output 1024 of one pixel and 512 of its neighbour.
  EXPECT_EQ(resample({0, 0, 0, 90, 90, 90, 180, 180, 180}, 3, 11, 2, 11),
            (Bytes{30, 30, 30, 150, 150, 150}));
  // argb positions and an rgb source into argb.
  EXPECT_EQ(resample({255, 10, 20, 30, 255, 30, 40, 50}, 2, 3, 1, 3), (Bytes{255, 20, 30, 40}));
  EXPECT_EQ(resample({10, 20, 30, 30, 40, 50}, 2, 11, 1, 3), (Bytes{255, 20, 30, 40}));
  // cmyk reads colour times the fourth sample.
  EXPECT_EQ(resample({255, 0, 0, 255, 255, 0, 0, 0}, 2, 27, 1, 1), (Bytes{127, 0, 0, 255}));
}

// The box average written out plainly: each output pixel sums its covered source pixels by their
// overlap in 1/1024 pixel; transparent ones add weight but no colour.
Bytes reference(const Bytes &src, int32_t w, int32_t n) {
  Bytes out;
  int64_t left = 0;
  for (int64_t i = 0; i < n; i++) {
    const int64_t right = (i + 1) * w * 1024 / n;
    uint64_t sums[4] = {0, 0, 0, 0}, total = 0;
    for (int64_t k = 0; k < w; k++) {
      const int64_t from = std::max(left, k * 1024), to = std::min(right, (k + 1) * 1024);
      if (to <= from) continue;
      const uint8_t *p = src.data() + 4 * k;
      total += uint64_t(to - from);
      sums[3] += uint64_t(to - from) * p[3];
      for (int c = 0; c < 3 && p[3]; c++) sums[c] += uint64_t(to - from) * p[c];
    }
    const bool inside = (left >> 10) == ((right - 1) >> 10);
    for (int c = 0; c < 4; c++) {
      const uint8_t *p = src.data() + 4 * (left >> 10);
      out.push_back(inside ? (p[3] ? p[c] : 0) : uint8_t(sums[c] / total));
    }
    left = right;
  }
  return out;
}

TEST(Resample, AgreesWithThePlainBoxAverage) {
  std::mt19937 rng(3);
  for (const int32_t n : {1, 5, 13, 36, 50, 111}) {
    Bytes src(37 * 4);
    for (uint8_t &b : src) b = uint8_t(rng());
    for (size_t i = 3; i < src.size(); i += 12) src[i] = 0;  // some transparent pixels
    EXPECT_EQ(resample(src, 37, 1, n, 1), reference(src, 37, n)) << n;
  }
}

TEST(Resample, LinearLight) {
  const int mid =
      lumoraLinearToSrgb[(lumoraSrgbToLinear[0] + lumoraSrgbToLinear[16 * 255]) / 2] >> 4;
  EXPECT_EQ(resample({0, 0, 0, 255, 255, 255, 255, 255}, 2, 1, 1, 1, 1),
            (Bytes{uint8_t(mid), uint8_t(mid), uint8_t(mid), 255}));
  EXPECT_GT(mid, 127);  // brighter than the average of the stored values
  // Enlarging repeats the pixel; in linear light a 1 comes back as 0 and 255 stays.
  EXPECT_EQ(resample({1, 255, 7, 200}, 1, 1, 4, 1),
            (Bytes{1, 255, 7, 200, 1, 255, 7, 200, 1, 255, 7, 200, 1, 255, 7, 200}));
  EXPECT_EQ(resample({1, 255, 7, 200}, 1, 1, 4, 1, 1),
            (Bytes{0, 255, 7, 200, 0, 255, 7, 200, 0, 255, 7, 200, 0, 255, 7, 200}));
}

TEST(Resample, EnlargingBlendsOnlyAcrossBoundaries) {
  // Two pixels into five: the middle output straddles the boundary.
  const Bytes out = resample({0, 0, 0, 200, 200, 200}, 2, 11, 5, 11);
  ASSERT_EQ(out.size(), 15u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[6], 99);  // (200 x 204) / (205 + 204)
  EXPECT_EQ(out[9], 200);
  EXPECT_EQ(out[12], 200);
}

TEST(Resample, PremultipliedDestinationsArePremultiplied) {
  // The same as the plain conversion of an equal width: colours times alpha / 255.
  const Bytes two = {200, 100, 50, 128, 200, 100, 50, 128};
  EXPECT_EQ(resample(two, 2, 1, 1, 9), (Bytes{100, 50, 25, 128}));
  EXPECT_EQ(resample(two, 2, 1, 2, 9), (Bytes{100, 50, 25, 128, 100, 50, 25, 128}));
  EXPECT_EQ(resample(two, 2, 1, 1, 10), (Bytes{128, 100, 50, 25}));
  // A premultiplied source averages as stored and is un-premultiplied into straight rgba.
  EXPECT_EQ(resample({100, 50, 25, 128, 100, 50, 25, 128}, 2, 9, 1, 9), (Bytes{100, 50, 25, 128}));
  EXPECT_EQ(resample({100, 50, 25, 128, 100, 50, 25, 128}, 2, 9, 1, 1), (Bytes{199, 99, 49, 128}));
}

TEST(Resample, PairsAndTables) {
  EXPECT_EQ(resample({10, 20, 30}, 1, 11, 1, 1), (Bytes{10, 20, 30, 255}));  // n = w: conversion
  EXPECT_TRUE(resample({1, 2}, 2, 13, 1, 1).empty());         // gray into rgba refused
  EXPECT_TRUE(resample({1, 2, 3, 4}, 1, 1, 2, 2).empty());    // bgra destination
  EXPECT_EQ(resample({0, 255}, 2, 13, 1, 13), (Bytes{127}));  // equal modes by byte position
  EXPECT_EQ(
      resample({0, 255, 100, 50}, 2, 14, 1, 14, 1),
      (Bytes{
          uint8_t(lumoraLinearToSrgb[(lumoraSrgbToLinear[0] + lumoraSrgbToLinear[1600]) / 2] >> 4),
          152}));
  EXPECT_TRUE(resample({0, 0, 0, 0}, 2, 15, 1, 15).empty());  // 16-bit words are not averaged
  uint8_t out[4];
  const uint8_t px[4] = {1, 2, 3, 4};
  EXPECT_EQ(LumoraColorSpace_resampleRow(out, 0, 1, px, 1, 1, nullptr, 0), 0);
  EXPECT_EQ(LumoraColorSpace_resampleRow(out, 1, 1, px, 0, 1, nullptr, 0), -1);

  // A table for other sizes is not used: the result equals the one computed on the fly.
  LumoraRowPositions *wrong = LumoraRowPositions_new(3, 7);
  LumoraRowPositions *right = LumoraRowPositions_new(2, 3);
  const uint8_t src[9] = {0, 0, 0, 90, 90, 90, 180, 180, 180};
  uint8_t a[6], b[6];
  ASSERT_EQ(LumoraColorSpace_resampleRowWithTable(wrong, a, 2, 11, src, 3, 11, 0), 0);
  ASSERT_EQ(LumoraColorSpace_resampleRowWithTable(right, b, 2, 11, src, 3, 11, 0), 0);
  EXPECT_EQ(Bytes(a, a + 6), (Bytes{30, 30, 30, 150, 150, 150}));
  EXPECT_EQ(Bytes(a, a + 6), Bytes(b, b + 6));
  LumoraRowPositions_free(wrong);
  LumoraRowPositions_free(right);
}

}  // namespace
