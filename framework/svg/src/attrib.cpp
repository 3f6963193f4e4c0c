// Attribute values of SVG documents (numbers with units, colours, opacities, transform lists,
// style declarations, stroke settings) and the stack of inherited attribute levels they apply to.
#include <string.h>

#include "svg_internal.h"
#include "zynsal/literal.h"
#include "zynsal/mem.h"

namespace zynsvg::detail {

// Turns attribute text into the fields of the current attribute level, with the matrix helpers
// that go with it. Name and value pairs enter through parseAttributeList or parseAttribute, which
// picks a small parser by name and stores the result in the level; a style value is split by
// parseStyle and its declarations come back through parseAttribute. pushAttr copies the level so
// that an element starts from what it inherits, and popAttr returns to the parent. Percentages and
// em lengths read the view box and font size when parsed, so those must be set first.
void copyField(char *field, int n, const char *text) {
  int i = 0;
  for (; i < n - 1 && text[i]; i++) field[i] = text[i];
  field[i] = '\0';
}

// ---- Transforms ----

void xformIdentity(float t[6]) { xformSet(t, 1, 0, 0, 1, 0, 0); }

void xformSet(float t[6], float a, float b, float c, float d, float e, float f) {
  t[0] = a;
  t[1] = b;
  t[2] = c;
  t[3] = d;
  t[4] = e;
  t[5] = f;
}

// Makes t the transform that applies the old t first and s second: scale 2 times translate 10
// sends x = 1 to 12. The result is built in r because the inputs are still being read.
void xformMultiply(float t[6], const float s[6]) {
  float r[6];
  r[0] = clampHuge(double(t[0]) * s[0] + double(t[1]) * s[2]);
  r[1] = clampHuge(double(t[0]) * s[1] + double(t[1]) * s[3]);
  r[2] = clampHuge(double(t[2]) * s[0] + double(t[3]) * s[2]);
  r[3] = clampHuge(double(t[2]) * s[1] + double(t[3]) * s[3]);
  r[4] = clampHuge(double(t[4]) * s[0] + double(t[5]) * s[2] + s[4]);
  r[5] = clampHuge(double(t[4]) * s[1] + double(t[5]) * s[3] + s[5]);
  memcpy(t, r, sizeof r);
}

// The opposite order: a point now goes through t first and the old s afterwards. This is how a
// child's transform is put inside its parent's.
void xformPremultiply(float s[6], const float t[6]) {
  float r[6];
  memcpy(r, t, sizeof r);
  xformMultiply(r, s);
  memcpy(s, r, sizeof r);
}

void xformInverse(float inv[6], const float t[6]) {
  double det = double(t[0]) * t[3] - double(t[2]) * t[1];
  // A determinant this close to zero would blow up the division, so the result is the identity. A
  // scale of 0.0005 on both axes has determinant 2.5e-7 and ends here.
  if (det > -1e-6 && det < 1e-6) {
    xformIdentity(inv);
    return;
  }
  double invdet = 1.0 / det;
  inv[0] = float(t[3] * invdet);
  inv[2] = float(-t[2] * invdet);
  inv[4] = float((double(t[2]) * t[5] - double(t[3]) * t[4]) * invdet);
  inv[1] = float(-t[1] * invdet);
  inv[3] = float(t[0] * invdet);
  inv[5] = float((double(t[1]) * t[4] - double(t[0]) * t[5]) * invdet);
}

void xformPoint(float *dx, float *dy, float x, float y, const float t[6]) {
  *dx = x * t[0] + y * t[2] + t[4];
  *dy = x * t[1] + y * t[3] + t[5];
}

// ---- Numbers and coordinates ----

const char *scanNumber(const char *s, char token[64], float *value) {
  // The token holds 63 characters and a terminator. Further characters are consumed but not
  // stored, so the returned pointer still lies behind the whole number.
  int n = 0;
  auto put = [&](char c) {
    if (n < 63) token[n++] = c;
  };
  if (*s == '+' || *s == '-') put(*s++);
  while (isDigit(*s)) put(*s++);
  if (*s == '.') {
    put(*s++);
    while (isDigit(*s)) put(*s++);
  }
  // "2em" and "2ex" are numbers with a unit, not exponents.
  if ((*s == 'e' || *s == 'E') && s[1] != 'm' && s[1] != 'x') {
    put(*s++);
    if (*s == '+' || *s == '-') put(*s++);
    while (isDigit(*s)) put(*s++);
  }
  token[n] = '\0';
  if (value) *value = clampHuge(ZynLiteral_scan(token));
  return s;
}

// Splits "12.5mm" into 12.5 and kMm without converting, so gradients can keep the unit until
// later. A missing or unknown suffix means user units.
Coordinate parseCoordinateRaw(const char *text) {
  char token[64];
  Coordinate c;
  const char *s = scanNumber(text, token, &c.value);
  static const char *const kUnits[] = {"px", "pt", "pc", "mm", "cm", "in"};
  c.units = kUser;
  if (s[0] == '%') {
    c.units = kPercent;
  } else if (s[0] && s[1]) {
    for (int i = 0; i < 6; i++) {
      // The table order has to match the enumerators from kPx on, because the index is added to
      // it: "mm" is entry 3 and gives kPx + 3.
      if (s[0] == kUnits[i][0] && s[1] == kUnits[i][1]) c.units = kPx + i;
    }
    if (s[0] == 'e' && s[1] == 'm') c.units = kEm;
    if (s[0] == 'e' && s[1] == 'x') c.units = kEx;
  }
  return c;
}

float actualOriginX(const Parser *p) { return p->viewMinx; }
float actualOriginY(const Parser *p) { return p->viewMiny; }
float actualWidth(const Parser *p) { return p->viewWidth; }
float actualHeight(const Parser *p) { return p->viewHeight; }
float actualLength(const Parser *p) {
  double w = actualWidth(p), h = actualHeight(p);
  // The diagonal divided by the square root of two, the base for percentages that belong to
  // neither axis: a 300 x 400 view has diagonal 500 and gives about 353.6.
  return float(std::sqrt(w * w + h * h) / 1.4142135);
}

float convertToPixels(const Parser *p, Coordinate c, float origin, float length) {
  const Attrib &a = p->attr[p->attrHead];
  double v = c.value;
  switch (c.units) {
    case kPt:
      // Absolute units go through inches: at 96 dpi, 12pt is 12 / 72 * 96 = 16 pixels.
      v = v / 72.0 * p->dpi;
      break;
    case kPc:
      v = v / 6.0 * p->dpi;
      break;
    case kMm:
      v = v / 25.4 * p->dpi;
      break;
    case kCm:
      v = v / 2.54 * p->dpi;
      break;
    case kIn:
      v = v * p->dpi;
      break;
    case kEm:
      v = v * a.fontSize;
      break;
    case kEx:
      v = v * a.fontSize * 0.52;
      // No font metrics are consulted; the x-height is taken as 0.52 of the font size, so 2ex at
      // size 10 is 10.4.
      break;
    case kPercent:
      // The origin counts for percentages alone: 50% of a view starting at 10 and 200 wide is 110,
      // while a plain 50 stays 50.
      v = origin + v / 100.0 * length;
      break;
    default:
      break;
  }
  return clampHuge(v);
}

float parseCoordinate(const Parser *p, const char *text, float origin, float length) {
  return convertToPixels(p, parseCoordinateRaw(text), origin, length);
}

// ---- Colours ----

namespace {

// The alpha bits stay zero here; the opacity is merged in later by withAlpha.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }
constexpr uint32_t kGrey = rgb(128, 128, 128);

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Three hexadecimal fields of at most `width` digits each, blanks allowed before a field.
bool hexFields(const char *s, int width, uint32_t out[3]) {
  for (int f = 0; f < 3; f++) {
    while (isBlank(*s)) s++;
    int digits = 0;
    uint32_t v = 0;
    while (digits < width && hexValue(*s) >= 0) {
      v = v * 16 + uint32_t(hexValue(*s++));
      digits++;
    }
    if (digits == 0) return false;
    out[f] = v;
  }
  return true;
}

uint32_t parseHex(const char *s) {
  uint32_t c[3];
  // Two digits a field are tried first. "#f80" fails that because nothing is left for the third
  // field, then reads as 15, 8, 0 and becomes 255, 136, 0 through the factor 17.
  if (hexFields(s + 1, 2, c)) return rgb(c[0], c[1], c[2]);
  if (hexFields(s + 1, 1, c)) return rgb(c[0] * 17, c[1] * 17, c[2] * 17);
  return kGrey;
}

// An unsigned decimal after optional blanks and sign, as "%u" reads it: a negative or overflowing
// value lands far above 255, where the caller's limit puts it.
bool scanUnsigned(const char *&s, uint32_t &out) {
  const char *p = s;
  while (isBlank(*p)) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!isDigit(*p)) return false;
  uint64_t v = 0;
  while (isDigit(*p)) {
    // Growth stops once the value has passed 32 bits, so a long run of digits cannot overflow the
    // 64-bit accumulator.
    if (v < 0x100000000ull) v = v * 10 + uint64_t(*p - '0');
    p++;
  }
  if (negative && v != 0) v = 0xFFFFFFFFull;
  out = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
  s = p;
  return true;
}

bool rgbIntegers(const char *s, uint32_t out[3]) {
  for (int i = 0; i < 3; i++) {
    if (i > 0) {
      if (*s != ',') return false;
      s++;
    }
    if (!scanUnsigned(s, out[i])) return false;
  }
  return true;
}

bool rgbPercentages(const char *s, uint32_t out[3]) {
  static const char kDelims[3] = {',', ',', ')'};
  for (int i = 0; i < 3; i++) {
    while (isBlank(*s)) s++;
    if (*s == '+') s++;
    const char *start = s;
    while (isDigit(*s)) s++;
    if (s == start) return false;
    if (*s == '.') {
      const char *frac = ++s;
      while (isDigit(*s)) s++;
      if (s == frac) return false;
    }
    double v = ZynLiteral_scanDoubleN(start, nullptr, uint64_t(s - start));
    if (*s++ != '%') return false;
    while (isBlank(*s)) s++;
    if (*s++ != kDelims[i]) return false;
    // 50% is 127.5 and rounds to 128; values above 100% are capped at 255 on the next line.
    double scaled = std::round(clampHuge(v) * 255.0 / 100.0);
    out[i] = scaled > 255.0 ? 255u : uint32_t(scaled);
  }
  return true;
}

uint32_t parseRgb(const char *s) {
  uint32_t c[3];
  // "rgb(10%, ..." fails the integer form at the percent sign, where a comma is required, and is
  // then read again from the start as percentages.
  if (!rgbIntegers(s + 4, c) && !rgbPercentages(s + 4, c)) return kGrey;
  for (uint32_t &v : c) v = v > 255 ? 255 : v;
  return rgb(c[0], c[1], c[2]);
}

struct NamedColor {
  const char *name;
  uint32_t color;
};
constexpr NamedColor kNamedColors[] = {
    {"red", rgb(255, 0, 0)},       {"green", rgb(0, 128, 0)},    {"blue", rgb(0, 0, 255)},
    {"yellow", rgb(255, 255, 0)},  {"cyan", rgb(0, 255, 255)},   {"magenta", rgb(255, 0, 255)},
    {"black", rgb(0, 0, 0)},       {"grey", rgb(128, 128, 128)}, {"gray", rgb(128, 128, 128)},
    {"white", rgb(255, 255, 255)},
};

}  // namespace

