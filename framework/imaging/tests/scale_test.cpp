// Bitmap scaling: the free strips of a fixed-size destination in its background colour (and
// nothing else), resizable destinations taking the placement's size, destinations without
// storage, the source rectangle streamed and the row counts returned.
#include "lumora/scale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lumora/memory.h"
#include "lumora_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lumoratest::makeBitmap;
using lumoratest::makeFilled;
using lumoratest::pixelsOf;

// Copies the four bytes as they lie in memory, so r, g, b, a keep their order on any byte order of
// the machine. The vector must hold at least four bytes.
uint32_t colourWord(const Bytes &rgba) {
  uint32_t v;
  memcpy(&v, rgba.data(), 4);
  return v;
}

// The pixels of a w x h rgba picture: fill inside r, background elsewhere.
Bytes expected(int w, int h, const LumoraIntRect &r, const Bytes &fill, const Bytes &background) {
  Bytes out;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
      // An empty background adds no bytes for pixels outside r, so it suits only pictures that r
      // covers completely.
      const Bytes &p = inside ? fill : background;
      out.insert(out.end(), p.begin(), p.end());
    }
  }
  return out;
}

TEST(Scale, FreeStripsOfAFixedTargetTakeItsBackground) {
  // The old pixels differ from both the source and the background, so a strip left unpainted shows
  // up in the comparison.
  const Bytes source = {200, 100, 50, 255}, old = {1, 2, 3, 4}, background = {9, 8, 7, 255};
  // Placements are centred in the 10 x 10 target: the 4 x 4 source sits at (10 - 4) / 2 = 3 on
  // both axes, and the 4 rows of the first case leave 3 above and 3 below. The crop case fills the
  // target, so no background may appear there.
  const struct {
    const char *name;
    LumoraScaleMode mode;
    int sw, sh;
    LumoraIntRect placement;
  } cases[] = {
      {"bars above and below", LUMORA_SCALE_LETTERBOX, 20, 10, {0, 3, 10, 4}},
      {"bars left and right", LUMORA_SCALE_LETTERBOX, 10, 20, {3, 0, 4, 10}},
      {"a smaller source unscaled", LUMORA_SCALE_NONE, 4, 4, {3, 3, 4, 4}},
      {"no strips", LUMORA_SCALE_CROP, 20, 10, {0, 0, 10, 10}},
  };
  for (const auto &c : cases) {
    LumoraBitmap *src = makeFilled(LUMORA_MODE_RGBA, c.sw, c.sh, source);
    LumoraBitmap *dst = makeFilled(LUMORA_MODE_RGBA, 10, 10, old);
    LumoraBitmap_setBackground(dst, colourWord(background));
    LumoraFormatOptions *o = LumoraFormatOptions_new();
    LumoraFormatOptions_setScaleMode(o, c.mode);
    // Keeps the target at 10 x 10. A resizable one would take the placement's size and have no
    // strips to fill.
    LumoraFormatOptions_setResizable(o, 0);
    LumoraDecoderState *state = LumoraDecoderState_new(o);
    LumoraIntRect placement;
    EXPECT_GT(LumoraBitmap_scaleWithState(dst, src, state, &placement, nullptr), 0) << c.name;
    EXPECT_TRUE(LumoraIntRect_equals(&placement, &c.placement)) << c.name;
    EXPECT_EQ(pixelsOf(dst), expected(10, 10, c.placement, source, background)) << c.name;
    // The sum is zero only if both bitmaps were unlocked again after scaling.
    EXPECT_EQ(LumoraBitmap_isLocked(dst) + LumoraBitmap_isLocked(src), 0);
    LumoraDecoderState_release(state);
    LumoraFormatOptions_release(o);
    LumoraBitmap_release(src);
    LumoraBitmap_release(dst);
  }
}

