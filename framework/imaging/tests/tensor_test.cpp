// Bitmaps to tensors: values per channel count against bytes per pixel, the gray weights and
// ranges (bit for bit against the definition), refusals, and the letterboxed tensor with its grey
// margins and its road without scaling.
#include "lumora/tensor.h"

#include <gtest/gtest.h>

#include <vector>

#include "lumora/memory.h"
#include "lumora_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lumoratest::makeBitmap;
using lumoratest::makeFilled;

// The defining arithmetic of one value.
float scaled(int v, float low, float high) {
  // The order of operations and the precision of each step are part of the definition, as the
  // tests compare floats exactly: multiply in float, divide and add in double, then round once to
  // float. For 51 in -1 to 1 that is 51 x 2 = 102, / 255 = 0.4, - 1 = -0.6.
  return float(double(float(v) * (high - low)) / 255.0 + double(low));
}

// Expects a rank 3 float tensor whose values lie without gaps, rows first, then columns, then
// channels, and copies them so that they outlive the tensor.
std::vector<float> valuesOf(ZynTensor *t) {
  const int64_t n =
      int64_t(ZynTensor_getDim(t, 0)) * ZynTensor_getDim(t, 1) * ZynTensor_getDim(t, 2);
  const float *p = static_cast<const float *>(ZynTensor_getPointer(t, 0));
  return std::vector<float>(p, p + n);
}

