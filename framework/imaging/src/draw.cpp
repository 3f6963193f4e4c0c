// Drawing: thick anti-aliased segments, ellipses with arcs and rings, even-odd polygons,
// gradients, noise and a brush ellipse, with the library's own numeric functions. Lines and
// ellipses write rgba pixels directly and compose other bitmaps pixel by pixel through fills.
#include "lumora/draw.h"

#include <cmath>
#include <cstring>

#include "lumora/color.h"
#include "lumora/pixels.h"
#include "lumora/transfer.h"
#include "lumora_internal.h"
#include "zynsal/mem.h"
#include "zynsal/random.h"

using lumora::detail::clampToInt32;
using lumora::detail::composePixel;

extern "C" {

// exp by halving the argument below 1, a ten-term series, and squaring back.
double lumoraExp(double x) {
  if (x == 0) return 1;
  if (x >= 90 || x <= -90) return 0;
  // NaN fails the comparisons above and would also end the halving at once, so it is handed back
  // here.
  if (!(x == x)) return x;
  double a = std::fabs(x);
  // n counts the halvings to be undone by squaring: 3 becomes 1.5, then 0.75 with n = 2, and
  // exp(0.75) = 2.117 squared twice is about 20.09.
  int n = 0;
  while (a >= 1) a /= 2, n++;
  double s = 1;
  // Horner's form, evaluated from the tenth term inwards, needs neither powers nor factorials.
  for (int k = 10; k >= 1; k--) s = 1 + a / k * s;
  while (n-- > 0) s *= s;
  // The series ran on the absolute value, so a negative argument takes the reciprocal.
  return x < 0 ? 1 / s : s;
}

// ln by halving into [0.5, 1.5), a six-term series and n ln 2.
double lumoraLn(double x) {
  // Zero, negative numbers and NaN share the result 0; the negated comparison is what catches NaN.
  if (!(x > 0) || x == 1) return 0;
  if (std::isinf(x)) return x;
  // The reciprocal is above 2, so this recursion goes one level deep.
  if (x < 0.5) return -lumoraLn(1 / x);
  int n = 0;
  if (x >= 1.5) {
    while (x >= 1024) x /= 1024, n += 10;
    while (x >= 1) x /= 2, n++;
  }
  // b lies between -0.5 and 0.5, where the short series is usable. For x = 8 four halvings reach
  // 0.5; the series gives -0.69115, and adding 4 * 0.6931472 makes about 2.0814 against a true
  // 2.0794.
  const double b = x - 1;
  const double series = b - b * b / 2 + b * b * b / 3 - b * b * b * b / 4 + b * b * b * b * b / 5 -
                        b * b * b * b * b * b / 6;
  return series + n * 0.6931472;
}

// Newton's steps below 1024, exp(ln(x) / 2) above.
double lumoraSqrt(double x) {
  if (!(x > 0)) return 0;
  if (std::isinf(x)) return x;
  // Large arguments would start too far off for the eight fixed steps below, so precision is
  // traded for range through the logarithm.
  if (x >= 1024) return lumoraExp(lumoraLn(x) / 2);
  double r = x < 1 ? 1.5 * x : x / 2;
  // There is no convergence test, so the cost is fixed. For x = 2 the start is 1 and the steps
  // give 1.5, 1.4167 and 1.414216.
  for (int i = 0; i < 8; i++) r = (r + x / r) / 2;
  return r;
}

// cos by reducing the argument below 1, a short series and the doubling formula back.
double lumoraCos(double x) {
  if (!std::isfinite(x)) return std::nan("");
  double a = std::fabs(x);
  // n remembers the halvings for the doubling formula: 3 becomes 0.75 with n = 2, and cos 0.75 =
  // 0.7317 turns into 0.0707 and then -0.9900. A doubling can magnify the error up to four times,
  // so large arguments lose precision.
  int n = 0;
  while (a >= 1024) a /= 1024, n += 10;
  while (a >= 1) a /= 2, n++;
  const double s = a * a;
  // Nested form of the even power series up to the tenth power; the sign of x was dropped because
  // cosine is even.
  double c = 1 - s / 2 * (1 - s / 12 * (1 - s / 30 * (1 - s / 56 * (1 - s / 90))));
  while (n-- > 0) c = 2 * c * c - 1;
  return c;
}

// The constant is half of pi rounded to single precision, so the sine of 0 comes out as a tiny
// negative number, not exactly 0.
double lumoraSin(double x) { return lumoraCos(1.5707963705062866 - x); }

void LumoraLine_init(LumoraLine *line, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     float width) {
  if (!line) return;
  // The differences of 32-bit coordinates can need 33 bits, so they are taken in 64 and clamped
  // when stored.
  const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
  line->x1 = x1, line->y1 = y1, line->x2 = x2, line->y2 = y2;
  line->c = clampToInt32(int64_t(x2) * y1 - int64_t(x1) * y2);
  line->dx = clampToInt32(dx), line->dy = clampToInt32(dy);
  // A NaN width fails the comparison and becomes 0 like a negative one.
  line->width = width > 0 ? width : 0;
  // A stroke wider than any picture reaches every pixel (and no further than 32 bits count).
  const double reach = std::ceil((double(line->width) + 1) / 2);
  line->reach = reach < INT32_MAX ? int32_t(reach) : INT32_MAX;
  line->halfWidth = line->width / 2;
  line->halfWidthSquared = line->halfWidth * line->halfWidth;
  const double ax = std::fabs(double(dx)), ay = std::fabs(double(dy));
  const double m = ax > ay ? ax : ay, n = ax > ay ? ay : ax;
  // Factoring out the longer side keeps the root's argument between 1 and 2, where lumoraSqrt uses
  // Newton's steps. For sides 3 and 4 this is 4 * sqrt(1.5625) = 5.
  line->length = m > 0 ? float(m * lumoraSqrt(1 + (n / m) * (n / m))) : 0.0f;
  // A segment of no length stores 0 instead of dividing; the functions below test length
  // themselves.
  line->inverseLength = line->length > 0 ? 1 / line->length : 0;
  line->inverseLengthSquared = line->inverseLength * line->inverseLength;
}

float LumoraLine_perpendicular(const LumoraLine *line, float px, float py) {
  // The result is signed by the side of the line: for (0, 0) to (10, 0) the point (5, 2) gives -2.
  // LumoraLine_distance drops the sign.
  if (!line || line->length <= 0) return 0;
  // (px dy - py dx + c) / length, written relative to (x1, y1) so that it stays exact for far
  // coordinates.
  return ((px - float(line->x1)) * float(line->dy) - (py - float(line->y1)) * float(line->dx)) /
         line->length;
}

float LumoraLine_along(const LumoraLine *line, float px, float py) {
  // Projects the point on the segment's direction: 0 at the first end, length at the second, and
  // outside that range beyond the ends.
  if (!line || line->length <= 0) return 0;
  return ((px - float(line->x1)) * float(line->dx) + (py - float(line->y1)) * float(line->dy)) /
         line->length;
}

float LumoraLine_distance(const LumoraLine *line, float px, float py, float *fraction) {
  // Set first, so that the early returns for a missing line or a dot leave a defined value.
  if (fraction) *fraction = 0;
  if (!line) return 1e30f;
  const float w2 = line->halfWidth, len = line->length;
  if (len <= 0) {
    // A segment of no length is a dot: round for thick strokes, square for thin ones.
    const float fx = px - float(line->x1), fy = py - float(line->y1);
    // The larger of the two axis distances describes a square around the point.
    if (w2 <= 0.5f) return std::fmax(std::fabs(fx), std::fabs(fy)) - w2;
    return float(lumoraSqrt(double(fx) * fx + double(fy) * fy)) - w2;
  }
  // Signed distance to the stroke's long sides: negative inside, 0 on the edge, positive outside.
  // The caps below can only raise it, through fmax.
  const float g = std::fabs(LumoraLine_perpendicular(line, px, py)) - w2;
  const float h = LumoraLine_along(line, px, py);
  if (fraction) *fraction = h / len;
  // Thin strokes get square ends pushed out by half the width, with no root to compute.
  if (w2 <= 0.5f) return std::fmax(g, std::fmax(h - (len + w2), -w2 - h));
  // Distance to a round cap of radius w2 about an end point, in double so that far coordinates
  // keep their fractions.
  auto to = [&](int32_t x, int32_t y) {
    const double fx = double(px) - x, fy = double(py) - y;
    return float(lumoraSqrt(fx * fx + fy * fy)) - w2;
  };
  // Past the cap the result is at least w2, which exceeds 0.5 here, so drawLine's coverage test
  // rejects the point.
  if (h <= -w2) return std::fmax(g, -h);
  // Within the cap's reach the round end decides. For (0, 0) to (10, 0) with width 4, the point
  // (-1, 0) gives the larger of -2 and 1 - 2, that is -1.
  if (h < 0) return std::fmax(g, to(line->x1, line->y1));
  if (h <= len) return g;
  if (h < len + w2) return std::fmax(g, to(line->x2, line->y2));
  return std::fmax(g, h - len);
}

int32_t LumoraEllipse_coverage(const LumoraEllipse *e, float px, float py) {
  if (!e) return 0;
  const float f = px - e->cx, g = py - e->cy;
  if (e->arcKind == 1 || e->arcKind == 2) {
    bool in;
    if (e->arcKind == 1) {
      // Cross products tell on which side of the two radii the point lies; it is within the wedge
      // when both signs agree with that of reference.
      const float m = e->p2y * f - g * e->p2x, o = e->p1x * g - e->p1y * f;
      in = (e->reference >= 0 && o >= 0 && m >= 0) || (e->reference <= 0 && o <= 0 && m <= 0);
    } else {
      // reference holds the centre's side of the chord with the opposite sign to m, so agreement
      // means the side away from the centre.
      const float m = (e->p2y - e->p1y) * (f - e->p1x) - (e->p2x - e->p1x) * (g - e->p1y);
      in = (e->reference >= 0 && m >= 0) || (e->reference <= 0 && m <= 0);
    }
    // For arcs of 180 degrees or more the region tested is the part to leave out, so the answer is
    // turned round.
    if (in == bool(e->inverted)) return 0;
  }
  const float h = f * f / e->rx2 + g * g / e->ry2;
  if (h <= 1) return 255;
  // Beyond an ellipse one pixel larger nothing is covered, which saves the two roots for far
  // pixels.
  if (f * f / e->outerRx2 + g * g / e->outerRy2 >= 1) return 0;
  // The distance to the boundary along the ray from the centre.
  const double root = lumoraSqrt(h);
  const double bx = f / root, by = g / root;
  const double d = lumoraSqrt((f - bx) * (f - bx) + (g - by) * (g - by));
  // Coverage falls from 255 to 0 across one pixel outside the boundary. On a circle of radius 5, a
  // point 5.5 from the centre has d = 0.5 and coverage of about 127.
  const double k = (1 - d) * 255;
  return k <= 0 ? 0 : k >= 255 ? 255 : int32_t(k);
}

}  // extern "C"

