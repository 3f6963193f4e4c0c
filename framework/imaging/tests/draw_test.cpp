// Drawing: line coverage at exact pixels, clip regions, ellipses and arcs, rings, polygons by the
// even-odd rule, gradients, noise, the brush ellipse and the numeric functions; no call leaves a
// lock behind.
#include "lumora/draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lumora/memory.h"
#include "lumora/pixels.h"
#include "lumora_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lumoratest::makeFilled;
using lumoratest::pixelAt;
using lumoratest::pixelsOf;

constexpr uint8_t kWhite[4] = {255, 255, 255, 255};
constexpr uint8_t kRed[4] = {255, 0, 0, 255};

// The alpha channel of a transparent rgba canvas after drawing: the coverage.
std::vector<int> alphas(LumoraBitmap *b) {
  std::vector<int> out;
  const Bytes px = pixelsOf(b);
  for (size_t i = 3; i < px.size(); i += 4) out.push_back(px[i]);
  return out;
}

LumoraBitmap *canvas(int w, int h) {
  LumoraBitmap *b = makeFilled(1, w, h, {0, 0, 0, 0});
  LumoraBitmap_setComposeMode(b, LUMORA_COMPOSE_REPLACE);
  return b;
}

TEST(Lines, ThinAndThickCoverage) {
  LumoraBitmap *b = canvas(12, 12);
  ASSERT_EQ(LumoraBitmap_drawLine(b, kWhite, 0, nullptr, 0, 5, 1.0, 9, 5), 0);
  const std::vector<int> a = alphas(b);
  for (int x = 0; x < 10; x++) {
    EXPECT_EQ(a[size_t(5 * 12 + x)], 255) << x;  // the row is covered fully
    EXPECT_EQ(a[size_t(4 * 12 + x)], 0) << x;    // half a pixel away: untouched
    EXPECT_EQ(a[size_t(6 * 12 + x)], 0) << x;
  }
  EXPECT_EQ(a[size_t(5 * 12 + 11)], 0);
  EXPECT_EQ(LumoraBitmap_isLocked(b), 0);
  LumoraBitmap_release(b);

  // Width 0.5 in an opaque colour: the centre pixels at alpha 127.
  b = canvas(12, 12);
  LumoraBitmap_drawLine(b, kWhite, 0, nullptr, 1, 5, 0.5, 9, 5);
  EXPECT_EQ(pixelAt(b, 5, 5)[3], 127);
  EXPECT_EQ(pixelAt(b, 5, 4)[3], 0);
  LumoraBitmap_release(b);

  // Width 10: round ends. (x1 - 4, y1 + 4) lies 0.66 outside the cap; a square end would cover it.
  b = canvas(40, 30);
  LumoraBitmap_drawLine(b, kWhite, 0, nullptr, 10, 10, 10.0, 30, 10);
  EXPECT_EQ(pixelAt(b, 6, 14)[3], 0);
  EXPECT_EQ(pixelAt(b, 7, 13)[3], 255);
  EXPECT_EQ(pixelAt(b, 20, 14)[3], 255);
  EXPECT_EQ(pixelAt(b, 20, 16)[3], 0);
  LumoraBitmap_release(b);

  // Half-pixel widths give partial coverage at the edges.
  b = canvas(12, 12);
  LumoraBitmap_drawLine(b, kWhite, 0, nullptr, 0, 5, 2.5, 11, 5);
  EXPECT_EQ(pixelAt(b, 5, 5)[3], 255);  // t = -1.25
  EXPECT_EQ(pixelAt(b, 5, 6)[3], 191);  // t = -0.25: 255 (0.5 - t)
  EXPECT_EQ(pixelAt(b, 5, 7)[3], 0);    // t = 0.75
  LumoraBitmap_release(b);
}