TEST(Scale, AResizableTargetTakesThePlacementSize) {
  const Bytes source = {10, 20, 30, 255};
  LumoraBitmap *src = makeFilled(LUMORA_MODE_RGBA, 200, 100, source);
  LumoraBitmap *dst = LumoraBitmap_new();
  LumoraBitmap_setBackground(dst, colourWord({255, 0, 0, 255}));
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setScaleMode(o, LUMORA_SCALE_LETTERBOX);
  LumoraFormatOptions_setSize(o, 100, 100);
  LumoraDecoderState *state = LumoraDecoderState_new(o);
  LumoraIntRect placement, streamed;
  // The return value counts the source rows streamed, 100, not the 50 rows written. The placement
  // is 100 x 50 because the 200 x 100 source is halved to fit the width.
  EXPECT_EQ(LumoraBitmap_scaleWithState(dst, src, state, &placement, &streamed), 100);
  const LumoraIntRect at = {0, 0, 100, 50}, whole = {0, 0, 200, 100};
  EXPECT_TRUE(LumoraIntRect_equals(&placement, &at));
  EXPECT_TRUE(LumoraIntRect_equals(&streamed, &whole));
  EXPECT_EQ(LumoraBitmap_getWidth(dst), 100);
  EXPECT_EQ(LumoraBitmap_getHeight(dst), 50);
  // The whole bitmap is covered by the placement, so no background is needed, and the red set
  // above must not show anywhere.
  EXPECT_EQ(pixelsOf(dst), expected(100, 50, at, source, {}));
  // The state recorded the source size.
  EXPECT_EQ(LumoraDecoderState_getWidth(state), 200.0f);
  EXPECT_EQ(LumoraDecoderState_getHeight(state), 100.0f);
  LumoraDecoderState_release(state);
  LumoraFormatOptions_release(o);
  LumoraBitmap_release(src);
  LumoraBitmap_release(dst);
}

TEST(Scale, TheSourceRectangleIsStreamedAndCounted) {
  // Columns 10, 20, 30, 40; a crop into 2 x 2 reads the middle two.
  LumoraBitmap *src = makeBitmap(LUMORA_MODE_GRAY, 4, 2, {10, 20, 30, 40, 10, 20, 30, 40});
  LumoraBitmap *dst = makeFilled(LUMORA_MODE_GRAY, 2, 2, {0});
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setResizable(o, 0);
  // The source already has the target's height, so nothing is scaled: one column is cut from each
  // side, and 20 and 30 remain in both rows.
  EXPECT_EQ(LumoraBitmap_scale(dst, src, o), 2);
  EXPECT_EQ(pixelsOf(dst), (Bytes{20, 30, 20, 30}));
  // A source region: only its rows are pushed.
  LumoraBitmap *tall = makeFilled(LUMORA_MODE_GRAY, 4, 12, {77});
  // The region starts at row 2 and is 5 rows high. The destination is made resizable again so that
  // it can go from 2 x 2 to 4 x 5, and the call returns 5 instead of the bitmap's 12 rows.
  LumoraFormatOptions_setOffsets(o, 0, 2, 4, 5);
  LumoraFormatOptions_setResizable(o, 1);
  LumoraDecoderState *state = LumoraDecoderState_new(o);
  LumoraIntRect streamed;
  EXPECT_EQ(LumoraBitmap_scaleWithState(dst, tall, state, nullptr, &streamed), 5);
  const LumoraIntRect region = {0, 2, 4, 5};
  EXPECT_TRUE(LumoraIntRect_equals(&streamed, &region));
  EXPECT_EQ(LumoraBitmap_getWidth(dst), 4);
  EXPECT_EQ(LumoraBitmap_getHeight(dst), 5);
  // A source view is what gets scaled.
  LumoraBitmap_pushView(src, 2, 0, 2, 2);
  // The region from the previous step would otherwise still apply to this call. With it gone, the
  // view decides what is read: columns 2 and 3, holding 30 and 40.
  LumoraFormatOptions_clearOffsets(o);
  EXPECT_EQ(LumoraBitmap_scale(dst, src, o), 2);
  EXPECT_EQ(pixelsOf(dst), (Bytes{30, 40, 30, 40}));
  LumoraDecoderState_release(state);
  LumoraFormatOptions_release(o);
  LumoraBitmap_release(tall);
  LumoraBitmap_release(src);
  LumoraBitmap_release(dst);
}