namespace {

// The visible area cut by a box of inclusive corners; false when nothing remains.
bool visibleBox(const LumoraBitmap *b, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                LumoraIntRect *out) {
  const int64_t vw = LumoraBitmap_getVisibleWidth(b), vh = LumoraBitmap_getVisibleHeight(b);
  // The corners stay in 64 bits so that callers may widen a box past the 32-bit range. Columns -5
  // to 10 on a wide bitmap become 0 to 10, a width of 11.
  const int64_t l = x1 > 0 ? x1 : 0, t = y1 > 0 ? y1 : 0;
  const int64_t r = x2 < vw - 1 ? x2 : vw - 1, bo = y2 < vh - 1 ? y2 : vh - 1;
  // An empty bitmap ends up here too, since its last column or row is -1.
  if (l > r || t > bo) return false;
  *out = LumoraIntRect{int32_t(l), int32_t(t), int32_t(r - l + 1), int32_t(bo - t + 1)};
  return true;
}

// Writes pixels one at a time: directly into an rgba buffer, else through one-pixel fills.
class PixelSink {
 public:
  PixelSink(LumoraBitmap *b, int32_t mode) : b_(b), mode_(mode) {
    // A failed lock leaves ok_ false, which callers must test before drawing.
    if (LumoraBitmap_lock(b) != 0) return;
    locked_ = true;
    // Both conditions matter: put steps four bytes per pixel and composes straight rgba.
    if (LumoraBitmap_getColorMode(b) == LUMORA_MODE_RGBA && LumoraBitmap_getBytesPerPixel(b) == 4) {
      buffer_ = LumoraBitmap_getBuffer(b);
      pitch_ = LumoraBitmap_getPitch(b);
    }
    if (!buffer_) {
      const bool rgba = LumoraBitmap_getColorMode(b) == LUMORA_MODE_RGBA;
      // The one-pixel fills take their own lock, so this one is given back and the destructor is
      // told not to release it again.
      LumoraBitmap_unlock(b);
      locked_ = false;
      // Bitmaps other than rgba take replace only: one try reports the refusal once. An rgba
      // bitmap without pixels has nothing to draw into.
      refused_ = rgba || mode != LUMORA_COMPOSE_REPLACE;
      // Marking an rgba bitmap as already reported suppresses the trial fill, which would have no
      // buffer either.
      reported_ = rgba;
    }
    ok_ = true;
  }
  ~PixelSink() {
    if (locked_) LumoraBitmap_unlock(b_);
  }
  bool ok() const { return ok_; }
  bool refused() {
    // The trial fill uses the refused mode, so it logs the reason and returns before any pixel
    // changes.
    if (refused_ && !reported_) {
      reported_ = true;
      LumoraBitmap_composeFill(b_, 0, 0, 1, 1, 0, mode_);
    }
    return refused_;
  }
  void put(int32_t x, int32_t y, const uint8_t *rgba) {
    // Coordinates are not checked on this path; callers pass positions from a box already cut to
    // the visible area.
    if (buffer_) {
      uint8_t *d = buffer_ + int64_t(y) * pitch_ + int64_t(x) * 4;
      // composePixel leaves the pixel untouched for an unknown mode, and the colour is then simply
      // stored.
      if (!composePixel(d, rgba, mode_)) memcpy(d, rgba, 4);
    } else {
      LumoraBitmap_composeFill(b_, x, y, 1, 1,
                               LumoraColor_packARGB(rgba[0], rgba[1], rgba[2], rgba[3]), mode_);
    }
  }