TEST(Lines, ColoursModesAndClipRegions) {
  // A null colour is the foreground (opaque white by default); mode 0 the bitmap's.
  LumoraBitmap *b = canvas(10, 3);
  LumoraBitmap_drawLine(b, nullptr, 0, nullptr, 0, 1, 1.0, 9, 1);
  EXPECT_EQ(pixelAt(b, 4, 1), (Bytes{255, 255, 255, 255}));
  // Width 0 and below draw nothing.
  LumoraBitmap_drawLine(b, kRed, 0, nullptr, 0, 0, 0.0, 9, 0);
  LumoraBitmap_drawLine(b, kRed, 0, nullptr, 0, 0, -3.0, 9, 0);
  EXPECT_EQ(pixelAt(b, 4, 0)[3], 0);
  LumoraBitmap_release(b);
  // Strokes wider than 32 bits can count (or infinitely wide) cover the whole picture.
  for (const double width : {1e10, 1e300, HUGE_VAL}) {
    SCOPED_TRACE(width);
    b = canvas(6, 4);
    LumoraBitmap_drawLine(b, kRed, LUMORA_COMPOSE_REPLACE, nullptr, 1, 1, width, 3, 2);
    const Bytes red(kRed, kRed + 4);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 6; x++) EXPECT_EQ(pixelAt(b, x, y), red) << x << "," << y;
    LumoraBitmap_release(b);
  }

  for (const int regions : {0, 1, 2}) {
    SCOPED_TRACE(regions);
    b = canvas(20, 3);
    LumoraRegion *clip = LumoraRegion_new();
    if (regions >= 1) LumoraRegion_unionRect(clip, clip, 2, 0, 3, 3);
    if (regions >= 2) LumoraRegion_unionRect(clip, clip, 10, 0, 4, 3);
    LumoraBitmap_drawLine(b, kWhite, 0, clip, 0, 1, 1.0, 19, 1);
    for (int x = 0; x < 20; x++) {
      const bool inside = LumoraRegion_containsPoint(clip, x, 1);
      EXPECT_EQ(pixelAt(b, x, 1)[3], inside ? 255 : 0) << x;
    }
    LumoraRegion_free(clip);
    LumoraBitmap_release(b);
  }
  // Without a region everything is drawn; mode "over" composes.
  b = makeFilled(1, 5, 1, {0, 0, 255, 255});
  const uint8_t half[4] = {255, 0, 0, 128};
  LumoraBitmap_drawLine(b, half, LUMORA_COMPOSE_OVER, nullptr, 0, 0, 1.0, 4, 0);
  EXPECT_EQ(pixelAt(b, 2, 0), (Bytes{128, 0, 127, 255}));
  LumoraBitmap_release(b);
  // A gray bitmap takes replace through fills.
  LumoraBitmap *g = makeFilled(13, 5, 1, {0});
  LumoraBitmap_drawLine(g, kWhite, LUMORA_COMPOSE_REPLACE, nullptr, 0, 0, 1.0, 4, 0);
  EXPECT_EQ(pixelsOf(g), (Bytes{255, 255, 255, 255, 255}));
  LumoraBitmap_release(g);
}

int failLock(LumoraBitmap *, LumoraBitmapGeometry *) { return -1; }

TEST(Lines, LockFailureIsReported) {
  LumoraBitmap *b = LumoraBitmap_newCustom(
      [](LumoraBitmap *, LumoraBitmapOps *ops, LumoraBitmapGeometry *g) {
        LumoraBitmapOps_setLock(ops, failLock);
        g->width = g->height = 10;
        return 0;
      },
      nullptr);
  lumoratest::LogCapture log;
  EXPECT_EQ(LumoraBitmap_drawLine(b, kWhite, 0, nullptr, 0, 0, 1.0, 5, 5), -1);
  EXPECT_EQ(LumoraBitmap_drawEllipse(b, kWhite, nullptr, 0, 0, 5, 5, 0, 360, 0, 0), -1);
  LumoraBitmap_release(b);
}

