// Pixel writes, masks, YUV frames, copies, boxes, segments and PSNR: each source pixel lands at its
// own place whatever cuts the rectangle, and no call leaves a lock behind.
#include "lumora/pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lumora/colorspace.h"
#include "lumora/memory.h"
#include "lumora/palette.h"
#include "lumora_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lumoratest::LogCapture;
using lumoratest::makeBitmap;
using lumoratest::makeFilled;
using lumoratest::pixelAt;
using lumoratest::pixelsOf;

// A gray source whose pixel (x, y) is 10 y + x.
Bytes grid(int w, int h) {
  // Rows follow each other without padding, so the stride is w. With at most ten columns and
  // values below 256 no two pixels are equal, so a value names its source pixel.
  Bytes out;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) out.push_back(uint8_t(10 * y + x));
  }
  return out;
}

// A negative position must drop the leading source columns and rows, not shift them to the edge.
// At (-3, -2) bitmap pixel (0, 0) shows source (3, 2), which is 23, and pixel (4, 4) shows source
// (7, 6), which is 67.
TEST(WritePixels, CutEdgesSkipSourcePixels) {
  LumoraBitmap *b = makeFilled(13, 5, 5, {0});
  const Bytes src = grid(10, 10);
  ASSERT_EQ(LumoraBitmap_putPixels(b, src.data(), -3, -2, 10, 10, 10, 13, 1), 0);
  for (int y = 0; y < 5; y++) {
    for (int x = 0; x < 5; x++) EXPECT_EQ(pixelAt(b, x, y)[0], 10 * (y + 2) + (x + 3));
  }
  // Wholly outside: nothing changes, and that is no failure.
  const Bytes before = pixelsOf(b);
  EXPECT_EQ(LumoraBitmap_putPixels(b, src.data(), 10, 10, 10, 10, 10, 13, 1), 0);
  EXPECT_EQ(pixelsOf(b), before);
  // An empty width is nothing to do. putPixels also answers 0 for a null bitmap, while writePixels
  // reports the same null bitmap as -1.
  EXPECT_EQ(LumoraBitmap_putPixels(b, src.data(), 0, 0, 0, 10, 10, 13, 1), 0);
  EXPECT_EQ(LumoraBitmap_putPixels(nullptr, src.data(), 0, 0, 1, 1, 10, 13, 1), 0);
  EXPECT_EQ(LumoraBitmap_writePixels(nullptr, src.data(), nullptr, 0, 0, 1, 1, 10, 13, 1, 0), -1);
  EXPECT_EQ(LumoraBitmap_isLocked(b), 0);
  LumoraBitmap_release(b);
}

// Positions count from the view's corner, and the write is cut to the view, not just to the
// bitmap. Bitmap pixel (2, 3) gets source (1, 1), which is 11, and (5, 4) gets source (4, 2),
// which is 24.
TEST(WritePixels, AnEnclosingViewCutsToo) {
  LumoraBitmap *b = makeFilled(13, 8, 8, {0});
  ASSERT_EQ(LumoraBitmap_pushView(b, 2, 3, 4, 2), 0);
  const Bytes src = grid(10, 10);
  // (-1, -1) of the view is (1, 2) of the bitmap; the view starts one column and row later.
  ASSERT_EQ(LumoraBitmap_putPixels(b, src.data(), -1, -1, 10, 10, 10, 13, 1), 0);
  ASSERT_EQ(LumoraBitmap_popView(b), 0);
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      const bool inside = x >= 2 && x < 6 && y >= 3 && y < 5;
      EXPECT_EQ(pixelAt(b, x, y)[0], inside ? 10 * (y - 2) + (x - 1) : 0) << x << "," << y;
    }
  }
  LumoraBitmap_release(b);
}

TEST(WritePixels, ModesAreConvertedOrComposed) {
  LumoraBitmap *b = makeFilled(1, 2, 1, {0, 0, 255, 255});
  const Bytes rgb = {10, 20, 30, 40, 50, 60};
  ASSERT_EQ(LumoraBitmap_putRows(b, rgb.data(), 2, 1, 6, 11), 0);
  EXPECT_EQ(pixelsOf(b), (Bytes{10, 20, 30, 255, 40, 50, 60, 255}));
  const Bytes half = {255, 255, 255, 128};
  // Mode 2 composes over what is there: white at alpha 128 on 40 gives 37720 / 255, cut to 147.
  // The opaque destination stays opaque.
  ASSERT_EQ(LumoraBitmap_putPixels(b, half.data(), 1, 0, 1, 1, 4, 1, 2), 0);
  EXPECT_EQ(pixelAt(b, 1, 0)[3], 255);
  EXPECT_EQ(pixelAt(b, 1, 0)[0], (255 * 128 + 127 * 40) / 255);
  // Mode 0 is the bitmap's own (over by default), not a failure.
  ASSERT_EQ(LumoraBitmap_putPixels(b, half.data(), 0, 0, 1, 1, 4, 1, 0), 0);
  EXPECT_EQ(pixelAt(b, 0, 0)[0], (255 * 128 + 127 * 10) / 255);
  LumoraBitmap_release(b);
}