 private:
  LumoraBitmap *b_;
  int32_t mode_;
  uint8_t *buffer_ = nullptr;
  int32_t pitch_ = 0;
  bool locked_ = false, ok_ = false, refused_ = false, reported_ = false;
};

void colourOr(const uint8_t *colour, uint32_t fallback, uint8_t out[4]) {
  if (colour) {
    memcpy(out, colour, 4);
  } else {
    // The fallback word is taken byte by byte in memory order, the same rgba layout a given colour
    // has.
    memcpy(out, &fallback, 4);
  }
}

// The columns of row y where the stroke can reach: where both the distance across and the
// position along the segment stay within a margin of the stroke.
void lineRowRange(const LumoraLine &l, int64_t y, int64_t *from, int64_t *to) {
  // A dot has no direction to bound by, so the caller's range stands and the whole row of its box
  // is tested.
  if (l.length <= 0) return;
  // Deliberately wider than the half width plus the half pixel where drawLine stops, so rounding
  // here cannot cut off covered pixels.
  const double margin = double(l.halfWidth) * 1.5 + 2;
  const double len = l.length;
  double lo = -1e18, hi = 1e18;
  // perpendicular(x) = ((x - x1) dy - (y - y1) dx) / len, along(x) = ((x - x1) dx + (y - y1) dy) /
  // len
  auto bound = [&](double slope, double offset, double low, double high) {
    // With no slope the value is the same along the row, so the row is either unrestricted or
    // empty; lo above hi marks the empty case.
    if (slope == 0) {
      if (offset < low || offset > high) lo = 1, hi = 0;
      return;
    }
    double a = (low - offset) / slope, b = (high - offset) / slope;
    // Dividing by a negative slope reverses the interval.
    if (a > b) std::swap(a, b);
    lo = std::fmax(lo, a), hi = std::fmin(hi, b);
  };
  const double fy = double(y - l.y1);
  // The first call limits the distance across, the second the position along. For (10, 5) to (30,
  // 5) with width 2 the margin is 3.5, so row 5 allows offsets -3.5 to 23.5, which become columns
  // 5 to 35 below.
  bound(l.dy / len, -fy * l.dx / len, -margin, margin);
  bound(l.dx / len, fy * l.dy / len, -margin, len + margin);
  if (lo > hi) {
    *from = 1, *to = 0;
    return;
  }
  const double x0 = std::floor(lo) + l.x1 - 1, x1 = std::ceil(hi) + l.x1 + 1;
  // The range can only shrink, and comparing in double first keeps the huge starting bounds from
  // being converted to integers.
  if (x0 > double(*from)) *from = int64_t(x0);
  if (x1 < double(*to)) *to = int64_t(x1);
}

}  // namespace