TEST(Ellipses, WholePieChordAndArcs) {
  // Both colours null: nothing, 0.
  LumoraBitmap *b = canvas(21, 21);
  EXPECT_EQ(LumoraBitmap_drawEllipse(b, nullptr, nullptr, 0, 0, 20, 20, 0, 360, 0, 0), 0);
  EXPECT_EQ(alphas(b), std::vector<int>(21 * 21, 0));
  // Whole: the centre and the four ends of the axes; 360 ignores the flags.
  ASSERT_EQ(LumoraBitmap_drawEllipse(b, kWhite, nullptr, 0, 0, 20, 20, 0, 360, 0, 7), 0);
  EXPECT_EQ(pixelAt(b, 10, 10)[3], 255);
  EXPECT_EQ(pixelAt(b, 10, 0)[3], 255);
  EXPECT_EQ(pixelAt(b, 20, 10)[3], 255);
  EXPECT_EQ(pixelAt(b, 0, 0)[3], 0);  // the corner lies outside
  LumoraBitmap_release(b);

  struct Quarter {
    float start, extent;
    int qx, qy;  // the quarter that is drawn: signs of x and y from the centre (screen)
  };
  const Quarter quarters[] = {{0, 90, 1, -1}, {0, -90, 1, 1}, {90, 90, -1, -1}, {180, 90, -1, 1}};
  for (const Quarter &q : quarters) {
    SCOPED_TRACE(testing::Message() << q.start << " " << q.extent);
    b = canvas(41, 41);
    LumoraBitmap_drawEllipse(b, kWhite, nullptr, 0, 0, 40, 40, q.start, q.extent, 0, 0);
    for (const int sx : {-1, 1}) {
      for (const int sy : {-1, 1}) {
        const bool drawn = sx == q.qx && sy == q.qy;
        EXPECT_EQ(pixelAt(b, 20 + 10 * sx, 20 + 10 * sy)[3], drawn ? 255 : 0) << sx << "," << sy;
      }
    }
    LumoraBitmap_release(b);
  }
  // A pie of 270 degrees (inverted test) leaves only the missing quarter empty.
  b = canvas(41, 41);
  LumoraBitmap_drawEllipse(b, kWhite, nullptr, 0, 0, 40, 40, 0, 270, 0, 0);
  EXPECT_EQ(pixelAt(b, 30, 10)[3], 255);
  EXPECT_EQ(pixelAt(b, 10, 30)[3], 255);
  EXPECT_EQ(pixelAt(b, 30, 30)[3], 0);
  LumoraBitmap_release(b);
  // A chord of the same quarter also cuts off the triangle near the centre.
  b = canvas(41, 41);
  LumoraBitmap_drawEllipse(b, kWhite, nullptr, 0, 0, 40, 40, 0, 90, 0, 2);
  EXPECT_EQ(pixelAt(b, 33, 7)[3], 255);
  EXPECT_EQ(pixelAt(b, 23, 17)[3], 0);
  EXPECT_EQ(LumoraBitmap_isLocked(b), 0);
  LumoraBitmap_release(b);
}