// Mode 1 replaces the destination, so nothing of one call shows in the next. The mask scales only
// the colour's alpha; the colour bytes are stored as given, not multiplied by it.
TEST(WritePixels, MaskTints) {
  LumoraBitmap *b = makeFilled(1, 2, 1, {0, 0, 0, 0});
  const uint8_t mask[2] = {128, 255};
  const uint8_t opaque[4] = {200, 100, 50, 255}, faint[4] = {200, 100, 50, 100};
  ASSERT_EQ(LumoraBitmap_putMask(b, mask, opaque, 0, 0, 2, 1, 2, 13, 1), 0);
  EXPECT_EQ(pixelsOf(b), (Bytes{200, 100, 50, 128, 200, 100, 50, 255}));
  // 128 * 100 / 255 is cut to 50, and a full mask value of 255 leaves the colour's own alpha of
  // 100.
  ASSERT_EQ(LumoraBitmap_putMask(b, mask, faint, 0, 0, 2, 1, 2, 13, 1), 0);
  EXPECT_EQ(pixelsOf(b), (Bytes{200, 100, 50, 50, 200, 100, 50, 100}));
  // Any other mask mode is a solid run of the colour; no colour means opaque black.
  ASSERT_EQ(LumoraBitmap_putMask(b, nullptr, faint, 0, 0, 2, 1, 0, 1, 1), 0);
  EXPECT_EQ(pixelsOf(b), (Bytes{200, 100, 50, 100, 200, 100, 50, 100}));
  ASSERT_EQ(LumoraBitmap_putMask(b, mask, nullptr, 0, 0, 2, 1, 2, 13, 1), 0);
  EXPECT_EQ(pixelsOf(b), (Bytes{0, 0, 0, 128, 0, 0, 0, 255}));
  LumoraBitmap_release(b);
}

// Each 2 x 2 block of luma becomes one pixel, so a 4 x 2 frame fills a 2 x 1 bitmap. Format 129
// takes the block's top left luma, 130 the rounded mean of all four.
TEST(PutYUV, HalfSizeFrames) {
  // 4 x 2 luma, one row of two chroma pairs (U then V).
  const Bytes frame = {10, 20, 30, 40, 50, 60, 70, 80, 128, 128, 90, 200};
  LumoraBitmap *b = makeFilled(11, 2, 1, {0, 0, 0});
  ASSERT_EQ(LumoraBitmap_putYUV(b, frame.data(), 4, 2, 129), 0);
  // The first chroma pair is 128, 128, which adds no colour, so all three channels equal the luma.
  EXPECT_EQ(pixelAt(b, 0, 0), (Bytes{10, 10, 10}));
  const int16_t *t = LumoraColorSpace_defaultYUVTables();
  const int y1 = 30;
  // The second block has luma 30 and V 200: red adds the table entry at index V and is held at
  // 255.
  EXPECT_EQ(pixelAt(b, 1, 0)[0], std::min(255, y1 + t[200]));
  ASSERT_EQ(LumoraBitmap_putYUV(b, frame.data(), 4, 2, 130), 0);
  EXPECT_EQ(pixelAt(b, 0, 0), (Bytes{35, 35, 35}));  // (10 + 20 + 50 + 60 + 2) / 4
  EXPECT_EQ(LumoraBitmap_putYUV(b, frame.data(), 4, 2, 2), -1);
  LumoraBitmap_release(b);
  LogCapture log;
  LumoraBitmap *gray = LumoraBitmap_newGray();
  EXPECT_EQ(LumoraBitmap_putYUV(gray, frame.data(), 4, 2, 129), -1);
  EXPECT_EQ(LumoraBitmap_putYUV(nullptr, frame.data(), 4, 2, 129), -1);
  EXPECT_EQ(log.count(lumoratest::logLine('E', "lumora::color", "unsupported pixel format")), 1);
  EXPECT_EQ(log.count(lumoratest::logLine('E', "lumora::bitmap",
                                          "attempting to write into uninitialized bitmap")),
            1);
  LumoraBitmap_release(gray);
}

