// YUV, grey and Bayer converters: the table arithmetic, row layouts, modes, clamps and refusals.
#include "zynmedia/convert.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "media_support.h"

namespace {

using Rgb = std::array<int, 3>;
using zynmediatest::LogCapture;
using zynmediatest::logLine;

// Checks the YUV, grey and Bayer converters against hand-worked values and small pictures. The
// first test fixes the YUV arithmetic with literal numbers; later YUV tests take their expected
// colours from a one-pair conversion through yuv(), so they examine which samples are picked
// rather than the arithmetic. Refusal tests fill the output with a marker beforehand to show that
// nothing was written. The Bayer tests start with single 2x2 cells and move on to wide rows
// compared with a plain version of the same rule.
Rgb pixel(const std::vector<uint8_t> &out, size_t index, int bytes = 3) {
  return {out[index * bytes], out[index * bytes + 1], out[index * bytes + 2]};
}

// Builds one packed group in which both pixels have the same luma, so they must come out equal. A
// conversion error here would affect both sides of the later comparisons, which is why the literal
// cases below matter.
Rgb yuv(uint8_t y, uint8_t u, uint8_t v) {
  const uint8_t data[4] = {y, u, y, v};
  std::vector<uint8_t> out(6);
  EXPECT_EQ(ZynMediaYuv_yuyvToRgb(2, 1, data, 4, out.data(), ZYN_MEDIA_LAYOUT_RGB), 0);
  EXPECT_EQ(pixel(out, 0), pixel(out, 1));
  return pixel(out, 0);
}

TEST(Yuv, TableArithmeticTruncatesTowardZeroAndClamps) {
  struct Case {
    uint8_t y, u, v;
    Rgb rgb;
  } cases[] = {
      {16, 128, 128, {0, 0, 0}},
      {235, 128, 128, {254, 254, 254}},  // luma 219 x 1.164 = 254.9
      {81, 90, 240, {253, 0, 0}},        // 75 + 178; 75 + 14 - 91; 75 - 76
      {0, 0, 0, {0, 136, 0}},            // -18 + 50 + 104
      {255, 255, 255, {255, 126, 255}},  // 278 - 49 - 103: -49.66 truncates to -49
      {128, 128, 128, {130, 130, 130}},
  };
  for (const Case &c : cases) {
    // Prints the failing triple, since the loop would otherwise hide which case it was.
    EXPECT_EQ(yuv(c.y, c.u, c.v), c.rgb) << int(c.y) << "," << int(c.u) << "," << int(c.v);
  }
}

TEST(Yuv, PackedRowsOfAnOddWidth) {
  // Width 3: rows are 8 bytes apart and the third pixel takes the second chroma pair.
  const uint8_t data[16] = {81, 90,  81, 240, 235, 128, 0xEE, 128,
                            16, 128, 16, 128, 81,  90,  0xEE, 240};
  // Filled with 7 so that a skipped alpha byte would show up as something other than 255.
  std::vector<uint8_t> out(3 * 2 * 4, 7);
  ASSERT_EQ(ZynMediaYuv_yuyvToRgb(3, 2, data, 16, out.data(), ZYN_MEDIA_LAYOUT_RGBA), 0);
  EXPECT_EQ(pixel(out, 0, 4), (Rgb{253, 0, 0}));
  EXPECT_EQ(pixel(out, 1, 4), (Rgb{253, 0, 0}));
  // The 0xEE next to this luma is the unused second sample of the group; reading it would give a
  // different colour.
  EXPECT_EQ(pixel(out, 2, 4), (Rgb{254, 254, 254}));
  EXPECT_EQ(pixel(out, 3, 4), (Rgb{0, 0, 0}));
  // Index 5 is the third pixel of row 1, so it also proves that the second row starts at byte 8.
  EXPECT_EQ(pixel(out, 5, 4), (Rgb{253, 0, 0}));
  for (int i = 0; i < 6; i++) EXPECT_EQ(out[i * 4 + 3], 255);

  std::vector<uint8_t> untouched(out.size(), 7);
  out = untouched;
  // One byte less than two rows of 8.
  EXPECT_EQ(ZynMediaYuv_yuyvToRgb(3, 2, data, 15, out.data(), 1), -1);
  EXPECT_EQ(ZynMediaYuv_yuyvToRgb(3, 2, data, -1, out.data(), 1), 0);  // size unknown
  // The call with an unknown size has just written a picture, so the marker must be restored
  // before the null input is tried.
  out = untouched;
  EXPECT_EQ(ZynMediaYuv_yuyvToRgb(3, 2, nullptr, 16, out.data(), 1), -1);
  EXPECT_EQ(out, untouched);
}

TEST(Yuv, GreyChecksTheRowsItReads) {
  // Three rows of two pixels, five bytes apart: the last row needs only its own two.
  const uint8_t data[12] = {10, 20, 0, 0, 0, 30, 40, 0, 0, 0, 50, 60};
  std::vector<uint8_t> out(6 * 4);
  EXPECT_EQ(ZynMediaYuv_greyToRgb(2, 3, data, 12, 5, out.data(), ZYN_MEDIA_LAYOUT_RGB), 0);
  // Two strides of 5 plus a last row of 2 make 12, so 11 is one too few.
  EXPECT_EQ(ZynMediaYuv_greyToRgb(2, 3, data, 11, 5, out.data(), ZYN_MEDIA_LAYOUT_RGB), -1);
  ASSERT_EQ(ZynMediaYuv_greyToRgb(2, 3, data, 12, 5, out.data(), ZYN_MEDIA_LAYOUT_RGBA), 0);
  const int expected[] = {10, 20, 30, 40, 50, 60};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(pixel(out, size_t(i), 4), (Rgb{expected[i], expected[i], expected[i]}));
    EXPECT_EQ(out[size_t(i) * 4 + 3], 255);
  }
  // Stride 0 means the width.
  ASSERT_EQ(ZynMediaYuv_greyToRgb(4, 1, data, 4, 0, out.data(), ZYN_MEDIA_LAYOUT_RGB), 0);
  EXPECT_EQ(pixel(out, 1), (Rgb{20, 20, 20}));
  // With stride 0 the same rule asks for 2 x 4 + 4 = 12 bytes.
  EXPECT_EQ(ZynMediaYuv_greyToRgb(4, 3, data, 11, 0, out.data(), ZYN_MEDIA_LAYOUT_RGB), -1);
  // There is more than enough data for one row, so the negative stride is the reason for the
  // refusal.
  EXPECT_EQ(ZynMediaYuv_greyToRgb(2, 1, data, 12, -2, out.data(), ZYN_MEDIA_LAYOUT_RGB), -1);
}

