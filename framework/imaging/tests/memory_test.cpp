// Memory and size-only storage: accepted modes, owned and lent blocks under resize (pixels of the
// overlap checked), refused sizes keeping everything as it was, and size-only bitmaps.
#include "lumora/memory.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "lumora/palette.h"
#include "lumora_support.h"

namespace {

using lumoratest::makeBitmap;
using lumoratest::pixelsOf;

// Refused modes sit right beside accepted ones, such as 12 and 14 around 13, or 27 and 29 around
// 28, so a range check in place of exact values would fail. The release also runs for the null
// result of a refused mode.
TEST(MemoryBitmap, AcceptedModes) {
  const struct {
    int32_t mode;
    bool accepted;
  } rows[] = {{1, true},   {5, true},   {11, true}, {13, true},  {28, true},
              {0, false},  {2, false},  {9, false}, {12, false}, {14, false},
              {21, false}, {27, false}, {29, false}};
  for (const auto &r : rows) {
    LumoraBitmap *b = LumoraBitmap_newWithMode(r.mode);
    EXPECT_EQ(b != nullptr, r.accepted) << r.mode;
    if (b) {
      EXPECT_EQ(LumoraBitmap_getColorMode(b), r.mode);
      EXPECT_EQ(LumoraBitmap_getWidth(b), 0);
      EXPECT_EQ(LumoraBitmap_hasNoStorage(b), 0);
    }
    LumoraBitmap_release(b);
  }
  uint8_t block[16];
  // The geometry is valid, 2 pixels of 4 bytes for a pitch of 8, so the missing block alone causes
  // the refusal. The next two calls have a block but a negative width or pitch.
  EXPECT_EQ(LumoraBitmap_newFromBuffer(1, 2, 2, 8, nullptr), nullptr);
  EXPECT_EQ(LumoraBitmap_newMemory(1, -1, 2, 8, block, 0), nullptr);
  EXPECT_EQ(LumoraBitmap_newMemory(1, 2, 2, -8, block, 0), nullptr);
  // At one byte per pixel this asks for 2^40 bytes, which a 32-bit product would wrap to 0.
  EXPECT_EQ(LumoraBitmap_newMemory(13, 1 << 20, 1 << 20, 0, nullptr, 1), nullptr);
}

// The palette starts empty and takes up to 256 entries, as many as a one-byte index can reach. The
// test releases only the bitmap, since the palette belongs to it.
TEST(MemoryBitmap, IndexedBitmapsComeWithAPalette) {
  LumoraBitmap *b = LumoraBitmap_newIndexed();
  ASSERT_NE(b, nullptr);
  LumoraPalette *p = LumoraBitmap_getPalette(b);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(LumoraPalette_getCount(p), 0);
  EXPECT_EQ(LumoraPalette_setCount(p, 256), 0);
  EXPECT_EQ(LumoraPalette_setCount(p, 257), -1);
  LumoraBitmap_release(b);
  LumoraBitmap *rgb = LumoraBitmap_newRGB();
  EXPECT_EQ(LumoraBitmap_getPalette(rgb), nullptr);
  LumoraBitmap_release(rgb);
}

// Owned rows are packed without padding, so the pitch follows the width. Going from 3 to 2 pixels
// moves the second row's start from byte 3 to byte 2, and 4, 5 must move with it while 3 and 6
// fall away.
TEST(MemoryBitmap, OwnedResizeKeepsTheTopLeftOverlap) {
  LumoraBitmap *g = makeBitmap(13, 3, 2, {1, 2, 3, 4, 5, 6});
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(LumoraBitmap_lock(g), 0);
  EXPECT_EQ(LumoraBitmap_getPitch(g), 3);
  uint8_t *before = LumoraBitmap_getBuffer(g);
  LumoraBitmap_unlock(g);
  EXPECT_EQ(LumoraBitmap_resize(g, 3, 2), 0);  // the same size changes nothing
  ASSERT_EQ(LumoraBitmap_lock(g), 0);
  EXPECT_EQ(LumoraBitmap_getBuffer(g), before);
  LumoraBitmap_unlock(g);
  EXPECT_EQ(LumoraBitmap_resize(g, 2, 4), 0);
  ASSERT_EQ(LumoraBitmap_lock(g), 0);
  EXPECT_EQ(LumoraBitmap_getPitch(g), 2);
  LumoraBitmap_unlock(g);
  std::vector<uint8_t> px = pixelsOf(g);
  ASSERT_EQ(px.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4), (std::vector<uint8_t>{1, 2, 4, 5}));
  LumoraBitmap_release(g);

  // rgba growing in both directions and shrinking in one; each kept pixel at its place.
  std::vector<uint8_t> start;
  for (int i = 0; i < 4 * 3 * 4; i++) start.push_back(uint8_t(i));
  LumoraBitmap *b = makeBitmap(1, 4, 3, start);
  // The pitch grows from 16 to 24 bytes while the third row is dropped. Row 1 moves from byte 16
  // to byte 24, and bytes 16 to 23 of each row are the two new pixels.
  ASSERT_EQ(LumoraBitmap_resize(b, 6, 2), 0);
  px = pixelsOf(b);
  ASSERT_EQ(px.size(), 6u * 2 * 4);
  for (int y = 0; y < 2; y++) {
    for (int i = 0; i < 16; i++) EXPECT_EQ(px[y * 24 + i], start[y * 16 + i]) << y << "," << i;
    // New pixels are transparent black, not what the heap held.
    for (int i = 16; i < 24; i++) EXPECT_EQ(px[y * 24 + i], 0) << y << "," << i;
  }
  ASSERT_EQ(LumoraBitmap_resize(b, 6, 5), 0);  // same pitch: rows kept, more rows behind them
  px = pixelsOf(b);
  for (int i = 0; i < 16; i++) EXPECT_EQ(px[24 + i], start[16 + i]);
  // The old third row was cut by the resize to two rows, so it must not reappear when the height
  // grows again.
  for (size_t i = 2 * 24; i < px.size(); i++) EXPECT_EQ(px[i], 0) << i;
  LumoraBitmap_release(b);
}

