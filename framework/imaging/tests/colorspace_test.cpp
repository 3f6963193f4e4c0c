// Colour-space conversion: runs between modes as one table over the rules, the chunked road
// through the intermediate, and whole buffers with gaps, YUV layouts and 16-bit words.
#include "lumora/colorspace.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lumora_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lumoratest::LogCapture;
using lumoratest::logLine;

constexpr const char *kTag = "lumora::colorspace";

// One pixel converted from mode to mode. The source must hold a whole pixel of its mode, and the
// length of expected also tells the loop where the output has to stop.
struct RunCase {
  const char *what;
  int32_t from;
  Bytes source;
  int32_t to;
  Bytes expected;  // empty: refused
};

// Removing premultiplication divides and truncates: 50 x 255 / 100 = 127.5 gives 127. Gray weighs
// the channels, so (10, 20, 30) is about 3 + 11.8 + 3.3 = 18. With a null colour, dropping alpha
// towards rgb keeps the channels as they are, but gray goes over white. The 16-bit rows are
// refused for pixel runs only; convertImage handles those modes.
const RunCase kRuns[] = {
    {"equal modes move", 11, {1, 2, 3}, 11, {1, 2, 3}},
    {"bgra to rgba", 2, {1, 2, 3, 4}, 1, {3, 2, 1, 4}},
    {"argb to rgba", 3, {4, 1, 2, 3}, 1, {1, 2, 3, 4}},
    {"abgr to rgba", 4, {4, 3, 2, 1}, 1, {1, 2, 3, 4}},
    {"rgba to argb", 1, {1, 2, 3, 4}, 3, {4, 1, 2, 3}},
    {"rgba to abgr", 1, {1, 2, 3, 4}, 4, {4, 3, 2, 1}},
    {"rgbx to rgba", 5, {1, 2, 3, 9}, 1, {1, 2, 3, 255}},
    {"xrgb to bgra", 7, {9, 1, 2, 3}, 2, {3, 2, 1, 255}},
    {"xbgr to rgb", 8, {9, 3, 2, 1}, 11, {1, 2, 3}},
    {"rgb to xrgb pads with 255", 11, {1, 2, 3}, 7, {255, 1, 2, 3}},
    {"opaque rgba to bgrx", 1, {1, 2, 3, 255}, 6, {3, 2, 1, 255}},
    {"premultiplied unpack", 9, {50, 0, 0, 100}, 1, {127, 0, 0, 100}},
    {"premultiplied zero alpha", 9, {0, 0, 0, 0}, 1, {0, 0, 0, 0}},
    {"premultiplied argb unpack", 10, {100, 50, 0, 0}, 1, {127, 0, 0, 100}},
    {"premultiplied pack", 1, {255, 255, 255, 128}, 9, {128, 128, 128, 128}},
    {"premultiplied argb pack", 1, {255, 255, 255, 128}, 10, {128, 128, 128, 128}},
    {"cmyk samples times the fourth", 27, {255, 128, 0, 128}, 1, {128, 64, 0, 255}},
    {"rgb to bgr", 11, {1, 2, 3}, 12, {3, 2, 1}},
    {"rgb to rgba", 11, {1, 2, 3}, 1, {1, 2, 3, 255}},
    {"gray to rgb", 13, {77}, 11, {77, 77, 77}},
    {"gray-alpha to rgba", 14, {77, 9}, 1, {77, 77, 77, 9}},
    {"opaque rgba to gray", 1, {10, 20, 30, 255}, 13, {18}},
    {"transparent rgba to gray is white", 1, {10, 20, 30, 0}, 13, {255}},
    {"translucent rgba to gray over white", 1, {10, 20, 30, 128}, 13, {182}},
    {"bgr to gray", 12, {30, 20, 10}, 13, {18}},
    {"rgb to gray-alpha", 11, {10, 20, 30}, 14, {18, 255}},
    {"rgba to gray-alpha keeps alpha", 1, {10, 20, 30, 7}, 14, {18, 7}},
    {"opaque rgba to rgb", 1, {200, 100, 50, 255}, 11, {200, 100, 50}},
    {"rgba to rgb without a colour drops alpha", 1, {200, 100, 50, 0}, 11, {200, 100, 50}},
    {"rgba to bgrx drops alpha", 1, {1, 2, 3, 4}, 6, {3, 2, 1, 255}},
    {"premultiplied to rgbx pads with 255", 9, {1, 2, 3, 4}, 5, {63, 127, 191, 255}},
    {"gray-alpha to bgr through the intermediate", 14, {0, 255}, 12, {0, 0, 0}},
    {"gray-alpha to gray", 14, {1, 2}, 13, {}},
    {"gray to gray-alpha", 13, {1}, 14, {}},
    {"16-bit source", 15, {0, 0xf8}, 1, {}},
    {"16-bit destination", 1, {1, 2, 3, 4}, 16, {}},
    {"yuv source", 21, {1, 2, 3, 4}, 1, {}},
    {"indexed destination", 1, {1, 2, 3, 4}, 28, {}},
};

