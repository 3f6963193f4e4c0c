// The per-mode facts of the 28 pixel layouts, one table.
#include "lumora/colormode.h"

namespace {

// The fields are independent facts: modes 9 and 10 have 32 bits and alpha but a packed value of 0,
// so packed cannot stand in for the pixel size.
struct ModeFacts {
  uint8_t bits;
  uint8_t alpha;
  uint8_t packed;
  uint8_t rgb;
};

// Indexed by mode; row 0 stands for every unknown mode.
constexpr ModeFacts kModes[29] = {
    {0, 0, 0, 0},                                                // unknown
    {32, 1, 4, 1}, {32, 1, 4, 1}, {32, 1, 4, 1}, {32, 1, 4, 1},  // 1-4
    {32, 0, 4, 1}, {32, 0, 4, 1}, {32, 0, 4, 1}, {32, 0, 4, 1},  // 5-8
    {32, 1, 0, 0}, {32, 1, 0, 0},                                // 9, 10 premultiplied
    {24, 0, 3, 1}, {24, 0, 3, 1},                                // 11 rgb, 12 bgr
    {8, 0, 0, 0},  {16, 1, 0, 0},                                // 13 gray, 14 gray-alpha
    {16, 0, 2, 1}, {16, 0, 2, 1}, {16, 0, 2, 1}, {16, 0, 2, 1},  // 15-18
    {16, 0, 2, 1}, {16, 0, 2, 1},                                // 19, 20
    {0, 0, 0, 0},  {24, 0, 0, 0}, {0, 0, 0, 0},  {0, 0, 0, 0},  {0, 0, 0, 0},  // 21-25 yuv
    {24, 0, 0, 0}, {32, 0, 0, 0}, {8, 0, 0, 0},                                // 26, 27 cmyk, 28
};

// Checks the range before indexing, so a mode outside 1 to 28 gets the all-zero row and the
// queries built on this answer 0 instead of reading past the table.
const ModeFacts &facts(LumoraColorMode mode) {
  return mode >= 1 && mode <= 28 ? kModes[mode] : kModes[0];
}

}  // namespace

extern "C" {

int32_t LumoraColorMode_bitsPerPixel(LumoraColorMode mode) { return facts(mode).bits; }

// Rounds bits up to whole bytes, so 24 gives 31 / 8 = 3. A result of 0 means the mode is unknown
// or has no per-pixel size in the table, as with mode 21; callers must check before using it as a
// stride.
int32_t LumoraColorMode_bytesPerPixel(LumoraColorMode mode) {
  int32_t bits = facts(mode).bits;
  return bits > 0 ? (bits + 7) / 8 : 0;
}

int LumoraColorMode_hasAlpha(LumoraColorMode mode) { return facts(mode).alpha; }
int32_t LumoraColorMode_packedBytes(LumoraColorMode mode) { return facts(mode).packed; }
int LumoraColorMode_isRGB(LumoraColorMode mode) { return facts(mode).rgb; }
int LumoraColorMode_isYUV(LumoraColorMode mode) { return mode >= 21 && mode <= 25 ? 1 : 0; }

}  // extern "C"
