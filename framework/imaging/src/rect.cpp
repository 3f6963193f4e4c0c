// Whole-pixel and float rectangles. Whole-pixel arithmetic runs in 64 bits so that rectangles near
// the ends of the 32-bit range never wrap; float spans follow the rules of their special lengths.
#include "lumora/rect.h"

#include <cmath>

#include "lumora_internal.h"

using lumora::detail::clampToInt32;

extern "C" {

int32_t LumoraIntRect_getX(const LumoraIntRect *r) { return r ? r->x : 0; }
int32_t LumoraIntRect_getY(const LumoraIntRect *r) { return r ? r->y : 0; }

// The right edge is the last pixel inside, not the one after it: x 10 with width 5 gives 14. A
// width of zero or less gives x itself.
int32_t LumoraIntRect_getRight(const LumoraIntRect *r) {
  if (!r) return 0;
  return r->width > 0 ? clampToInt32(int64_t(r->x) + r->width - 1) : r->x;
}

int32_t LumoraIntRect_getBottom(const LumoraIntRect *r) {
  if (!r) return 0;
  return r->height > 0 ? clampToInt32(int64_t(r->y) + r->height - 1) : r->y;
}

int32_t LumoraIntRect_getWidth(const LumoraIntRect *r) { return r && r->width > 0 ? r->width : 0; }
int32_t LumoraIntRect_getHeight(const LumoraIntRect *r) {
  return r && r->height > 0 ? r->height : 0;
}

// A negative length does not count as empty, because overlapAxis reads it as open-ended. A null
// rectangle does count as empty.
int LumoraIntRect_isEmpty(const LumoraIntRect *r) {
  return !r || r->width == 0 || r->height == 0 ? 1 : 0;
}

// Two empty rectangles are equal wherever they lie. Null equals only null, not an empty rectangle.
int LumoraIntRect_equals(const LumoraIntRect *a, const LumoraIntRect *b) {
  if (!a || !b) return !a && !b ? 1 : 0;
  bool ea = LumoraIntRect_isEmpty(a), eb = LumoraIntRect_isEmpty(b);
  if (ea || eb) return ea && eb ? 1 : 0;
  return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height ? 1 : 0;
}

void LumoraIntRect_set(LumoraIntRect *out, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!out) return;
  // A negative size becomes the zero rectangle here, so an open-ended length cannot be made
  // through this call.
  if (width < 1 || height < 1) {
    *out = {0, 0, 0, 0};
  } else {
    *out = {x, y, width, height};
  }
}

// Both corners belong to the rectangle and may come in either order: x1 = 7 and x2 = 3 give x 3
// and width 5.
void LumoraIntRect_setCorners(LumoraIntRect *out, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!out) return;
  int64_t dx = x1 < x2 ? int64_t(x2) - x1 : int64_t(x1) - x2;
  int64_t dy = y1 < y2 ? int64_t(y2) - y1 : int64_t(y1) - y2;
  // The length is the difference plus one, so 2147483646 is the largest difference whose length
  // still fits in 32 bits.
  if (dx > 2147483646 || dy > 2147483646) {
    *out = {0, 0, 0, 0};
    return;
  }
  *out = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, int32_t(dx + 1), int32_t(dy + 1)};
}

void LumoraIntRect_clear(LumoraIntRect *out) {
  if (out) *out = {0, 0, 0, 0};
}

void LumoraIntRect_copy(LumoraIntRect *out, const LumoraIntRect *source) {
  if (!out) return;
  if (source) {
    *out = *source;
  } else {
    *out = {0, 0, 0, 0};
  }
}

}  // extern "C"

namespace {

// One axis of the whole-pixel intersection; a negative length runs to infinity. False when the
// two do not overlap.
bool overlapAxis(int32_t as, int32_t al, int32_t bs, int32_t bl, int32_t *start, int32_t *length) {
  if (al == 0 || bl == 0) return false;
  int64_t s = as > bs ? as : bs;
  // With one side open the overlap ends where the other side ends: start 0, length 10 against
  // start 4, length -1 gives start 4, length 6.
  bool aOpen = al < 0, bOpen = bl < 0;
  if (aOpen && bOpen) {
    *start = int32_t(s);
    *length = -1;
    return true;
  }
  int64_t ae = int64_t(as) + al, be = int64_t(bs) + bl;
  int64_t e = aOpen ? be : bOpen ? ae : (ae < be ? ae : be);
  // Ends are exclusive here, so ranges that merely touch do not overlap.
  if (e <= s) return false;
  *start = int32_t(s);
  *length = clampToInt32(e - s);
  return true;
}

}  // namespace