TEST(ConvertPixels, EveryRule) {
  for (const RunCase &c : kRuns) {
    SCOPED_TRACE(c.what);
    // Sixteen bytes leave room behind the largest pixel of four, so the check just past the result
    // always stays inside the buffer.
    Bytes out(16, 0xee);
    // convertPixels takes the destination first, while convertImage takes the source first.
    // Swapping them compiles whenever both buffers are writable.
    const int rc =
        LumoraColorSpace_convertPixels(out.data(), c.to, c.source.data(), c.from, 1, nullptr);
    if (c.expected.empty()) {
      EXPECT_EQ(rc, -1);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + long(c.expected.size())), c.expected);
      EXPECT_EQ(out[c.expected.size()], 0xee);  // nothing written past the pixel
    }
  }
}

TEST(ConvertPixels, RefusalsNameTheirModes) {
  LogCapture log;
  uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8];
  EXPECT_EQ(LumoraColorSpace_convertPixels(out, 13, src, 14, 1, nullptr), -1);
  EXPECT_EQ(LumoraColorSpace_convertPixels(out, 14, src, 13, 1, nullptr), -1);
  EXPECT_EQ(LumoraColorSpace_convertPixels(out, 1, src, 15, 1, nullptr), -1);
  EXPECT_EQ(LumoraColorSpace_convertPixels(out, 1, src, 22, 1, nullptr), -1);
  EXPECT_EQ(LumoraColorSpace_convertPixels(out, 20, src, 1, 1, nullptr), -1);
  // Each refusal must log exactly once with its own mode number; the calls use different modes so
  // that no message can stand in for another.
  EXPECT_EQ(log.count(logLine('W', kTag, "unsupported 14 to grayscale conversion")), 1);
  EXPECT_EQ(log.count(logLine('W', kTag, "unsupported 13 to gray-alpha conversion")), 1);
  EXPECT_EQ(log.count(logLine('W', kTag, "conversion to 16bpp output mode 15 not yet implemented")),
            1);
  EXPECT_EQ(log.count(logLine('W', kTag, "unsupported colormode 22")), 1);
  EXPECT_EQ(log.count(logLine('W', kTag, "conversion to 16bpp output mode 20 not yet implemented")),
            1);
}

TEST(ConvertPixels, AlphaDroppedOverTheGivenColour) {
  // An opaque pixel keeps its colours; a transparent one takes the colour; a translucent one is
  // mixed over it in linear light.
  const uint8_t colour[4] = {0, 0, 0, 255};
  // Three pixels with alpha 255, 0 and 128. Over black the last one gives 142, as 200 x sqrt(128 /
  // 255) is about 141.7; a plain mix of the byte values would give only 100.
  const uint8_t src[12] = {200, 100, 50, 255, 200, 100, 50, 0, 200, 200, 200, 128};
  uint8_t out[9];
  ASSERT_EQ(LumoraColorSpace_convertPixels(out, 11, src, 1, 3, colour), 0);
  EXPECT_EQ(Bytes(out, out + 9), (Bytes{200, 100, 50, 0, 0, 0, 142, 142, 142}));
  // The same pixels into a four-byte mode without alpha: the colours must match the rgb result,
  // and the spare byte is 255 even where the source was transparent.
  uint8_t padded[12];
  ASSERT_EQ(LumoraColorSpace_convertPixels(padded, 5, src, 1, 3, colour), 0);
  EXPECT_EQ(Bytes(padded, padded + 12),
            (Bytes{200, 100, 50, 255, 0, 0, 0, 255, 142, 142, 142, 255}));
}