extern "C" {

int LumoraBitmap_drawLine(LumoraBitmap *bitmap, const uint8_t *colour, LumoraComposeMode mode,
                          const LumoraRegion *clip, int32_t x1, int32_t y1, double width,
                          int32_t x2, int32_t y2) {
  // The second test catches a positive double that becomes 0 as a float.
  if (!bitmap || !(width > 0) || !(float(width) > 0)) return 0;
  uint8_t c[4];
  colourOr(colour, LumoraBitmap_getForeground(bitmap), c);
  if (mode == 0) mode = LumoraBitmap_getComposeMode(bitmap);
  LumoraLine line;
  LumoraLine_init(&line, x1, y1, x2, y2, float(width));
  LumoraIntRect box;
  // The box grows by reach on all sides; if that misses the visible area, the bitmap is not even
  // locked.
  if (!visibleBox(bitmap, int64_t(x1 < x2 ? x1 : x2) - line.reach,
                  int64_t(y1 < y2 ? y1 : y2) - line.reach, int64_t(x1 < x2 ? x2 : x1) + line.reach,
                  int64_t(y1 < y2 ? y2 : y1) + line.reach, &box)) {
    return 0;
  }
  PixelSink sink(bitmap, mode);
  if (!sink.ok()) return -1;
  if (sink.refused()) return 0;
  const bool thin = line.halfWidth < 0.5f;
  auto scan = [&](const LumoraIntRect &r) {
    for (int64_t y = r.y; y < int64_t(r.y) + r.height; y++) {
      int64_t from = r.x, to = int64_t(r.x) + r.width - 1;
      lineRowRange(line, y, &from, &to);
      bool covered = false;
      for (int64_t x = from; x <= to; x++) {
        const float t = LumoraLine_distance(&line, float(x), float(y), nullptr);
        // A stroke crosses a row in a single run, so the first uncovered pixel after a covered one
        // ends the row. The negated comparison also treats NaN as uncovered.
        if (!(t < 0.5f)) {
          if (covered) break;
          continue;
        }
        covered = true;
        float value;
        // A stroke under one pixel wide cannot fill a pixel, so its width caps the coverage: width
        // 0.5 gives at most 127.
        if (thin) {
          value = t <= 0 ? 255 * line.width : 255 * std::fmin(line.width, 0.5f - t);
        } else {
          // The edge runs through t = 0 at half coverage: t = 0 gives 127, and t = -0.5 or less
          // gives 255.
          value = t > -0.5f ? 255 * (0.5f - t) : 255;
        }
        const int32_t v = int32_t(value);
        if (v < 1) continue;
        // Coverage scales alpha alone; the mode's arithmetic then does the blending.
        const uint8_t px[4] = {c[0], c[1], c[2], uint8_t(v >= 255 ? c[3] : c[3] * v / 255)};
        sink.put(int32_t(x), int32_t(y), px);
      }
    }
  };
  if (!clip) {
    scan(box);
  } else {
    const int64_t n = LumoraRegion_getCount(clip);
    for (int64_t i = 0; i < n; i++) {
      LumoraIntRect r;
      LumoraRegion_getRect(clip, i, &r);
      // Cutting the clip rectangle to the box keeps the columns and rows inside the visible area,
      // which sink.put relies on.
      LumoraIntRect_intersect(&r, &r, &box);
      if (!LumoraIntRect_isEmpty(&r)) scan(r);
    }
  }
  return 0;
}

int LumoraBitmap_drawEllipse(LumoraBitmap *bitmap, const uint8_t *outline, const uint8_t *fill,
                             int32_t x1, int32_t y1, int32_t x2, int32_t y2, float start,
                             float extent, int32_t outlineWidth, int32_t arcFlags) {
  if (!bitmap || (!outline && !fill)) return 0;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  LumoraEllipse e = {};
  e.cx = float((double(x1) + x2) / 2), e.cy = float((double(y1) + y2) / 2);
  // The corners are inclusive, hence the extra 1: columns 0 to 9 give centre 4.5 and radius 5.
  const float rx = float((double(x2) - x1 + 1) / 2), ry = float((double(y2) - y1 + 1) / 2);
  e.rx2 = rx * rx, e.ry2 = ry * ry, e.outerRx2 = (rx + 1) * (rx + 1),
  e.outerRy2 = (ry + 1) * (ry + 1);
  // No flags or bit 0 selects the pie, and bit 0 wins over bit 1 when both are set.
  const bool pie = arcFlags == 0 || (arcFlags & 1), chord = (arcFlags & 2) && !(arcFlags & 1);
  // A full turn or more leaves arcKind at 0, so the coverage skips the angular test.
  if (extent < 360 && extent > -360 && (pie || chord)) {
    const double k = 3.141592653589793 / 180;
    // y grows downwards, so the sine is negated and angles run anticlockwise: 90 degrees is the
    // top point.
    e.p1x = float(rx * lumoraCos(start * k)), e.p1y = float(-ry * lumoraSin(start * k));
    e.p2x = float(rx * lumoraCos((start + extent) * k));
    e.p2y = float(-ry * lumoraSin((start + extent) * k));
    if (chord) {
      e.arcKind = 2;
      e.reference = (e.p2x - e.p1x) * (-e.p1y) - (e.p2y - e.p1y) * (-e.p1x);
    } else {
      e.arcKind = 1;
      e.reference = e.p1x * e.p2y - e.p1y * e.p2x;
    }
    e.inverted = std::fabs(extent) >= 180 ? 1 : 0;
  }
  LumoraEllipse inner = {};
  // The ring needs an interior left over. With corners 0 and 9, width 4 passes because 8 < 9 and
  // leaves columns 4 to 5; width 5 fails, and the outline colour covers the whole shape.
  const bool hasInner = outlineWidth > 0 && 2 * int64_t(outlineWidth) < int64_t(x2) - x1 &&
                        2 * int64_t(outlineWidth) < int64_t(y2) - y1;
  if (hasInner) {
    const int64_t ix1 = int64_t(x1) + outlineWidth, ix2 = int64_t(x2) - outlineWidth;
    const int64_t iy1 = int64_t(y1) + outlineWidth, iy2 = int64_t(y2) - outlineWidth;
    // The inner ellipse keeps arcKind 0, since the outer one already settles which part of the
    // turn is drawn.
    inner.cx = e.cx, inner.cy = e.cy;
    const float irx = float(double(ix2 - ix1 + 1) / 2), iry = float(double(iy2 - iy1 + 1) / 2);
    inner.rx2 = irx * irx, inner.ry2 = iry * iry;
    inner.outerRx2 = (irx + 1) * (irx + 1), inner.outerRy2 = (iry + 1) * (iry + 1);
  }
  LumoraIntRect box;
  if (!visibleBox(bitmap, x1, y1, x2, y2, &box)) return 0;
  PixelSink sink(bitmap, LUMORA_COMPOSE_OVER);
  if (!sink.ok()) return -1;
  if (sink.refused()) return 0;
  const uint8_t zero[4] = {0, 0, 0, 0};
  // A missing colour becomes fully transparent, so composing it over leaves the pixels as they
  // are.
  const uint8_t *O = outline ? outline : zero, *F = fill ? fill : zero;
  const uint32_t Oa = O[3], Fa = F[3];
  for (int32_t y = box.y; y < box.y + box.height; y++) {
    for (int32_t x = box.x; x < box.x + box.width; x++) {
      const uint32_t K = uint32_t(LumoraEllipse_coverage(&e, float(x), float(y)));
      if (K == 0) continue;
      uint8_t px[4];
      const uint32_t R =
          hasInner ? uint32_t(LumoraEllipse_coverage(&inner, float(x), float(y))) : 0;
      // Lying inside the inner ellipse implies lying inside the outer one, so K is 255 here and
      // needs no weighting.
      if (R == 255) {
        memcpy(px, F, 3);
        px[3] = uint8_t(Fa);
      } else if (R > 0) {
        // On the ring's inner edge both colours are weighted by coverage times alpha, so a
        // transparent one cannot tint the other. With R = 128 and both opaque, Y = 32640 and Z =
        // 65025, which makes alpha 255.
        const uint32_t Y = R * Fa, Z = Y + (255 - R) * Oa;
        if (Z == 0) continue;  // nothing of either colour to blend
        for (int k = 0; k < 3; k++) px[k] = uint8_t((Y * F[k] + (255 - R) * Oa * O[k]) / Z);
        uint32_t alpha = Z / 255;
        if (K < 255) alpha = alpha * K / 255;
        px[3] = uint8_t(alpha);
      } else {
        memcpy(px, O, 3);
        px[3] = uint8_t(K < 255 ? K * Oa / 255 : Oa);
      }
      sink.put(x, y, px);
    }
  }
  return 0;
}

int LumoraBitmap_drawCircle(LumoraBitmap *bitmap, const uint8_t *outline, const uint8_t *fill,
                            int32_t cx, int32_t cy, int32_t radius, int32_t outlineWidth) {
  // The inclusive corners make the circle 2 * radius + 1 pixels wide; the sums are taken in 64
  // bits and clamped to avoid overflow.
  return LumoraBitmap_drawEllipse(bitmap, outline, fill, clampToInt32(int64_t(cx) - radius),
                                  clampToInt32(int64_t(cy) - radius),
                                  clampToInt32(int64_t(cx) + radius),
                                  clampToInt32(int64_t(cy) + radius), 0, 360, outlineWidth, 0);
}

}  // extern "C"