uint32_t parseColor(const char *text) {
  while (*text == ' ') text++;
  if (*text == '#') return parseHex(text);
  if (strncmp(text, "rgb(", 4) == 0) return parseRgb(text);
  for (const NamedColor &n : kNamedColors) {
    if (strcmp(text, n.name) == 0) return n.color;
  }
  // An unrecognised colour gives mid grey, so one bad value does not fail the load.
  return kGrey;
}

// ---- Transform lists ----

namespace {

// The numbers between the parentheses of one item; -1 when there are more than `max`.
int transformArgs(const char *open, const char *close, float *args, int max) {
  int n = 0;
  char token[64];
  for (const char *s = open + 1; s < close;) {
    if (!isNumberStart(*s)) {
      s++;
      continue;
    }
    if (n >= max) return -1;
    s = scanNumber(s, token, &args[n++]);
  }
  return n;
}

struct TransformKind {
  const char *name;
  int maxArgs;
};
// The position in this table is the case number in itemTransform, so the two must be changed
// together.
constexpr TransformKind kTransformKinds[] = {{"matrix", 6}, {"translate", 2}, {"scale", 2},
                                             {"rotate", 3}, {"skewX", 1},     {"skewY", 1}};

void rotation(float t[6], float degrees) {
  float phi = degrees / 180.0f * 3.1415927f;
  float c = std::cos(phi), s = std::sin(phi);
  // With y pointing down, 90 degrees sends (1, 0) to (0, 1), a clockwise turn on screen.
  xformSet(t, c, s, -s, c, 0, 0);
}

// The transform of one item with its n arguments; false when it contributes nothing.
bool itemTransform(int kind, const float *args, int n, float t[6]) {
  xformIdentity(t);
  switch (kind) {
    case 0:
      if (n != 6) return false;
      xformSet(t, args[0], args[1], args[2], args[3], args[4], args[5]);
      return true;
    case 1:
      t[4] = args[0], t[5] = n > 1 ? args[1] : 0.0f;
      return true;
    case 2:
      // A single factor scales both axes, whereas a single translate argument leaves y at 0.
      t[0] = args[0], t[3] = n > 1 ? args[1] : args[0];
      return true;
    case 3:
      rotation(t, args[0]);
      // Moves the centre to the origin, turns, and moves it back: rotate(90 10 0) takes (10, 0) to
      // (0, 0) and back to (10, 0).
      if (n > 1) {
        float pre[6], post[6];
        xformSet(pre, 1, 0, 0, 1, -args[1], -args[2]);
        xformSet(post, 1, 0, 0, 1, args[1], args[2]);
        xformPremultiply(t, pre);
        xformMultiply(t, post);
      }
      return true;
    case 4:
      t[2] = std::tan(args[0] / 180.0f * 3.1415927f);
      return true;
    case 5:
      t[1] = std::tan(args[0] / 180.0f * 3.1415927f);
      return true;
  }
  return false;
}

}  // namespace