TEST(ToTensor, ValuesPerChannelCountAndMode) {
  const float L = -1.0f, H = 1.0f;
  // With the range 0 to 255 the values are the bytes themselves. The gray cases show truncation:
  // 10, 20, 30 weigh to 18.15 and give 18, while 30, 20, 10 weigh to 21.85 and give 21, not 22.
  // Extra channels differ by source: a gray pixel widened to four gets the high end as its fourth
  // value, an rgb pixel the low end.
  const struct {
    const char *name;
    LumoraColorMode mode;
    Bytes pixel;
    int32_t channels;
    float low, high;
    std::vector<float> values;
  } cases[] = {
      {"rgba to 3, alpha dropped", LUMORA_MODE_RGBA, {255, 0, 0, 255}, 3, 0, 1, {1, 0, 0}},
      {"rgba to 4", LUMORA_MODE_RGBA, {0, 51, 102, 255}, 4, 0, 1, {0, 0.2f, 0.4f, 1}},
      {"rgb to 1: the gray weights", LUMORA_MODE_RGB, {10, 20, 30}, 1, 0, 1, {scaled(18, 0, 1)}},
      {"rgba to 1", LUMORA_MODE_RGBA, {30, 20, 10, 0}, 1, 0, 255, {21}},
      {"rgbx to 3", LUMORA_MODE_RGBX, {1, 2, 3, 4}, 3, 0, 255, {1, 2, 3}},
      {"rgba to 2", LUMORA_MODE_RGBA, {7, 9, 11, 13}, 2, 0, 255, {7, 9}},
      {"gray to 1", LUMORA_MODE_GRAY, {51}, 1, L, H, {scaled(51, L, H)}},
      {"gray to 3",
       LUMORA_MODE_GRAY,
       {51},
       3,
       L,
       H,
       {scaled(51, L, H), scaled(51, L, H), scaled(51, L, H)}},
      {"gray to 4: the fourth is high",
       LUMORA_MODE_GRAY,
       {51},
       4,
       L,
       H,
       {scaled(51, L, H), scaled(51, L, H), scaled(51, L, H), H}},
      {"indexed to 3 repeats the index", LUMORA_MODE_INDEXED, {5}, 3, 0, 255, {5, 5, 5}},
      {"rgb to 4: the missing value is low",
       LUMORA_MODE_RGB,
       {0, 128, 255},
       4,
       L,
       H,
       {L, scaled(128, L, H), H, L}},
      {"a reversed range", LUMORA_MODE_RGB, {0, 128, 255}, 3, 1, 0, {1, scaled(128, 1, 0), 0}},
  };
  for (const auto &c : cases) {
    // Width 2 and height 3 are unequal on purpose of the checks below: the tensor's first
    // dimension must be the height, and a swap would show.
    LumoraBitmap *b = makeFilled(c.mode, 2, 3, c.pixel);
    ZynTensor *t = LumoraBitmap_toTensor(b, c.channels, c.low, c.high);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(ZynTensor_getType(t), ZYN_TENSOR_FLOAT);
    EXPECT_EQ(ZynTensor_getRank(t), 3);
    EXPECT_EQ(ZynTensor_getDim(t, 0), 3) << c.name;
    EXPECT_EQ(ZynTensor_getDim(t, 1), 2) << c.name;
    EXPECT_EQ(ZynTensor_getDim(t, 2), c.channels) << c.name;
    std::vector<float> all;
    // The six pixels are equal, so the expected tensor is the pixel's values six times over.
    for (int i = 0; i < 6; i++) all.insert(all.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(valuesOf(t), all) << c.name;
    EXPECT_EQ(LumoraBitmap_isLocked(b), 0);
    ZynTensor_release(t);
    LumoraBitmap_release(b);
  }
}

TEST(ToTensor, EveryByteValueMatchesTheDefinition) {
  Bytes ramp(256);
  for (int v = 0; v < 256; v++) ramp[size_t(v)] = uint8_t(v);
  // One gray pixel per byte value in reading order, so the tensor index equals the pixel value.
  LumoraBitmap *b = makeBitmap(LUMORA_MODE_GRAY, 16, 16, ramp);
  for (auto range : {std::pair<float, float>{0, 1}, {-0.5f, 0.5f}, {-123.25f, 7.0f}, {0, 255}}) {
    ZynTensor *t = LumoraBitmap_toTensor(b, 1, range.first, range.second);
    const std::vector<float> got = valuesOf(t);
    for (int v = 0; v < 256; v++) {
      // Exact equality, not a tolerance: a result computed entirely in float or with the steps
      // reordered may differ in the last bit.
      EXPECT_EQ(got[size_t(v)], scaled(v, range.first, range.second)) << v;
    }
    ZynTensor_release(t);
  }
  // A view: the values start at its origin.
  LumoraBitmap_pushView(b, 2, 1, 3, 2);
  ZynTensor *t = LumoraBitmap_toTensor(b, 1, 0, 255);
  // The pixel at (x, y) holds 16y + x, so the view at (2, 1) starts with 18 and its second row
  // with 34. Using the view's width as the row step would give 21 there instead.
  EXPECT_EQ(valuesOf(t), (std::vector<float>{18, 19, 20, 34, 35, 36}));
  ZynTensor_release(t);
  LumoraBitmap_release(b);
}

TEST(ToTensor, Refusals) {
  LumoraBitmap *gray = makeFilled(LUMORA_MODE_GRAY, 2, 2, {1});
  LumoraBitmap *rgba = makeFilled(LUMORA_MODE_RGBA, 2, 2, {1, 2, 3, 4});
  // Gray pixels widen to 3 or 4 channels but not to 2; four-byte pixels take 1 to 4. Zero,
  // negative and larger counts give null.
  EXPECT_EQ(LumoraBitmap_toTensor(gray, 2, 0, 1), nullptr);
  EXPECT_EQ(LumoraBitmap_toTensor(rgba, 5, 0, 1), nullptr);
  EXPECT_EQ(LumoraBitmap_toTensor(rgba, 0, 0, 1), nullptr);
  EXPECT_EQ(LumoraBitmap_toTensor(rgba, -3, 0, 1), nullptr);
  EXPECT_EQ(LumoraBitmap_toTensor(nullptr, 3, 0, 1), nullptr);
  LumoraBitmap *empty = LumoraBitmap_new();
  EXPECT_EQ(LumoraBitmap_toTensor(empty, 3, 0, 1), nullptr);
  // This bitmap has dimensions but no pixels, unlike the empty one before it; both are refused.
  LumoraBitmap *sizes = LumoraBitmap_newSizeOnly();
  LumoraBitmap_resize(sizes, 4, 4);
  EXPECT_EQ(LumoraBitmap_toTensor(sizes, 3, 0, 1), nullptr);
  // The sum checks all three at once that no refusal leaves a lock behind.
  EXPECT_EQ(
      LumoraBitmap_isLocked(gray) + LumoraBitmap_isLocked(rgba) + LumoraBitmap_isLocked(sizes), 0);
  LumoraBitmap_release(sizes);
  LumoraBitmap_release(empty);
  LumoraBitmap_release(gray);
  LumoraBitmap_release(rgba);
}

TEST(ToScaledTensor, LetterboxRowsAndMargins) {
  const float grey = scaled(128, 0, 1);
  // 200 x 100 fitted into 100 x 100 scales by one half to 100 x 50, which leaves 50 rows, 25 above
  // and 25 below. The picture therefore fills rows 25 to 74.
  LumoraBitmap *red = makeFilled(LUMORA_MODE_RGBA, 200, 100, {255, 0, 0, 255});
  // Sizes given both ways: 100 x 100, and a width with the bitmap's own height.
  for (auto size : {std::pair<int32_t, int32_t>{100, 100}, {100, -1}}) {
    ZynTensor *t = LumoraBitmap_toScaledTensor(red, size.first, size.second);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ZynTensor_getDim(t, 0), 100);
    EXPECT_EQ(ZynTensor_getDim(t, 1), 100);
    EXPECT_EQ(ZynTensor_getDim(t, 2), 3);
    const std::vector<float> v = valuesOf(t);
    for (int y = 0; y < 100; y++) {
      const bool picture = y >= 25 && y < 75;
      // The step of 33 visits columns 0, 33, 66 and 99, so both edges are covered along with two
      // inner columns.
      for (int x = 0; x < 100; x += 33) {
        const float *p = &v[size_t(y * 100 + x) * 3];
        const std::vector<float> px(p, p + 3);
        const std::vector<float> want =
            picture ? std::vector<float>{1, 0, 0} : std::vector<float>{grey, grey, grey};
        EXPECT_EQ(px, want) << x << "," << y;
      }
    }
    ZynTensor_release(t);
  }
  EXPECT_EQ(LumoraBitmap_isLocked(red), 0);
  LumoraBitmap_release(red);

  // A gray bitmap gets grey margins too (a tall picture: bars left and right).
  LumoraBitmap *gray = makeFilled(LUMORA_MODE_GRAY, 10, 40, {0});
  ZynTensor *t = LumoraBitmap_toScaledTensor(gray, 20, 20);
  const std::vector<float> v = valuesOf(t);
  EXPECT_EQ(v[0], grey);
  EXPECT_EQ(v[size_t(10 * 20 + 10) * 3], 0.0f);
  // The last channel of a pixel on the right edge: the margin must fill all three channels
  // although the source has one.
  EXPECT_EQ(v[size_t(10 * 20 + 19) * 3 + 2], grey);
  ZynTensor_release(t);
  LumoraBitmap_release(gray);
}

