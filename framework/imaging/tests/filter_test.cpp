// Filters and rotation: pass counts, uniform and transparent pictures, refused modes, convolution
// edge policies, kernels, median, wind, rotation, and the kernel bound.
#include "lumora/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "lumora/linear.h"
#include "lumora/memory.h"
#include "lumora_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lumoratest::makeBitmap;
using lumoratest::makeFilled;
using lumoratest::pixelAt;
using lumoratest::pixelsOf;

Bytes randomPixels(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (uint8_t &b : v) b = uint8_t(rng());
  return v;
}

TEST(Blur, PassCountFollowsTheRadius) {
  const Bytes start = randomPixels(24 * 20 * 4, 1);
  for (const auto &[radius, passes] :
       std::vector<std::pair<int, int>>{{4, 1}, {5, 2}, {9, 2}, {10, 3}, {16, 3}, {17, 4}}) {
    SCOPED_TRACE(radius);
    LumoraBitmap *b = makeBitmap(1, 24, 20, start);
    ASSERT_EQ(LumoraBitmap_blur(b, radius), 0);
    Bytes engine = start, other = start;
    ASSERT_EQ(LumoraBitmap_boxBlurPasses(engine.data(), 24, 20, 96, 1, radius, passes), 0);
    ASSERT_EQ(LumoraBitmap_boxBlur(other.data(), 24, 20, 96, 1, radius, passes + 1), 0);
    EXPECT_EQ(pixelsOf(b), engine);
    EXPECT_NE(engine, other);
    Bytes byRadius = start;
    ASSERT_EQ(LumoraBitmap_boxBlurRadius(byRadius.data(), 24, 20, 96, 1, radius), 0);
    EXPECT_EQ(byRadius, engine);
    EXPECT_EQ(LumoraBitmap_isLocked(b), 0);
    LumoraBitmap_release(b);
  }
}

TEST(Blur, UniformAndTransparentPictures) {
  // A uniform picture, translucent included, stays as it is up to the linear-light round trip.
  for (const Bytes &pixel :
       {Bytes{100, 150, 200, 255}, Bytes{100, 150, 200, 128}, Bytes{9, 1, 250, 3}}) {
    LumoraBitmap *b = makeFilled(1, 9, 7, pixel);
    ASSERT_EQ(LumoraBitmap_blur(b, 3), 0);
    Bytes want;
    for (int i = 0; i < 3; i++)
      want.push_back(uint8_t(lumoraLinearToSrgb[lumoraSrgbToLinear[16 * pixel[size_t(i)]]] >> 4));
    want.push_back(pixel[3]);
    EXPECT_EQ(pixelAt(b, 4, 3), want);
    EXPECT_EQ(pixelAt(b, 0, 0), want);
    LumoraBitmap_release(b);
  }
  // Fully transparent: transparent black everywhere.
  LumoraBitmap *clear = makeBitmap(1, 4, 4, [] {
    Bytes v = randomPixels(64, 2);
    for (size_t i = 3; i < v.size(); i += 4) v[i] = 0;
    return v;
  }());
  ASSERT_EQ(LumoraBitmap_blur(clear, 2), 0);
  EXPECT_EQ(pixelsOf(clear), Bytes(64, 0));
  LumoraBitmap_release(clear);
  // Gray and rgb pictures blur too; a sharp edge is softened on both sides.
  LumoraBitmap *g = makeBitmap(13, 6, 1, {0, 0, 0, 255, 255, 255});
  ASSERT_EQ(LumoraBitmap_blur(g, 1), 0);
  const Bytes px = pixelsOf(g);
  EXPECT_EQ(px[0], 0);
  EXPECT_GT(px[2], 0);
  EXPECT_LT(px[3], 255);
  LumoraBitmap_release(g);
}