// Overwrites out with the combined list. Items are premultiplied from left to right, so the
// rightmost acts on a point first: "translate(10) scale(2)" sends x = 1 to 2 and then to 12.
void parseTransform(float out[6], const char *text) {
  xformIdentity(out);
  // The nearest '(' and ')' are remembered, so a long list with unclosed items stays linear.
  const char *open = nullptr, *close = nullptr;
  const char *end = text + strlen(text);
  for (const char *s = text; *s;) {
    int kind = -1;
    for (int k = 0; k < 6 && kind < 0; k++) {
      size_t len = strlen(kTransformKinds[k].name);
      if (strncmp(s, kTransformKinds[k].name, len) == 0) kind = k;
    }
    if (kind < 0) {
      s++;
      continue;
    }
    if (open == nullptr || open < s) {
      open = strchr(s, '(');
      if (open == nullptr) open = end;
    }
    if (open != end && (close == nullptr || close < open)) {
      close = strchr(open, ')');
      if (close == nullptr) close = end;
    }
    float args[6] = {0, 0, 0, 0, 0, 0};
    long length;
    int n = 0;
    if (open == end || close == end) {
      length = 1;
    } else {
      n = transformArgs(open, close, args, kTransformKinds[kind].maxArgs);
      // More numbers than the kind takes give length 0, and the item is skipped without effect:
      // scale(1 2 3) leaves out as it was.
      length = n < 0 ? 0 : long(close - s);
    }
    float t[6];
    if (length == 0) {
      s++;
      continue;
    }
    if (itemTransform(kind, args, n < 0 ? 0 : n, t)) xformPremultiply(out, t);
    s += length;
  }
}