// The destination position comes first, then the source position and size. Source column -10 falls
// on column 0, so real pixels begin at column 10. The height of 50 is cut to the source's single
// row, and the empty destination grows to 50 x 1.
TEST(Copy, ClippedOnBothSidesAndGrowingTheDestination) {
  LumoraBitmap *src = makeBitmap(13, 100, 1, grid(100, 1));
  LumoraBitmap *dst = LumoraBitmap_newGray();
  ASSERT_EQ(LumoraBitmap_copy(dst, 0, 0, src, -10, 0, 50, 50, 1), 0);
  EXPECT_EQ(LumoraBitmap_getWidth(dst), 50);
  EXPECT_EQ(LumoraBitmap_getHeight(dst), 1);
  for (int x = 10; x < 50; x++) EXPECT_EQ(pixelAt(dst, x, 0)[0], uint8_t(x - 10));
  LumoraBitmap_release(dst);

  dst = makeFilled(13, 20, 1, {255});
  // The five columns left of the destination are skipped in the source as well: column 0 shows
  // source 15 and column 14 shows 29. Column 15 lies past the copy and keeps 255.
  ASSERT_EQ(LumoraBitmap_copy(dst, -5, 0, src, 10, 0, 20, 10, 1), 0);
  for (int x = 0; x < 15; x++) EXPECT_EQ(pixelAt(dst, x, 0)[0], uint8_t(x + 15));
  EXPECT_EQ(pixelAt(dst, 15, 0)[0], 255);
  EXPECT_EQ(LumoraBitmap_copy(dst, 0, 0, src, 100, 0, 5, 5, 1), 0);  // starts past the source
  // Growing never shrinks: a tall narrow copy into a wide bitmap keeps the width.
  LumoraBitmap *column = makeBitmap(13, 1, 3, {1, 2, 3});
  ASSERT_EQ(LumoraBitmap_copy(dst, 2, 0, column, 0, 0, 1, 3, 1), 0);
  LumoraBitmap_release(column);
  EXPECT_EQ(LumoraBitmap_getWidth(dst), 20);
  EXPECT_EQ(LumoraBitmap_getHeight(dst), 3);
  LumoraBitmap_release(dst);
  LumoraBitmap_release(src);
}

// The rectangles overlap, so the row order decides whether a row is read before it is overwritten.
// Copying down from the top would spread the first row over the rest and give 1, 1, 1, 1 instead
// of 1, 1, 2, 3.
TEST(Copy, OntoItselfInBothDirections) {
  const Bytes rows = {1, 1, 2, 2, 3, 3, 4, 4};
  LumoraBitmap *b = makeBitmap(13, 2, 4, rows);
  ASSERT_EQ(LumoraBitmap_copy(b, 0, 1, b, 0, 0, 2, 3, 1), 0);  // down: bottom row first
  EXPECT_EQ(pixelsOf(b), (Bytes{1, 1, 1, 1, 2, 2, 3, 3}));
  ASSERT_EQ(LumoraBitmap_copy(b, 0, 0, b, 0, 1, 2, 3, 1), 0);  // up: top row first
  EXPECT_EQ(pixelsOf(b), (Bytes{1, 1, 2, 2, 3, 3, 3, 3}));
  ASSERT_EQ(LumoraBitmap_copy(b, 1, 0, b, 0, 0, 1, 4, 1), 0);  // sideways within rows
  EXPECT_EQ(pixelsOf(b), (Bytes{1, 1, 2, 2, 3, 3, 3, 3}));
  EXPECT_EQ(LumoraBitmap_getWidth(b), 2);
  EXPECT_EQ(LumoraBitmap_isLocked(b), 0);
  LumoraBitmap_release(b);
}

// With a colour given, gray values act as alpha and not as brightness: 255 gives solid red, and 0
// keeps the red bytes with alpha 0 because mode 1 replaces.
TEST(Copy, GraySourceWithAColourIsAMask) {
  LumoraBitmap *src = makeBitmap(13, 2, 1, {255, 0});
  LumoraBitmap *dst = makeFilled(1, 2, 1, {0, 0, 0, 0});
  const uint8_t red[4] = {255, 0, 0, 255};
  ASSERT_EQ(LumoraBitmap_copyMasked(dst, 0, 0, src, 0, 0, 2, 1, 1, red), 0);
  EXPECT_EQ(pixelsOf(dst), (Bytes{255, 0, 0, 255, 255, 0, 0, 0}));
  LumoraBitmap_release(dst);
  LumoraBitmap_release(src);
}

