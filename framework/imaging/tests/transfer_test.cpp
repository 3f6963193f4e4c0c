// Pixel transfer by channel layout: every put wrapper with exact bytes, negative origins, the
// combining rules as one table, index layouts, 5-6-5 words, clipped gets, sampling, the storage's
// own row callbacks and the YCbCr table.
#include "lumora/transfer.h"

#include <gtest/gtest.h>

#include <vector>

#include "lumora/colorspace.h"
#include "lumora/memory.h"
#include "lumora/palette.h"
#include "lumora_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lumoratest::makeBitmap;
using lumoratest::makeFilled;
using lumoratest::pixelAt;
using lumoratest::pixelsOf;

TEST(Put, EveryWrapperOnce) {
  const Bytes p3 = {10, 20, 30, 40, 50, 60}, p4 = {10, 20, 30, 40, 50, 60, 70, 80};
  const Bytes p1 = {10, 20};
  using Put = int (*)(LumoraBitmap *, const uint8_t *);
  // source refers to the local vectors above and does not copy them, so they must outlive the
  // table.
  struct Case {
    const char *what;
    Put put;
    const Bytes &source;
    Bytes expected;  // the two rgba pixels written
  };
  // Every layout is written into rgba, so the expected bytes show where each source byte goes. For
  // abgr the first byte is alpha: 10, 20, 30, 40 is stored as 40, 30, 20, 10. Layouts without
  // alpha, and those with an unused fourth byte, give 255. The last argument of the alpha layouts
  // is the combining mode; 1 stores the source as it is.
  const Case cases[] = {
      {"rgb",
       [](LumoraBitmap *b, const uint8_t *p) { return LumoraBitmap_putRGB(b, p, 0, 0, 2, 1); },
       p3,
       {10, 20, 30, 255, 40, 50, 60, 255}},
      {"bgr",
       [](LumoraBitmap *b, const uint8_t *p) { return LumoraBitmap_putBGR(b, p, 0, 0, 2, 1); },
       p3,
       {30, 20, 10, 255, 60, 50, 40, 255}},
      {"rgba",
       [](LumoraBitmap *b, const uint8_t *p) { return LumoraBitmap_putRGBA(b, p, 0, 0, 2, 1, 1); },
       p4,
       {10, 20, 30, 40, 50, 60, 70, 80}},
      {"rgbx",
       [](LumoraBitmap *b, const uint8_t *p) { return LumoraBitmap_putRGBX(b, p, 0, 0, 2, 1); },
       p4,
       {10, 20, 30, 255, 50, 60, 70, 255}},
      {"bgrx",
       [](LumoraBitmap *b, const uint8_t *p) { return LumoraBitmap_putBGRX(b, p, 0, 0, 2, 1); },
       p4,
       {30, 20, 10, 255, 70, 60, 50, 255}},
      {"bgra",
       [](LumoraBitmap *b, const uint8_t *p) { return LumoraBitmap_putBGRA(b, p, 0, 0, 2, 1, 1); },
       p4,
       {30, 20, 10, 40, 70, 60, 50, 80}},
      {"abgr",
       [](LumoraBitmap *b, const uint8_t *p) { return LumoraBitmap_putABGR(b, p, 0, 0, 2, 1, 1); },
       p4,
       {40, 30, 20, 10, 80, 70, 60, 50}},
      {"gray",
       [](LumoraBitmap *b, const uint8_t *p) { return LumoraBitmap_putGray(b, p, 0, 0, 2, 1); },
       p1,
       {10, 10, 10, 255, 20, 20, 20, 255}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The bitmap is one pixel wider than what is put, and its fill has four distinct bytes, so a
    // write past the second pixel would be seen.
    LumoraBitmap *b = makeFilled(1, 3, 1, {1, 2, 3, 4});
    ASSERT_EQ(c.put(b, c.source.data()), 0);
    Bytes want = c.expected;
    want.insert(want.end(), {1, 2, 3, 4});  // the third pixel is untouched
    EXPECT_EQ(pixelsOf(b), want);
    LumoraBitmap_release(b);
  }
  // The general road gives the same bytes as the plain one: rgb into a gray bitmap takes red.
  LumoraBitmap *g = makeFilled(13, 2, 1, {0});
  ASSERT_EQ(LumoraBitmap_putRGB(g, p3.data(), 0, 0, 2, 1), 0);
  EXPECT_EQ(pixelsOf(g), (Bytes{10, 40}));
  LumoraBitmap_release(g);
  EXPECT_EQ(LumoraBitmap_putRGB(nullptr, p3.data(), 0, 0, 2, 1), -1);
  LumoraBitmap *one = makeFilled(1, 1, 1, {0, 0, 0, 0});
  // Null stands for the missing alpha pointer. It is refused even though its steps are 0; a caller
  // without alpha points at a constant byte, as the planar test does.
  EXPECT_EQ(LumoraBitmap_putChannels(one, 0, 0, 1, 1, 3, 3, 3, 0, 3, 3, 3, 0, p3.data(),
                                     p3.data() + 1, p3.data() + 2, nullptr, 1),
            -1);  // every channel is needed
  LumoraBitmap_release(one);
}

TEST(Put, PlanarChannels) {
  // Three separate planes and a constant alpha: channel by channel.
  const Bytes r = {1, 2, 3, 4}, g = {10, 20, 30, 40}, b = {100, 110, 120, 130};
  const uint8_t opaque = 255;
  LumoraBitmap *bm = makeFilled(1, 2, 2, {0, 0, 0, 0});
  // The first group of four numbers after the size holds each channel's step to the next pixel,
  // the second its step to the next row. Alpha has 0 for both, so the same byte 255 is read for
  // every pixel.
  ASSERT_EQ(LumoraBitmap_putChannels(bm, 0, 0, 2, 2, 1, 1, 1, 0, 2, 2, 2, 0, r.data(), g.data(),
                                     b.data(), &opaque, 1),
            0);
  EXPECT_EQ(pixelsOf(bm),
            (Bytes{1, 10, 100, 255, 2, 20, 110, 255, 3, 30, 120, 255, 4, 40, 130, 255}));
  LumoraBitmap_release(bm);
}

TEST(Put, NegativeOriginsSkipSourceColumnsAndRows) {
  LumoraBitmap *b = makeFilled(1, 3, 2, {0, 0, 0, 0});
  Bytes src;
  for (int i = 0; i < 4 * 3 * 4; i++) src.push_back(uint8_t(i));  // 4 x 3 rgba
  // The source covers columns -2 to 1 and rows -1 to 1 of the bitmap. A source row is 16 bytes, so
  // source pixel (2, 1) starts at (1 x 4 + 2) x 4 = 24, and the first pixel of the next visible
  // row at 40.
  ASSERT_EQ(LumoraBitmap_putRGBA(b, src.data(), -2, -1, 4, 3, 1), 0);
  // Bitmap (0, 0) is source (2, 1); (1, 0) is source (3, 1); column 2 lies beyond the source.
  EXPECT_EQ(pixelAt(b, 0, 0), (Bytes{24, 25, 26, 27}));
  EXPECT_EQ(pixelAt(b, 1, 0), (Bytes{28, 29, 30, 31}));
  EXPECT_EQ(pixelAt(b, 2, 0), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(pixelAt(b, 0, 1), (Bytes{40, 41, 42, 43}));
  // Both edges are exact: column 3 is the first one past a width of 3, and -4 + 4 = 0 ends just
  // before column 0. Nothing to draw counts as success.
  EXPECT_EQ(LumoraBitmap_putRGBA(b, src.data(), 3, 0, 4, 3, 1), 0);   // starts past the view
  EXPECT_EQ(LumoraBitmap_putRGBA(b, src.data(), -4, 0, 4, 3, 1), 0);  // ends before it
  EXPECT_EQ(pixelAt(b, 2, 1), (Bytes{0, 0, 0, 0}));
  LumoraBitmap_release(b);
}

TEST(Put, CombiningRules) {
  const Bytes d = {100, 150, 200, 255};
  struct Case {
    int32_t mode;
    Bytes source, expected;
  };
  // Source over an opaque destination with the source alpha fixed at 128, leaving a weight of 127
  // for the destination. Adding 127 before dividing by 255 x 255 barely lifts the result:
  // over(100, 0) is 3238627 / 65025 = 49.8 and yields 49.
  auto over = [](int dv, int s) {
    return uint8_t((dv * 255 * 127 + s * 128 * 255 + 127) / (255 * 255));
  };
  // Worked on the first channel, 100 in the destination: mode 6 adds and clamps, 100 + 200 to 255;
  // mode 8 adds and wraps, 300 - 256 = 44. Mode 7 subtracts and clamps, 100 - 120 to 0; mode 9
  // wraps to 236. Mode 10 takes the distance, 20, whichever side is larger. Mode 12 copies the
  // whole pixel unless its alpha is 0. Mode 13 averages and drops the half: (200 + 101) / 2 gives
  // 150 in the third channel.
  const Case cases[] = {
      {1, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {2, {0, 0, 0, 128}, {over(100, 0), over(150, 0), over(200, 0), 255}},
      {2, {9, 9, 9, 0}, {100, 150, 200, 255}},
      {2, {9, 9, 9, 255}, {9, 9, 9, 255}},
      {11, {0, 0, 0, 128}, {over(100, 0), over(150, 0), over(200, 0), 255}},
      {4, {0, 0, 0, 255}, {100, 150, 200, 255}},  // an opaque destination stays on top
      {6, {200, 200, 200, 9}, {255, 255, 255, 255}},
      {8, {200, 200, 200, 9}, {44, 94, 144, 255}},
      {7, {120, 100, 50, 9}, {0, 50, 150, 255}},
      {9, {120, 100, 50, 9}, {236, 50, 150, 255}},
      {10, {120, 100, 250, 9}, {20, 50, 50, 255}},
      {12, {7, 8, 9, 128}, {7, 8, 9, 128}},
      {12, {7, 8, 9, 0}, {100, 150, 200, 255}},
      {13, {0, 50, 101, 9}, {50, 100, 150, 255}},
      {14, {0, 0, 0, 0}, {100, 150, 200, 255}},  // others leave it alone
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    // A new bitmap for each rule, since the result depends on what the destination held before.
    LumoraBitmap *b = makeBitmap(1, 1, 1, d);
    ASSERT_EQ(LumoraBitmap_putRGBA(b, c.source.data(), 0, 0, 1, 1, c.mode), 0);
    EXPECT_EQ(pixelsOf(b), c.expected);
    LumoraBitmap_release(b);
  }
  // Under over a half-transparent destination, with the rounding by 127.
  LumoraBitmap *b = makeBitmap(1, 1, 1, {100, 100, 100, 128});
  ASSERT_EQ(LumoraBitmap_putRGBA(b, Bytes{200, 200, 200, 255}.data(), 0, 0, 1, 1, 4), 0);
  // The resulting alpha: the source shows through the 127 the destination leaves free and adds to
  // its 128, so p is 255. Each colour is then (200 x 127 + 100 x 128) / 255 = 149.8, stored as
  // 149.
  const int p = (127 * 255 + 128 * 255 + 127) / 255;
  EXPECT_EQ(pixelsOf(b),
            (Bytes{uint8_t((200 * 255 * 127 + 100 * 128 * 255 + 127) / (p * 255)),
                   uint8_t((200 * 255 * 127 + 100 * 128 * 255 + 127) / (p * 255)),
                   uint8_t((200 * 255 * 127 + 100 * 128 * 255 + 127) / (p * 255)), uint8_t(p)}));
  LumoraBitmap_release(b);
  // A bitmap without alpha counts as opaque; mode 0 is the bitmap's own mode (over).
  LumoraBitmap *rgb = makeBitmap(11, 1, 1, {100, 150, 200});
  ASSERT_EQ(LumoraBitmap_putRGBA(rgb, Bytes{0, 0, 0, 128}.data(), 0, 0, 1, 1, 0), 0);
  EXPECT_EQ(pixelsOf(rgb), (Bytes{over(100, 0), over(150, 0), over(200, 0)}));
  LumoraBitmap_release(rgb);
}

TEST(Put, IndexLayoutsOnlyOnIndexedBitmaps) {
  LumoraBitmap *rgba = makeFilled(1, 2, 1, {0, 0, 0, 0});
  const Bytes idx = {1, 2};
  // Indices have no meaning without a palette, so an rgba bitmap refuses them instead of treating
  // them as gray.
  EXPECT_EQ(LumoraBitmap_putIndexed(rgba, idx.data(), 0, 0, 2, 1), -1);
  LumoraBitmap_release(rgba);
  LumoraBitmap *b = LumoraBitmap_newIndexed();
  ASSERT_EQ(LumoraBitmap_resize(b, 3, 1), 0);
  // A resized bitmap's pixels are not cleared, so the first one is written too.
  ASSERT_EQ(LumoraBitmap_putIndexed(b, Bytes{0}.data(), 0, 0, 1, 1), 0);
  ASSERT_EQ(LumoraBitmap_putIndexed(b, idx.data(), 1, 0, 2, 1), 0);
  // Filled with 9, which is not one of the indices written, so a value that was never read cannot
  // pass for a result.
  Bytes out(3, 9);
  ASSERT_EQ(LumoraBitmap_getIndexed(b, out.data(), 0, 0, 3, 1), 0);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 2);
  // Other layouts are refused by indexed bitmaps.
  EXPECT_EQ(LumoraBitmap_putRGB(b, Bytes{1, 2, 3}.data(), 0, 0, 1, 1), -1);
  // Indices read as palette colours, the transparent one with alpha 0.
  LumoraPalette *pal = LumoraBitmap_getPalette(b);
  LumoraPalette_setCount(pal, 3);
  LumoraPalette_setEntry(pal, 1, 10, 20, 30);
  LumoraPalette_setEntry(pal, 2, 40, 50, 60);
  LumoraPalette_setTransparent(pal, 2);
  Bytes r(3), g(3), bl(3), a(3);
  ASSERT_EQ(
      LumoraBitmap_getChannels(b, 0, 0, 3, 1, 1, 1, 1, 1, r.data(), g.data(), bl.data(), a.data()),
      0);
  EXPECT_EQ(r, (Bytes{0, 10, 40}));
  EXPECT_EQ(a, (Bytes{255, 255, 0}));
  LumoraBitmap *gray = makeFilled(13, 1, 1, {0});
  // One byte per pixel is not enough: a gray bitmap refuses to hand out its values as indices.
  EXPECT_EQ(LumoraBitmap_getIndexed(gray, out.data(), 0, 0, 1, 1), -1);
  LumoraBitmap_release(gray);
  LumoraBitmap_release(b);
}

TEST(Put, FiveSixFiveWordsHighByteFirst) {
  LumoraBitmap *b = makeFilled(1, 3, 1, {0, 0, 0, 0});
  // The words are 0xf800, 0x07e0 and 0x001f. The top five bits are blue, the middle six green and
  // the low five red, and a field with all bits set widens to 255.
  const Bytes words = {0xf8, 0x00, 0x07, 0xe0, 0x00, 0x1f};
  ASSERT_EQ(LumoraBitmap_putBGR565BE(b, words.data(), 0, 0, 3, 1), 0);
  EXPECT_EQ(pixelsOf(b), (Bytes{0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255}));
  // Many rows go through the chunked buffer; the last row lands too.
  const int w = 300, h = 400;
  LumoraBitmap *big = makeFilled(1, w, h, {0, 0, 0, 0});
  Bytes all(size_t(w * h * 2), 0);
  // Marks the first pixel of the last row as full red, at byte 399 x 300 x 2 = 239400.
  all[size_t((h - 1) * w * 2)] = 0x00, all[size_t((h - 1) * w * 2 + 1)] = 0x1f;
  ASSERT_EQ(LumoraBitmap_putBGR565BE(big, all.data(), 0, 0, w, h), 0);
  EXPECT_EQ(pixelAt(big, 0, h - 1), (Bytes{255, 0, 0, 255}));
  // The source word is 0, so the colour alone proves nothing; the alpha of 255 does, because the
  // fill had 0.
  EXPECT_EQ(pixelAt(big, 0, 0), (Bytes{0, 0, 0, 255}));
  // A width of zero is accepted and does nothing.
  EXPECT_EQ(LumoraBitmap_putBGR565BE(b, words.data(), 0, 0, 0, 1), 0);
  LumoraBitmap_release(big);
  LumoraBitmap_release(b);
}

TEST(Get, ClippedReadsLandWhereTheyWouldHave) {
  LumoraBitmap *b = makeBitmap(1, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  // A 3 x 3 read at (-1, -1): only the bitmap's four pixels are read, into their own places.
  Bytes out(3 * 3 * 3, 0xee);
  // The output keeps the layout of the full 3 x 3 request. Packing the clipped pixels together
  // would shift all of them after the first.
  ASSERT_EQ(LumoraBitmap_getBGR(b, out.data(), -1, -1, 3, 3), 0);
  Bytes want(27, 0xee);
  const uint8_t px[4][3] = {{3, 2, 1}, {7, 6, 5}, {11, 10, 9}, {15, 14, 13}};
  for (int y = 0; y < 2; y++) {
    for (int x = 0; x < 2; x++) {
      // The bitmap's (0, 0) lands at (1, 1) of the request, byte (1 x 3 + 1) x 3 = 12. All bytes
      // not set here keep the 0xee filler.
      for (int k = 0; k < 3; k++) want[size_t(((y + 1) * 3 + x + 1) * 3 + k)] = px[y * 2 + x][k];
    }
  }
  EXPECT_EQ(out, want);
  Bytes one(4);
  ASSERT_EQ(LumoraBitmap_getRGBA(b, one.data(), 1, 1, 1, 1), 0);
  EXPECT_EQ(one, (Bytes{13, 14, 15, 16}));
  ASSERT_EQ(LumoraBitmap_getABGR(b, one.data(), 1, 0, 1, 1), 0);
  EXPECT_EQ(one, (Bytes{8, 7, 6, 5}));
  Bytes rgb(3);
  ASSERT_EQ(LumoraBitmap_getRGB(b, rgb.data(), 0, 0, 1, 1), 0);
  EXPECT_EQ(rgb, (Bytes{1, 2, 3}));
  Bytes untouched(4, 0xee);
  // A read that misses the bitmap succeeds and leaves the buffer alone, so callers cannot tell
  // from the return value whether pixels were delivered.
  EXPECT_EQ(LumoraBitmap_getBGRA(b, untouched.data(), 5, 5, 1, 1), 0);  // wholly outside
  EXPECT_EQ(untouched, Bytes(4, 0xee));
  EXPECT_EQ(LumoraBitmap_getRGBA(nullptr, one.data(), 0, 0, 1, 1), -1);
  LumoraBitmap *sizeOnly = LumoraBitmap_newSizeOnly();
  LumoraBitmap_resize(sizeOnly, 2, 2);
  // The pixel lies within the size, yet there is no storage to read it from, and that is a
  // failure, not an empty read.
  EXPECT_EQ(LumoraBitmap_getRGBA(sizeOnly, one.data(), 0, 0, 1, 1), -1);
  LumoraBitmap_release(sizeOnly);
  // Channels of a bgr bitmap come out as red, green, blue.
  LumoraBitmap *bgr = makeBitmap(11, 1, 1, {1, 2, 3});
  Bytes r(1), g(1), bl(1), a(1, 0);
  // Mode 11 keeps red in its first byte. It has no alpha, so that channel is reported as 255,
  // replacing the 0 it was preset with.
  ASSERT_EQ(LumoraBitmap_getChannels(bgr, 0, 0, 1, 1, 1, 1, 1, 1, r.data(), g.data(), bl.data(),
                                     a.data()),
            0);
  EXPECT_EQ((Bytes{r[0], g[0], bl[0], a[0]}), (Bytes{1, 2, 3, 255}));
  LumoraBitmap_release(bgr);
  LumoraBitmap_release(b);
}

TEST(Sample, PointsAndMeshes) {
  LumoraBitmap *b =
      makeBitmap(1, 2, 2, {10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255, 40, 0, 0, 255});
  // Five x, y pairs. (-1, 0) and (2, 0) fall outside the 2 x 2 bitmap and come back as four zero
  // bytes; the others pick 10, 40 and 30.
  const int32_t offsets[] = {0, 0, 1, 1, -1, 0, 2, 0, 0, 1};
  Bytes out(5 * 4, 0xee);
  ASSERT_EQ(LumoraBitmap_samplePoints(b, out.data(), 0, 0, offsets, 5), 0);
  EXPECT_EQ(out, (Bytes{10, 0, 0, 255, 40, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 30, 0, 0, 255}));
  // A gray bitmap samples as rgba.
  LumoraBitmap *g = makeBitmap(13, 1, 1, {77});
  ASSERT_EQ(LumoraBitmap_samplePoints(g, out.data(), 0, 0, offsets, 1), 0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{77, 77, 77, 255}));
  // Mesh: one output pixel between (0, 0) and (2, 2); subdivisions 1 x 1 take the sample at
  // (1, 1); 3 x 1 take (0, 1), (1, 1) and (1, 1).
  const int32_t points[] = {0, 0, 2, 2};
  Bytes px(4);
  ASSERT_EQ(LumoraBitmap_sampleMesh(b, px.data(), 0, 0, points, 1, 1, 1, 1), 0);
  EXPECT_EQ(px, (Bytes{40, 0, 0, 255}));
  // The cells' midpoints lie at x = 0.33, 1 and 1.67, which truncate to 0, 1 and 1. Their average
  // is 110 / 3 = 36.67, stored as 36.
  ASSERT_EQ(LumoraBitmap_sampleMesh(b, px.data(), 0, 0, points, 1, 1, 3, 1), 0);
  EXPECT_EQ(px, (Bytes{uint8_t((30 + 40 + 40) / 3), 0, 0, 255}));
  // No subdivisions means no samples: the pixel is cleared and the call still succeeds, with no
  // division by zero.
  ASSERT_EQ(LumoraBitmap_sampleMesh(b, px.data(), 0, 0, points, 1, 1, 0, 1), 0);
  EXPECT_EQ(px, (Bytes{0, 0, 0, 0}));
  LumoraBitmap_release(g);
  LumoraBitmap_release(b);
}

// A storage without a pixel buffer that records what reaches its row and block callbacks.
struct RowStore {
  Bytes pixels = Bytes(4 * 4 * 2, 0);
  int putRows = 0, putBlocks = 0, getRows = 0;
};

// The bitmap carries the store's address as its user data. The store is a local of the test and
// must outlive the bitmap.
RowStore *rowStore(LumoraBitmap *b) { return static_cast<RowStore *>(LumoraBitmap_getUserData(b)); }

// x and y arrive in storage coordinates, already moved by any view. The source rows are rowBytes
// apart, which need not equal w x 4.
int storePut(LumoraBitmap *b, const uint8_t *src, int32_t rowBytes, int32_t x, int32_t y, int32_t w,
             int32_t h) {
  RowStore *s = rowStore(b);
  s->putRows++;
  for (int32_t j = 0; j < h; j++) {
    memcpy(s->pixels.data() + ((y + j) * 4 + x) * 4, src + j * rowBytes, size_t(w) * 4);
  }
  return 0;
}

// px is a single pixel that is repeated over the whole rectangle.
int storeBlock(LumoraBitmap *b, const uint8_t *px, int32_t x, int32_t y, int32_t w, int32_t h) {
  RowStore *s = rowStore(b);
  s->putBlocks++;
  for (int32_t j = 0; j < h; j++) {
    for (int32_t i = 0; i < w; i++) memcpy(s->pixels.data() + ((y + j) * 4 + x + i) * 4, px, 4);
  }
  return 0;
}

// The reverse of storePut: fills rows that are rowBytes apart in the caller's buffer.
int storeGet(LumoraBitmap *b, uint8_t *out, int32_t rowBytes, int32_t x, int32_t y, int32_t w,
             int32_t h) {
  RowStore *s = rowStore(b);
  s->getRows++;
  for (int32_t j = 0; j < h; j++) {
    memcpy(out + j * rowBytes, s->pixels.data() + ((y + j) * 4 + x) * 4, size_t(w) * 4);
  }
  return 0;
}

TEST(Put, StoragesWithoutBuffersTakeRowsThroughTheirCallbacks) {
  RowStore store;
  LumoraBitmap *b = LumoraBitmap_newCustom(
      [](LumoraBitmap *, LumoraBitmapOps *ops, LumoraBitmapGeometry *g) {
        LumoraBitmapOps_setPutRows(ops, storePut);
        LumoraBitmapOps_setPutBlock(ops, storeBlock);
        LumoraBitmapOps_setGetRows(ops, storeGet);
        g->width = 4, g->height = 2;
        return 0;
      },
      &store);
  ASSERT_NE(b, nullptr);
  // A pushed view offsets what the storage sees by the view's origin.
  ASSERT_EQ(LumoraBitmap_pushView(b, 1, 0, 3, 2), 0);
  const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(LumoraBitmap_putRGBA(b, rgba.data(), 0, 1, 2, 1, 1), 0);
  EXPECT_EQ(store.putRows, 1);
  // (0, 1) in the view is (1, 1) in the storage, byte (4 + 1) x 4 = 20; two pixels end at 28.
  EXPECT_EQ(Bytes(store.pixels.begin() + 20, store.pixels.begin() + 28), rgba);
  const uint8_t white[4] = {255, 255, 255, 255};
  // All eight steps are 0, so every pixel has the same colour, and the library sends it as one
  // block instead of rows.
  ASSERT_EQ(LumoraBitmap_putChannels(b, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, white, white + 1,
                                     white + 2, white + 3, 1),
            0);
  EXPECT_EQ(store.putBlocks, 1);
  EXPECT_EQ(store.pixels[4], 255);
  EXPECT_EQ(store.pixels[0], 0);  // left of the view
  // Composing reads the row back first.
  ASSERT_EQ(LumoraBitmap_putRGBA(b, Bytes{0, 0, 0, 0}.data(), 0, 0, 1, 1, 2), 0);
  EXPECT_EQ(store.getRows, 1);
  EXPECT_EQ(store.putRows, 2);
  EXPECT_EQ(store.pixels[4], 255);  // a transparent source changes nothing
  LumoraBitmap_release(b);
}

TEST(YUVTable, EndEntries) {
  int16_t *t = LumoraYUV_newTable();
  ASSERT_NE(t, nullptr);
  // Four tables of 256 entries lie end to end, each indexed by a chroma byte from which 128 is
  // taken; index 128 therefore gives 0. The cast drops the fraction towards zero: -128 x 1.402 =
  // -179.456 becomes -179, and 127 x 1.772 = 225.04 becomes 225.
  EXPECT_EQ(t[0], int16_t(-128 * 1.402f));
  EXPECT_EQ(t[255], int16_t(127 * 1.402f));
  EXPECT_EQ(t[256], int16_t(-128 * -0.34414f));
  EXPECT_EQ(t[511], int16_t(127 * -0.34414f));
  EXPECT_EQ(t[512 + 128], 0);
  EXPECT_EQ(t[768], int16_t(-128 * 1.772f));
  EXPECT_EQ(t[1023], int16_t(127 * 1.772f));
  EXPECT_EQ(t[0], -179);
  EXPECT_EQ(t[1023], 225);
  // The converter's own tables are the same values.
  EXPECT_EQ(memcmp(t, LumoraColorSpace_defaultYUVTables(), 1024 * sizeof(int16_t)), 0);
  LumoraYUV_freeTable(t);
  // Freeing null must be accepted.
  LumoraYUV_freeTable(nullptr);
}

TEST(Modes, Tests) {
  LumoraBitmap *g = LumoraBitmap_newGray(), *i = LumoraBitmap_newIndexed(), *r = LumoraBitmap_new();
  EXPECT_EQ(LumoraBitmap_isGray(g), 1);
  EXPECT_EQ(LumoraBitmap_isIndexed(i), 1);
  // The sum is 0 when the default bitmap answers no to all three questions, so it is not mistaken
  // for a special mode.
  EXPECT_EQ(LumoraBitmap_isGray(r) + LumoraBitmap_isGrayAlpha(r) + LumoraBitmap_isIndexed(r), 0);
  EXPECT_EQ(LumoraBitmap_isGray(nullptr), 0);
  for (LumoraBitmap *b : {g, i, r}) LumoraBitmap_release(b);
}

}  // namespace