// A 4x4 picture with one chroma pair per 2x2 block, as NV12 or NV21.
std::vector<uint8_t> semiPlanar(bool vFirst) {
  // The first 2x2 block has four different lumas, so averaging and sampling give different results
  // there.
  std::vector<uint8_t> d = {16,  40,  81,  81,   //
                            60,  100, 81,  81,   //
                            235, 235, 128, 128,  //
                            235, 235, 128, 200};
  const uint8_t chroma[4][2] = {{128, 128}, {90, 240}, {128, 128}, {200, 60}};  // u, v
  // The pairs follow the luma in the order top left, top right, bottom left, bottom right, which
  // is two chroma rows of 4 bytes.
  for (auto &c : chroma) {
    d.push_back(vFirst ? c[1] : c[0]);
    d.push_back(vFirst ? c[0] : c[1]);
  }
  return d;
}

TEST(Yuv, SemiPlanarOrdersAndModes) {
  std::vector<uint8_t> nv12 = semiPlanar(false), nv21 = semiPlanar(true);
  std::vector<uint8_t> a(16 * 3), b(16 * 3);
  ASSERT_EQ(ZynMediaYuv_nv12ToRgb(4, 4, nv12.data(), a.data(), 1, ZYN_MEDIA_SEMIPLANAR_FULL), 0);
  ASSERT_EQ(ZynMediaYuv_nv21ToRgb(4, 4, nv21.data(), b.data(), 1, ZYN_MEDIA_SEMIPLANAR_FULL), 0);
  // Both buffers hold the same samples and differ just in chroma order, so swapping U and V in one
  // of the wrappers would break this.
  EXPECT_EQ(a, b);
  EXPECT_EQ(pixel(a, 0), yuv(16, 128, 128));
  EXPECT_EQ(pixel(a, 5), yuv(100, 128, 128));  // row 1 shares the pair of its block
  EXPECT_EQ(pixel(a, 3), yuv(81, 90, 240));
  EXPECT_EQ(pixel(a, 15), yuv(200, 200, 60));

  std::vector<uint8_t> half(4 * 4);
  ASSERT_EQ(ZynMediaYuv_nv12ToRgb(4, 4, nv12.data(), half.data(), ZYN_MEDIA_LAYOUT_RGBA,
                                  ZYN_MEDIA_SEMIPLANAR_HALF_AVERAGE),
            0);
  // The averaged luma is 54, whereas sampling below must return the top-left 16.
  EXPECT_EQ(pixel(half, 0, 4), yuv((16 + 40 + 60 + 100) >> 2, 128, 128));
  // The block sums to 584, giving a luma of 146.
  EXPECT_EQ(pixel(half, 3, 4), yuv((128 + 128 + 128 + 200) >> 2, 200, 60));
  EXPECT_EQ(half[15], 255);
  ASSERT_EQ(ZynMediaYuv_nv12ToRgb(4, 4, nv12.data(), half.data(), ZYN_MEDIA_LAYOUT_RGBA,
                                  ZYN_MEDIA_SEMIPLANAR_HALF_SAMPLE),
            0);
  EXPECT_EQ(pixel(half, 0, 4), yuv(16, 128, 128));
  EXPECT_EQ(pixel(half, 1, 4), yuv(81, 90, 240));

  // An odd last row is left as it was; too small a picture or an unknown mode is refused.
  std::vector<uint8_t> odd(4 * 3 * 3, 9);
  // Calls the general function with explicit chroma pointers, because the NV12 wrapper would look
  // for chroma at byte 12 for a height of 3 while this data has it at 16.
  ASSERT_EQ(ZynMediaYuv_semiPlanarToRgb(4, 3, nv12.data(), nv12.data() + 16, nv12.data() + 17,
                                        odd.data(), 1, ZYN_MEDIA_SEMIPLANAR_FULL),
            0);
  EXPECT_EQ(pixel(odd, 7), yuv(81, 90, 240));
  // Row 2 begins at byte 2 x 4 x 3 = 24 and must keep its marker.
  for (int i = 24; i < 36; i++) EXPECT_EQ(odd[size_t(i)], 9);
  EXPECT_EQ(ZynMediaYuv_nv12ToRgb(4, 1, nv12.data(), a.data(), 1, ZYN_MEDIA_SEMIPLANAR_FULL), -1);
  // A width of 1 leaves no complete block to halve.
  EXPECT_EQ(ZynMediaYuv_nv12ToRgb(1, 4, nv12.data(), a.data(), 1, ZYN_MEDIA_SEMIPLANAR_HALF_SAMPLE),
            -1);
  EXPECT_EQ(ZynMediaYuv_nv12ToRgb(4, 4, nv12.data(), a.data(), 1, 3), -1);
}