// ---- The attribute stack ----

Parser *parserNew() {
  // Zeroed memory supplies the defaults not set below: a black fill colour, no stroke, empty ids
  // and empty lists.
  auto *p = static_cast<Parser *>(ZynMem_calloc(1, sizeof(Parser)));
  if (p == nullptr) return nullptr;
  p->image = static_cast<ZynSVGImage *>(ZynMem_calloc(1, sizeof(ZynSVGImage)));
  if (p->image == nullptr) {
    ZynMem_free(p);
    return nullptr;
  }
  Attrib &a = p->attr[0];
  xformIdentity(a.xform);
  a.opacity = a.fillOpacity = a.strokeOpacity = 1.0f;
  a.strokeWidth = 1.0f;
  a.miterLimit = 4.0f;
  a.stopOpacity = 1.0f;
  a.hasFill = 1;
  a.visible = 1;
  p->dpi = 96.0f;
  return p;
}

bool pushAttr(Parser *p) {
  // Nothing changes when the stack is full. The caller must then leave out the matching popAttr,
  // as Level and pushGroup do.
  if (p->attrHead >= kMaxAttr - 1) return false;
  p->attr[p->attrHead + 1] = p->attr[p->attrHead];
  p->attrHead++;
  return true;
}

void popAttr(Parser *p) {
  // Level 0 stays in place, so there is a current level even after surplus pops.
  if (p->attrHead > 0) p->attrHead--;
}