// A bitmap scaled into itself reads its own pixels as they were: shrunk, grown, cropped into a
// fixed size and from a view, each equal to scaling a separate copy.
TEST(Scale, ABitmapScaledIntoItself) {
  Bytes ramp;
  // Steps of 7 wrap in a byte without repeating within these 192 pixels, so each pixel has its own
  // value and one read from the wrong place, or after being overwritten, changes the result.
  for (int i = 0; i < 16 * 12; i++) ramp.push_back(uint8_t(i * 7));
  const struct {
    const char *name;
    int32_t width, height;
    bool resizable, view;
  } cases[] = {
      {"shrunk", 4, 3, true, false},
      {"grown", 40, 30, true, false},
      {"cropped into its own size", -1, -1, false, false},
      {"from a view into that view", 6, 5, false, true},
  };
  for (const auto &c : cases) {
    LumoraFormatOptions *o = LumoraFormatOptions_new();
    LumoraFormatOptions_setSize(o, c.width, c.height);
    LumoraFormatOptions_setResizable(o, c.resizable ? 1 : 0);
    // The fixed-size cases read only a part of the bitmap they also write to, so source and
    // destination pixels overlap at different positions.
    if (!c.resizable) LumoraFormatOptions_setOffsets(o, 3, 2, 8, 6);
    LumoraBitmap *self = makeBitmap(LUMORA_MODE_GRAY, 16, 12, ramp);
    LumoraBitmap *source = makeBitmap(LUMORA_MODE_GRAY, 16, 12, ramp);
    LumoraBitmap *other = makeBitmap(LUMORA_MODE_GRAY, 16, 12, ramp);
    if (c.view) {
      // All three get the same view, so the separate copy stays a valid reference for the in-place
      // result.
      for (LumoraBitmap *b : {self, source, other}) LumoraBitmap_pushView(b, 5, 4, 9, 7);
    }
    // The reference run comes first and shares the options with the in-place run, which must then
    // match its row count, visible size and pixels.
    const int rows = LumoraBitmap_scale(other, source, o);
    EXPECT_GT(rows, 0) << c.name;
    EXPECT_EQ(LumoraBitmap_scale(self, self, o), rows) << c.name;
    EXPECT_EQ(LumoraBitmap_getVisibleWidth(self), LumoraBitmap_getVisibleWidth(other)) << c.name;
    EXPECT_EQ(LumoraBitmap_getVisibleHeight(self), LumoraBitmap_getVisibleHeight(other)) << c.name;
    EXPECT_EQ(pixelsOf(self), pixelsOf(other)) << c.name;
    LumoraBitmap_release(other);
    LumoraBitmap_release(source);
    LumoraBitmap_release(self);
    LumoraFormatOptions_release(o);
  }
}

// A nonzero result refuses the size and makes the scaling call return -1. The state already holds
// the source size when this runs, so the 16 pixel wide source is refused.
int refuseSize(LumoraFormatOptions *, LumoraDecoderState *state) {
  return LumoraDecoderState_getWidth(state) > 8 ? 1 : 0;
}

TEST(Scale, DestinationsWithoutStorageAndRefusals) {
  LumoraBitmap *src = makeFilled(LUMORA_MODE_RGB, 16, 8, {1, 2, 3});
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setScaleMode(o, LUMORA_SCALE_STRETCH);
  LumoraFormatOptions_setSize(o, 30, 20);
  // Only the size is recorded; the result is the placement's height.
  LumoraBitmap *sizes = LumoraBitmap_newSizeOnly();
  // With no pixels to write, the result is the placement's height of 20, not the 8 rows of the
  // source. A null destination gives the same number.
  EXPECT_EQ(LumoraBitmap_scale(sizes, src, o), 20);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(sizes), 30);
  EXPECT_EQ(LumoraBitmap_getVisibleHeight(sizes), 20);
  EXPECT_EQ(LumoraBitmap_scale(nullptr, src, o), 20);
  // Null defaults: the natural size.
  LumoraBitmap *dst = LumoraBitmap_newRGB();
  // Without a state the options in o play no part: the destination becomes 16 x 8 and the return
  // value is the 8 source rows.
  EXPECT_EQ(LumoraBitmap_scaleWithState(dst, src, nullptr, nullptr, nullptr), 8);
  EXPECT_EQ(pixelsOf(dst), pixelsOf(src));
  // Failures.
  EXPECT_EQ(LumoraBitmap_scale(dst, nullptr, o), -1);
  LumoraFormatOptions_setSizeCallback(o, refuseSize);
  EXPECT_EQ(LumoraBitmap_scale(dst, src, o), -1);
  // Removed so that the callback plays no part in the next failure, which is about the indexed
  // source.
  LumoraFormatOptions_setSizeCallback(o, nullptr);
  LumoraBitmap *indexed = makeFilled(LUMORA_MODE_INDEXED, 4, 4, {0});
  EXPECT_EQ(LumoraBitmap_scale(dst, indexed, o), -1);
  // A refused call must leave both bitmaps unlocked, just as a successful one does.
  EXPECT_EQ(LumoraBitmap_isLocked(indexed) + LumoraBitmap_isLocked(dst), 0);
  LumoraBitmap_release(indexed);
  LumoraFormatOptions_release(o);
  LumoraBitmap_release(sizes);
  LumoraBitmap_release(dst);
  LumoraBitmap_release(src);
}

}  // namespace
