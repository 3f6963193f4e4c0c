// Pixel shaders: a fresh colour effect changes nothing; each setting on known pixels; loaded
// tables; overlays composed by row mapping; the bytes-per-pixel refusal.
#include "lumora/shader.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "lumora/color.h"
#include "lumora/memory.h"
#include "lumora_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lumoratest::LogCapture;
using lumoratest::makeBitmap;
using lumoratest::pixelsOf;

// Builds a fresh shader for every call, lets set configure it, runs px through it as a single row
// and returns the shaded bytes. px is taken by value, so the caller's vector stays as it was and
// can serve as the expected result. The default mode 11 has three bytes per pixel. set returns
// void because the ASSERT macros of the test library need a void function; a failing one leaves
// just the lambda.
Bytes shade(const std::function<void(LumoraShader *)> &set, Bytes px, int32_t mode = 11) {
  LumoraShader *s = LumoraShader_new();
  set(s);
  const int32_t bpp = LumoraColorMode_bytesPerPixel(mode);
  // The call counts pixels, not bytes, hence the division: a 768-byte ramp at three bytes per
  // pixel is 256 pixels. The shading happens in place.
  EXPECT_EQ(LumoraShader_shadeRow(s, px.data(), int32_t(px.size()) / bpp, mode, 1, 1, 0, 0), 0);
  LumoraShader_release(s);
  return px;
}