// A negative size runs back from the position and leaves the position itself out: x 10 with width
// -4 covers columns 6 to 9.
TEST(Boxes, NegativeSizesAndTheForeground) {
  LumoraBitmap *b = makeFilled(13, 12, 3, {0});
  const uint8_t white[4] = {255, 255, 255, 255};
  ASSERT_EQ(LumoraBitmap_drawBoxAt(b, white, 1, 10, 0, -4, 1), 0);
  for (int x = 0; x < 12; x++) EXPECT_EQ(pixelAt(b, x, 0)[0], x >= 6 && x <= 9 ? 255 : 0) << x;
  // drawBoxAt is handed its mode, but drawVLine has no such argument and uses the bitmap's own, so
  // that has to be set first.
  LumoraBitmap_setComposeMode(b, 1);                           // gray bitmaps take replace only
  ASSERT_EQ(LumoraBitmap_drawVLine(b, nullptr, 0, 2, -2), 0);  // up from row 2: rows 0 and 1
  EXPECT_EQ(pixelAt(b, 0, 0)[0], 255);
  EXPECT_EQ(pixelAt(b, 0, 1)[0], 255);
  EXPECT_EQ(pixelAt(b, 0, 2)[0], 0);
  LumoraBitmap_release(b);

  LumoraBitmap *rgba = makeFilled(1, 2, 2, {0, 0, 0, 255});
  LumoraBitmap_setForeground(rgba, 0x80ffffffu);  // bytes 255, 255, 255, 128
  ASSERT_EQ(LumoraBitmap_drawPoint(rgba, nullptr, 1, 1), 0);
  // "over" becomes the linear-light over for boxes: half white over black is lighter than 128.
  EXPECT_GT(pixelAt(rgba, 1, 1)[0], 150);
  // The compose mode is still the default here, yet alpha drops from 255 to 0, which composing
  // over could not do: blank overwrites the pixels.
  ASSERT_EQ(LumoraBitmap_blank(rgba), 0);
  EXPECT_EQ(pixelAt(rgba, 0, 1), (Bytes{192, 192, 192, 0}));
  const uint8_t blue[4] = {0, 0, 255, 255};
  LumoraBitmap_setComposeMode(rgba, 1);
  ASSERT_EQ(LumoraBitmap_fill(rgba, blue), 0);
  EXPECT_EQ(pixelAt(rgba, 1, 0), (Bytes{0, 0, 255, 255}));
  LumoraBitmap_release(rgba);
}

// Both calls fail, but only the second has palette entries. The log is opened between them, so the
// one warning counted belongs to the refusal with a filled palette.
TEST(Boxes, IndexedBitmapsAreRefused) {
  LumoraBitmap *b = LumoraBitmap_newIndexed();
  ASSERT_EQ(LumoraBitmap_resize(b, 2, 2), 0);
  const uint8_t red[4] = {255, 0, 0, 255};
  EXPECT_EQ(LumoraBitmap_drawBoxAt(b, red, 1, 0, 0, 2, 2), -1);  // empty palette
  LumoraPalette_setCount(LumoraBitmap_getPalette(b), 2);
  LogCapture log;
  EXPECT_EQ(LumoraBitmap_drawBoxAt(b, red, 1, 0, 0, 2, 2), -1);
  EXPECT_EQ(log.count(lumoratest::logLine(
                'W', "-", "LumoraBitmap_drawBox() in indexed bitmap not supported")),
            1);
  LumoraBitmap_release(b);
}