// ---- The attribute parser ----

namespace {

float parseOpacity(const char *text) {
  double v = ZynLiteral_scan(text);
  // Written as a negation so that NaN also gives 0.
  if (!(v > 0.0)) return 0.0f;
  return v < 1.0 ? float(v) : 1.0f;
}

float parseMiterLimit(const char *text) {
  double v = ZynLiteral_scan(text);
  return v > 0.0 ? clampHuge(v) : 0.0f;
}

// The id inside "url(#id)", at most 63 characters.
void parseUrl(char id[64], const char *text) {
  const char *s = text + 4;
  if (*s == '#') s++;
  int i = 0;
  while (i < 63 && *s && *s != ')') id[i++] = *s++;
  id[i] = '\0';
}

// Returns the position in the table, which is the stored code; an unknown word gives 0, so caps
// fall back to butt and joins to miter.
int keyword(const char *text, const char *const *names, int count) {
  for (int i = 0; i < count; i++) {
    if (strcmp(text, names[i]) == 0) return i;
  }
  return 0;
}

void parseDashArray(Parser *p, const char *text, float dashes[8], int32_t *count) {
  *count = 0;
  if (*text == 'n') return;
  double sum = 0;
  int n = 0;
  const char *s = text;
  while (*s) {
    while (isBlank(*s) || *s == ',') s++;
    if (!*s) break;
    char item[64];
    int len = 0;
    while (*s && !isBlank(*s) && *s != ',') {
      if (len < 63) item[len++] = *s;
      s++;
    }
    item[len] = '\0';
    // Dashes beyond the eighth are read but dropped, since the array has eight slots.
    if (n < 8) {
      float v = std::fabs(parseCoordinate(p, item, 0.0f, actualLength(p)));
      dashes[n++] = v;
      sum += v;
    }
  }
  *count = sum > 1e-6 ? n : 0;
}

// Sets has to 0 for none, 1 for a colour and 2 for a gradient, of which just the id is kept.
// setPaint later turns these codes into paint types.
void parsePaint(const char *value, uint8_t *has, char gradient[64], uint32_t *color) {
  if (strcmp(value, "none") == 0) {
    *has = 0;
  } else if (strncmp(value, "url(", 4) == 0) {
    *has = 2;
    parseUrl(gradient, value);
  } else {
    *has = 1;
    *color = parseColor(value);
  }
}

}  // namespace