// ---- Polygons ----

namespace {

// A polygon side walked from top to bottom with integers. x moves by step per row, and error
// collects rem until it passes 0, when x takes one more pixel in direction dir.
struct Edge {
  int64_t x;
  int64_t top;
  int64_t rows;  // remaining
  int64_t step, rem, error, dy;
  int32_t dir;
  void advance(int64_t k) {
    // k rows of the DDA at once: the error stays within (-dy, 0] after every row. Edges of
    // 32-bit coordinates can skip 2^32 rows of up to 2^32 steps: the products take 128 bits,
    // and so x ends within the edge's span.
    __int128 nx = __int128(x) + __int128(k) * step;
    __int128 e = __int128(error) + __int128(k) * rem;
    if (e > 0) {
      // Rounded up, this is the number of extra pixels that brings error back to 0 or below. For a
      // side of 7 columns in 3 rows, step = 2 and rem = 1; two rows at once give x = 4, error 2,
      // one carry, and so x = 5.
      const __int128 carries = (e + dy - 1) / dy;
      nx += dir * carries;
      e -= carries * dy;
    }
    x = int64_t(nx);
    error = int64_t(e);
  }
};

void sortByX(Edge **edges, int64_t n) {
  // Insertion sort needs no extra memory and suits the few crossings of a row; edges with equal x
  // keep their order.
  for (int64_t i = 1; i < n; i++) {
    Edge *e = edges[i];
    int64_t j = i;
    while (j > 0 && edges[j - 1]->x > e->x) edges[j] = edges[j - 1], j--;
    edges[j] = e;
  }
}

}  // namespace

