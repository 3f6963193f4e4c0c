// Colour modes: the per-mode facts as one table over 0 to 29 (0 and 29 stand for unknown modes).
#include "lumora/colormode.h"

#include <gtest/gtest.h>

namespace {

// Expected answers for one mode. alpha, rgb and yuv are flags of 0 or 1, but packed is a byte
// count.
struct ModeRow {
  int32_t mode, bits, bytes, alpha, packed, rgb, yuv;
};

// Modes 9 and 10 have alpha and four bytes a pixel, yet are neither packed nor RGB. Among the YUV
// modes only 22 has a pixel size; the others answer 0, so a buffer size must not be computed from
// bytesPerPixel for them.
constexpr ModeRow kRows[] = {
    {0, 0, 0, 0, 0, 0, 0},   {1, 32, 4, 1, 4, 1, 0},  {2, 32, 4, 1, 4, 1, 0},
    {3, 32, 4, 1, 4, 1, 0},  {4, 32, 4, 1, 4, 1, 0},  {5, 32, 4, 0, 4, 1, 0},
    {6, 32, 4, 0, 4, 1, 0},  {7, 32, 4, 0, 4, 1, 0},  {8, 32, 4, 0, 4, 1, 0},
    {9, 32, 4, 1, 0, 0, 0},  {10, 32, 4, 1, 0, 0, 0}, {11, 24, 3, 0, 3, 1, 0},
    {12, 24, 3, 0, 3, 1, 0}, {13, 8, 1, 0, 0, 0, 0},  {14, 16, 2, 1, 0, 0, 0},
    {15, 16, 2, 0, 2, 1, 0}, {16, 16, 2, 0, 2, 1, 0}, {17, 16, 2, 0, 2, 1, 0},
    {18, 16, 2, 0, 2, 1, 0}, {19, 16, 2, 0, 2, 1, 0}, {20, 16, 2, 0, 2, 1, 0},
    {21, 0, 0, 0, 0, 0, 1},  {22, 24, 3, 0, 0, 0, 1}, {23, 0, 0, 0, 0, 0, 1},
    {24, 0, 0, 0, 0, 0, 1},  {25, 0, 0, 0, 0, 0, 1},  {26, 24, 3, 0, 0, 0, 0},
    {27, 32, 4, 0, 0, 0, 0}, {28, 8, 1, 0, 0, 0, 0},  {29, 0, 0, 0, 0, 0, 0},
};

TEST(ColorMode, FactsOfEveryMode) {
  for (const ModeRow &r : kRows) {
    // Names the mode in a failure, as the six checks share one loop.
    SCOPED_TRACE(r.mode);
    EXPECT_EQ(LumoraColorMode_bitsPerPixel(r.mode), r.bits);
    EXPECT_EQ(LumoraColorMode_bytesPerPixel(r.mode), r.bytes);
    EXPECT_EQ(LumoraColorMode_hasAlpha(r.mode), r.alpha);
    EXPECT_EQ(LumoraColorMode_packedBytes(r.mode), r.packed);
    EXPECT_EQ(LumoraColorMode_isRGB(r.mode), r.rgb);
    EXPECT_EQ(LumoraColorMode_isYUV(r.mode), r.yuv);
  }
  // Values far outside the table on both sides must answer 0 like an unknown mode.
  EXPECT_EQ(LumoraColorMode_bytesPerPixel(-1), 0);
  EXPECT_EQ(LumoraColorMode_hasAlpha(1000), 0);
}

}  // namespace