TEST(ConvertPixels, LongRunsEqualPixelByPixel) {
  // Pairs that go through the 256-pixel intermediate and the one-pass maps; 1000 pixels cross
  // the chunk edges.
  const int32_t pairs[][2] = {{14, 12}, {10, 11}, {9, 2}, {27, 11}, {1, 13},
                              {2, 14},  {12, 1},  {1, 9}, {13, 3},  {4, 6}};
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (const auto &p : pairs) {
    SCOPED_TRACE(testing::Message() << p[0] << " -> " << p[1]);
    const int32_t sb = LumoraColorMode_bytesPerPixel(p[0]),
                  db = LumoraColorMode_bytesPerPixel(p[1]);
    Bytes src(size_t(1000 * sb));
    for (uint8_t &b : src) b = uint8_t(rng());
    if (p[0] == 9 || p[0] == 10) {  // valid premultiplied data: no colour above alpha
      // Alpha is the last byte of a pixel in mode 9 and the first in mode 10.
      const int a = p[0] == 9 ? 3 : 0;
      for (size_t i = 0; i < src.size(); i += 4) {
        for (int k = 0; k < 4; k++) {
          // Lowers a colour to its alpha. Random bytes would otherwise hold colours above alpha,
          // which no premultiplied pixel can have.
          if (k != a && src[i + k] > src[i + a]) src[i + k] = src[i + a];
        }
      }
    }
    // 1000 pixels are three chunks of 256 and one of 232, so the long run crosses edges at 256,
    // 512 and 768. The single-pixel calls cross none and serve as the reference.
    Bytes whole(size_t(1000 * db)), single(size_t(1000 * db));
    ASSERT_EQ(LumoraColorSpace_convertPixels(whole.data(), p[1], src.data(), p[0], 1000, nullptr),
              0);
    for (int i = 0; i < 1000; i++) {
      ASSERT_EQ(LumoraColorSpace_convertPixels(single.data() + i * db, p[1], src.data() + i * sb,
                                               p[0], 1, nullptr),
                0);
    }
    EXPECT_EQ(whole, single);
  }
}

TEST(ConvertImage, PitchesWithGapsLeaveTheGapsAlone) {
  // 3 x 2 rgb with 2 gap bytes per row into bgra with 4 gap bytes per row.
  const Bytes src = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0xaa, 0xaa,
                     11, 12, 13, 14, 15, 16, 17, 18, 19, 0xaa, 0xaa};
  // Filled with 0xee so that the four gap bytes of each row show any stray write; the source gaps
  // hold 0xaa to show a stray read.
  Bytes dst(2 * 16, 0xee);
  ASSERT_EQ(LumoraColorSpace_convertImage(src.data(), 11, 11, dst.data(), 2, 16, 3, 2, nullptr), 0);
  EXPECT_EQ(dst,
            (Bytes{3,  2,  1,  255, 6,  5,  4,  255, 9,  8,  7,  255, 0xee, 0xee, 0xee, 0xee,
                   13, 12, 11, 255, 16, 15, 14, 255, 19, 18, 17, 255, 0xee, 0xee, 0xee, 0xee}));
  // Equal modes copy the rows; a pitch of 0 means packed rows.
  Bytes copy(2 * 9, 0);
  // Each side has its own pitch: the source still steps 11 bytes while the destination rows are
  // packed at 9.
  ASSERT_EQ(LumoraColorSpace_convertImage(src.data(), 11, 11, copy.data(), 11, 0, 3, 2, nullptr),
            0);
  EXPECT_EQ(Bytes(copy.begin() + 9, copy.end()), (Bytes{11, 12, 13, 14, 15, 16, 17, 18, 19}));
  // A width of 0 is success with nothing to convert, even with a height of 5.
  EXPECT_EQ(LumoraColorSpace_convertImage(src.data(), 11, 0, dst.data(), 1, 0, 0, 5, nullptr), 0);
  // Gray 13 and premultiplied 9 are valid destinations for convertPixels, as the run table shows,
  // but convertImage refuses them for an rgb source, as it does YUV 21.
  EXPECT_EQ(LumoraColorSpace_convertImage(src.data(), 11, 0, dst.data(), 13, 0, 3, 2, nullptr), -1);
  EXPECT_EQ(LumoraColorSpace_convertImage(src.data(), 11, 0, dst.data(), 9, 0, 3, 2, nullptr), -1);
  EXPECT_EQ(LumoraColorSpace_convertImage(src.data(), 11, 0, dst.data(), 21, 0, 3, 2, nullptr), -1);
}