TEST(Ellipses, RingsAndFills) {
  // Outline width 0: the whole circle in the outline colour.
  LumoraBitmap *b = canvas(21, 21);
  LumoraBitmap_drawCircle(b, kRed, kWhite, 10, 10, 10, 0);
  EXPECT_EQ(pixelAt(b, 10, 10), (Bytes{255, 0, 0, 255}));
  LumoraBitmap_release(b);
  // Width 2 and no fill: only a ring.
  b = canvas(21, 21);
  LumoraBitmap_drawCircle(b, kRed, nullptr, 10, 10, 10, 2);
  EXPECT_EQ(pixelAt(b, 10, 10)[3], 0);
  EXPECT_EQ(pixelAt(b, 10, 0), (Bytes{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(b, 10, 5)[3], 0);
  LumoraBitmap_release(b);
  // With a fill: the inside in the fill colour, the ring in the outline colour.
  b = canvas(21, 21);
  LumoraBitmap_drawCircle(b, kRed, kWhite, 10, 10, 10, 2);
  EXPECT_EQ(pixelAt(b, 10, 10), (Bytes{255, 255, 255, 255}));
  EXPECT_EQ(pixelAt(b, 10, 0), (Bytes{255, 0, 0, 255}));
  LumoraBitmap_release(b);
  // Transparent colours on both sides of the inner edge: no weight to blend, no division by zero.
  const uint8_t clear[4] = {9, 9, 9, 0};
  b = canvas(21, 21);
  EXPECT_EQ(LumoraBitmap_drawCircle(b, clear, clear, 10, 10, 10, 3), 0);
  EXPECT_EQ(alphas(b), std::vector<int>(21 * 21, 0));
  LumoraBitmap_release(b);
}

TEST(Polygons, EvenOddFillAndOutline) {
  LumoraBitmap *b = canvas(12, 12);
  const int32_t square[] = {0, 0, 10, 0, 10, 10, 0, 10};
  const int32_t two[] = {0, 0, 5, 5};
  EXPECT_EQ(LumoraBitmap_fillPolygon(b, nullptr, kWhite, 0, two, 2), 0);
  EXPECT_EQ(alphas(b), std::vector<int>(144, 0));
  ASSERT_EQ(LumoraBitmap_fillPolygon(b, nullptr, kWhite, 0, square, 4), 0);
  for (int y = 0; y < 12; y++) {
    for (int x = 0; x < 12; x++) EXPECT_EQ(pixelAt(b, x, y)[3], x < 10 && y < 10 ? 255 : 0);
  }
  LumoraBitmap_release(b);

  // A concave U: the notch stays empty.
  b = canvas(12, 12);
  const int32_t u[] = {0, 0, 3, 0, 3, 6, 6, 6, 6, 0, 9, 0, 9, 9, 0, 9};
  LumoraBitmap_fillPolygon(b, nullptr, kWhite, 0, u, 8);
  EXPECT_EQ(pixelAt(b, 1, 2)[3], 255);
  EXPECT_EQ(pixelAt(b, 4, 2)[3], 0);
  EXPECT_EQ(pixelAt(b, 7, 2)[3], 255);
  EXPECT_EQ(pixelAt(b, 4, 7)[3], 255);
  LumoraBitmap_release(b);

  // A self-intersecting star: even-odd leaves its centre empty.
  b = canvas(21, 21);
  const int32_t star[] = {10, 0, 16, 20, 0, 7, 20, 7, 4, 20};
  LumoraBitmap_fillPolygon(b, nullptr, kWhite, 0, star, 5);
  EXPECT_EQ(pixelAt(b, 10, 10)[3], 0);
  EXPECT_EQ(pixelAt(b, 10, 3)[3], 255);
  LumoraBitmap_release(b);

  // Outline and fill: the span ends in the outline colour, the inside in the fill.
  b = canvas(12, 12);
  LumoraBitmap_fillPolygon(b, kRed, kWhite, 0, square, 4);
  EXPECT_EQ(pixelAt(b, 0, 5), (Bytes{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(b, 9, 5), (Bytes{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(b, 5, 5), (Bytes{255, 255, 255, 255}));
  LumoraBitmap_release(b);
  // A triangle far above and below the view: only its visible rows are walked.
  b = canvas(4, 4);
  LumoraBitmap_fillTriangle(b, nullptr, kWhite, 0, -2000000000, -2000000000, 2000000000,
                            -2000000000, 0, 2000000000);
  EXPECT_EQ(pixelAt(b, 1, 1)[3], 255);
  LumoraBitmap_release(b);
}

TEST(Gradients, VerticalGeneralAndRepeatable) {
  LumoraBitmap *b = makeFilled(1, 3, 12, {1, 2, 3, 4});
  const uint8_t black[4] = {0, 0, 0, 255};
  EXPECT_EQ(LumoraBitmap_gradient(b, 0, 0, kWhite, 0, 0, black), 0);  // one point: nothing
  EXPECT_EQ(pixelAt(b, 0, 0), (Bytes{1, 2, 3, 4}));
  LumoraBitmap_gradient(b, 0, 0, kWhite, 0, 10, black);
  EXPECT_EQ(pixelAt(b, 1, 0), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(pixelAt(b, 2, 9), (Bytes{229, 229, 229, 255}));
  EXPECT_EQ(pixelAt(b, 0, 10), (Bytes{1, 2, 3, 4}));
  LumoraBitmap_release(b);

  LumoraBitmap *g1 = canvas(30, 20), *g2 = canvas(30, 20);
  LumoraBitmap_gradient(g1, 2, 3, kWhite, 25, 17, kRed);
  LumoraBitmap_gradient(g2, 2, 3, kWhite, 25, 17, kRed);
  EXPECT_EQ(pixelsOf(g1), pixelsOf(g2));
  EXPECT_EQ(pixelAt(g1, 2, 3), (Bytes{255, 0, 0, 255}));  // colour a at (x1, y1)
  EXPECT_EQ(pixelAt(g1, 0, 0)[3], 0);                     // before the start: alpha 0
  LumoraBitmap_release(g1);
  LumoraBitmap_release(g2);
  // End points far apart: no overflow, a smooth ramp.
  LumoraBitmap *far = canvas(4, 1);
  LumoraBitmap_gradient(far, -2000000000, 0, kWhite, 2000000000, 0, kRed);
  const Bytes mid = pixelAt(far, 2, 0);
  EXPECT_NEAR(mid[0], 255, 1);
  EXPECT_NEAR(mid[1], 127, 2);
  LumoraBitmap_release(far);
}

TEST(Noise, Depths) {
  LumoraBitmap *b = canvas(16, 16);
  ASSERT_EQ(LumoraBitmap_noise(b, 8), 0);
  Bytes px = pixelsOf(b);
  bool varied = false;
  for (size_t i = 0; i < px.size(); i += 4) {
    EXPECT_EQ(px[i], px[i + 1]);
    EXPECT_EQ(px[i], px[i + 2]);
    EXPECT_EQ(px[i + 3], 255);
    varied |= px[i] != px[0];
  }
  EXPECT_TRUE(varied);
  ASSERT_EQ(LumoraBitmap_noise(b, 32), 0);
  px = pixelsOf(b);
  bool colour = false, translucent = false;
  for (size_t i = 0; i < px.size(); i += 4)
    colour |= px[i] != px[i + 1], translucent |= px[i + 3] != 255;
  EXPECT_TRUE(colour);
  EXPECT_TRUE(translucent);
  EXPECT_EQ(LumoraBitmap_isLocked(b), 0);
  LumoraBitmap_release(b);
}

TEST(BrushEllipse, UniformAndGradedColumns) {
  LumoraBitmap *b = canvas(21, 21);
  LumoraBrush brush = {0, {255, 255, 255, 255}, {0, 0, 0, 255}};
  ASSERT_EQ(LumoraBitmap_drawBrushEllipse(b, kRed, &brush, 10, 10, 8, 6, -8, 8, -6, 6), 0);
  EXPECT_EQ(pixelAt(b, 10, 10), (Bytes{255, 255, 255, 255}));
  EXPECT_EQ(pixelAt(b, 10, 16), (Bytes{255, 0, 0, 255}));  // the column's end in the outline
  EXPECT_EQ(pixelAt(b, 2, 2)[3], 0);
  LumoraBitmap_release(b);
  // A linear brush from a at the centre to b at the rim.
  b = canvas(21, 21);
  brush.kind = 1;
  LumoraBitmap_drawBrushEllipse(b, nullptr, &brush, 10, 10, 8, 8, -8, 8, -8, 8);
  EXPECT_EQ(pixelAt(b, 10, 10), (Bytes{255, 255, 255, 255}));
  EXPECT_LT(pixelAt(b, 10, 16)[0], pixelAt(b, 10, 12)[0]);
  LumoraBitmap_release(b);
}

TEST(Numeric, FunctionsStayCloseToTheLibraryOnes) {
  for (const double x : {-10.0, -1.5, -0.25, 0.0, 0.5, 1.0, 3.7, 20.0}) {
    EXPECT_NEAR(lumoraExp(x), std::exp(x), 1e-6 * std::exp(x) + 1e-12) << x;
  }
  EXPECT_EQ(lumoraExp(90), 0);
  EXPECT_EQ(lumoraExp(-95), 0);
  for (const double x : {0.3, 0.7, 1.0, 1.2, 2.0, 100.0, 123456.0}) {
    EXPECT_NEAR(lumoraLn(x), std::log(x), 5e-3) << x;
  }
  EXPECT_EQ(lumoraLn(-1), 0);
  for (const double x : {0.01, 0.5, 2.0, 900.0, 1024.0, 1e6}) {
    EXPECT_NEAR(lumoraSqrt(x), std::sqrt(x), 3e-3 * std::sqrt(x)) << x;
  }
  EXPECT_EQ(lumoraSqrt(-4), 0);
  for (const double x : {0.0, 0.5, 1.0, 3.14159, -2.0, 10.0}) {
    EXPECT_NEAR(lumoraCos(x), std::cos(x), 1e-4) << x;
    EXPECT_NEAR(lumoraSin(x), std::sin(x), 1e-4) << x;
  }
}

}  // namespace