// Applies one pair to the current level and tells whether the name was known. Element parsers rely
// on false to try the name as one of their own attributes.
bool parseAttribute(Parser *p, const char *name, const char *value) {
  static const char *const kCaps[] = {"butt", "round", "square"};
  static const char *const kJoins[] = {"miter", "round", "bevel"};
  Attrib &a = currentAttr(p);
  if (strcmp(name, "style") == 0) {
    parseStyle(p, value);
  } else if (strcmp(name, "display") == 0) {
    // No value turns visibility back on, so children of a hidden group inherit the 0 and stay
    // hidden.
    if (strcmp(value, "none") == 0) a.visible = 0;
  } else if (strcmp(name, "fill") == 0) {
    parsePaint(value, &a.hasFill, a.fillGradient, &a.fillColor);
  } else if (strcmp(name, "opacity") == 0) {
    a.opacity = parseOpacity(value);
  } else if (strcmp(name, "fill-opacity") == 0) {
    a.fillOpacity = parseOpacity(value);
  } else if (strcmp(name, "stroke") == 0) {
    parsePaint(value, &a.hasStroke, a.strokeGradient, &a.strokeColor);
  } else if (strcmp(name, "stroke-width") == 0) {
    a.strokeWidth = parseCoordinate(p, value, 0.0f, actualLength(p));
  } else if (strcmp(name, "stroke-dasharray") == 0) {
    parseDashArray(p, value, a.strokeDashArray, &a.strokeDashCount);
  } else if (strcmp(name, "stroke-dashoffset") == 0) {
    a.strokeDashOffset = parseCoordinate(p, value, 0.0f, actualLength(p));
  } else if (strcmp(name, "stroke-opacity") == 0) {
    a.strokeOpacity = parseOpacity(value);
  } else if (strcmp(name, "stroke-linecap") == 0) {
    a.strokeLineCap = uint8_t(keyword(value, kCaps, 3));
  } else if (strcmp(name, "stroke-linejoin") == 0) {
    a.strokeLineJoin = uint8_t(keyword(value, kJoins, 3));
  } else if (strcmp(name, "stroke-miterlimit") == 0) {
    a.miterLimit = parseMiterLimit(value);
  } else if (strcmp(name, "fill-rule") == 0) {
    a.fillRule = strcmp(value, "evenodd") == 0 ? 1 : 0;
  } else if (strcmp(name, "font-size") == 0) {
    a.fontSize = parseCoordinate(p, value, 0.0f, actualLength(p));
  } else if (strcmp(name, "transform") == 0) {
    float t[6];
    parseTransform(t, value);
    // The element's own transform acts first and the inherited one after it.
    xformPremultiply(a.xform, t);
  } else if (strcmp(name, "stop-color") == 0) {
    a.stopColor = parseColor(value);
  } else if (strcmp(name, "stop-opacity") == 0) {
    a.stopOpacity = parseOpacity(value);
  } else if (strcmp(name, "offset") == 0) {
    // With a length of 1, "50%" and "0.5" both become 0.5.
    a.stopOffset = parseCoordinate(p, value, 0.0f, 1.0f);
  } else if (strcmp(name, "id") == 0) {
    copyField(a.id, 64, value);
  } else {
    return false;
  }
  return true;
}

// Splits at semicolons, trims blanks and passes the parts to parseAttribute. A declaration that is
// itself named style comes back here with a shorter text, so the recursion ends.
void parseStyle(Parser *p, const char *text) {
  const char *s = text;
  while (*s) {
    const char *start = s;
    while (*s && *s != ';') s++;
    const char *end = s;
    if (*s) s++;
    while (start < end && isBlank(*start)) start++;
    while (end > start && isBlank(end[-1])) end--;
    const char *colon = start;
    while (colon < end && *colon != ':') colon++;
    const char *nameEnd = colon, *valueStart = colon < end ? colon + 1 : end;
    while (nameEnd > start && (isBlank(nameEnd[-1]) || nameEnd[-1] == ':')) nameEnd--;
    while (valueStart < end && (isBlank(*valueStart) || *valueStart == ':')) valueStart++;
    char name[512], value[512];
    size_t nlen = size_t(nameEnd - start), vlen = size_t(end - valueStart);
    // Longer names and values are cut to 511 bytes to leave room for the terminator.
    if (nlen > 511) nlen = 511;
    if (vlen > 511) vlen = 511;
    memcpy(name, start, nlen);
    name[nlen] = '\0';
    memcpy(value, valueStart, vlen);
    value[vlen] = '\0';
    parseAttribute(p, name, value);
  }
}

void parseAttributeList(Parser *p, const char **attrs) {
  // The list alternates names and values and ends with a null. Pairs are applied in document
  // order, so a later one overrides an earlier one.
  for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
    if (strcmp(attrs[i], "style") == 0) {
      parseStyle(p, attrs[i + 1]);
    } else {
      parseAttribute(p, attrs[i], attrs[i + 1]);
    }
  }
}

}  // namespace zynsvg::detail
