// Format options and placement: defaults and clamping getters, null options, the adjust mode's
// refusal, the shader reference the options hold, source regions, fitting by mode and limits,
// the rotated size, and the whole-pixel placement readers call.
#include "lumora/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "lumora/memory.h"
#include "lumora_support.h"

namespace {

using lumoratest::LogCapture;
using Configure = std::function<void(LumoraFormatOptions *)>;

// The rows share one options object and run in order. Rows without a setter, such as height, check
// the second value set by the row before them, so they cannot be moved apart. Out-of-range values
// either stop at the limit (quality 250 reads 100) or fall back to the default (quality -5 reads
// 85, marker copy 3 reads -1), while scale mode 77 comes back unchanged.
TEST(FormatOptions, DefaultsAndClampingGetters) {
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  ASSERT_NE(o, nullptr);
  // Each row: a getter, its value on new options, on null options, and after a setting.
  const struct {
    const char *name;
    // Integer, float and colour getters all convert to double here. The fractions used, such as
    // 0.5 and 0.25, and the 32-bit colour are exact in a double, so plain equality works.
    std::function<double(const LumoraFormatOptions *)> get;
    double fresh;
    Configure set;
    double after;
  } rows[] = {
      {"width", LumoraFormatOptions_getWidth, -1,
       [](auto o) { LumoraFormatOptions_setSize(o, 7, 8); }, 7},
      {"height", LumoraFormatOptions_getHeight, -1, nullptr, 8},
      {"maxWidth", LumoraFormatOptions_getMaxWidth, -1,
       [](auto o) { LumoraFormatOptions_setMaxSize(o, 9, 10); }, 9},
      {"maxHeight", LumoraFormatOptions_getMaxHeight, -1, nullptr, 10},
      {"minWidth", LumoraFormatOptions_getMinWidth, -1,
       [](auto o) { LumoraFormatOptions_setMinSize(o, 1, 2); }, 1},
      {"minHeight", LumoraFormatOptions_getMinHeight, -1, nullptr, 2},
      {"scaleMode", LumoraFormatOptions_getScaleMode, 2,
       [](auto o) { LumoraFormatOptions_setScaleMode(o, 77); }, 77},
      {"resizable", LumoraFormatOptions_isResizable, 1,
       [](auto o) { LumoraFormatOptions_setResizable(o, 5); }, 1},
      {"resizable 0", LumoraFormatOptions_isResizable, 1,
       [](auto o) { LumoraFormatOptions_setResizable(o, 0); }, 0},
      {"hint", LumoraFormatOptions_getHint, -1, [](auto o) { LumoraFormatOptions_setHint(o, -7); },
       -1},
      {"hint 3", LumoraFormatOptions_getHint, -1, [](auto o) { LumoraFormatOptions_setHint(o, 3); },
       3},
      {"quality 250", LumoraFormatOptions_getQuality, 85,
       [](auto o) { LumoraFormatOptions_setQuality(o, 250); }, 100},
      {"quality -5", LumoraFormatOptions_getQuality, 85,
       [](auto o) { LumoraFormatOptions_setQuality(o, -5); }, 85},
      {"quality 40", LumoraFormatOptions_getQuality, 85,
       [](auto o) { LumoraFormatOptions_setQuality(o, 40); }, 40},
      {"effort 101", LumoraFormatOptions_getEffort, -1,
       [](auto o) { LumoraFormatOptions_setEffort(o, 101); }, 100},
      {"effort -3", LumoraFormatOptions_getEffort, -1,
       [](auto o) { LumoraFormatOptions_setEffort(o, -3); }, -1},
      {"subsampling", LumoraFormatOptions_getSubsampling, -1,
       [](auto o) { LumoraFormatOptions_setSubsampling(o, 2); }, 2},
      {"progressive", LumoraFormatOptions_getProgressive, -1,
       [](auto o) { LumoraFormatOptions_setProgressive(o, 1); }, 1},
      {"linearLight", LumoraFormatOptions_getLinearLight, -1,
       [](auto o) { LumoraFormatOptions_setLinearLight(o, 0); }, 0},
      {"sharpen", LumoraFormatOptions_getSharpen, 0,
       [](auto o) { LumoraFormatOptions_setSharpen(o, 0.5f); }, 0.5},
      {"angle", LumoraFormatOptions_getAngle, 0,
       [](auto o) { LumoraFormatOptions_setAngle(o, -90); }, -90},
      {"blur", LumoraFormatOptions_getBlur, 0, [](auto o) { LumoraFormatOptions_setBlur(o, 2.5f); },
       2.5},
      {"dpi", LumoraFormatOptions_getDpi, 0, [](auto o) { LumoraFormatOptions_setDpi(o, 300); },
       300},
      {"alpha", LumoraFormatOptions_getAlpha, 1,
       [](auto o) { LumoraFormatOptions_setAlpha(o, 0.25f); }, 0.25},
      {"index", LumoraFormatOptions_getIndex, 0, [](auto o) { LumoraFormatOptions_setIndex(o, 3); },
       3},
      {"markerCopy 3", LumoraFormatOptions_getMarkerCopy, -1,
       [](auto o) { LumoraFormatOptions_setMarkerCopy(o, 3); }, -1},
      {"markerCopy 2", LumoraFormatOptions_getMarkerCopy, -1,
       [](auto o) { LumoraFormatOptions_setMarkerCopy(o, 2); }, 2},
      {"markerCopy -7", LumoraFormatOptions_getMarkerCopy, -1,
       [](auto o) { LumoraFormatOptions_setMarkerCopy(o, -7); }, -1},
      {"background", LumoraFormatOptions_getBackground, 0,
       [](auto o) { LumoraFormatOptions_setBackground(o, 0xff102030u); }, double(0xff102030u)},
      {"scaleX", LumoraFormatOptions_getScaleX, 1,
       [](auto o) { LumoraFormatOptions_setScale(o, 0.5f); }, 0.5},
      {"scaleY", LumoraFormatOptions_getScaleY, 1,
       [](auto o) { LumoraFormatOptions_setScaleY(o, 3); }, 3},
      {"adjustMode", LumoraFormatOptions_getAdjustMode, 0,
       [](auto o) { LumoraFormatOptions_setAdjustMode(o, 2); }, 2},
  };
  for (const auto &r : rows) {
    // The shared object carries settings from earlier rows, so the default is read from new
    // options. Null options must read the same as new ones.
    LumoraFormatOptions *fresh = LumoraFormatOptions_new();
    EXPECT_EQ(r.get(fresh), r.fresh) << r.name;
    EXPECT_EQ(r.get(nullptr), r.fresh) << r.name;
    LumoraFormatOptions_release(fresh);
    if (r.set) r.set(o);
    EXPECT_EQ(r.get(o), r.after) << r.name;
  }
  // Recycling restores every default.
  ASSERT_NE(LumoraFormatOptions_recycle(o), nullptr);
  for (const auto &r : rows) EXPECT_EQ(r.get(o), r.fresh) << r.name << " after recycle";
  LumoraFormatOptions_release(o);

  // Setters ignore null options and hand them back.
  EXPECT_EQ(LumoraFormatOptions_setWidth(nullptr, 3), nullptr);
  EXPECT_EQ(LumoraFormatOptions_setShader(nullptr, nullptr), nullptr);
  EXPECT_EQ(LumoraFormatOptions_setOffsets(nullptr, 1, 2, 3, 4), nullptr);
  EXPECT_EQ(LumoraFormatOptions_getFormat(nullptr), nullptr);
  EXPECT_EQ(LumoraFormatOptions_getShader(nullptr), nullptr);
  EXPECT_EQ(LumoraFormatOptions_getSizeCallback(nullptr), nullptr);
  EXPECT_EQ(LumoraFormatOptions_copy(nullptr), nullptr);
}

// The valid 1 is stored first, so the final check shows that 3 and -1 left the old value in place
// and were not clamped to the nearest limit. Each refusal must be logged exactly once.
TEST(FormatOptions, AdjustModeOutsideItsRangeIsNotStored) {
  LogCapture log;
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setAdjustMode(o, 1);
  LumoraFormatOptions_setAdjustMode(o, 3);
  LumoraFormatOptions_setAdjustMode(o, -1);
  EXPECT_EQ(LumoraFormatOptions_getAdjustMode(o), 1);
  EXPECT_EQ(log.count(lumoratest::logLine('D', "lumora::options", "invalid adjust mode 3")), 1);
  EXPECT_EQ(log.count("invalid adjust mode -1"), 1);
  LumoraFormatOptions_release(o);
}

// Values between and outside the known modes give "?" and not null, so the result can always be
// compared and printed here.
TEST(FormatOptions, ScaleModeNames) {
  const struct {
    LumoraScaleMode mode;
    const char *name;
  } cases[] = {{0, "none"},        {1, "letterbox"},     {2, "crop"}, {3, "stretch"},
               {129, "halfquick"}, {130, "halfaverage"}, {4, "?"},    {-1, "?"}};
  for (const auto &c : cases) EXPECT_STREQ(LumoraScaleMode_name(c.mode), c.name) << c.mode;
}

// The test keeps one reference to each shader, so a count of 1 means that no options hold it any
// longer. Shader b goes from 2 to 3 with the copy, back to 2 when the copy is released, and to 1
// on recycling.
TEST(FormatOptions, TheShaderIsHeldAndReleased) {
  LumoraShader *a = LumoraShader_new(), *b = LumoraShader_new();
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setShader(o, a);
  EXPECT_EQ(ZynObject_refCount(a), 2);
  EXPECT_EQ(LumoraFormatOptions_getShader(o), a);
  // Replacing drops the old one.
  LumoraFormatOptions_setShader(o, b);
  EXPECT_EQ(ZynObject_refCount(a), 1);
  EXPECT_EQ(ZynObject_refCount(b), 2);
  // A copy holds its own reference and keeps every other field.
  LumoraFormatOptions_setQuality(o, 33);
  LumoraFormatOptions *copy = LumoraFormatOptions_copy(o);
  EXPECT_EQ(ZynObject_refCount(b), 3);
  EXPECT_EQ(LumoraFormatOptions_getQuality(copy), 33);
  LumoraFormatOptions_release(copy);
  EXPECT_EQ(ZynObject_refCount(b), 2);
  // Recycling and destroying drop it too.
  LumoraFormatOptions_recycle(o);
  EXPECT_EQ(ZynObject_refCount(b), 1);
  EXPECT_EQ(LumoraFormatOptions_getShader(o), nullptr);
  // The recycled options take a shader again, so the release that follows is tested with a
  // reference in hand.
  LumoraFormatOptions_setShader(o, a);
  LumoraFormatOptions_release(o);
  EXPECT_EQ(ZynObject_refCount(a), 1);
  LumoraShader_release(a);
  LumoraShader_release(b);
}

// Compares with the small rounding tolerance of EXPECT_FLOAT_EQ, since regions come from float
// arithmetic. The text names the table row in a failure.
void expectRect(const LumoraRect &r, float x, float y, float w, float h, const std::string &what) {
  EXPECT_FLOAT_EQ(r.x, x) << what;
  EXPECT_FLOAT_EQ(r.y, y) << what;
  EXPECT_FLOAT_EQ(r.width, w) << what;
  EXPECT_FLOAT_EQ(r.height, h) << what;
}

// The same check for whole pixels, where no tolerance is allowed.
void expectIntRect(const LumoraIntRect &r, int x, int y, int w, int h, const std::string &what) {
  EXPECT_EQ(r.x, x) << what;
  EXPECT_EQ(r.y, y) << what;
  EXPECT_EQ(r.width, w) << what;
  EXPECT_EQ(r.height, h) << what;
}

// Each row is checked twice: the region in floats and the same region in whole pixels. Clipping
// cuts the size along with the origin, so -10 with a size of 50 leaves 40. A region fully outside
// keeps its clamped origin and the other side in floats (100, 10, 0 x 90), but is all zero in
// pixels.
TEST(Placement, SourceRegions) {
  const struct {
    const char *name;
    Configure set;
    float w, h;
    LumoraRect region;
    LumoraIntRect pixels;
  } cases[] = {
      {"whole", nullptr, 100, 50, {0, 0, 100, 50}, {0, 0, 100, 50}},
      {"absolute",
       [](auto o) { LumoraFormatOptions_setOffsets(o, 10, 20, 50, 30); },
       100,
       100,
       {10, 20, 50, 30},
       {10, 20, 50, 30}},
      {"clipped at the far side",
       [](auto o) { LumoraFormatOptions_setOffsets(o, 80, 90, 50, 50); },
       100,
       100,
       {80, 90, 20, 10},
       {80, 90, 20, 10}},
      {"clipped at the origin",
       [](auto o) { LumoraFormatOptions_setOffsets(o, -10, -10, 50, 50); },
       100,
       100,
       {0, 0, 40, 40},
       {0, 0, 40, 40}},
      {"outside",
       [](auto o) { LumoraFormatOptions_setFrom(o, 150, 10); },
       100,
       100,
       {100, 10, 0, 90},
       {0, 0, 0, 0}},
      {"only a size",
       [](auto o) { LumoraFormatOptions_setTo(o, 30, 20); },
       100,
       100,
       {0, 0, 30, 20},
       {0, 0, 30, 20}},
      {"relative",
       [](auto o) { LumoraFormatOptions_setOffsetsRelative(o, 0.25f, 0.5f, 0.5f, 0.25f); },
       101,
       50,
       {25, 25, 50.5f, 12.5f},
       {25, 25, 51, 13}},
      {"relative origin, absolute size",
       [](auto o) {
         // Origin and size are relative or absolute independently: the origin becomes 0.5 * 100 =
         // 50 and 0.5 * 60 = 30, while the size stays 10 x 10.
         LumoraFormatOptions_setFromRelative(o, 0.5f, 0.5f);
         LumoraFormatOptions_setTo(o, 10, 10);
       },
       100,
       60,
       {50, 30, 10, 10},
       {50, 30, 10, 10}},
      {"cleared",
       [](auto o) {
         LumoraFormatOptions_setOffsets(o, 1, 2, 3, 4);
         LumoraFormatOptions_clearOffsets(o);
       },
       20,
       10,
       {0, 0, 20, 10},
       {0, 0, 20, 10}},
      {"fractions round to pixels",
       [](auto o) { LumoraFormatOptions_setOffsets(o, 0.4f, 0.6f, 0.2f, 0.2f); },
       10,
       10,
       {0.4f, 0.6f, 0.2f, 0.2f},
       {0, 1, 1, 1}},
      {"negative source size", nullptr, -5, 10, {0, 0, 0, 10}, {0, 0, 0, 0}},
  };
  // In the "relative" row the origin 0.25 * 101 = 25.25 comes out as 25, but the width 50.5 keeps
  // its fraction until the pixel version rounds it to 51. In the "fractions" row the edges 0.6 and
  // 0.8 both round to 1, and the height is still 1, because a region that is not empty keeps at
  // least one pixel.
  for (const auto &c : cases) {
    LumoraFormatOptions *o = LumoraFormatOptions_new();
    if (c.set) c.set(o);
    LumoraRect r;
    LumoraFormatOptions_getSourceRegion(o, &r, c.w, c.h);
    expectRect(r, c.region.x, c.region.y, c.region.width, c.region.height, c.name);
    LumoraIntRect p;
    // The call returns the rectangle it was given to fill, which is why a null one gives null
    // further down.
    EXPECT_EQ(LumoraFormatOptions_getTargetRect(o, &p, int32_t(c.w), int32_t(c.h)), &p);
    expectIntRect(p, c.pixels.x, c.pixels.y, c.pixels.width, c.pixels.height, c.name);
    LumoraFormatOptions_release(o);
  }
  LumoraRect r;
  // A source width that is not a number counts as 0, just like a negative one, and the valid
  // height is kept.
  LumoraFormatOptions_getSourceRegion(nullptr, &r, NAN, 4);
  expectRect(r, 0, 0, 0, 4, "not a number");
  EXPECT_EQ(LumoraFormatOptions_getTargetRect(nullptr, nullptr, 4, 4), nullptr);
}

// The source rectangle is the part of the picture to read, the destination the place it takes in
// the bitmap. Crop cuts the source in its middle: 200 x 100 into a square reads 100 x 100 at x =
// (200 - 100) / 2 = 50. Letterbox keeps the source whole and centres a smaller destination. Mode 0
// does not scale, and crops or centres each axis by itself.
TEST(Placement, FittingByModeAndLimits) {
  auto mode = [](LumoraScaleMode m) {
    // The mode is captured by value because the returned function runs later, in the loop, when
    // the argument m no longer exists.
    return [m](LumoraFormatOptions *o) {
      LumoraFormatOptions_setScaleMode(o, m);
      LumoraFormatOptions_setSize(o, 100, 100);
    };
  };
  const struct {
    const char *name;
    Configure set;
    float sw, sh;
    LumoraRect source;
    LumoraIntRect destination;
  } cases[] = {
      {"crop wide", mode(2), 200, 100, {50, 0, 100, 100}, {0, 0, 100, 100}},
      {"crop tall", mode(2), 100, 200, {0, 50, 100, 100}, {0, 0, 100, 100}},
      {"letterbox wide", mode(1), 200, 100, {0, 0, 200, 100}, {0, 25, 100, 50}},
      {"letterbox 3:1", mode(1), 300, 100, {0, 0, 300, 100}, {0, 33, 100, 34}},
      {"letterbox tall", mode(1), 100, 300, {0, 0, 100, 300}, {33, 0, 34, 100}},
      {"letterbox very wide", mode(1), 10000, 10, {0, 0, 10000, 10}, {0, 50, 100, 1}},
      {"aspect within a thousandth", mode(2), 1000, 1001, {0, 0, 1000, 1001}, {0, 0, 100, 100}},
      {"stretch", mode(3), 200, 100, {0, 0, 200, 100}, {0, 0, 100, 100}},
      {"halfquick", mode(129), 200, 100, {0, 0, 200, 100}, {0, 0, 100, 100}},
      {"halfaverage", mode(130), 30, 70, {0, 0, 30, 70}, {0, 0, 100, 100}},
      {"unknown mode", mode(42), 200, 100, {0, 0, 200, 100}, {0, 0, 100, 100}},
      {"none, larger", mode(0), 200, 200, {50, 50, 100, 100}, {0, 0, 100, 100}},
      {"none, smaller", mode(0), 40, 20, {0, 0, 40, 20}, {30, 40, 40, 20}},
      {"none, wider only", mode(0), 200, 20, {50, 0, 100, 20}, {0, 40, 100, 20}},
      {"natural size", nullptr, 200, 100, {0, 0, 200, 100}, {0, 0, 200, 100}},
      {"natural size rounds", nullptr, 10.4f, 10.6f, {0, 0, 10.4f, 10.6f}, {0, 0, 10, 11}},
      {"scale factors",
       [](auto o) { LumoraFormatOptions_setScaleX(o, 2); },
       100,
       100,
       {0, 0, 100, 100},
       {0, 0, 200, 100}},
      {"maximum, crop",
       [](auto o) { LumoraFormatOptions_setMaxSize(o, 50, 50); },
       200,
       100,
       {50, 0, 100, 100},
       {0, 0, 50, 50}},
      {"minimum beats a smaller maximum",
       [](auto o) {
         // The width is cut to 100 and then raised to 150, so the minimum has the last word. The
         // height stays 100, and the default crop reads 150 of the 200 columns, starting at (200 -
         // 150) / 2 = 25.
         LumoraFormatOptions_setMaxWidth(o, 100);
         LumoraFormatOptions_setMinWidth(o, 150);
       },
       200,
       100,
       {25, 0, 150, 100},
       {0, 0, 150, 100}},
      {"minimum height",
       [](auto o) {
         // Only the height is raised, from 10 to 200, and the width stays 20. Stretch mode keeps
         // the whole source; the default crop would cut it to match the new shape.
         LumoraFormatOptions_setMinHeight(o, 200);
         LumoraFormatOptions_setScaleMode(o, 3);
       },
       20,
       10,
       {0, 0, 20, 10},
       {0, 0, 20, 200}},
      {"scale 0",
       [](auto o) { LumoraFormatOptions_setScaleX(o, 0); },
       100,
       100,
       {0, 0, 0, 0},
       {0, 0, 0, 0}},
      {"scale not a number",
       [](auto o) { LumoraFormatOptions_setScaleY(o, NAN); },
       100,
       100,
       {0, 0, 0, 0},
       {0, 0, 0, 0}},
      {"wanted width 0",
       [](auto o) { LumoraFormatOptions_setWidth(o, 0); },
       100,
       100,
       {0, 0, 0, 0},
       {0, 0, 0, 0}},
      {"empty source", mode(2), 0, 50, {0, 0, 0, 0}, {0, 0, 0, 0}},
      // Natural sizes past the float range have no aspect of their own to keep.
      {"letterbox, both scaled past floats",
       [mode](auto o) {
         // 1e10 * 1e30 is 1e40, past the float maximum of about 3.4e38, so both natural sides
         // become infinite and their ratio is not a number. The wanted 100 x 100 must then be
         // filled from the whole source.
         mode(1)(o);
         LumoraFormatOptions_setScaleX(o, 1e30f);
         LumoraFormatOptions_setScaleY(o, 1e30f);
       },
       1e10f,
       1e10f,
       {0, 0, 1e10f, 1e10f},
       {0, 0, 100, 100}},
      {"crop, both scaled past floats",
       [mode](auto o) {
         mode(2)(o);
         LumoraFormatOptions_setScaleX(o, 1e30f);
         LumoraFormatOptions_setScaleY(o, 1e30f);
       },
       1e10f,
       1e10f,
       {0, 0, 1e10f, 1e10f},
       {0, 0, 100, 100}},
  };
  // Destination edges are rounded, not sizes. For "letterbox 3:1" the picture is 33.33 high with
  // edges at 33.33 and 66.67, which round to 33 and 67 and give a height of 34. For "letterbox
  // very wide" the edges 49.95 and 50.05 both round to 50, and the height is held at 1.
  for (const auto &c : cases) {
    LumoraFormatOptions *o = LumoraFormatOptions_new();
    if (c.set) c.set(o);
    LumoraRect src;
    LumoraIntRect dst;
    // Empty results count as success: a scale of 0, a scale that is not a number or a wanted width
    // of 0 gives 0 with zeroed rectangles. Callers must look at the size as well as at the result.
    ASSERT_EQ(LumoraFormatOptions_computeLayout(nullptr, o, &src, &dst, c.sw, c.sh), 0) << c.name;
    expectRect(src, c.source.x, c.source.y, c.source.width, c.source.height, c.name);
    expectIntRect(dst, c.destination.x, c.destination.y, c.destination.width, c.destination.height,
                  c.name);
    LumoraFormatOptions_release(o);
  }
  // Without options: the natural size, and wanted sizes crop by default.
  LumoraRect region = {0, 0, 200, 100}, src;
  LumoraIntRect dst;
  ASSERT_EQ(LumoraFormatOptions_fit(nullptr, &region, 100, 100, &src, &dst), 0);
  expectRect(src, 50, 0, 100, 100, "null options");
  expectIntRect(dst, 0, 0, 100, 100, "null options");
  // Both output rectangles are required here and in computeLayout, unlike in
  // LumoraBitmap_computePlacement, which takes a null source rectangle.
  EXPECT_EQ(LumoraFormatOptions_fit(nullptr, &region, 1, 1, nullptr, &dst), -1);
  EXPECT_EQ(LumoraFormatOptions_fit(nullptr, &region, 1, 1, &src, nullptr), -1);
  EXPECT_EQ(LumoraFormatOptions_computeLayout(nullptr, nullptr, nullptr, &dst, 1, 1), -1);
}

// Growing to the turned bounds needs three things together: adjust mode 2, resizable options and a
// finite angle that is not zero. Rows that lack one of them keep 100 x 50.
TEST(Placement, RotatedSize) {
  auto rotated = [](float angle, int32_t adjust, int32_t resizable, int32_t w, int32_t h) {
    LumoraFormatOptions *o = LumoraFormatOptions_new();
    LumoraFormatOptions_setAngle(o, angle);
    LumoraFormatOptions_setAdjustMode(o, adjust);
    LumoraFormatOptions_setResizable(o, resizable);
    LumoraIntRect r;
    LumoraFormatOptions_getRotatedSize(o, &r, w, h);
    LumoraFormatOptions_release(o);
    return r;
  };
  // The bounds are w * |cos| + h * |sin| by w * |sin| + h * |cos|, truncated. For 100 x 50 at 30
  // degrees that is 86.6 + 25 = 111.6 and 50 + 43.3 = 93.3, hence 111 x 93. At 135 degrees the
  // cosine is negative, and without absolute values the width would come to about -35 instead of
  // 106.
  expectIntRect(rotated(90, 2, 1, 40, 20), 0, 0, 20, 40, "quarter turn");
  expectIntRect(rotated(30, 2, 1, 100, 50), 0, 0, 111, 93, "30 degrees");
  // Sine and cosine of opposite signs still give the bounding size.
  expectIntRect(rotated(135, 2, 1, 100, 50), 0, 0, 106, 106, "135 degrees");
  expectIntRect(rotated(-30, 2, 1, 100, 50), 0, 0, 111, 93, "-30 degrees");
  expectIntRect(rotated(30, 0, 1, 100, 50), 0, 0, 100, 50, "adjust mode 0");
  expectIntRect(rotated(30, 2, 0, 100, 50), 0, 0, 100, 50, "fixed size");
  expectIntRect(rotated(0, 2, 1, 100, 50), 0, 0, 100, 50, "no angle");
  expectIntRect(rotated(INFINITY, 2, 1, 100, 50), 0, 0, 100, 50, "infinite angle");
  LumoraIntRect r;
  // Negative sides become 0 even when there are no options and nothing is rotated.
  LumoraFormatOptions_getRotatedSize(nullptr, &r, -3, 7);
  expectIntRect(r, 0, 0, 0, 7, "null options");
}

// For fixed-size options the bitmap's own 50 x 50 acts as the wanted size, and the default crop
// reads the middle square of 200 x 100. Once the options are resizable, the same bitmap is ignored
// and the natural size is used.
TEST(Placement, WholePixelsForReaders) {
  // A fixed-size bitmap is fitted into as it is.
  LumoraBitmap *fixed = LumoraBitmap_newSizeOnly();
  // Placement needs nothing but the bitmap's size, so one without pixel storage will do.
  LumoraBitmap_resize(fixed, 50, 50);
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setResizable(o, 0);
  LumoraIntRect src, dst;
  ASSERT_EQ(LumoraBitmap_computePlacement(fixed, o, 200, 100, &src, &dst), 0);
  expectIntRect(src, 50, 0, 100, 100, "fixed crop");
  expectIntRect(dst, 0, 0, 50, 50, "fixed crop");
  // A resizable one is not consulted.
  LumoraFormatOptions_setResizable(o, 1);
  ASSERT_EQ(LumoraBitmap_computePlacement(fixed, o, 200, 100, &src, &dst), 0);
  expectIntRect(dst, 0, 0, 200, 100, "resizable");
  // Fractional crops become whole pixels inside the source.
  LumoraFormatOptions_setSize(o, 3, 1);
  // The wanted shape is 3:1, so 10 / 3 = 3.33 of the 7 rows are read, from 1.83 to 5.17. These
  // edges round to 2 and 5, which gives 3 rows starting at 2.
  ASSERT_EQ(LumoraBitmap_computePlacement(fixed, o, 10, 7, &src, &dst), 0);
  expectIntRect(src, 0, 2, 10, 3, "fractional crop");  // 10 x 3.33 at y 1.83
  expectIntRect(dst, 0, 0, 3, 1, "fractional crop");
  // The source rectangle may be left out, and neither a bitmap nor options are needed; the
  // destination alone is required.
  ASSERT_EQ(LumoraBitmap_computePlacement(nullptr, nullptr, 8, 6, nullptr, &dst), 0);
  expectIntRect(dst, 0, 0, 8, 6, "no source out");
  EXPECT_EQ(LumoraBitmap_computePlacement(nullptr, nullptr, 8, 6, &src, nullptr), -1);
  LumoraFormatOptions_release(o);
  LumoraBitmap_release(fixed);
}

}  // namespace