TEST(ConvertImage, SixteenBitLayoutsBothWays) {
  uint8_t out[8];
  // Pure red lights one field only, so each word shows where the mode puts red and how wide the
  // field is: five bits at the top in 15 and at the bottom in 16, four bits in 19 and 20.
  const uint8_t red[3] = {255, 0, 0};
  const struct {
    int32_t mode;
    uint16_t word;
  } packs[] = {{15, 0xf800}, {16, 0x001f}, {17, 0x7c00}, {18, 0x001f}, {19, 0x0f00}, {20, 0x000f}};
  for (const auto &p : packs) {
    ASSERT_EQ(LumoraColorSpace_convertImage(red, 11, 0, out, p.mode, 0, 1, 1, nullptr), 0);
    EXPECT_EQ(out[0] | out[1] << 8, p.word) << p.mode;  // low byte first
  }
  const uint8_t abcdef[3] = {0xab, 0xcd, 0xef};
  ASSERT_EQ(LumoraColorSpace_convertImage(abcdef, 11, 0, out, 19, 0, 1, 1, nullptr), 0);
  // Four-bit fields keep the top half of each byte: ab, cd, ef become a, c, e.
  EXPECT_EQ(out[0] | out[1] << 8, 0x0ace);
  const uint8_t rgba[4] = {0xab, 0xcd, 0xef, 0x10};
  ASSERT_EQ(LumoraColorSpace_convertImage(rgba, 1, 0, out, 15, 0, 1, 1, nullptr), 0);
  // The fields are 21, 51 and 29, giving 0xae7d. Alpha 0x10 has no influence: the colours are
  // packed as they stand and not mixed.
  EXPECT_EQ(out[0] | out[1] << 8, (0xab >> 3) << 11 | (0xcd >> 2) << 5 | 0xef >> 3);

  const uint8_t w565[2] = {0x00, 0xf8};
  ASSERT_EQ(LumoraColorSpace_convertImage(w565, 15, 0, out, 11, 0, 1, 1, nullptr), 0);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{255, 0, 0}));
  const uint8_t green565[2] = {0xe0, 0x07};  // green field 63, the others 0
  ASSERT_EQ(LumoraColorSpace_convertImage(green565, 16, 0, out, 1, 0, 1, 1, nullptr), 0);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 255, 0, 255}));
  // The word is 0x005f: the low five bits are 31 and the next five are 2. Widening 2 of 31 to a
  // byte gives 2 x 255 / 31, about 16.
  const uint8_t w555[2] = {0x5f, 0x00};  // bgr555: red field 31, green 2
  ASSERT_EQ(LumoraColorSpace_convertImage(w555, 18, 0, out, 11, 0, 1, 1, nullptr), 0);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{255, 16, 0}));
  // Mode 19 can be written but not read, and one 16-bit layout does not convert into another.
  EXPECT_EQ(LumoraColorSpace_convertImage(w565, 19, 0, out, 11, 0, 1, 1, nullptr), -1);
  EXPECT_EQ(LumoraColorSpace_convertImage(w565, 15, 0, out, 16, 0, 1, 1, nullptr), -1);
}

// The BT.601 conversion of one sample, for the expectations below.
Bytes yuv(int y, int u, int v) {
  // Four runs of 256 entries in one array: red from v, green from u, green from v, blue from u.
  // Caller tables need the same order and 1024 entries.
  const int16_t *t = LumoraColorSpace_defaultYUVTables();
  // Sums can leave the byte range at both ends, so they clamp before the cast; a bare cast would
  // wrap.
  auto c = [](int x) { return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x); };
  return {c(y + t[v]), c(y + t[256 + u] + t[512 + v]), c(y + t[768 + u])};
}

