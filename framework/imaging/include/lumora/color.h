/* The colour vocabulary of the imaging library: the packed value alpha << 24 | red << 16 |
   green << 8 | blue, the four-byte form r, g, b, a in memory order, colour text (hex forms,
   rgb/hsl/hsv functions, CSS names, "none"), the 8-bit HSV and HSL conversions and colour
   temperatures. */
#ifndef LUMORA_COLOR_H
#define LUMORA_COLOR_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* One row of a colour-name table; tables are sorted by name and end with a null row. */
typedef struct LumoraColorName {
  const char *name;
  uint8_t red, green, blue;
} LumoraColorName;

/* The 19 basic CSS keywords and the 147 named colours of CSS Color Module Level 3, lower case;
   the counts include the null row at the end. */
extern const LumoraColorName lumoraBasicColorNames[];
extern const int32_t lumoraBasicColorNameCount;
extern const LumoraColorName lumoraColorNames[];
extern const int32_t lumoraColorNameCount;

uint32_t LumoraColor_packARGB(int32_t red, int32_t green, int32_t blue, int32_t alpha);
uint8_t LumoraColor_red(uint32_t packed);
uint8_t LumoraColor_green(uint32_t packed);
uint8_t LumoraColor_blue(uint32_t packed);
uint8_t LumoraColor_alpha(uint32_t packed);
/* Writes red, green, blue, alpha into out (nothing for null). */
void LumoraColor_unpackARGB(uint32_t packed, uint8_t *out);
/* Writes the four values clamped to 0..255 (nothing for null). */
void LumoraColor_set(uint8_t *out, int32_t red, int32_t green, int32_t blue, int32_t alpha);

/* Colour text into four bytes: 0, or -1 with out untouched. out may be null (a test only). */
int LumoraColor_parse(uint8_t *out, const char *text);
/* The same without the 147-name table. */
int LumoraColor_parseText(uint8_t *out, const char *text);
/* Looks text up (ASCII case ignored) in a table of rowCount rows (trailing null rows skipped):
   1 and the colour with alpha 255, else 0; out is first set to 0, 0, 0, 255. */
int LumoraColor_lookupName(const LumoraColorName *table, int32_t rowCount, const char *text,
                           uint8_t *out);

/* 8-bit HSV / HSL values are packed like colours: hue (256 steps a turn) in the red byte,
   saturation in the green byte, value or lightness in the blue byte; alpha is kept. */
uint32_t LumoraColor_hsvToArgb(uint32_t hsv);
uint32_t LumoraColor_hslToHsv(uint32_t hsl);
uint32_t LumoraColor_hslToArgb(uint32_t hsl);
/* The white point of a colour temperature in kelvin, alpha 255. */
uint32_t LumoraColor_fromTemperature(int32_t kelvin);

ZYN_END_DECLS

#endif
