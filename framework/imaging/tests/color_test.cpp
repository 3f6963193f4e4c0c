// Colour text as one table over its forms, the HSV/HSL and temperature conversions at their
// boundaries, packing, the name tables and palettes.
#include "lumora/color.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "lumora/palette.h"
#include "zynsal/cstr.h"

namespace {

using Rgba = std::array<int, 4>;

// One parser expectation. rc decides how out is used: 0 compares out byte by byte in red, green,
// blue, alpha order, while any other value makes the loop ignore out and check that the caller's
// buffer was left alone.
struct ParseCase {
  const char *text;
  int rc;
  Rgba out;
};

// Filler for refused rows, never compared. It equals the colour expected of "none", so acceptance
// has to be read from rc and not from the colour.
constexpr Rgba kFail = {0, 0, 0, 0};

const ParseCase kParseCases[] = {
    // Hex lengths, blanks anywhere, 16-bit widening.
    {"#7", 0, {119, 119, 119, 255}},
    {"#80", 0, {128, 128, 128, 255}},
    {"#f00", 0, {255, 0, 0, 255}},
    {"#f008", 0, {255, 0, 0, 136}},
    {"#ff0000", 0, {255, 0, 0, 255}},
    {"#ff000080", 0, {255, 0, 0, 128}},
    {"#abc123def", 0, {171, 18, 222, 255}},
    {"#ffff80007fff", 0, {255, 128, 127, 255}},
    {"#ffff80007fff0101", 0, {255, 128, 127, 1}},
    {"# ff ff ff", 0, {255, 255, 255, 255}},
    {"  #\tABC\n", 0, {170, 187, 204, 255}},
    {"#12345", -1, kFail},
    {"#1234567", -1, kFail},
    {"#ff00zz", -1, kFail},
    {"#", -1, kFail},
    {"#11111111111111111", -1, kFail},
    // Names: none and transparent, the basic table, the full table, case folding.
    {"none", 0, {0, 0, 0, 0}},
    {"NONE", 0, {0, 0, 0, 0}},
    {"transparent", 0, {0, 0, 0, 0}},
    {"Red", 0, {255, 0, 0, 255}},
    {"  teal", 0, {0, 128, 128, 255}},
    {"CornflowerBlue", 0, {100, 149, 237, 255}},
    {"aliceblue", 0, {240, 248, 255, 255}},
    {"yellowgreen", 0, {154, 205, 50, 255}},
    {"darkgrey", 0, {169, 169, 169, 255}},
    {"rebeccapurple", -1, kFail},
    {"red ", -1, kFail},
    {"", -1, kFail},
    // rgb with commas or blanks, percents, "/" alpha.
    {"rgb(255, 0, 0)", 0, {255, 0, 0, 255}},
    {"rgb(255 0 0)", 0, {255, 0, 0, 255}},
    {"RGB( 255 ,0 , 0 )", 0, {255, 0, 0, 255}},
    {"rgb(100%, 0%, 0%)", 0, {255, 0, 0, 255}},
    {"rgb(50%, 49.9%, 0.1%)", 0, {128, 128, 0, 255}},
    {"rgb(-5, 300, 127.5)", 0, {0, 255, 128, 255}},
    {"rgb(255 0 0 / 0.5)", 0, {255, 0, 0, 128}},
    {"rgb(255 0 0/50%)", 0, {255, 0, 0, 127}},
    {"rgba(1, 2, 3, 0.25)", 0, {1, 2, 3, 64}},
    {"rgba(0,0,0)", 0, {0, 0, 0, 255}},
    {"rgb(1,2,3,2)", 0, {1, 2, 3, 255}},
    {"rgb(1,2,3) trailing", 0, {1, 2, 3, 255}},
    {"rgb(255, 0 0)", -1, kFail},
    {"rgb(255 0, 0)", -1, kFail},
    {"rgb(255, 0, 0 / 1)", -1, kFail},
    {"rgb(255 0 / 0 1)", -1, kFail},
    {"rgb(255 0 0 1)", -1, kFail},
    {"rgb (255,0,0)", -1, kFail},
    {"rgb(1,2)", -1, kFail},
    {"rgb(1,2,3,4,5)", -1, kFail},
    {"rgb(1,,2,3)", -1, kFail},
    {"rgb(1,2,3", -1, kFail},
    {"rgb(a,2,3)", -1, kFail},
    {"rgbx(1,2,3)", -1, kFail},
    {"gray(50%)", -1, kFail},
    // hsl and hsv with angle units (case ignored) and the percent rounding.
    {"hsl(120, 100%, 50%)", 0, {0, 254, 0, 255}},
    {"hsl(0.5turn, 100%, 25%)", 0, {0, 128, 128, 255}},
    {"hsl(180deg, 100%, 25%)", 0, {0, 128, 128, 255}},
    {"hsl(200GRAD 100% 25%)", 0, {0, 128, 128, 255}},
    {"hsl(0.5rad, 100%, 25%)", 0, {128, 59, 0, 255}},
    {"hsl(50%, 100%, 25%)", 0, {0, 128, 128, 255}},
    {"hsl(540, 100%, 25%)", 0, {0, 128, 128, 255}},
    {"hsl(-180, 100%, 25%)", 0, {0, 128, 128, 255}},
    {"hsla(0, 0%, 100%, 0.5)", 0, {255, 255, 255, 128}},
    {"hsv(0, 100%, 100%)", 0, {255, 0, 0, 255}},
    {"hsva(240 100% 100% / 20%)", 0, {0, 6, 255, 51}},
    {"hsl(120, 100, 50%)", -1, kFail},
    {"hsl(120deg5, 100%, 50%)", -1, kFail},
    // Forms that are recognised but give no colour.
    {"hwb(0, 0%, 0%)", -1, kFail},
    {"lch(50, 10, 10)", -1, kFail},
    {"lab(50% 0 0)", -1, kFail},
};

TEST(ColorText, EveryForm) {
  for (const ParseCase &c : kParseCases) {
    // Adds the row's text to a failure message, which would otherwise show only numbers from a
    // shared loop.
    SCOPED_TRACE(c.text);
    // 9, 9, 9, 9 is no row's expected colour, so a write on a refused text shows up, and so does a
    // missing write on an accepted one.
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(LumoraColor_parse(out, c.text), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ((Rgba{out[0], out[1], out[2], out[3]}), c.out);
    } else {
      EXPECT_EQ((Rgba{out[0], out[1], out[2], out[3]}), (Rgba{9, 9, 9, 9}));  // untouched
    }
  }
  // A null destination still reports whether the text is valid, so a caller can check without a
  // buffer; a null text is refused.
  EXPECT_EQ(LumoraColor_parse(nullptr, "red"), 0);
  EXPECT_EQ(LumoraColor_parse(nullptr, nullptr), -1);
}

TEST(ColorText, PercentRoundingDiffersByKind) {
  // 50 x 2.55 lies just below 127.5, while the byte form rounds 50% of 65536 steps up.
  uint8_t v[4];
  ASSERT_EQ(LumoraColor_parse(v, "hsl(0, 0%, 50%)"), 0);
  EXPECT_EQ(v[0], 127);
  ASSERT_EQ(LumoraColor_parse(v, "rgb(50%, 50%, 50%)"), 0);
  EXPECT_EQ(v[0], 128);
  // A bare fraction goes the other way from a percentage: 0.5 x 255 is 127.5 and gives 128,
  // whereas "/50%" in the table above gives alpha 127.
  ASSERT_EQ(LumoraColor_parse(v, "rgb(0 0 0 / 0.5)"), 0);
  EXPECT_EQ(v[3], 128);
}

// parseText knows a basic name such as "red" but refuses "cornflowerblue", which LumoraColor_parse
// accepts. Callers that need the full set of names must use parse.
TEST(ColorText, ParseTextLeavesOutTheFullTable) {
  uint8_t v[4];
  EXPECT_EQ(LumoraColor_parseText(v, "red"), 0);
  EXPECT_EQ(LumoraColor_parseText(v, "cornflowerblue"), -1);
  EXPECT_EQ(LumoraColor_parseText(v, nullptr), -1);
}

TEST(ColorNames, TablesAreSortedAndComplete) {
  // Both counts include the closing entry with a null name, so 19 and 147 real names. Adding a
  // colour means changing the count here as well.
  EXPECT_EQ(lumoraBasicColorNameCount, 20);
  EXPECT_EQ(lumoraColorNameCount, 148);
  const LumoraColorName *tables[] = {lumoraBasicColorNames, lumoraColorNames};
  const int32_t counts[] = {lumoraBasicColorNameCount, lumoraColorNameCount};
  for (int t = 0; t < 2; t++) {
    EXPECT_EQ(tables[t][counts[t] - 1].name, nullptr);
    // The bound stops one short of the null terminator, whose name must not reach the comparison.
    // Strictly less also rules out duplicate names.
    for (int32_t i = 1; i + 1 < counts[t]; i++) {
      EXPECT_LT(ZynCStr_compare(tables[t][i - 1].name, tables[t][i].name), 0) << tables[t][i].name;
    }
  }
  // Every basic name has the same colour in the full table.
  for (int32_t i = 0; lumoraBasicColorNames[i].name; i++) {
    uint8_t v[4];
    // lookupName answers 1 for found and 0 for not found, unlike the parsers' 0 and -1. ASSERT
    // stops the test before v is read if the name is absent.
    ASSERT_EQ(LumoraColor_lookupName(lumoraColorNames, lumoraColorNameCount,
                                     lumoraBasicColorNames[i].name, v),
              1);
    EXPECT_EQ(v[0], lumoraBasicColorNames[i].red);
    EXPECT_EQ(v[1], lumoraBasicColorNames[i].green);
    EXPECT_EQ(v[2], lumoraBasicColorNames[i].blue);
  }
  uint8_t v[4] = {1, 2, 3, 4};
  EXPECT_EQ(LumoraColor_lookupName(lumoraColorNames, lumoraColorNameCount, "nosuch", v), 0);
  EXPECT_EQ((Rgba{v[0], v[1], v[2], v[3]}), (Rgba{0, 0, 0, 255}));  // reset before searching
}

TEST(ColorValues, PackAndSet) {
  uint32_t c = LumoraColor_packARGB(1, 2, 3, 4);
  // Alpha takes the top byte, then red, green and blue, although the arguments come in red, green,
  // blue, alpha order.
  EXPECT_EQ(c, 0x04010203u);
  EXPECT_EQ(LumoraColor_red(c), 1);
  EXPECT_EQ(LumoraColor_alpha(c), 4);
  // Packing keeps the low byte of an argument: 263 becomes 7, not 255. Values that may be out of
  // range should go through LumoraColor_set, which clamps them, as the -1 and 300 below show.
  EXPECT_EQ(LumoraColor_packARGB(256 + 7, 0, 0, 0), 0x00070000u);
  uint8_t v[4];
  LumoraColor_unpackARGB(c, v);
  EXPECT_EQ((Rgba{v[0], v[1], v[2], v[3]}), (Rgba{1, 2, 3, 4}));
  LumoraColor_set(v, -1, 300, 128, 255);
  EXPECT_EQ((Rgba{v[0], v[1], v[2], v[3]}), (Rgba{0, 255, 128, 255}));
  // Passes if it returns without touching memory; a null destination is allowed.
  LumoraColor_set(nullptr, 1, 2, 3, 4);
}

// Carries hue, saturation and value (or lightness) in the red, green and blue bytes, the layout
// the converters below take and return.
uint32_t hsv(int h, int s, int v, int a = 255) { return LumoraColor_packARGB(h, s, v, a); }

// Hue is a byte with cyan at 128, so a sixth of the turn is about 42.7 steps and no sector starts
// exactly on a multiple. The rows therefore sit in pairs on both sides of each change: 42 still
// gives fffa00 and 43 gives ffff00.
TEST(ColorValues, HsvSectorsAndHsl) {
  const struct {
    int h, s, v;
    uint32_t rgb;
  } rows[] = {
      {0, 255, 255, 0xff0000},   {42, 255, 255, 0xfffa00},  {43, 255, 255, 0xffff00},
      {84, 255, 255, 0x0cff00},  {85, 255, 255, 0x00ff00},  {127, 255, 255, 0x00fffa},
      {128, 255, 255, 0x00ffff}, {170, 255, 255, 0x0006ff}, {171, 255, 255, 0x0000ff},
      {213, 255, 255, 0xfa00ff}, {214, 255, 255, 0xff00ff}, {255, 255, 255, 0xff000c},
      {90, 0, 77, 0x4d4d4d},     {0, 128, 200, 0xc86363},
  };
  for (const auto &r : rows) {
    // Alpha 17 is 0x11, an unusual value that would expose a converter forcing alpha to 255.
    EXPECT_EQ(LumoraColor_hsvToArgb(hsv(r.h, r.s, r.v, 17)), 0x11000000u | r.rgb) << r.h;
  }
  // Lightness below and above the middle, black, white; hue and alpha pass through.
  EXPECT_EQ(LumoraColor_hslToHsv(hsv(9, 255, 127, 3)), hsv(9, 255, 254, 3));
  // Value is lightness plus the distance to the nearer end at full saturation: 127 + 127 = 254,
  // but 128 + 127 = 255. In the second case the saturation drops to 254, since the colour is no
  // longer quite pure.
  EXPECT_EQ(LumoraColor_hslToHsv(hsv(9, 255, 128, 3)), hsv(9, 254, 255, 3));
  // Black and white lose their saturation, so 200 comes back as 0.
  EXPECT_EQ(LumoraColor_hslToHsv(hsv(9, 200, 0)), hsv(9, 0, 0));
  EXPECT_EQ(LumoraColor_hslToHsv(hsv(9, 200, 255)), hsv(9, 0, 255));
  EXPECT_EQ(LumoraColor_hslToArgb(hsv(85, 255, 127)), 0xff00fe00u);
}

TEST(ColorValues, TemperatureRanges) {
  // Strips alpha so that the comparisons below concern colour alone.
  auto rgb = [](int k) { return LumoraColor_fromTemperature(k) & 0xffffff; };
  EXPECT_EQ(LumoraColor_alpha(LumoraColor_fromTemperature(3000)), 255);
  EXPECT_EQ(LumoraColor_red(LumoraColor_fromTemperature(6500)), 255);
  EXPECT_EQ(LumoraColor_blue(LumoraColor_fromTemperature(1000)), 0);
  // Temperatures outside 1000 to 40000 K are clamped to the nearer end, negative ones included.
  EXPECT_EQ(rgb(40000), rgb(100000));
  EXPECT_EQ(rgb(-5), rgb(1000));
  // 1949 K has no blue; from 1950 K the blue curve starts.
  EXPECT_EQ(LumoraColor_blue(LumoraColor_fromTemperature(1949)), 0);
  EXPECT_EQ(LumoraColor_blue(LumoraColor_fromTemperature(1950)), 13);
  // Up to 6549 K the blue curve, then full blue; above 6649 K red and green fall.
  EXPECT_EQ(LumoraColor_blue(LumoraColor_fromTemperature(6549)), 250);
  EXPECT_EQ(LumoraColor_blue(LumoraColor_fromTemperature(6550)), 255);
  EXPECT_EQ(rgb(6649), 0xffffffu);
  EXPECT_EQ(rgb(6650), 0xfef8ffu);
}

TEST(Palette, CountEntriesTransparentAndNearest) {
  LumoraPalette *p = LumoraPalette_new();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(LumoraPalette_getCount(p), 0);
  EXPECT_EQ(LumoraPalette_getTransparent(p), -1);
  EXPECT_EQ(LumoraPalette_findNearest(p, 0, 0, 0), -1);
  // On success setEntry and getEntry return the index, not 0, so -1 is the only failure value and
  // index 0 is a valid success.
  EXPECT_EQ(LumoraPalette_setEntry(p, 0, 1, 2, 3), -1);  // beyond the count
  EXPECT_EQ(LumoraPalette_setCount(p, 0), -1);
  ASSERT_EQ(LumoraPalette_setCount(p, 4), 0);
  // Blue is given as 300 and must be stored as 255, which the read of entry 3 confirms.
  for (int i = 0; i < 4; i++) EXPECT_EQ(LumoraPalette_setEntry(p, i, 10 * i, 20, 300), i);
  int32_t r, g, b;
  EXPECT_EQ(LumoraPalette_getEntry(p, 3, &r, &g, &b), 3);
  EXPECT_EQ(r, 30);
  EXPECT_EQ(b, 255);
  EXPECT_EQ(LumoraPalette_getEntry(p, 4, &r, &g, &b), -1);
  // Shrinking resets the dropped entries to opaque black.
  ASSERT_EQ(LumoraPalette_setCount(p, 2), 0);
  ASSERT_EQ(LumoraPalette_setCount(p, 4), 0);
  EXPECT_EQ(LumoraPalette_getEntry(p, 2, &r, &g, &b), 2);
  EXPECT_EQ(r + g + b, 0);
  EXPECT_EQ(LumoraPalette_setTransparent(p, 4), -1);
  EXPECT_EQ(LumoraPalette_setTransparent(p, 1), 0);
  EXPECT_EQ(LumoraPalette_getTransparent(p), 1);
  // A negative index clears the transparent entry and reads back as -1, whereas an index at or
  // past the count is refused.
  EXPECT_EQ(LumoraPalette_setTransparent(p, -7), 0);
  EXPECT_EQ(LumoraPalette_getTransparent(p), -1);

  ASSERT_EQ(LumoraPalette_setCount(p, 3), 0);
  LumoraPalette_setEntry(p, 0, 0, 0, 0);
  LumoraPalette_setEntry(p, 1, 255, 255, 255);
  LumoraPalette_setEntry(p, 2, 2, 0, 0);
  // Entry 2 is close behind: 126^2 + 2 x 128^2 = 48644 against 48387 for white, so a small change
  // in the distance formula can alter the winner.
  EXPECT_EQ(LumoraPalette_findNearest(p, 128, 128, 128), 1);  // 3 x 127^2 against 3 x 128^2
  EXPECT_EQ(LumoraPalette_findNearest(p, 1, 0, 0), 0);        // a tie goes to the lower index
  LumoraPalette_setTransparent(p, 2);
  EXPECT_EQ(LumoraPalette_findNearest(p, 2, 0, 0), 2);  // the transparent entry is not skipped
  LumoraPalette_free(p);
  // Freeing null is allowed, and a null palette counts as empty.
  LumoraPalette_free(nullptr);
  EXPECT_EQ(LumoraPalette_getCount(nullptr), 0);
}

}  // namespace