TEST(Segments, ForwardAndBackward) {
  // Draws one white segment on a fresh 6 x 3 bitmap and returns its 18 bytes, so pixel (x, y) sits
  // at index 6 * y + x.
  auto covered = [](int x0, int y0, int x1, int y1) {
    LumoraBitmap *b = makeFilled(13, 6, 3, {0});
    const uint8_t white[4] = {255, 255, 255, 255};
    LumoraBitmap_setComposeMode(b, 1);
    EXPECT_EQ(LumoraBitmap_drawSegment(b, white, x0, y0, x1, y1), 0);
    Bytes px = pixelsOf(b);
    LumoraBitmap_release(b);
    return px;
  };
  const Bytes diagonal = covered(0, 0, 3, 1);
  // Three columns of row 0 are set and row 1 stays empty: a slanted segment stops short of its end
  // point (3, 1), unlike the straight ones below.
  EXPECT_EQ(Bytes(diagonal.begin(), diagonal.begin() + 6), (Bytes{255, 255, 255, 0, 0, 0}));
  EXPECT_EQ(Bytes(diagonal.begin() + 6, diagonal.end()), Bytes(12, 0));
  // Straight segments cover both ends in either direction.
  EXPECT_EQ(covered(2, 1, 5, 1), covered(5, 1, 2, 1));
  const Bytes row = covered(5, 1, 2, 1);
  EXPECT_EQ(Bytes(row.begin() + 6, row.begin() + 12), (Bytes{0, 0, 255, 255, 255, 255}));
  EXPECT_EQ(covered(1, 0, 1, 2), covered(1, 2, 1, 0));
  EXPECT_EQ(covered(1, 2, 1, 0)[6 * 0 + 1] + covered(1, 2, 1, 0)[6 * 2 + 1], 510);
  EXPECT_EQ(covered(3, 2, 3, 2)[6 * 2 + 3], 255);  // a single point
  // Bars to the minor axis's end.
  LumoraBitmap *b = makeFilled(13, 6, 3, {0});
  LumoraBitmap_setComposeMode(b, 1);
  const uint8_t white[4] = {255, 255, 255, 255};
  ASSERT_EQ(LumoraBitmap_drawSegmentBars(b, white, 0, 2, 4, 0, 1), 0);
  EXPECT_EQ(pixelAt(b, 0, 1)[0], 255);  // from (0, 2) a bar up to row 0: rows 0 and 1
  EXPECT_EQ(pixelAt(b, 0, 0)[0], 255);
  EXPECT_EQ(pixelAt(b, 0, 2)[0], 0);
  LumoraBitmap_release(b);
}

int failLock(LumoraBitmap *, LumoraBitmapGeometry *) { return -1; }

TEST(Psnr, ValuesAndFailures) {
  LumoraBitmap *a = makeBitmap(13, 2, 1, {0, 0});
  LumoraBitmap *b = makeBitmap(13, 2, 1, {10, 0});
  // 65025 is 255 squared, and the mean squared error is (100 + 0) / 2 = 50, which gives about 31.1
  // dB.
  EXPECT_NEAR(LumoraBitmap_psnr(a, b), 10 * std::log10(65025.0 / 50.0), 1e-9);
  // Equal content has an error of 0, where the formula has no finite value, so the result is 100.
  // A comparison that cannot be made gives -1.
  EXPECT_DOUBLE_EQ(LumoraBitmap_psnr(a, a), 100.0);
  LumoraBitmap *same = makeBitmap(13, 2, 1, {0, 0});
  EXPECT_DOUBLE_EQ(LumoraBitmap_psnr(a, same), 100.0);
  LumoraBitmap *wide = makeBitmap(13, 3, 1, {0, 0, 0});
  EXPECT_DOUBLE_EQ(LumoraBitmap_psnr(a, wide), -1.0);
  EXPECT_DOUBLE_EQ(LumoraBitmap_psnr(a, nullptr), -1.0);
  // Four bytes: the squared differences weighted by the larger alpha.
  LumoraBitmap *p = makeBitmap(1, 1, 1, {0, 0, 0, 0}), *q = makeBitmap(1, 1, 1, {10, 0, 0, 51});
  // The squares add up to 100 + 2601 = 2701. Times 51 / 255 in integers that is 540, and over four
  // channels 135; without the integer cut the values would not agree to 1e-9.
  const double mse = double((100 + 51 * 51) * 51 / 255) / 4.0;
  EXPECT_NEAR(LumoraBitmap_psnr(p, q), 10 * std::log10(65025.0 / mse), 1e-9);
  // A bitmap that cannot be locked cannot be compared.
  LumoraBitmap *locked = LumoraBitmap_newCustom(
      [](LumoraBitmap *, LumoraBitmapOps *ops, LumoraBitmapGeometry *g) {
        LumoraBitmapOps_setLock(ops, failLock);
        // Size and colour mode match those of a, which leaves the failing lock as the reason for
        // -1.
        g->width = 2, g->height = 1, g->colorMode = 13;
        return 0;
      },
      nullptr);
  LogCapture log;
  EXPECT_DOUBLE_EQ(LumoraBitmap_psnr(a, locked), -1.0);
  EXPECT_EQ(LumoraBitmap_isLocked(a), 0);
  LumoraBitmap *sizeOnly = LumoraBitmap_newSizeOnly();
  LumoraBitmap_resize(sizeOnly, 2, 1);
  EXPECT_DOUBLE_EQ(LumoraBitmap_psnr(a, sizeOnly), -1.0);
  for (LumoraBitmap *x : {a, b, same, wide, p, q, locked, sizeOnly}) LumoraBitmap_release(x);
}

}  // namespace