TEST(Yuv, PlanarWithStepsAndStrides) {
  // Luma every second byte of a 4-wide row; chroma planes two samples wide, three bytes apart.
  const uint8_t y[16] = {16, 0, 81, 0, 235, 0, 128, 0, 128, 0, 81, 0, 235, 0, 16, 0};
  // The second chroma row, 1, 2, 3 here and 4, 5, 6 in V, is a trap: with two luma rows it must
  // not be read.
  const uint8_t u[6] = {128, 90, 0, 1, 2, 3};
  const uint8_t v[6] = {128, 240, 0, 4, 5, 6};
  std::vector<uint8_t> out(8 * 3);
  ASSERT_EQ(ZynMediaYuv_planarToRgb(4, 2, y, u, v, 8, 2, 3, 1, 3, 1, out.data(), 1), 0);
  EXPECT_EQ(pixel(out, 0), yuv(16, 128, 128));
  EXPECT_EQ(pixel(out, 1), yuv(81, 128, 128));
  // Column 2 moves on to the second chroma sample, while columns 0 and 1 share the first.
  EXPECT_EQ(pixel(out, 2), yuv(235, 90, 240));
  EXPECT_EQ(pixel(out, 7), yuv(16, 90, 240));  // row 1 reads chroma row 0
  // An empty picture counts as success.
  EXPECT_EQ(ZynMediaYuv_planarToRgb(0, 2, y, u, v, 8, 2, 3, 1, 3, 1, out.data(), 1), 0);
}

