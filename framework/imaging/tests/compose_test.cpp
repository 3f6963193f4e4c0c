// Composition: every mode on one pair of pixels, rows of different lengths, premultiplied rows,
// the refusals, and fills with and without a tiled mask.
#include "lumora/compose.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lumora/color.h"
#include "lumora/memory.h"
#include "lumora_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lumoratest::LogCapture;
using lumoratest::logLine;
using lumoratest::makeBitmap;
using lumoratest::makeFilled;
using lumoratest::pixelAt;
using lumoratest::pixelsOf;

constexpr const char *kTag = "lumora::compose";

Bytes repeat(const Bytes &pixel, int n) {
  Bytes out;
  for (int i = 0; i < n; i++) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

Bytes composeOne(int32_t mode, const Bytes &s, const Bytes &d) {
  Bytes out = d;
  EXPECT_EQ(LumoraCompose_rows(out.data(), 1, 1, s.data(), 1, 1, mode), 0) << mode;
  return out;
}

TEST(Compose, EveryModeOnOnePair) {
  const Bytes s = {200, 100, 50, 128}, d = {40, 80, 160, 200};
  const Bytes expected[18] = {
      {},
      {200, 100, 50, 128},   // replace
      {130, 91, 97, 227},    // over
      {153, 91, 112, 227},   // over in linear light
      {59, 82, 146, 227},    // under
      {79, 82, 151, 227},    // under in linear light
      {240, 180, 210, 255},  // plus
      {0, 0, 110, 72},       // minus
      {240, 180, 210, 255},  // add: alpha saturates too
      {0, 0, 110, 72},       // subtract: alpha saturates too
      {160, 20, 110, 72},    // difference
      {130, 91, 97, 200},    // bump keeps the alpha
      {200, 100, 50, 100},   // map
      {120, 90, 105, 164},   // mix
      {31, 31, 31, 100},     // multiply
      {128, 91, 98, 227},    // luminance as opacity
      {154, 91, 112, 227},   // inverse luminance in linear light
      {60, 30, 15, 200},     // colours scaled by the destination's luminance (divided by 256)
  };
  for (int32_t mode = 1; mode <= 17; mode++) {
    EXPECT_EQ(composeOne(mode, s, d), expected[mode]) << "mode " << mode;
  }
}

TEST(Compose, EdgesOfTheModes) {
  const Bytes opaque = {40, 80, 160, 255};
  // Over: half-transparent source on an opaque destination stays opaque.
  EXPECT_EQ(composeOne(2, {255, 255, 255, 128}, opaque)[3], 255);
  // Over a fully transparent destination: the source's colours and alpha exactly.
  EXPECT_EQ(composeOne(2, {7, 8, 9, 77}, {100, 100, 100, 0}), (Bytes{7, 8, 9, 77}));
  EXPECT_EQ(composeOne(2, {7, 8, 9, 0}, opaque), opaque);
  EXPECT_EQ(composeOne(2, {7, 8, 9, 255}, {1, 1, 1, 3}), (Bytes{7, 8, 9, 255}));
  // Under: a transparent destination takes the source, an opaque one stays.
  EXPECT_EQ(composeOne(4, {7, 8, 9, 77}, {1, 1, 1, 0}), (Bytes{7, 8, 9, 77}));
  EXPECT_EQ(composeOne(4, {7, 8, 9, 77}, opaque), opaque);
  // Add of two opaque pixels gives alpha 255; subtract of alpha 1 from 0 gives 0.
  EXPECT_EQ(composeOne(8, {200, 100, 50, 255}, {100, 200, 250, 255}), (Bytes{255, 255, 255, 255}));
  EXPECT_EQ(composeOne(9, {0, 0, 0, 1}, {0, 0, 0, 0}), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(composeOne(6, {200, 100, 50, 255}, {100, 200, 250, 255}), (Bytes{255, 255, 255, 255}));
  // Mode 17 of white on white: 255 x 255 >> 8.
  EXPECT_EQ(composeOne(17, {255, 255, 255, 255}, {255, 255, 255, 255}),
            (Bytes{254, 254, 254, 255}));
  // Luminance keys: a black source is invisible to 15 and covers under 16.
  EXPECT_EQ(composeOne(15, {0, 0, 0, 255}, {1, 2, 3, 4}), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(composeOne(16, {0, 0, 0, 9}, {1, 2, 3, 4}), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(composeOne(16, {255, 255, 255, 9}, {1, 2, 3, 4}), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(composeOne(15, {30, 20, 10, 255}, {40, 80, 160, 200}), (Bytes{38, 73, 144, 204}));
  EXPECT_EQ(composeOne(16, {30, 20, 10, 255}, {40, 80, 160, 200}), (Bytes{30, 27, 38, 250}));
}

TEST(Compose, RowsOfDifferentCounts) {
  const Bytes src = {0, 0, 0, 255, 1, 1, 1, 255, 2, 2, 2, 255};
  Bytes dst(5 * 4, 0);
  ASSERT_EQ(LumoraCompose_rows(dst.data(), 1, 5, src.data(), 1, 3, 1), 0);
  for (int i = 0; i < 5; i++) EXPECT_EQ(dst[4 * i], (Bytes{0, 0, 1, 1, 2})[size_t(i)]) << i;
  Bytes one(4, 9);
  ASSERT_EQ(LumoraCompose_rows(one.data(), 1, 1, src.data(), 1, 3, 1), 0);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(LumoraCompose_rows(one.data(), 1, 1, src.data(), 1, 0, 1), 0);
  EXPECT_EQ(LumoraCompose_rows(one.data(), 1, 0, src.data(), 1, 3, 1), -1);
  EXPECT_EQ(LumoraCompose_rows(nullptr, 1, 1, src.data(), 1, 3, 1), -1);
}

TEST(Compose, LongRowsEqualPixelByPixel) {
  // Long rows take the vector path of "over"; single pixels the plain one.
  std::mt19937 rng(11);
  Bytes src(4 * 1003), dst(4 * 1003);
  for (uint8_t &b : src) b = uint8_t(rng());
  for (uint8_t &b : dst) b = uint8_t(rng());
  for (size_t i = 0; i < 40; i += 4) src[i + 3] = uint8_t(i < 20 ? 0 : 255), dst[i + 3] = 0;
  for (int32_t mode : {2, 3, 4, 11}) {
    Bytes whole = dst, single = dst;
    ASSERT_EQ(LumoraCompose_rows(whole.data(), 1, 1003, src.data(), 1, 1003, mode), 0);
    for (size_t i = 0; i < 1003; i++) {
      ASSERT_EQ(LumoraCompose_rows(single.data() + 4 * i, 1, 1, src.data() + 4 * i, 1, 1, mode), 0);
    }
    EXPECT_EQ(whole, single) << mode;
  }
}

TEST(Compose, PremultipliedDestinationRows) {
  // (50, 0, 0, 100) premultiplied is straight (127, 0, 0, 100); over it an opaque blue.
  Bytes row = {50, 0, 0, 100};
  ASSERT_EQ(LumoraCompose_rows(row.data(), 9, 1, Bytes{0, 0, 255, 255}.data(), 1, 1, 2), 0);
  EXPECT_EQ(row, (Bytes{0, 0, 255, 255}));
  // Half-transparent white over it: straight (191, 128, 128, 178) premultiplied again.
  row = {50, 0, 0, 100};
  ASSERT_EQ(LumoraCompose_rows(row.data(), 9, 1, Bytes{255, 255, 255, 128}.data(), 1, 1, 2), 0);
  Bytes straight = {127, 0, 0, 100};
  ASSERT_EQ(LumoraCompose_rows(straight.data(), 1, 1, Bytes{255, 255, 255, 128}.data(), 1, 1, 2),
            0);
  const int a = straight[3];
  EXPECT_EQ(row, (Bytes{uint8_t(straight[0] * a / 255), uint8_t(straight[1] * a / 255),
                        uint8_t(straight[2] * a / 255), uint8_t(a)}));
}

TEST(Compose, RefusalsAndTheirMessages) {
  LogCapture log;
  Bytes d = {1, 2, 3, 4};
  const Bytes s = {5, 6, 7, 8};
  EXPECT_EQ(LumoraCompose_rows(d.data(), 2, 1, s.data(), 1, 1, 2), -1);
  EXPECT_EQ(LumoraCompose_rows(d.data(), 1, 1, s.data(), 11, 1, 2), -1);
  EXPECT_EQ(LumoraCompose_rows(d.data(), 1, 1, s.data(), 1, 1, 18), -1);
  EXPECT_EQ(LumoraCompose_rows(d.data(), 9, 1, s.data(), 1, 1, 0), -1);
  EXPECT_EQ(d, (Bytes{1, 2, 3, 4}));  // the row, premultiplied or not, is untouched
  EXPECT_EQ(log.count(logLine('W', kTag, "compositing supported in RGBA buffer only")), 1);
  EXPECT_EQ(log.count(logLine('W', kTag, "compositing supported for RGBA overlay only")), 1);
  EXPECT_EQ(log.count(logLine('E', kTag, "unsupported composition mode 18")), 1);
  EXPECT_EQ(log.count(logLine('E', kTag, "unsupported composition mode 0")), 1);
}

TEST(ComposeFill, UnmaskedFills) {
  LumoraBitmap *b = makeFilled(1, 4, 3, {10, 20, 30, 255});
  const uint32_t red = LumoraColor_packARGB(255, 0, 0, 255);
  ASSERT_EQ(LumoraBitmap_composeFill(b, 1, 1, 10, 10, red, 1), 0);  // clipped to the view
  EXPECT_EQ(pixelAt(b, 0, 1), (Bytes{10, 20, 30, 255}));
  EXPECT_EQ(pixelAt(b, 3, 2), (Bytes{255, 0, 0, 255}));
  ASSERT_EQ(LumoraBitmap_composeFill(b, 0, 0, 1, 1, LumoraColor_packARGB(0, 0, 255, 128), 0), 0);
  EXPECT_EQ(pixelAt(b, 0, 0), composeOne(2, {0, 0, 255, 128}, {10, 20, 30, 255}));  // default over
  EXPECT_EQ(LumoraBitmap_composeFill(b, 0, 0, -1, 5, red, 1), 0);
  EXPECT_EQ(LumoraBitmap_composeFill(nullptr, 0, 0, 1, 1, red, 1), -1);
  ASSERT_EQ(LumoraBitmap_composeFillAll(b, LumoraColor_packARGB(1, 2, 3, 4), 1), 0);
  EXPECT_EQ(pixelsOf(b), repeat({1, 2, 3, 4}, 12));
  EXPECT_EQ(LumoraBitmap_isLocked(b), 0);
  LumoraBitmap_release(b);

  // A gray bitmap takes a replace fill as the colour's gray; any other mode is refused.
  LumoraBitmap *g = makeFilled(13, 2, 2, {0});
  ASSERT_EQ(LumoraBitmap_composeFillAll(g, LumoraColor_packARGB(10, 20, 30, 255), 1), 0);
  EXPECT_EQ(pixelsOf(g), (Bytes{18, 18, 18, 18}));
  LogCapture log;
  EXPECT_EQ(LumoraBitmap_composeFillAll(g, 0xffffffffu, 2), -1);
  EXPECT_EQ(log.count(logLine('E', kTag, "Failed compose (bitmap must be RGBA but is 13)")), 1);
  LumoraBitmap_release(g);
}

TEST(ComposeBitmap, WritesTheSourcesVisiblePixels) {
  LumoraBitmap *dst = makeFilled(1, 3, 1, {0, 0, 0, 255});
  LumoraBitmap *src = makeBitmap(1, 3, 1, {9, 9, 9, 9, 255, 0, 0, 255, 0, 255, 0, 128});
  ASSERT_EQ(LumoraBitmap_pushView(src, 1, 0, 2, 1), 0);
  ASSERT_EQ(LumoraBitmap_composeBitmap(dst, src, 1, 0, LUMORA_COMPOSE_OVER), 0);
  EXPECT_EQ(pixelAt(dst, 0, 0), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(pixelAt(dst, 1, 0), (Bytes{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(dst, 2, 0), composeOne(2, {0, 255, 0, 128}, {0, 0, 0, 255}));
  EXPECT_EQ(LumoraBitmap_isLocked(src), 0);
  EXPECT_EQ(LumoraBitmap_composeBitmap(dst, nullptr, 0, 0, 1), -1);
  LumoraBitmap_release(src);
  LumoraBitmap_release(dst);
}

TEST(ComposeFill, UnknownModeIsRefusedBeforeAnyPixel) {
  LumoraBitmap *b = makeFilled(1, 3, 3, {1, 2, 3, 4});
  LumoraBitmap *mask = makeFilled(13, 1, 1, {255});
  LogCapture log;
  EXPECT_EQ(LumoraBitmap_composeFillMasked(b, 0, 0, 3, 3, 0xffffffffu, 40, mask, 0, 0), -1);
  EXPECT_EQ(LumoraBitmap_composeFill(b, 0, 0, 3, 3, 0xffffffffu, 40), -1);
  EXPECT_EQ(log.count(logLine('E', kTag, "unsupported composition mode 40")), 2);
  EXPECT_EQ(pixelsOf(b), repeat({1, 2, 3, 4}, 9));
  EXPECT_EQ(LumoraBitmap_isLocked(mask), 0);
  LumoraBitmap_release(mask);
  LumoraBitmap_release(b);
}

TEST(ComposeFill, MaskTilesFromItsOrigin) {
  // A 2 x 2 checkerboard mask: set at (0, 0) and (1, 1).
  LumoraBitmap *mask = makeBitmap(13, 2, 2, {1, 0, 0, 9});
  for (const int origin : {0, 1, -1, -3}) {
    SCOPED_TRACE(origin);
    LumoraBitmap *b = makeFilled(1, 4, 3, {0, 0, 0, 0});
    ASSERT_EQ(LumoraBitmap_composeFillMasked(b, 0, 0, 4, 3, 0xff00ff00u, 1, mask, origin, 0), 0);
    for (int y = 0; y < 3; y++) {
      for (int x = 0; x < 4; x++) {
        const bool on = ((x - origin) % 2 + 2 + y) % 2 == 0;
        EXPECT_EQ(pixelAt(b, x, y)[1], on ? 255 : 0) << x << "," << y;
      }
    }
    LumoraBitmap_release(b);
  }
  // Masked pixels take the mode in full (no coverage), here "plus".
  LumoraBitmap *b = makeFilled(1, 2, 1, {10, 10, 10, 10});
  LumoraBitmap *half = makeBitmap(13, 2, 1, {128, 0});
  ASSERT_EQ(LumoraBitmap_composeFillMasked(b, 0, 0, 2, 1, LumoraColor_packARGB(5, 5, 5, 5), 6, half,
                                           0, 0),
            0);
  EXPECT_EQ(pixelsOf(b), (Bytes{15, 15, 15, 15, 10, 10, 10, 10}));
  // A mask that is not one byte per pixel masks nothing: the whole rectangle is filled.
  LumoraBitmap *wide = makeFilled(1, 1, 1, {0, 0, 0, 0});
  ASSERT_EQ(LumoraBitmap_composeFillMasked(b, 0, 0, 2, 1, LumoraColor_packARGB(1, 2, 3, 4), 1, wide,
                                           0, 0),
            0);
  EXPECT_EQ(pixelsOf(b), (Bytes{1, 2, 3, 4, 1, 2, 3, 4}));
  EXPECT_EQ(LumoraBitmap_isLocked(wide) + LumoraBitmap_isLocked(half) + LumoraBitmap_isLocked(b),
            0);
  LumoraBitmap_release(wide);
  LumoraBitmap_release(half);
  LumoraBitmap_release(b);
  LumoraBitmap_release(mask);
}

}  // namespace