// One zero side empties both: 0 x 5 becomes 0 x 0 with no block and no pitch. The bitmap stays
// usable, and the next resize gives it a new block of 3 bytes for one pixel.
TEST(MemoryBitmap, ResizeToNothingFreesTheBlock) {
  LumoraBitmap *b = makeBitmap(11, 2, 2, std::vector<uint8_t>(12, 9));
  EXPECT_EQ(LumoraBitmap_resize(b, 0, 5), 0);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 0);
  EXPECT_EQ(LumoraBitmap_getHeight(b), 0);
  ASSERT_EQ(LumoraBitmap_lock(b), 0);
  EXPECT_EQ(LumoraBitmap_getBuffer(b), nullptr);
  EXPECT_EQ(LumoraBitmap_getPitch(b), 0);
  LumoraBitmap_unlock(b);
  EXPECT_EQ(LumoraBitmap_resize(b, 1, 1), 0);
  EXPECT_EQ(pixelsOf(b).size(), 3u);
  LumoraBitmap_release(b);
}

TEST(MemoryBitmap, RefusedSizesKeepBlockGeometryAndPixels) {
  LumoraBitmap *b = makeBitmap(1, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  ASSERT_EQ(LumoraBitmap_lock(b), 0);
  uint8_t *block = LumoraBitmap_getBuffer(b);
  LumoraBitmap_unlock(b);
  // At 4 bytes per pixel, 16385 x 16384 is 2^30 + 65536 bytes, just past 2^30. The next two need
  // 2^31 and 2^33 bytes; the last would wrap to 0 in 32 bits and look tiny, so the size needs
  // wider arithmetic.
  const int32_t sizes[][2] = {{INT32_MAX, INT32_MAX}, {16385, 16384}, {1 << 28, 2}, {2, 1 << 30}};
  for (const auto &s : sizes) {
    EXPECT_EQ(LumoraBitmap_resize(b, s[0], s[1]), -1) << s[0] << "x" << s[1];
    EXPECT_EQ(LumoraBitmap_getWidth(b), 2);
    EXPECT_EQ(LumoraBitmap_getHeight(b), 2);
  }
  ASSERT_EQ(LumoraBitmap_lock(b), 0);
  EXPECT_EQ(LumoraBitmap_getBuffer(b), block);
  EXPECT_EQ(LumoraBitmap_getPitch(b), 8);
  LumoraBitmap_unlock(b);
  EXPECT_EQ(pixelsOf(b),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  LumoraBitmap_release(b);
}

// Each row has 400 bytes of pixels and 40 of padding. The marker is the alpha of pixel 0 in row
// 51, outside the 50 x 50 view, so it shows whether shrinking wrote beyond the visible part. Pitch
// and block address must not change with the size.
TEST(MemoryBitmap, LentBlockShrinksAndGrowsBackToItsOwnSize) {
  std::vector<uint8_t> block(100 * 100 * 4 + 40 * 100, 0);
  block[51 * 440 + 3] = 77;
  LumoraBitmap *b = LumoraBitmap_newFromBuffer(1, 100, 100, 440, block.data());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(LumoraBitmap_resize(b, 50, 50), 0);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 50);
  EXPECT_EQ(LumoraBitmap_getHeight(b), 50);
  ASSERT_EQ(LumoraBitmap_lock(b), 0);
  EXPECT_EQ(LumoraBitmap_getPitch(b), 440);
  EXPECT_EQ(LumoraBitmap_getBuffer(b), block.data());
  LumoraBitmap_unlock(b);
  EXPECT_EQ(LumoraBitmap_resize(b, 100, 100), 0);
  // A row of 101 pixels needs 404 bytes and would fit the pitch of 440, but the limit is the size
  // the block was lent with.
  EXPECT_EQ(LumoraBitmap_resize(b, 101, 100), -1);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 100);
  EXPECT_EQ(LumoraBitmap_resize(b, 0, 7), 0);
  EXPECT_EQ(LumoraBitmap_getHeight(b), 0);
  EXPECT_EQ(LumoraBitmap_resize(b, 100, 60), 0);
  EXPECT_EQ(lumoratest::pixelAt(b, 0, 51)[3], 77);  // the lent pixels were never touched
  LumoraBitmap_release(b);
  EXPECT_EQ(block[51 * 440 + 3], 77);  // and the block is still the caller's
}

// A side of zero or less means "keep the old one" here: 0 x 200 leaves the width at 640, and 30 x
// -1 leaves the height at 200. With memory storage a zero side empties the bitmap instead.
TEST(MemoryBitmap, SizeOnly) {
  LumoraBitmap *b = LumoraBitmap_newSizeOnly();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(LumoraBitmap_hasNoStorage(b), 1);
  EXPECT_EQ(LumoraBitmap_resize(b, 640, 480), 0);
  EXPECT_EQ(LumoraBitmap_resize(b, 0, 200), 0);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 640);
  EXPECT_EQ(LumoraBitmap_getHeight(b), 200);
  EXPECT_EQ(LumoraBitmap_resize(b, 30, -1), 0);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 30);
  EXPECT_EQ(LumoraBitmap_getHeight(b), 200);
  ASSERT_EQ(LumoraBitmap_lock(b), 0);
  EXPECT_EQ(LumoraBitmap_getBuffer(b), nullptr);
  EXPECT_EQ(LumoraBitmap_unlock(b), 0);
  LumoraBitmap_release(b);
}

}  // namespace