TEST(Shader, FreshColourEffectChangesNothing) {
  Bytes all;
  // Red climbs through all 256 values, green falls through them and blue covers 0 to 127 twice, so
  // one wrong entry in a red or green lookup shows up as a difference.
  for (int i = 0; i < 256; i++)
    all.insert(all.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
  // Asking for the colour effect is enough to put one with default settings on the shader; the
  // non-null check proves the row really passed through an effect and not through an empty list.
  EXPECT_EQ(shade([](LumoraShader *s) { ASSERT_NE(LumoraShader_getColorEffect(s), nullptr); }, all),
            all);
  EXPECT_EQ(shade([](LumoraShader *) {}, all), all);  // no effects at all
}

TEST(Shader, SettingsOnKnownPixels) {
  struct Case {
    const char *what;
    std::function<void(LumoraShader *)> set;
    Bytes in, out;
  };
  // Greys follow the weights 0.299, 0.587 and 0.114: pure red gives 76.2, stored as 76. Saturation
  // moves a channel away from or towards that grey, so doubling it on pure blue (grey 29) gives 29
  // + 2 x 226 = 481, clamped to 255. Brightness works in units of 255 and truncates, so -0.1 takes
  // off 25. Contrast scales the distance to 128: at 0.5, 255 becomes 128 + 63 = 191. That pivot is
  // why the extreme contrasts leave 128 alone and push the other values to 0 or 255.
  const Case cases[] = {
      {"saturation 0",
       [](LumoraShader *s) { LumoraShader_scaleSaturation(s, 0); },
       {255, 0, 0},
       {76, 76, 76}},
      {"saturation 2",
       [](LumoraShader *s) { LumoraShader_scaleSaturation(s, 2); },
       {0, 0, 255},
       {0, 0, 255}},
      {"saturation 0.5",
       [](LumoraShader *s) { LumoraShader_scaleSaturation(s, 0.5); },
       {200, 100, 0},
       {159, 109, 59}},  // luma 118, half of the way to it
      {"brightness 1",
       [](LumoraShader *s) { LumoraShader_addBrightness(s, 1.0); },
       {0, 100, 255},
       {255, 255, 255}},
      {"brightness -0.1",
       [](LumoraShader *s) { LumoraShader_addBrightness(s, -0.1); },
       {0, 100, 255},
       {0, 75, 230}},
      {"contrast 0.5",
       [](LumoraShader *s) { LumoraShader_addContrast(s, 0.5); },
       {0, 128, 255},
       {64, 128, 191}},
      {"exposure 1 lifts mid-tones",
       [](LumoraShader *s) { LumoraShader_addExposure(s, 1.0); },
       {0, 128, 255},
       {2, 173, 254}},
      {"exposure -1 lowers them",
       [](LumoraShader *s) { LumoraShader_addExposure(s, -1.0); },
       {0, 128, 255},
       {0, 82, 252}},
      {"temperature 6500",
       [](LumoraShader *s) { LumoraShader_setTemperature(s, 6500); },
       {255, 255, 255},
       {255, 254, 250}},
      {"warmth -1 is 1000 K",
       [](LumoraShader *s) { LumoraShader_setWarmth(s, -1); },
       {255, 255, 255},
       {255, 67, 0}},
      // Settings saturate at the ends of 32 bits and the pixels at 0 and 255.
      {"saturation far up",
       [](LumoraShader *s) { LumoraShader_scaleSaturation(s, 1e12); },
       {255, 0, 0},
       {255, 0, 0}},
      {"saturation far down",
       [](LumoraShader *s) { LumoraShader_scaleSaturation(s, -1e12); },
       {255, 0, 0},
       {0, 255, 255}},
      {"contrast far up",
       [](LumoraShader *s) { LumoraShader_addContrast(s, 1e12); },
       {0, 128, 255},
       {0, 128, 255}},
      {"contrast far down",
       [](LumoraShader *s) { LumoraShader_addContrast(s, -1e12); },
       {0, 128, 255},
       {255, 128, 0}},
      {"brightness far up",
       [](LumoraShader *s) { LumoraShader_addBrightness(s, 1e12); },
       {0, 100, 255},
       {255, 255, 255}},
      {"brightness far down",
       [](LumoraShader *s) { LumoraShader_addBrightness(s, -1e12); },
       {0, 100, 255},
       {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own shader from shade, so no setting carries over into the next row of
    // the table.
    EXPECT_EQ(shade(c.set, c.in), c.out);
  }
  // Four-byte pixels keep their fourth byte.
  EXPECT_EQ(shade([](LumoraShader *s) { LumoraShader_scaleSaturation(s, 0); }, {255, 0, 0, 9}, 1),
            (Bytes{76, 76, 76, 9}));
}

TEST(Shader, TemperatureAndWarmthStore) {
  // The stored temperature shows as the white point the table maps 255 to.
  auto white = [](double kelvin, bool warmth) {
    // A single white pixel is enough here, since it reads the last table entry of all three
    // channels.
    return shade(
        [=](LumoraShader *s) {
          if (warmth) {
            LumoraShader_setWarmth(s, kelvin);
          } else {
            LumoraShader_setTemperature(s, kelvin);
          }
        },
        {255, 255, 255});
  };
  auto whiteOf = [](int32_t k) {
    // The colour comes packed with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
    const uint32_t c = LumoraColor_fromTemperature(k);
    return Bytes{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
  };
  // Zero stands for the neutral 6500 and is not clamped to the lower limit, whereas 500 and 25000
  // are pulled to the ends 1000 and 20000. Fractions round to the nearest kelvin.
  EXPECT_EQ(white(0, false), whiteOf(6500));
  EXPECT_EQ(white(500, false), whiteOf(1000));
  EXPECT_EQ(white(25000, false), whiteOf(20000));
  EXPECT_EQ(white(6500.6, false), whiteOf(6501));
  // Warmth is linear on each side of 6500 with a different slope: -0.5 gives 6500 - 0.5 x 5500 =
  // 3750, and 0.5 gives 6500 + 0.5 x 13500 = 13250. Beyond 1 it stays at 20000.
  EXPECT_EQ(white(-0.5, true), whiteOf(3750));
  EXPECT_EQ(white(0.5, true), whiteOf(13250));
  EXPECT_EQ(white(2, true), whiteOf(20000));
}

// The stream reads from the vector's memory, so callers keep the vector alive until they have
// released the stream.
ZynStream *bytesStream(const Bytes &b) { return ZynStream_newMemory(b.data(), b.size()); }

TEST(Shader, LoadedTablesApplyLast) {
  // Three tables of 256 bytes follow each other: red inverted, green constant at 7, blue
  // unchanged. Each channel therefore tells a different story about which table was applied.
  Bytes table(768);
  for (int i = 0; i < 256; i++)
    table[size_t(i)] = uint8_t(255 - i), table[256 + size_t(i)] = 7,
    table[512 + size_t(i)] = uint8_t(i);
  LumoraShader *s = LumoraShader_new();
  ASSERT_EQ(LumoraShader_addBrightness(s, 0.1), 0);  // 25 brighter first
  ZynStream *st = bytesStream(table);
  // The stream is released before any row is shaded, so the shader must have taken over the
  // table's contents by the time this call returns.
  ASSERT_EQ(LumoraShader_loadTable(s, st), 0);
  ZynStream_release(st);
  EXPECT_EQ(LumoraShader_getEffectCount(s), 2);
  Bytes px = {0, 100, 200};
  ASSERT_EQ(LumoraShader_shadeRow(s, px.data(), 1, 11, 1, 1, 0, 0), 0);
  // Brightness turns the input into 25, 125, 225 and the table then maps that to 255 - 25 = 230, 7
  // and 225. In the opposite order red would clamp at 255 and green would be 32.
  EXPECT_EQ(px, (Bytes{230, 7, 225}));
  const Bytes shorter(767, 1);
  ZynStream *short767 = bytesStream(shorter);
  // One byte short of 768 is refused, and the effect count below must still be 2: a failed load
  // leaves no partial effect behind.
  EXPECT_EQ(LumoraShader_loadTable(s, short767), -1);
  ZynStream_release(short767);
  EXPECT_EQ(LumoraShader_getEffectCount(s), 2);
  EXPECT_EQ(LumoraShader_loadTable(s, nullptr), -1);
  LumoraShader_release(s);
}

TEST(Shader, OverlaysByRowMapping) {
  // A 2 x 2 overlay over a 4-row output: rows 0 and 1 use overlay row 0, rows 2 and 3 row 1
  // ((2 - 1) x y / 3).
  LumoraBitmap *overlay =
      makeBitmap(1, 2, 2, {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255});
  LumoraShader *s = LumoraShader_new();
  ASSERT_EQ(LumoraShader_addOverlay(s, overlay, LUMORA_COMPOSE_REPLACE), 0);
  EXPECT_EQ(LumoraShader_getOverlayCount(s), 1);
  for (int32_t y = 0; y < 4; y++) {
    Bytes row(3 * 4, 0);
    // The arguments after the mode are the output size, 3 x 4, and the position of the row's first
    // pixel, (0, y). The overlay row is derived from that height and y.
    ASSERT_EQ(LumoraShader_shadeRow(s, row.data(), 3, 1, 3, 4, 0, y), 0);
    // The division is an integer one: y = 2 gives 1 x 2 / 3 = 0 and still shows the red overlay
    // row, while y = 3 gives 3 / 3 = 1 and shows the blue one.
    EXPECT_EQ(row[0], y < 3 ? 255 : 0) << y;
    EXPECT_EQ(row[2], y < 3 ? 0 : 255) << y;
  }
  // A colour effect refuses two-byte rows with its message.
  Bytes gray(2 * 2, 0);
  // The capture has to exist before the failing call, or the message would be missed.
  LogCapture log;
  LumoraShader *colour = LumoraShader_new();
  LumoraShader_scaleSaturation(colour, 0);
  EXPECT_EQ(LumoraShader_shadeRow(colour, gray.data(), 2, 14, 2, 1, 0, 0), -1);
  EXPECT_EQ(log.count(lumoratest::logLine('E', "lumora::pixelshader",
                                          "color pixel shader failed, bpp out of range: 2")),
            1);
  LumoraShader_release(colour);
  LumoraShader_release(s);
  EXPECT_EQ(ZynObject_refCount(overlay), 1);  // the effect's reference went with the shader
  LumoraBitmap_release(overlay);
}

TEST(Shader, UnknownKindsAndApplyToBitmap) {
  LumoraShader *s = LumoraShader_new();
  // The test keeps its own reference after adding the effect. The shader holds the same object, so
  // the later change of kind reaches it without adding the effect again.
  LumoraShaderEffect *e = LumoraShaderEffect_new();
  ASSERT_EQ(LumoraShader_addEffect(s, e), 0);  // kind 0 is skipped
  Bytes px = {1, 2, 3};
  EXPECT_EQ(LumoraShader_shadeRow(s, px.data(), 1, 11, 1, 1, 0, 0), 0);
  LumoraShaderEffect_setKind(e, 7);
  // Kind 7 is unknown and fails the row, in contrast to kind 0, which is passed over with success.
  EXPECT_EQ(LumoraShader_shadeRow(s, px.data(), 1, 11, 1, 1, 0, 0), -1);
  LumoraShaderEffect_release(e);
  LumoraShader_release(s);

  LumoraBitmap *b = makeBitmap(1, 2, 1, {255, 0, 0, 255, 0, 0, 255, 7});
  LumoraShader *grey = LumoraShader_new();
  ASSERT_EQ(LumoraShader_applyToBitmap(b, grey), 0);  // no effects: nothing to do
  LumoraShader_scaleSaturation(grey, 0);
  ASSERT_EQ(LumoraShader_applyToBitmap(b, grey), 0);
  // Red becomes 76 and blue 0.114 x 255 = 29; the fourth bytes 255 and 7 survive.
  EXPECT_EQ(pixelsOf(b), (Bytes{76, 76, 76, 255, 29, 29, 29, 7}));
  EXPECT_EQ(LumoraBitmap_isLocked(b), 0);
  // The two null arguments differ: without a bitmap the call fails, without a shader it succeeds
  // as having nothing to apply.
  EXPECT_EQ(LumoraShader_applyToBitmap(nullptr, grey), -1);
  EXPECT_EQ(LumoraShader_applyToBitmap(b, nullptr), 0);
  LumoraShader_release(grey);
  LumoraBitmap_release(b);
}

}  // namespace