TEST(Convert, AnUnknownLayoutIsACallerError) {
  const uint8_t data[16] = {};
  uint8_t out[64] = {};
  LogCapture log;
  EXPECT_EQ(ZynMediaYuv_yuyvToRgb(2, 1, data, 4, out, 3), -1);
  EXPECT_EQ(ZynMediaYuv_greyToRgb(2, 1, data, 4, 0, out, 0), -1);
  EXPECT_EQ(ZynMediaYuv_nv12ToRgb(2, 2, data, out, 3, 0), -1);
  // Aligned for 16-bit samples, so that the layout and not the address is what gets refused.
  alignas(2) uint8_t bayer[8] = {};
  EXPECT_EQ(ZynMediaDemosaic_rggb10(2, 2, bayer, 8, 0, out, 3), -1);
  // One line from each of the three YUV calls above, with 0 and 3 both counting as unknown.
  EXPECT_EQ(log.count(logLine('E', "zynmedia::yuv", "unsupported pixel format")), 3);
  EXPECT_EQ(log.count(logLine('E', "zynmedia::demosaic", "unsupported pixel format")), 1);
  for (uint8_t b : out) EXPECT_EQ(b, 0);
}

// One 2x2 cell of 10-bit samples at the positions top left, top right, bottom left, bottom right.
std::vector<uint16_t> cell(uint16_t a, uint16_t b, uint16_t c, uint16_t d) { return {a, b, c, d}; }

// Takes the converter as a parameter so the four orders share one check. The 8 is the size of four
// 16-bit samples, and stride 0 means rows without padding.
Rgb demosaicCell(int (*fn)(int32_t, int32_t, const uint8_t *, int64_t, int32_t, uint8_t *, int32_t),
                 const std::vector<uint16_t> &samples) {
  uint8_t out[3] = {};
  EXPECT_EQ(fn(2, 2, reinterpret_cast<const uint8_t *>(samples.data()), 8, 0, out, 1), 0);
  return {out[0], out[1], out[2]};
}

TEST(Demosaic, EachOrderOnOneCell) {
  // R 400 -> 100; greens 600 and 800 -> 700 - 87 = 613 -> 153; B 1000 -> 250.
  const Rgb expected{100, 153, 250};
  // The same four colour samples are rearranged for each order. Red and blue differ, so a
  // converter that mixes up its corners cannot produce the expected pixel.
  EXPECT_EQ(demosaicCell(ZynMediaDemosaic_rggb10, cell(400, 600, 800, 1000)), expected);
  EXPECT_EQ(demosaicCell(ZynMediaDemosaic_gbrg10, cell(600, 1000, 400, 800)), expected);
  EXPECT_EQ(demosaicCell(ZynMediaDemosaic_grbg10, cell(600, 400, 1000, 800)), expected);
  EXPECT_EQ(demosaicCell(ZynMediaDemosaic_bggr10, cell(1000, 600, 800, 400)), expected);
}

TEST(Demosaic, ClampsAndRowStrides) {
  // 1023 and above give 255, 4 gives 1, greens of 1023 give 1023 - 127 = 896 -> 224.
  EXPECT_EQ(demosaicCell(ZynMediaDemosaic_rggb10, cell(1023, 1023, 1023, 4)), (Rgb{255, 224, 1}));
  EXPECT_EQ(demosaicCell(ZynMediaDemosaic_rggb10, cell(1024, 0, 0, 65535)), (Rgb{255, 0, 255}));
  // Two greens of 65535 add up to more than 16 bits can hold. Their average less an eighth is
  // 57344, which must clamp to 255 and not wrap.
  EXPECT_EQ(demosaicCell(ZynMediaDemosaic_rggb10, cell(3, 65535, 65535, 0)), (Rgb{0, 255, 0}));

  // Two cells a row, rows padded to 12 bytes; RGBA output.
  std::vector<uint16_t> rows = {400, 600,  8,  8,  0, 0,  //
                                800, 1000, 16, 16, 0, 0};
  std::vector<uint8_t> out(2 * 4);
  // A row is six samples or 12 bytes, of which the last two samples are padding; two such rows
  // make the 24 bytes passed.
  ASSERT_EQ(ZynMediaDemosaic_rggb10(4, 2, reinterpret_cast<const uint8_t *>(rows.data()), 24, 12,
                                    out.data(), ZYN_MEDIA_LAYOUT_RGBA),
            0);
  EXPECT_EQ(pixel(out, 0, 4), (Rgb{100, 153, 250}));
  EXPECT_EQ(pixel(out, 1, 4), (Rgb{2, 2, 4}));  // greens 8 and 16: 12 - 1 = 11 -> 2
  EXPECT_EQ(out[7], 255);
}