TEST(ToScaledTensor, WithoutScaling) {
  LumoraBitmap *b =
      makeBitmap(LUMORA_MODE_RGBA, 3, 2, {0, 0, 0,   9, 255, 0,  0,  9, 0,   255, 0,   9,  //
                                          0, 0, 255, 9, 51,  51, 51, 9, 255, 255, 255, 9});
  // -1 stands for the bitmap's own width or height, so all three requests mean 3 x 2 and the
  // pixels pass unscaled. The values are then exact: 51 / 255 is 0.2, and the fourth byte 9 is
  // dropped.
  for (auto size : {std::pair<int32_t, int32_t>{-1, -1}, {3, -1}, {3, 2}}) {
    ZynTensor *t = LumoraBitmap_toScaledTensor(b, size.first, size.second);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ZynTensor_getDim(t, 0), 2);
    EXPECT_EQ(ZynTensor_getDim(t, 1), 3);
    EXPECT_EQ(valuesOf(t), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0,  //
                                               0, 0, 1, 0.2f, 0.2f, 0.2f, 1, 1, 1}));
    ZynTensor_release(t);
  }
  // Checked after the tensors are gone: the path without scaling must not keep an extra reference
  // to the source.
  EXPECT_EQ(ZynObject_refCount(b), 1);
  // Zero is refused on either axis and does not fall back to the bitmap's own size as -1 does.
  EXPECT_EQ(LumoraBitmap_toScaledTensor(b, 0, 5), nullptr);
  EXPECT_EQ(LumoraBitmap_toScaledTensor(b, 5, 0), nullptr);
  EXPECT_EQ(LumoraBitmap_toScaledTensor(nullptr, 5, 5), nullptr);
  LumoraBitmap *empty = LumoraBitmap_new();
  EXPECT_EQ(LumoraBitmap_toScaledTensor(empty, 5, 5), nullptr);
  LumoraBitmap_release(empty);
  LumoraBitmap_release(b);
}

}  // namespace