TEST(ConvertImage, PackedYUVWithOddWidths) {
  // yuv422, 3 pixels: two groups, the second serving one pixel.
  const Bytes s422 = {100, 10, 200, 20, 50, 30, 150, 40};
  Bytes out(9);
  ASSERT_EQ(LumoraColorSpace_convertImage(s422.data(), 21, 0, out.data(), 11, 0, 3, 1, nullptr), 0);
  Bytes want = yuv(10, 100, 200);
  for (const Bytes &p : {yuv(20, 100, 200), yuv(30, 50, 150)})
    want.insert(want.end(), p.begin(), p.end());
  EXPECT_EQ(out, want);
  // yuv411, 5 pixels: two groups of 6 bytes.
  const Bytes s411 = {100, 1, 2, 200, 3, 4, 60, 5, 6, 160, 7, 8};
  Bytes out411(15);
  ASSERT_EQ(LumoraColorSpace_convertImage(s411.data(), 23, 0, out411.data(), 11, 0, 5, 1, nullptr),
            0);
  EXPECT_EQ(Bytes(out411.begin() + 9, out411.begin() + 12), yuv(4, 100, 200));
  EXPECT_EQ(Bytes(out411.begin() + 12, out411.end()), yuv(5, 60, 160));
  // yuv444 to rgba, with caller tables that make every channel the luma.
  std::vector<int16_t> zero(1024, 0);
  // Here luma comes first in each triple, unlike the packed layouts above, where chroma leads.
  // With all offsets 0, each channel must equal 40 and then 50.
  const Bytes s444 = {40, 1, 2, 50, 3, 4};
  Bytes out444(8);
  ASSERT_EQ(
      LumoraColorSpace_convertImage(s444.data(), 22, 0, out444.data(), 1, 0, 2, 1, zero.data()), 0);
  EXPECT_EQ(out444, (Bytes{40, 40, 40, 255, 50, 50, 50, 255}));
}

TEST(ConvertImage, PlanarYUVOddSizesReadOnlyTheirPlanes) {
  // 3 x 3: a 9-byte Y plane, then two chroma planes of 2 x 2 bytes; the block is exactly that
  // long, so a read past the planes shows under the sanitizers.
  const int w = 3, h = 3;
  // Chroma planes round up: (3 + 1) / 2 = 2 samples each way, so 9 + 2 x 4 = 17 bytes.
  const size_t size = size_t(w * h + 2 * 4);
  for (int32_t mode : {24, 25}) {
    SCOPED_TRACE(mode);
    Bytes frame(size);
    // The product passes 255 from i = 13 on and wraps to a byte; neighbouring bytes still differ,
    // so a wrong offset changes the result.
    for (size_t i = 0; i < size; i++) frame[i] = uint8_t(20 * i);
    Bytes out(size_t(w * h * 3));
    ASSERT_EQ(
        LumoraColorSpace_convertImage(frame.data(), mode, 0, out.data(), 11, 0, w, h, nullptr), 0);
    const uint8_t *first = frame.data() + 9, *second = first + 4;
    // The modes differ only in plane order: u comes first in 24 and v first in 25.
    const uint8_t *u = mode == 24 ? first : second, *v = mode == 24 ? second : first;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        // Four pixels share a chroma sample, fewer at the odd edge: pixel (2, 2) uses index 1 x 2
        // + 1 = 3, the last byte of the plane.
        const int c = (y / 2) * 2 + x / 2;
        EXPECT_EQ(Bytes(out.begin() + (y * w + x) * 3, out.begin() + (y * w + x) * 3 + 3),
                  yuv(frame[y * w + x], u[c], v[c]))
            << x << "," << y;
      }
    }
  }
}

TEST(ConvertImage, PlanarRowsScaleVertically) {
  // Two source rows into four output rows: consecutive rows of one source row are copies.
  const uint8_t yPlane[4] = {10, 20, 200, 210}, uPlane[1] = {128}, vPlane[1] = {128};
  uint8_t out[4 * 2 * 4];
  ASSERT_EQ(LumoraColorSpace_convertPlanarYUV(yPlane, 2, uPlane, vPlane, 1, 2, 2, out, 1, 8, 4, 0,
                                              4, nullptr),
            0);
  EXPECT_EQ(Bytes(out, out + 8), Bytes(out + 8, out + 16));
  EXPECT_EQ(out[0], 10);
  // Rows are 8 bytes, so offset 16 starts output row 2, the first one taken from source row 1.
  EXPECT_EQ(out[16], 200);
  EXPECT_EQ(Bytes(out + 16, out + 24), Bytes(out + 24, out + 32));
}

}  // namespace
