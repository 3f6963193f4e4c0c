// Colour values and colour text. The parser reads hex forms, the rgb/hsl/hsv function forms (and
// recognises hwb, lab and lch without converting them), the basic CSS names and "none", then the
// full CSS name table. It never logs and never touches the caller's bytes on failure.
#include "lumora/color.h"

#include <cmath>

#include "zynsal/cstr.h"
#include "zynsal/literal.h"

extern "C" {

// Turns colour text into four bytes in the order red, green, blue, alpha, and converts between
// packed colour forms. LumoraColor_parseText picks a reader by the first characters, and
// LumoraColor_parse adds the full name table as a second try. Both work in a local array and copy
// it out on success. HSL text is converted to HSV and then to RGB, packed in 32 bits with hue
// scaled to 0 to 255. The name tables are searched by halving, so their rows must stay sorted
// without regard to case.
const LumoraColorName lumoraBasicColorNames[] = {
    {"aqua", 0, 255, 255},     {"black", 0, 0, 0},       {"blue", 0, 0, 255},
    {"cyan", 0, 255, 255},     {"fuchsia", 255, 0, 255}, {"gray", 128, 128, 128},
    {"green", 0, 128, 0},      {"grey", 128, 128, 128},  {"lime", 0, 255, 0},
    {"magenta", 255, 0, 255},  {"maroon", 128, 0, 0},    {"navy", 0, 0, 128},
    {"olive", 128, 128, 0},    {"purple", 128, 0, 128},  {"red", 255, 0, 0},
    {"silver", 192, 192, 192}, {"teal", 0, 128, 128},    {"white", 255, 255, 255},
    {"yellow", 255, 255, 0},   {nullptr, 0, 0, 0},
};
// The count includes the null row at the end, which LumoraColor_lookupName strips.
const int32_t lumoraBasicColorNameCount =
    int32_t(sizeof(lumoraBasicColorNames) / sizeof(lumoraBasicColorNames[0]));

// The included rows must be in the same case-blind order as the basic names, or the search misses
// some of them.
const LumoraColorName lumoraColorNames[] = {
#include "color_names.inc"
    {nullptr, 0, 0, 0},
};
const int32_t lumoraColorNameCount =
    int32_t(sizeof(lumoraColorNames) / sizeof(lumoraColorNames[0]));

// Keeps the low 8 bits of each value, so 256 becomes 0 and -1 becomes 255. LumoraColor_set clamps
// instead.
uint32_t LumoraColor_packARGB(int32_t red, int32_t green, int32_t blue, int32_t alpha) {
  return uint32_t(alpha & 0xff) << 24 | uint32_t(red & 0xff) << 16 | uint32_t(green & 0xff) << 8 |
         uint32_t(blue & 0xff);
}

uint8_t LumoraColor_red(uint32_t packed) { return uint8_t(packed >> 16); }
uint8_t LumoraColor_green(uint32_t packed) { return uint8_t(packed >> 8); }
uint8_t LumoraColor_blue(uint32_t packed) { return uint8_t(packed); }
uint8_t LumoraColor_alpha(uint32_t packed) { return uint8_t(packed >> 24); }

void LumoraColor_unpackARGB(uint32_t packed, uint8_t *out) {
  if (!out) return;
  out[0] = LumoraColor_red(packed);
  out[1] = LumoraColor_green(packed);
  out[2] = LumoraColor_blue(packed);
  out[3] = LumoraColor_alpha(packed);
}

}  // extern "C"