extern "C" {

int LumoraBitmap_scanPolygon(LumoraBitmap *bitmap, const uint8_t *outline, const uint8_t *fill,
                             LumoraComposeMode mode, const int32_t *points, int32_t count) {
  if (!bitmap || !points || count < 3 || (!outline && !fill)) return 0;
  Edge *edges = static_cast<Edge *>(ZynMem_alloc(uint64_t(count) * sizeof(Edge)));
  Edge **active = static_cast<Edge **>(ZynMem_alloc(uint64_t(count) * sizeof(Edge *)));
  if (!edges || !active) {
    ZynMem_free(edges);
    ZynMem_free(active);
    return 0;
  }
  int64_t n = 0, ymin = INT64_MAX, ymax = INT64_MIN;
  for (int32_t i = 0; i < count; i++) {
    int64_t ax = points[2 * i], ay = points[2 * i + 1];
    // The remainder joins the last point to the first, so the caller need not repeat it.
    int64_t bx = points[2 * ((i + 1) % count)], by = points[2 * ((i + 1) % count) + 1];
    // Horizontal sides cross no row, and skipping them keeps dy at 1 or more for the divisions.
    if (ay == by) continue;
    if (ay > by) std::swap(ax, bx), std::swap(ay, by);
    Edge &e = edges[n++];
    const int64_t dx = bx - ax, dy = by - ay, adx = dx < 0 ? -dx : dx;
    e.x = ax, e.top = ay, e.rows = dy, e.dy = dy;
    e.dir = dx < 0 ? -1 : 1;
    if (adx > dy) {
      e.step = e.dir * (adx / dy), e.rem = adx % dy;
    } else {
      e.step = 0, e.rem = adx;
    }
    // The different start makes both directions round alike: x is the exact position rounded up. A
    // side going 7 left in 3 rows passes 0, -2 and -4, one going right 0, 3 and 5.
    e.error = dx < 0 ? 1 - dy : 0;
    if (ay < ymin) ymin = ay;
    if (by > ymax) ymax = by;
  }
  // Only the visible rows are walked; edges that started above them are moved on in one step.
  const int64_t first = ymin > 0 ? ymin : 0;
  const int64_t last =
      ymax < LumoraBitmap_getVisibleHeight(bitmap) ? ymax : LumoraBitmap_getVisibleHeight(bitmap);
  for (int64_t y = first; y < last; y++) {
    int64_t m = 0;
    for (int64_t i = 0; i < n; i++) {
      Edge &e = edges[i];
      // The top row belongs to an edge and the bottom row does not, so a vertex between two sides
      // counts once and the crossings stay even in number.
      if (e.top > y || e.top + e.dy <= y) continue;
      active[m++] = &e;
    }
    for (int64_t i = 0; i < m; i++) {
      Edge &e = *active[i];
      const int64_t done = y - e.top;
      // dy - rows is how far the edge has already moved, so it is advanced just by the missing
      // rows: 100 at once for an edge that began at -100, then one per row.
      if (done > e.dy - e.rows) e.advance(done - (e.dy - e.rows)), e.rows = e.dy - done;
    }
    sortByX(active, m);
    // Even-odd rule: the sorted crossings are taken in pairs, with the inside from the first up to
    // but not including the second.
    for (int64_t i = 0; i + 1 < m; i += 2) {
      const int64_t xa = active[i]->x, xb = active[i + 1]->x, d = xb - xa;
      const int32_t ya = int32_t(y);
      auto box = [&](const uint8_t *c, int64_t x, int64_t w) {
        if (x + w <= 0 || x > INT32_MAX) return;
        // Cuts off the part left of the bitmap before narrowing to 32 bits: x = -3 with w = 10
        // becomes 0 with 7.
        if (x < 0) w += x, x = 0;
        LumoraBitmap_drawBoxAt(bitmap, c, mode, int32_t(x), ya, clampToInt32(w), 1);
      };
      if (!outline) {
        if (d >= 1) box(fill, xa, d);
      } else {
        // The outline takes the end pixels of the span and the fill what lies between. A span of 1
        // is a single outline pixel, and fill appears from 3 on.
        if (d >= 1) box(outline, xa, 1);
        if (d > 1) box(outline, xb - 1, 1);
        if (fill && d > 2) box(fill, xa + 1, d - 2);
      }
    }
  }
  ZynMem_free(edges);
  ZynMem_free(active);
  return 0;
}

int LumoraBitmap_fillPolygon(LumoraBitmap *bitmap, const uint8_t *outline, const uint8_t *fill,
                             LumoraComposeMode mode, const int32_t *points, int32_t count) {
  return LumoraBitmap_scanPolygon(bitmap, outline, fill, mode, points, count);
}

int LumoraBitmap_fillTriangle(LumoraBitmap *bitmap, const uint8_t *outline, const uint8_t *fill,
                              LumoraComposeMode mode, int32_t x1, int32_t y1, int32_t x2,
                              int32_t y2, int32_t x3, int32_t y3) {
  const int32_t points[6] = {x1, y1, x2, y2, x3, y3};
  return LumoraBitmap_scanPolygon(bitmap, outline, fill, mode, points, 3);
}

// ---- Gradients and noise ----

int LumoraBitmap_gradient(LumoraBitmap *bitmap, int32_t x1, int32_t y1, const uint8_t *b,
                          int32_t x2, int32_t y2, const uint8_t *a) {
  if (!bitmap) return 0;
  uint8_t A[4], B[4];
  colourOr(a, LumoraBitmap_getForeground(bitmap), A);
  colourOr(b, LumoraBitmap_getBackground(bitmap), B);
  const int32_t w = LumoraBitmap_getVisibleWidth(bitmap), h = LumoraBitmap_getVisibleHeight(bitmap);
  if (w <= 0 || h <= 0) return 0;
  if (x1 == x2) {
    if (y1 == y2) return 0;
    const int64_t top = y1 < y2 ? y1 : y2, bottom = y1 < y2 ? y2 : y1, span = bottom - top;
    // Whichever end is higher, A belongs to y1 and B to y2.
    const uint8_t *nearColour = y1 < y2 ? A : B, *farColour = y1 < y2 ? B : A;
    const int64_t from = top > 0 ? top : 0, to = bottom < h ? bottom : h;
    for (int64_t y = from; y < to; y++) {
      // e runs from 0 at the top towards 255: halfway down a span of 10 it is 127. The span is at
      // least 1 because equal rows returned above.
      const int64_t e = 255 * (y - top) / span;
      uint8_t c[4];
      for (int k = 0; k < 4; k++)
        c[k] = uint8_t((e * farColour[k] + (255 - e) * nearColour[k]) / 255);
      LumoraBitmap_drawBoxAt(bitmap, c, LUMORA_COMPOSE_REPLACE, 0, int32_t(y), w, 1);
    }
    return 0;
  }
  uint8_t *row = static_cast<uint8_t *>(ZynMem_alloc(uint64_t(w) * 4));
  if (!row) return 0;
  // Coordinate differences can take 33 bits, so their squares and the products with 255 below
  // exceed 64.
  const __int128 dx = int64_t(x2) - x1, dy = int64_t(y2) - y1, L = dx * dx + dy * dy;
  // The fixed seed makes the dithering repeatable: the same call on the same size gives the same
  // picture.
  uint32_t r = 123456789;
  for (int32_t y = 0; y < h; y++) {
    for (int32_t x = 0; x < w; x++) {
      uint8_t *p = row + 4 * int64_t(x);
      const __int128 l = (int64_t(x) - x1) * dx + (int64_t(y) - y1) * dy;
      if (l < 0) {
        memcpy(p, B, 3), p[3] = 0;
      } else if (l >= L) {
        memcpy(p, A, 3), p[3] = 0;
      } else {
        int32_t weight = int32_t(255 * l / L);
        if (weight <= 254) {
          r = (r * 1103515245u + 12345u) & 0x7fffffffu;
          // Dithering: the remainder lost in the division is compared with a pseudo-random number,
          // and weight goes up by one when the remainder is larger. That breaks up bands, and
          // weight stays at 255 or below.
          if (__int128(r >> 16) % L < (255 * l) % L) weight++;
        }
        for (int k = 0; k < 4; k++) p[k] = uint8_t((weight * B[k] + (255 - weight) * A[k]) / 255);
      }
    }
    LumoraBitmap_putRGBA(bitmap, row, 0, y, w, 1, 0);
  }
  ZynMem_free(row);
  return 0;
}

int LumoraBitmap_noise(LumoraBitmap *bitmap, int32_t depth) {
  if (!bitmap) return 0;
  ZynRandom_init();
  if (depth <= 0) depth = 8;
  const int32_t w = LumoraBitmap_getVisibleWidth(bitmap), h = LumoraBitmap_getVisibleHeight(bitmap);
  if (w <= 0 || h <= 0) return 0;
  uint8_t *row = static_cast<uint8_t *>(ZynMem_alloc(uint64_t(w) * 4));
  if (!row) return -1;
  for (int32_t y = 0; y < h; y++) {
    for (int32_t x = 0; x < w; x++) {
      const uint32_t v = ZynRandom_next32();
      uint8_t *p = row + 4 * int64_t(x);
      p[0] = uint8_t(v);
      // Up to depth 8 one random byte is repeated as grey; above it the channels differ, and from
      // 25 alpha is random too.
      p[1] = depth <= 8 ? p[0] : uint8_t(v >> 8);
      p[2] = depth <= 8 ? p[0] : uint8_t(v >> 16);
      p[3] = depth < 25 ? 255 : uint8_t(v >> 24);
    }
    LumoraBitmap_putPixels(bitmap, row, 0, y, w, 1, w * 4, LUMORA_MODE_RGBA,
                           LUMORA_COMPOSE_REPLACE);
  }
  ZynMem_free(row);
  return 0;
}

// ---- The brush ellipse ----

int LumoraBitmap_brushColumn(LumoraBitmap *bitmap, const LumoraBrush *brush, int32_t cx, int32_t cy,
                             int32_t rx, int32_t ry, int32_t column, int32_t from, int32_t to) {
  if (!bitmap || !brush) return 0;
  const int32_t x = clampToInt32(int64_t(cx) + column);
  if (brush->kind == 0) {
    return LumoraBitmap_drawVLine(bitmap, brush->a, x, cy, to);
  }
  const int32_t step = to > from ? 1 : -1;
  // to is exclusive and may lie on either side of from; equal bounds draw nothing.
  for (int64_t f = from; f != to; f += step) {
    // A zero radius would divide by 0, so that axis adds nothing to the distance.
    const double fy = ry ? double(f) / ry : 0, fx = rx ? double(column) / rx : 0;
    double s = fy * fy + fx * fx;
    // s is the squared distance relative to the rim. Kind 1 takes the root for an even ramp:
    // halfway out it gives v = 127, while the square gives 63.
    if (brush->kind == 1) s = lumoraSqrt(s);
    const double scaled = 255 * s;
    const int32_t v = scaled <= 0 ? 0 : scaled >= 255 ? 255 : int32_t(scaled);
    uint8_t c[4];
    // Colour a lies at the centre and b at the rim, with alpha blended like the colours.
    for (int k = 0; k < 4; k++) c[k] = uint8_t((v * brush->b[k] + (255 - v) * brush->a[k]) / 255);
    LumoraBitmap_drawPoint(bitmap, c, x, clampToInt32(int64_t(cy) + f));
  }
  return 0;
}

int LumoraBitmap_drawBrushEllipse(LumoraBitmap *bitmap, const uint8_t *outline,
                                  const LumoraBrush *brush, int32_t cx, int32_t cy, int32_t rx,
                                  int32_t ry, int32_t xmin, int32_t xmax, int32_t ymin,
                                  int32_t ymax) {
  if (!bitmap || rx < 0 || ry < 0) return 0;
  if (xmin > xmax) std::swap(xmin, xmax);
  if (ymin > ymax) std::swap(ymin, ymax);
  // Columns and rows beyond the radii hold nothing, so the window is cut to the ellipse, still
  // relative to its centre.
  xmin = xmin < -rx ? -rx : xmin, xmax = xmax > rx ? rx : xmax;
  ymin = ymin < -ry ? -ry : ymin, ymax = ymax > ry ? ry : ymax;
  // A boundary point satisfies j * j * b2 + k * k * a2 = target, which avoids roots and divisions.
  const double a2 = double(rx) * rx, b2 = double(ry) * ry, target = a2 * b2;
  // k is the half height of the current column. It can only fall as j moves outwards, so the
  // search goes on from the last value and takes at most ry steps in total.
  int64_t k = ry, previous = ry;
  for (int64_t j = 0; j <= rx; j++) {
    auto error = [&](int64_t kk) {
      return std::fabs(double(j) * j * b2 + double(kk) * kk * a2 - target);
    };
    while (k > 0 && error(k - 1) < error(k)) k--;
    const int64_t columns[2] = {j, -j};
    // Column 0 is its own mirror image and is drawn once.
    for (int c = 0; c < (j == 0 ? 1 : 2); c++) {
      const int64_t e = columns[c];
      // Skips the drawing alone: k has been updated already, so columns inside the window still
      // see the right neighbour.
      if (e < xmin || e > xmax) continue;
      const int32_t x = clampToInt32(int64_t(cx) + e);
      const int64_t down = k < ymax ? k : ymax, up = -k > ymin ? -k : ymin;
      if (brush) {
        if (down > 0)
          LumoraBitmap_brushColumn(bitmap, brush, cx, cy, rx, ry, int32_t(e), 0, int32_t(down));
        if (up < 0)
          LumoraBitmap_brushColumn(bitmap, brush, cx, cy, rx, ry, int32_t(e), 0, int32_t(up));
      }
      if (outline) {
        // The column's ends, and the run down to the previous column's end where the outline
        // would otherwise break.
        const int64_t gap = previous > k ? previous - k : 1;
        if (k <= ymax)
          LumoraBitmap_drawVLine(bitmap, outline, x, clampToInt32(int64_t(cy) + k), int32_t(gap));
        if (-k >= ymin)
          LumoraBitmap_drawVLine(bitmap, outline, x, clampToInt32(int64_t(cy) - k), -int32_t(gap));
      }
    }
    // Updated after both mirrored columns, which need the same previous height.
    previous = k;
  }
  return 0;
}

}  // extern "C"