TEST(Demosaic, WideRowsFollowTheCellRule) {
  // 40 samples a row (whole chunks of 16 cells and a tail), rows padded to 88 bytes, samples
  // across the whole 16-bit range; outputs exactly as large as they must be.
  constexpr int kW = 40, kH = 6, kStride = 88;
  std::vector<uint16_t> samples(kStride / 2 * kH);
  // A fixed seed gives the same samples on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  for (auto &v : samples) {
    seed = seed * 1103515245u + 12345u;
    v = uint16_t(seed >> 8);
    // Cuts part of the samples down to 10 bits, so that both ordinary and clamped values occur
    // across the row.
    if (seed & 0x100000) v &= 1023;
  }
  // Rows are 44 samples apart though 40 are used. Widening to 32 bits keeps the sum of two greens
  // from overflowing.
  auto at = [&](int x, int y) { return uint32_t(samples[size_t(y) * (kStride / 2) + x]); };
  auto to8 = [](uint32_t v) { return int(v > 1023 ? 255 : v >> 2); };
  const uint8_t *data = reinterpret_cast<const uint8_t *>(samples.data());
  for (int bytes : {3, 4}) {
    // No spare room is left, so a converter that writes past its last pixel leaves the vector.
    std::vector<uint8_t> out(size_t(kW / 2) * (kH / 2) * bytes);
    ASSERT_EQ(ZynMediaDemosaic_grbg10(kW, kH, data, int64_t(samples.size() * 2), kStride,
                                      out.data(), bytes == 3 ? 1 : 2),
              0);
    for (int cy = 0; cy < kH / 2; cy++) {
      for (int cx = 0; cx < kW / 2; cx++) {
        // In this order the greens sit top left and bottom right, red top right and blue bottom
        // left.
        uint32_t g = (at(2 * cx, 2 * cy) + at(2 * cx + 1, 2 * cy + 1)) >> 1;
        Rgb want{to8(at(2 * cx + 1, 2 * cy)), to8(g - (g >> 3)), to8(at(2 * cx, 2 * cy + 1))};
        size_t i = size_t(cy) * (kW / 2) + cx;
        ASSERT_EQ(pixel(out, i, bytes), want) << cx << "," << cy << " bytes " << bytes;
        if (bytes == 4) {
          ASSERT_EQ(out[i * 4 + 3], 255);
        }
      }
    }
  }
}

TEST(Demosaic, RefusalsWriteNothing) {
  alignas(4) uint8_t data[64] = {};
  std::vector<uint8_t> out(16, 9);
  // Each case spoils one property of an otherwise acceptable call. A 2x2 picture with stride 8
  // needs the full 16 bytes, unlike grey, which lets the last row end early, and a negative size
  // is refused here rather than taken as unknown.
  struct Case {
    const char *what;
    int32_t w, h;
    const uint8_t *data;
    int64_t size;
    int32_t stride;
  } cases[] = {
      {"odd width", 3, 2, data, 64, 0},           {"odd height", 2, 3, data, 64, 0},
      {"odd stride", 2, 2, data, 64, 5},          {"stride below 2 x width", 4, 2, data, 64, 6},
      {"short data", 4, 2, data, 15, 0},          {"short for the stride", 2, 2, data, 15, 8},
      {"misaligned data", 2, 2, data + 1, 63, 0}, {"no data", 2, 2, nullptr, 64, 0},
      {"zero size", 0, 2, data, 64, 0},           {"negative size", 2, 2, data, -1, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ZynMediaDemosaic_bggr10(c.w, c.h, c.data, c.size, c.stride, out.data(), 1), -1)
        << c.what;
    // Compared after each case, so a write is pinned to the call that made it.
    EXPECT_EQ(out, std::vector<uint8_t>(16, 9)) << c.what;
  }
  // Starts capturing here, so the count covers the null-output call and not the cases before it.
  LogCapture log;
  EXPECT_EQ(ZynMediaDemosaic_bggr10(2, 2, data, 8, 0, nullptr, 1), -1);
  EXPECT_EQ(log.count(logLine('W', "zynmedia::demosaic", "null output buffer for demosaic")), 1);
  // The packed mosaics have no converter.
  for (auto fn : {ZynMediaDemosaic_rggb10p, ZynMediaDemosaic_gbrg10p, ZynMediaDemosaic_grbg10p,
                  ZynMediaDemosaic_bggr10p}) {
    // The arguments would suit a 2x2 cell of 16-bit samples, so the refusal does not come from the
    // size or the alignment.
    EXPECT_EQ(fn(2, 2, data, 8, 0, out.data(), 1), -1);
  }
  EXPECT_EQ(out, std::vector<uint8_t>(16, 9));
}

}  // namespace