namespace {

uint8_t clampByte(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The terminating zero is not a blank, so skipSpace stops at the end of the text.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char *skipSpace(const char *p) {
  while (isSpace(*p)) p++;
  return p;
}

// "#" forms: hex digits with blanks anywhere; components widen to 16 bits by bit replication and
// each byte is the high byte of its component.
int parseHex(const char *p, uint8_t *out) {
  uint64_t v = 0;
  int n = 0;
  for (; *p; p++) {
    if (isSpace(*p)) continue;
    int d = hexDigit(*p);
    if (d < 0) return -1;
    // Sixteen digits fill the 64 bits of v, and one more would push the first one out.
    if (++n > 16) return -1;
    v = v << 4 | uint64_t(d);
  }
  // Multiplying by 0x11 repeats the digit, so A becomes AA. The two helpers below keep the top
  // byte of a wider component: ABC becomes AB.
  auto widen4 = [](uint64_t c) { return (c & 15) * 0x11; };
  auto hi12 = [](uint64_t c) { return uint8_t((c & 0xfff) >> 4); };
  auto hi16 = [](uint64_t c) { return uint8_t((c & 0xffff) >> 8); };
  uint8_t r, g, b, a = 255;
  // The digit count alone decides the layout. One or two digits give a grey, and counts not
  // listed, including 0 and 5, are errors.
  switch (n) {
    case 1:
      r = g = b = uint8_t(widen4(v));
      break;
    case 2:
      r = g = b = uint8_t(v);
      break;
    case 3:
      r = uint8_t(widen4(v >> 8)), g = uint8_t(widen4(v >> 4)), b = uint8_t(widen4(v));
      break;
    case 4:
      r = uint8_t(widen4(v >> 12)), g = uint8_t(widen4(v >> 8)), b = uint8_t(widen4(v >> 4));
      a = uint8_t(widen4(v));
      break;
    case 6:
      r = uint8_t(v >> 16), g = uint8_t(v >> 8), b = uint8_t(v);
      break;
    case 8:
      r = uint8_t(v >> 24), g = uint8_t(v >> 16), b = uint8_t(v >> 8), a = uint8_t(v);
      break;
    case 9:
      r = hi12(v >> 24), g = hi12(v >> 12), b = hi12(v);
      break;
    case 12:
      r = hi16(v >> 32), g = hi16(v >> 16), b = hi16(v);
      break;
    case 16:
      r = hi16(v >> 48), g = hi16(v >> 32), b = hi16(v >> 16), a = hi16(v);
      break;
    default:
      return -1;
  }
  out[0] = r, out[1] = g, out[2] = b, out[3] = a;
  return 0;
}

// Tells readArgument how to scale a number and whether a percent sign is allowed or required.
enum ArgKind { kByteOrPercent, kPercent, kInteger, kAngle, kAlpha };

enum Convert { kConvertRgb, kConvertHsl, kConvertHsv, kConvertNone };

// Describes the first three arguments. The fourth is read as kAlpha whatever the form.
struct FunctionForm {
  const char *name;
  ArgKind args[3];
  Convert convert;
};

// Names of length 3 and 4 (the 4-letter forms end in "a"); lab and lch only have 3 letters.
constexpr FunctionForm kForms[] = {
    {"rgb", {kByteOrPercent, kByteOrPercent, kByteOrPercent}, kConvertRgb},
    {"hsl", {kAngle, kPercent, kPercent}, kConvertHsl},
    {"hsv", {kAngle, kPercent, kPercent}, kConvertHsv},
    {"hwb", {kAngle, kPercent, kPercent}, kConvertNone},
    {"lab", {kPercent, kInteger, kInteger}, kConvertNone},
    {"lch", {kAngle, kInteger, kInteger}, kConvertNone},
};

const FunctionForm *findForm(const char *name, int length) {
  for (const FunctionForm &f : kForms) {
    if (!ZynCStr_equalNoCaseN(name, f.name, 3)) continue;
    if (length == 3) return &f;
    // Of the names in kForms, those starting with r or h may take the "a", so "rgba" finds rgb
    // while "laba" finds nothing. The extra letter does not demand a fourth argument.
    bool fourLetters = f.name[0] == 'r' || f.name[0] == 'h';
    if (length == 4 && fourLetters && (name[3] == 'a' || name[3] == 'A')) return &f;
    return nullptr;
  }
  return nullptr;
}

uint8_t percentByte(double v) {
  if (v <= 0) return 0;
  if (v >= 100) return 255;
  // Rounds to the nearest byte: 20 percent gives 51.
  return uint8_t(int(v * 2.55 + 0.5));
}

// Matches a unit word (ASCII case ignored) at p; the characters it took, or 0.
int unitAt(const char *p, const char *unit) {
  int n = int(ZynCStr_length(unit));
  return ZynCStr_equalNoCaseN(p, unit, uint64_t(n)) ? n : 0;
}

// Reads one argument of the kind at *p (already past its separator); false on anything that is
// not a number of that kind. The number is read from at most 64 bytes.
bool readArgument(const char **pp, const char *end, ArgKind kind, uint8_t *out) {
  const char *p = *pp;
  const char *limit = end - p > 64 ? p + 64 : end;
  const char *next = p;
  double v = ZynLiteral_scanDouble(p, limit, &next);
  // No progress means there was no number, which also rejects an empty argument.
  if (next == p) return false;
  p = next;
  switch (kind) {
    case kByteOrPercent:
      if (*p == '%') {
        p++;
        if (v <= 0) {
          *out = 0;
        } else if (v >= 100) {
          *out = 255;
        } else {
          // Scales 100 percent to 65536 and rounds to the high byte: 50 percent gives 128. The cap
          // at 65280 matters near the top, as 99.9 percent gives 65470, which would round to 256
          // and wrap to 0.
          int t = int(v * 655.36);
          *out = t >= 65280 ? 255 : uint8_t((t + 128) >> 8);
        }
      } else {
        *out = v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(int(v + 0.5));
      }
      break;
    case kPercent:
      // The sign is required here, so "hsl(120, 50, 50)" is refused.
      if (*p != '%') return false;
      p++;
      *out = percentByte(v);
      break;
    case kInteger: {
      // Drops the fraction and wraps into a byte: 300 becomes 44, and -20 becomes 236 after the
      // addition below.
      double t = std::fmod(std::trunc(v), 256.0);
      // An infinite value comes out of fmod as NaN, the one value unequal to itself.
      if (!(t == t)) t = 0;
      if (t < 0) t += 256;
      *out = uint8_t(int(t));
      break;
    }
    case kAngle: {
      // unit is the size of a full turn in the unit given. Without a suffix the number is in
      // degrees, and the last failed match leaves n at 0.
      double unit = 360;
      int n;
      if (*p == '%') {
        unit = 100, n = 1;
      } else if ((n = unitAt(p, "deg"))) {
        unit = 360;
      } else if ((n = unitAt(p, "rad"))) {
        // Two pi at float precision.
        unit = 6.2831854820251465;
      } else if ((n = unitAt(p, "grad"))) {
        unit = 400;
      } else if ((n = unitAt(p, "turn"))) {
        unit = 1;
      }
      p += n;
      double r = std::fmod(v, unit);
      // Negative angles wrap: -90 degrees becomes 270, which is stored as 270 / 360 * 256 = 192.
      if (r < 0) r += unit;
      // Catches NaN, and a tiny negative angle that rounds up to a whole unit when unit is added.
      if (!(r >= 0 && r < unit)) r = 0;
      *out = uint8_t(int(r / unit * 256));
      break;
    }
    case kAlpha:
      // A plain alpha runs from 0 to 1, unlike the colour bytes, so 0.5 gives 128.
      if (*p == '%') {
        p++;
        *out = percentByte(v);
      } else {
        *out = v <= 0 ? 0 : v >= 1 ? 255 : uint8_t(int(v * 255 + 0.5));
      }
      break;
  }
  *pp = p;
  return true;
}

// Function forms: p is at the "(" after a name of nameLength letters.
int parseFunction(const char *name, int nameLength, const char *p, const char *end, uint8_t *out) {
  const FunctionForm *form = findForm(name, nameLength);
  if (!form) return -1;
  p++;
  // The first gap between arguments settles the style, and mixing the two is an error: "rgb(1 2,
  // 3)" fails.
  enum { kUnknown, kCommas, kBlanks } separator = kUnknown;
  // Alpha starts opaque, for forms with three arguments.
  uint8_t v[4] = {0, 0, 0, 255};
  int count = 0;
  for (;;) {
    if (count > 0) {
      const char *q = skipSpace(p);
      bool blank = q != p;
      p = q;
      if (*p == ')') break;
      if (count == 4) return -1;
      if (*p == ',') {
        if (separator == kBlanks) return -1;
        separator = kCommas;
        p = skipSpace(p + 1);
      } else if (*p == '/') {
        // "/" only introduces the alpha of a blank-separated form.
        if (separator == kCommas || count != 3) return -1;
        p = skipSpace(p + 1);
      } else if (blank && separator != kCommas && count < 3) {
        separator = kBlanks;
      } else {
        return -1;
      }
    }
    if (!readArgument(&p, end, count < 3 ? form->args[count] : kAlpha, &v[count])) return -1;
    count++;
  }
  if (count != 3 && count != 4) return -1;
  uint32_t packed;
  switch (form->convert) {
    case kConvertRgb:
      break;
    case kConvertHsl:
    case kConvertHsv:
      // The converters expect hue, saturation and lightness or value in the places of red, green
      // and blue, with alpha on top.
      packed = uint32_t(v[3]) << 24 | uint32_t(v[0]) << 16 | uint32_t(v[1]) << 8 | v[2];
      packed = form->convert == kConvertHsl ? LumoraColor_hslToArgb(packed)
                                            : LumoraColor_hsvToArgb(packed);
      LumoraColor_unpackARGB(packed, v);
      break;
    case kConvertNone:
      // Recognised forms without a conversion name no colour.
      return -1;
  }
  for (int i = 0; i < 4; i++) out[i] = v[i];
  return 0;
}

}  // namespace

extern "C" {

void LumoraColor_set(uint8_t *out, int32_t red, int32_t green, int32_t blue, int32_t alpha) {
  if (!out) return;
  out[0] = clampByte(red);
  out[1] = clampByte(green);
  out[2] = clampByte(blue);
  out[3] = clampByte(alpha);
}

int LumoraColor_lookupName(const LumoraColorName *table, int32_t rowCount, const char *text,
                           uint8_t *out) {
  // A miss leaves opaque black in out, not what was there before. This is why the parsers pass
  // their local array.
  if (out) LumoraColor_set(out, 0, 0, 0, 255);
  if (!table || !text) return 0;
  int32_t hi = rowCount;
  while (hi > 0 && !table[hi - 1].name) hi--;
  // The range searched is lo up to but not including hi. Of the 19 basic names, "lime" is compared
  // with magenta, fuchsia and grey before it is found at row 8.
  int32_t lo = 0;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = ZynCStr_compareNoCase(text, table[mid].name);
    if (c == 0) {
      if (out) LumoraColor_set(out, table[mid].red, table[mid].green, table[mid].blue, 255);
      return 1;
    }
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return 0;
}

int LumoraColor_parseText(uint8_t *out, const char *text) {
  if (!text) return -1;
  const char *p = skipSpace(text);
  uint8_t v[4];
  int rc;
  if (*p == '#') {
    rc = parseHex(p + 1, v);
  } else {
    int n = 0;
    while (n < 16 && isAlnum(p[n])) n++;
    // The bracket must follow the name directly, so "rgb (1,2,3)" is not read as a function.
    if (n > 0 && p[n] == '(') {
      const char *end = p + n + ZynCStr_length(p + n);
      rc = parseFunction(p, n, p + n, end, v);
    } else if (ZynCStr_equalNoCase(p, "none") || ZynCStr_equalNoCase(p, "transparent")) {
      // Both words mean black with alpha 0, fully transparent.
      v[0] = v[1] = v[2] = v[3] = 0;
      rc = 0;
    } else {
      rc = LumoraColor_lookupName(lumoraBasicColorNames, lumoraBasicColorNameCount, p, v) ? 0 : -1;
    }
  }
  // A null out is allowed and merely tests whether the text parses.
  if (rc == 0 && out) {
    for (int i = 0; i < 4; i++) out[i] = v[i];
  }
  return rc;
}

int LumoraColor_parse(uint8_t *out, const char *text) {
  uint8_t v[4];
  // The second lookup runs after any failure of the first parser and overwrites whatever that left
  // in v.
  if (LumoraColor_parseText(v, text) != 0 &&
      !LumoraColor_lookupName(lumoraColorNames, lumoraColorNameCount, text, v)) {
    return -1;
  }
  if (out) {
    for (int i = 0; i < 4; i++) out[i] = v[i];
  }
  return 0;
}

uint32_t LumoraColor_hsvToArgb(uint32_t hsv) {
  const int32_t h = (hsv >> 16) & 0xff, s = (hsv >> 8) & 0xff, v = hsv & 0xff;
  const uint32_t alpha = hsv & 0xff000000u;
  // Without saturation the hue has no effect, and the result is a grey.
  if (s == 0) return alpha | uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v);
  int32_t sector, f;
  // The 256 hues are split into six sectors of 42 or 43 steps, with f the distance from the
  // sector's start.
  if (h <= 42) {
    sector = 0, f = h;
  } else if (h <= 84) {
    sector = 1, f = h - 43;
  } else if (h <= 127) {
    sector = 2, f = h - 85;
  } else if (h <= 170) {
    sector = 3, f = h - 128;
  } else if (h <= 213) {
    sector = 4, f = h - 171;
  } else {
    sector = 5, f = h - 214;
  }
  // p is the lowest channel, q falls and t rises across a sector. For h = 21 with s and v at 255,
  // f is 21, p is 0 and t is 255 - 130 = 125, giving the orange (255, 125, 0).
  const int32_t p = (255 - s) * v / 255;
  const int32_t q = (255 - f * s / 43) * v / 255;
  const int32_t t = (255 - (43 - f) * s / 43) * v / 255;
  int32_t r, g, b;
  switch (sector) {
    case 0:
      r = v, g = t, b = p;
      break;
    case 1:
      r = q, g = v, b = p;
      break;
    case 2:
      r = p, g = v, b = t;
      break;
    case 3:
      r = p, g = q, b = v;
      break;
    case 4:
      r = t, g = p, b = v;
      break;
    default:
      r = v, g = p, b = q;
      break;
  }
  return alpha | uint32_t(clampByte(r)) << 16 | uint32_t(clampByte(g)) << 8 | clampByte(b);
}

uint32_t LumoraColor_hslToHsv(uint32_t hsl) {
  const int32_t s = (hsl >> 8) & 0xff, l = hsl & 0xff;
  const int32_t v = l < 128 ? l + s * l / 255 : l + (255 - l) * s / 255;
  int32_t sv = 0;
  // Black has v = 0 and skips the division. The clamp is needed because of integer rounding: s =
  // 255 and l = 64 give v = 128 and 2 * (255 - 127) = 256.
  if (v != 0) sv = clampByte(2 * (255 - l * 255 / v));
  // Alpha and hue mean the same in both forms and pass through unchanged.
  return (hsl & 0xffff0000u) | uint32_t(sv) << 8 | uint32_t(clampByte(v));
}

uint32_t LumoraColor_hslToArgb(uint32_t hsl) {
  return LumoraColor_hsvToArgb(LumoraColor_hslToHsv(hsl));
}

uint32_t LumoraColor_fromTemperature(int32_t kelvin) {
  const int32_t k = kelvin < 1000 ? 1000 : kelvin > 40000 ? 40000 : kelvin;
  // Temperature in hundreds, rounded: 6500 gives 65.
  const float c = float((k + 50) / 100);
  float r, g, b;
  // The limit matches that rounding: 6649 gives c = 66 and 6650 gives 67, so c - 60 is at least 7
  // in this branch.
  if (kelvin > 6649) {
    r = float(329.698727446 * std::pow(double(c - 60), -0.13320476));
    g = float(288.1221695283 * std::pow(double(c - 60), -0.075514846));
    b = 255;
  } else {
    r = 255;
    g = float(99.4708025861 * std::log(double(c)) - 161.1195681661);
    // Up to 1949, c is at most 19 and blue is 0. This also keeps c - 10 at 10 or more in the
    // logarithm below.
    if (kelvin <= 1949) {
      b = 0;
    } else if (kelvin > 6549) {
      b = 255;
    } else {
      b = float(138.5177312231 * std::log(double(c - 10)) - 305.0447927307);
    }
  }
  // NaN becomes 0, and the fraction is cut off, not rounded.
  auto channel = [](float v) { return v != v ? 0 : v <= 0 ? 0 : v >= 255 ? 255 : int32_t(v); };
  return LumoraColor_packARGB(channel(r), channel(g), channel(b), 255);
}

}  // extern "C"