extern "C" {

void LumoraIntRect_intersect(LumoraIntRect *out, const LumoraIntRect *a, const LumoraIntRect *b) {
  if (!out) return;
  if (!a || !b) {
    // A missing operand sets no limit, so the other one is the result. With both missing, the copy
    // of null gives the zero rectangle.
    LumoraIntRect_copy(out, a ? a : b);
    return;
  }
  // The result is built in a local, so out may be the same object as a or b. A miss on either axis
  // replaces both axes with zeros.
  LumoraIntRect r;
  if (!overlapAxis(a->x, a->width, b->x, b->width, &r.x, &r.width) ||
      !overlapAxis(a->y, a->height, b->y, b->height, &r.y, &r.height)) {
    r = {0, 0, 0, 0};
  }
  *out = r;
}

}  // extern "C"

// ---- Float rectangles ----

namespace {

void *rectInit(void *object, int32_t) {
  *static_cast<LumoraRect *>(object) = {0, 0, 0, 0};
  return object;
}

void *rectRecycle(void *object, int32_t) { return rectInit(object, 0); }

// Rounds half away from zero into the 32-bit range (a NaN gives 0).
int64_t roundToPixel(float v) {
  double r = std::round(double(v));
  if (!(r == r)) return 0;
  // The limits are applied before the cast because converting an out-of-range double to an integer
  // is undefined.
  if (r > 2147483647.0) return 2147483647;
  if (r < -2147483648.0) return -2147483648LL;
  return int64_t(r);
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(LumoraRect, "LumoraRect", sizeof(LumoraRect), rectInit, nullptr, rectRecycle)
ZYN_CLASS_DEFINE_NEW(LumoraRect)

float LumoraRect_getX(const LumoraRect *r) { return r ? r->x : 0.0f; }
float LumoraRect_getY(const LumoraRect *r) { return r ? r->y : 0.0f; }
float LumoraRect_getWidth(const LumoraRect *r) { return r && r->width > 0 ? r->width : 0.0f; }
float LumoraRect_getHeight(const LumoraRect *r) { return r && r->height > 0 ? r->height : 0.0f; }

float LumoraRect_getRight(const LumoraRect *r) {
  if (!r) return 0.0f;
  return r->width > 0 ? r->x + r->width : r->x;
}

float LumoraRect_getBottom(const LumoraRect *r) {
  if (!r) return 0.0f;
  return r->height > 0 ? r->y + r->height : r->y;
}

// Null is not empty here, unlike in LumoraIntRect_isEmpty: the float functions treat a missing
// rectangle as unset spans.
int LumoraRect_isEmpty(const LumoraRect *r) {
  return r && (r->width == 0 || r->height == 0) ? 1 : 0;
}

void LumoraRect_set(LumoraRect *r, float x, float y, float width, float height) {
  if (!r) return;
  // A negative size is turned round so that the same area is kept: x 10 with width -4 becomes x 6
  // with width 4.
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  *r = {x, y, width, height};
}

// The width is the plain distance between the corners, without the extra one of the whole-pixel
// version: 3 and 7 give 4.
void LumoraRect_setCorners(LumoraRect *r, float x1, float y1, float x2, float y2) {
  if (!r) return;
  *r = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, std::fabs(x2 - x1), std::fabs(y2 - y1)};
}

void LumoraRect_copy(LumoraRect *out, const LumoraRect *source) {
  if (!out) return;
  if (source) {
    *out = *source;
  } else {
    *out = {0, 0, LUMORA_SPAN_UNSET, LUMORA_SPAN_UNSET};
  }
}

// Splits the rectangle into one span per axis. A null rectangle gives unset spans, which
// LumoraSpan_intersect passes over in favour of the other operand.
void LumoraRect_getAxes(const LumoraRect *r, LumoraSpan *xSpan, LumoraSpan *ySpan) {
  LumoraSpan xs = {0, LUMORA_SPAN_UNSET}, ys = {0, LUMORA_SPAN_UNSET};
  if (r) {
    xs = {r->x, r->width};
    ys = {r->y, r->height};
  }
  if (xSpan) *xSpan = xs;
  if (ySpan) *ySpan = ys;
}

int LumoraSpan_isUnset(const LumoraSpan *span) {
  return !span || span->length == LUMORA_SPAN_UNSET ? 1 : 0;
}

void LumoraSpan_intersect(LumoraSpan *out, const LumoraSpan *a, const LumoraSpan *b) {
  if (!out) return;
  // Null counts as unset, so past the early return below both pointers can be read.
  bool unsetA = LumoraSpan_isUnset(a), unsetB = LumoraSpan_isUnset(b);
  if (unsetA || unsetB) {
    *out = !unsetA ? *a : !unsetB ? *b : LumoraSpan{0, LUMORA_SPAN_UNSET};
    return;
  }
  // L starts first (a on equal starts), R after it.
  const LumoraSpan L = b->start < a->start ? *b : *a;
  // L and R are copies, so writing out at the end cannot disturb the operands when it is one of
  // them.
  const LumoraSpan R = b->start < a->start ? *a : *b;
  // For the special lengths this sum means nothing. It is used just in the branches where L has an
  // ordinary length.
  const float lEnd = L.start + L.length;
  LumoraSpan r;
  if (L.length == LUMORA_SPAN_TO_END) {
    // L covers everything from its start on, so R survives whole, unless R runs backwards; then
    // the overlap is the stretch between the two starts.
    r = R.length == LUMORA_SPAN_TO_START ? LumoraSpan{L.start, R.start - L.start} : R;
  } else if (L.length == LUMORA_SPAN_TO_START) {
    // L ends at its own start and R begins no earlier, so they share a stretch only if R also runs
    // backwards.
    r = {L.start, R.length == LUMORA_SPAN_TO_START ? LUMORA_SPAN_TO_START : 0.0f};
  } else if (R.length == LUMORA_SPAN_TO_END) {
    r = {R.start, R.start >= lEnd ? 0.0f : lEnd - R.start};
  } else if (R.length == LUMORA_SPAN_TO_START) {
    // R covers everything before its start: it either takes in the whole of L or cuts L off at
    // R.start.
    r = R.start >= lEnd ? L : LumoraSpan{L.start, R.start - L.start};
  } else if (R.start >= lEnd) {
    r = {L.start, 0.0f};
  } else {
    // With L from 0 to 10, R at 4 with length 3 ends inside and is kept, while R at 4 with length
    // 9 is cut to length 6.
    r = R.start + R.length < lEnd ? R : LumoraSpan{R.start, lEnd - R.start};
  }
  *out = r;
}

void LumoraRect_intersect(LumoraRect *out, const LumoraRect *a, const LumoraRect *b) {
  if (!out) return;
  LumoraSpan ax, ay, bx, by, x, y;
  LumoraRect_getAxes(a, &ax, &ay);
  LumoraRect_getAxes(b, &bx, &by);
  LumoraSpan_intersect(&x, &ax, &bx);
  LumoraSpan_intersect(&y, &ay, &by);
  *out = {x.start, y.start, x.length, y.length};
}

// Rounds the two edges rather than the position and the size, so rectangles that share an edge
// also share it in pixels. From x 0.4 with width 1.2 the edges 0.4 and 1.6 become 0 and 2, giving
// width 2.
void LumoraRect_toPixels(LumoraIntRect *out, const LumoraRect *r, const LumoraIntRect *clip) {
  if (!out) return;
  if (!r) {
    LumoraIntRect_copy(out, clip);
    return;
  }
  int64_t x = roundToPixel(r->x), y = roundToPixel(r->y);
  int64_t w = 0, h = 0;
  if (r->width > 0) {
    w = roundToPixel(r->x + r->width) - x;
    // A thin but positive size keeps at least one pixel: x 1.1 with width 0.2 rounds to 1 on both
    // edges.
    if (w == 0) w = 1;
  }
  if (r->height > 0) {
    h = roundToPixel(r->y + r->height) - y;
    if (h == 0) h = 1;
  }
  // The edges may lie almost 2^32 apart, so the lengths are clamped before they are narrowed.
  LumoraIntRect pixels = {int32_t(x), int32_t(y), clampToInt32(w), clampToInt32(h)};
  LumoraIntRect_intersect(out, &pixels, clip);
}

}  // extern "C"