// One pass over a gray picture as the pass engine is described: running window sums of linear
// values with the edge pixels repeated, averaged across and then down.
Bytes referenceGrayPass(const Bytes &gray, int64_t w, int64_t h, int64_t r) {
  auto clampAt = [](int64_t i, int64_t n) { return i < 0 ? 0 : i >= n ? n - 1 : i; };
  const uint64_t n = uint64_t(2 * r + 1);
  std::vector<uint64_t> across(size_t(w * h));
  for (int64_t y = 0; y < h; y++) {
    for (int64_t x = 0; x < w; x++) {
      // The window's indices beyond the edges repeat the edge pixels: counted, not walked.
      uint64_t sum = 0;
      const int64_t before = x - r < 0 ? -(x - r) : 0, after = x + r >= w ? x + r - (w - 1) : 0;
      sum += uint64_t(before) * lumoraSrgbToLinear[16 * gray[size_t(y * w)]];
      sum += uint64_t(after) * lumoraSrgbToLinear[16 * gray[size_t(y * w + w - 1)]];
      for (int64_t i = clampAt(x - r, w); i <= clampAt(x + r, w); i++)
        sum += lumoraSrgbToLinear[16 * gray[size_t(y * w + i)]];
      across[size_t(y * w + x)] = sum / n;
    }
  }
  Bytes out(gray.size());
  for (int64_t x = 0; x < w; x++) {
    for (int64_t y = 0; y < h; y++) {
      uint64_t sum = 0;
      const int64_t before = y - r < 0 ? -(y - r) : 0, after = y + r >= h ? y + r - (h - 1) : 0;
      sum += uint64_t(before) * across[size_t(x)];
      sum += uint64_t(after) * across[size_t((h - 1) * w + x)];
      for (int64_t j = clampAt(y - r, h); j <= clampAt(y + r, h); j++)
        sum += across[size_t(j * w + x)];
      out[size_t(y * w + x)] = uint8_t(lumoraLinearToSrgb[sum / n] >> 4);
    }
  }
  return out;
}

TEST(Blur, RadiiFarBeyondThePictureCostNoMore) {
  // The window sums count the repeated edge pixels at once: any radius a caller asks for takes
  // one pass over the picture (the 2^31 - 1 case ran for hours when the edges were walked).
  const Bytes gray = randomPixels(5 * 3, 7);
  for (const int32_t radius : {1, 2, 4, 37, 1000, 123456789, INT32_MAX}) {
    SCOPED_TRACE(radius);
    Bytes blurred = gray;
    ASSERT_EQ(LumoraBitmap_boxBlur(blurred.data(), 5, 3, 5, 13, radius, 1), 0);
    EXPECT_EQ(blurred, referenceGrayPass(gray, 5, 3, radius));
  }
  // Straight alpha with a huge window: a uniform translucent picture stays as it is.
  LumoraBitmap *b = makeFilled(1, 7, 4, {100, 150, 200, 128});
  ASSERT_EQ(LumoraBitmap_blur(b, INT32_MAX), 0);
  Bytes want;
  for (const int v : {100, 150, 200})
    want.push_back(uint8_t(lumoraLinearToSrgb[lumoraSrgbToLinear[16 * v]] >> 4));
  want.push_back(128);
  EXPECT_EQ(pixelAt(b, 6, 3), want);
  LumoraBitmap_release(b);
}

TEST(Blur, RefusedModesLeaveThePixels) {
  Bytes bgra = randomPixels(4 * 4 * 4, 3), copy = bgra;
  EXPECT_EQ(LumoraBitmap_boxBlur(bgra.data(), 4, 4, 16, 2, 2, 1), -1);
  EXPECT_EQ(bgra, copy);
  LumoraBitmap *rgbx = makeBitmap(5, 4, 4, copy);
  EXPECT_EQ(LumoraBitmap_blur(rgbx, 2), -1);
  EXPECT_EQ(pixelsOf(rgbx), copy);
  EXPECT_EQ(LumoraBitmap_isLocked(rgbx), 0);
  EXPECT_EQ(LumoraBitmap_blur(rgbx, 0), 0);
  LumoraBitmap_release(rgbx);
}

TEST(Convolve, EdgePoliciesAtTheCorner) {
  // 3 x 3 gray pixels as rgba, values 10 y + x + 1 in every colour byte.
  Bytes px;
  for (int y = 0; y < 3; y++) {
    for (int x = 0; x < 3; x++) {
      const uint8_t v = uint8_t(10 * y + x + 1);
      px.insert(px.end(), {v, v, v, 255});
    }
  }
  const int32_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  struct Case {
    int32_t flags;
    int expected;  // the top-left pixel
  };
  const Case cases[] = {
      {0, (1 + 2 + 11 + 12) / 4},                                // the four pixels that exist
      {LUMORA_CONVOLVE_EXTEND, (1 + 1 + 2 + 11 + 11 + 12) / 6},  // the edge column repeats
      {LUMORA_CONVOLVE_WRAP, (3 + 1 + 2 + 13 + 11 + 12) / 6},    // the last column wraps in
  };
  for (const Case &c : cases) {
    LumoraBitmap *b = makeBitmap(1, 3, 3, px);
    ASSERT_EQ(LumoraBitmap_convolve(b, ones, 0, 3, 3, 1, 1, c.flags), 0);
    EXPECT_EQ(pixelAt(b, 0, 0)[0], c.expected) << c.flags;
    EXPECT_EQ(pixelAt(b, 0, 0)[3], 255);
    LumoraBitmap_release(b);
  }
  // A centre outside the kernel is refused; a 1 x 1 kernel of weight 1 changes nothing.
  LumoraBitmap *b = makeBitmap(1, 3, 3, px);
  EXPECT_EQ(LumoraBitmap_convolve(b, ones, 0, 3, 3, 3, 1, 0), -1);
  EXPECT_EQ(LumoraBitmap_convolve(b, ones, 0, 3, 3, 1, -1, 0), -1);
  EXPECT_EQ(LumoraBitmap_convolve(b, ones, 0, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(pixelsOf(b), px);
  EXPECT_EQ(LumoraBitmap_convolve(b, ones, 0, 0, 3, 0, 0, 0), 0);
  // A divisor is used as given.
  ASSERT_EQ(LumoraBitmap_convolve(b, ones, 2, 3, 3, 1, 1, 0), 0);
  EXPECT_EQ(pixelAt(b, 0, 0)[0], 13);  // (1 + 2 + 11 + 12) / 2; alpha 4 x 255 / 2 is capped
  EXPECT_EQ(pixelAt(b, 0, 0)[3], 255);
  LumoraBitmap_release(b);
}

TEST(Convolve, AbsoluteResponsesAndTheKernelBound) {
  // A horizontal difference: right minus left, negative on a falling edge.
  LumoraBitmap *b = makeBitmap(1, 3, 1, {200, 200, 200, 255, 100, 100, 100, 255, 0, 0, 0, 255});
  const int32_t diff[3] = {-1, 0, 1};
  ASSERT_EQ(LumoraBitmap_convolve(b, diff, 1, 3, 1, 1, 0, LUMORA_CONVOLVE_ABSOLUTE), 0);
  EXPECT_EQ(pixelAt(b, 1, 0), (Bytes{200, 200, 200, 255}));
  LumoraBitmap_release(b);
  b = makeBitmap(1, 3, 1, {200, 200, 200, 255, 100, 100, 100, 255, 0, 0, 0, 255});
  ASSERT_EQ(LumoraBitmap_convolve(b, diff, 1, 3, 1, 1, 0, 0), 0);
  EXPECT_EQ(pixelAt(b, 1, 0), (Bytes{0, 0, 0, 0}));  // clamped at 0
  // Sides past 1023 are refused before anything is read.
  std::vector<int32_t> big(1024, 1);
  EXPECT_EQ(LumoraBitmap_convolve(b, big.data(), 0, 1024, 1, 0, 0, 0), -1);
  EXPECT_EQ(LumoraBitmap_convolve(b, big.data(), 0, 1, 1024, 0, 0, 0), -1);
  EXPECT_EQ(LumoraBitmap_gaussianBlur(b, 512), -1);
  EXPECT_EQ(LumoraBitmap_median(b, 512), -1);
  EXPECT_EQ(LumoraBitmap_wind(b, 1023, 0), -1);
  EXPECT_EQ(LumoraBitmap_wind(b, 0, -1023), -1);
  EXPECT_EQ(LumoraBitmap_isLocked(b), 0);
  LumoraBitmap_release(b);
}

TEST(Kernels, GaussianAndBinomialValues) {
  int32_t w[49];
  ASSERT_EQ(LumoraBitmap_gaussianKernel(w, 3, 1.0), 0);
  EXPECT_EQ(w[3 * 7 + 3], 255);
  EXPECT_EQ(w[3 * 7 + 4], 155);  // 255 / e^0.5
  EXPECT_EQ(w[4 * 7 + 4], 94);   // 255 / e
  EXPECT_EQ(w[3 * 7 + 6], 3);    // 255 / e^4.5
  EXPECT_EQ(w[0], 0);            // 255 / e^9
  EXPECT_EQ(w[0], w[48]);
  // Radius 1 with the default sigma (1 / 3.4, below 0.3): only the centre.
  ASSERT_EQ(LumoraBitmap_gaussianKernel(w, 1, 0), 0);
  EXPECT_EQ((std::vector<int32_t>(w, w + 9)), (std::vector<int32_t>{0, 0, 0, 0, 1, 0, 0, 0, 0}));
  ASSERT_EQ(LumoraBitmap_gaussianKernel(w, 0, 5), 0);
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(LumoraBitmap_gaussianKernel(w, 600, 1), -1);

  uint64_t v[40];
  EXPECT_EQ(LumoraBitmap_binomialRow(3, v), 4);
  EXPECT_EQ((std::vector<uint64_t>(v, v + 4)), (std::vector<uint64_t>{1, 6, 15, 20}));
  EXPECT_EQ(LumoraBitmap_binomialRow(33, v), 34);
  EXPECT_EQ(v[33], 7219428434016265740ull);  // C(66, 33)
  EXPECT_EQ(LumoraBitmap_binomialRow(34, v), -1);
  EXPECT_EQ(LumoraBitmap_binomialRow(0, v), 1);
  EXPECT_EQ(v[0], 1u);
}

TEST(Gaussian, BlursSmoothly) {
  LumoraBitmap *b = makeFilled(1, 9, 9, {0, 0, 0, 255});
  ASSERT_EQ(LumoraBitmap_convolve(b, nullptr, 0, 0, 0, 0, 0, 0), 0);
  const Bytes white = {255, 255, 255, 255};
  LumoraBitmap *src = makeFilled(1, 1, 1, white);
  LumoraBitmap_copy(b, 4, 4, src, 0, 0, 1, 1, 1);
  ASSERT_EQ(LumoraBitmap_gaussianBlur(b, 3), 0);
  EXPECT_GT(pixelAt(b, 4, 4)[0], pixelAt(b, 5, 4)[0]);
  EXPECT_GT(pixelAt(b, 5, 4)[0], pixelAt(b, 6, 4)[0]);
  EXPECT_EQ(pixelAt(b, 5, 4), pixelAt(b, 4, 3));  // symmetric
  EXPECT_EQ(LumoraBitmap_gaussianBlur(b, 0), 0);
  LumoraBitmap_release(src);
  LumoraBitmap_release(b);
}

TEST(Median, RemovesALoneOutlierAndTakesTheLowerMiddle) {
  LumoraBitmap *b = makeFilled(13, 5, 5, {10});
  LumoraBitmap *dot = makeFilled(13, 1, 1, {200});
  LumoraBitmap_copy(b, 2, 2, dot, 0, 0, 1, 1, 1);
  ASSERT_EQ(LumoraBitmap_median(b, 1), 0);
  EXPECT_EQ(pixelsOf(b), Bytes(25, 10));
  EXPECT_EQ(LumoraBitmap_median(b, 0), 0);
  EXPECT_EQ(LumoraBitmap_median(b, -2), 0);
  LumoraBitmap_release(dot);
  LumoraBitmap_release(b);
  // Every window of a 2 x 2 picture holds all four samples: the lower middle of 1, 2, 3, 4.
  LumoraBitmap *four =
      makeBitmap(1, 2, 2, {1, 4, 9, 255, 2, 3, 8, 255, 3, 2, 7, 255, 4, 1, 6, 255});
  ASSERT_EQ(LumoraBitmap_median(four, 1), 0);
  EXPECT_EQ(pixelsOf(four), (Bytes{2, 2, 7, 255, 2, 2, 7, 255, 2, 2, 7, 255, 2, 2, 7, 255}));
  LumoraBitmap_release(four);
}

TEST(Wind, SmearsOnlyFromBehind) {
  auto smeared = [](int32_t dx, int32_t dy) {
    LumoraBitmap *b = makeFilled(1, 8, 8, {0, 0, 0, 255});
    LumoraBitmap *dot = makeFilled(1, 1, 1, {255, 255, 255, 255});
    LumoraBitmap_copy(b, 4, 4, dot, 0, 0, 1, 1, 1);
    EXPECT_EQ(LumoraBitmap_wind(b, dx, dy), 0);
    std::vector<int> red;
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x++) red.push_back(pixelAt(b, x, y)[0]);
    }
    LumoraBitmap_release(dot);
    LumoraBitmap_release(b);
    return red;
  };
  // (3, 0): each pixel is the mean of itself and three to its left, so the dot reaches right.
  std::vector<int> r = smeared(3, 0);
  for (int x = 0; x < 8; x++) EXPECT_EQ(r[size_t(4 * 8 + x)], x >= 4 && x <= 7 ? 63 : 0) << x;
  r = smeared(-3, 0);
  for (int x = 0; x < 8; x++) EXPECT_EQ(r[size_t(4 * 8 + x)], x >= 1 && x <= 4 ? 63 : 0) << x;
  r = smeared(0, 2);
  for (int y = 0; y < 8; y++) EXPECT_EQ(r[size_t(y * 8 + 4)], y >= 4 && y <= 6 ? 85 : 0) << y;
  r = smeared(0, -2);
  for (int y = 0; y < 8; y++) EXPECT_EQ(r[size_t(y * 8 + 4)], y >= 2 && y <= 4 ? 85 : 0) << y;
  // Diagonal: the segment stops before its far end, so three samples along (-2, -2).
  r = smeared(2, 2);
  EXPECT_EQ(r[size_t(5 * 8 + 5)], 127);
  EXPECT_EQ(r[size_t(4 * 8 + 4)], 127);
  EXPECT_EQ(r[size_t(6 * 8 + 6)], 0);
  std::vector<int> none = smeared(0, 0);
  EXPECT_EQ(none[size_t(4 * 8 + 4)], 255);
}

TEST(Rotate, ExactTurnsAndRefusals) {
  const int w = 10, h = 8;
  const Bytes px = randomPixels(size_t(w * h * 4), 7);
  LumoraBitmap *src = makeBitmap(1, w, h, px);
  LumoraBitmap *dst = makeFilled(1, w, h, {0, 0, 0, 0});
  ASSERT_EQ(LumoraBitmap_rotate(dst, src, w / 2, h / 2, 0), 0);
  EXPECT_EQ(pixelsOf(dst), px);
  // 90 degrees: the pixel k above the centre lands k right of the destination's centre.
  ASSERT_EQ(LumoraBitmap_rotate(dst, src, w / 2, h / 2, 90), 0);
  for (int k = 0; k <= 3; k++)
    EXPECT_EQ(pixelAt(dst, w / 2 + k, h / 2), pixelAt(src, w / 2, h / 2 - k)) << k;
  // Outside the source: transparent black.
  ASSERT_EQ(LumoraBitmap_rotate(dst, src, 100, 100, 0), 0);
  EXPECT_EQ(pixelsOf(dst), Bytes(px.size(), 0));
  EXPECT_EQ(LumoraBitmap_rotate(dst, src, w / 2, h / 2, std::nanf("")), -1);
  EXPECT_EQ(LumoraBitmap_rotate(dst, src, w / 2, h / 2, INFINITY), -1);
  LumoraBitmap *rgb = makeFilled(11, w, h, {0, 0, 0});
  EXPECT_EQ(LumoraBitmap_rotate(rgb, src, 0, 0, 30), -1);
  EXPECT_EQ(LumoraBitmap_rotate(dst, nullptr, 0, 0, 30), -1);
  EXPECT_EQ(LumoraBitmap_isLocked(src) + LumoraBitmap_isLocked(dst) + LumoraBitmap_isLocked(rgb),
            0);
  LumoraBitmap_release(rgb);
  LumoraBitmap_release(dst);
  LumoraBitmap_release(src);
}

}  // namespace
