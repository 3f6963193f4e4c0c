// Arc geometry shared by the accumulator, the orientation fix and the encoder: distances to an
// arc, the nearest-arc rule, areas and containment of contours, the texel packing and extents.
#include <cmath>
#include <utility>

#include "arclist_internal.h"

namespace arclist::detail {
namespace {

// Works on circular arcs given by two ends and a bulge d, the tangent of a quarter of the sweep,
// positive when the arc bends to the left of its travel. arcDistance measures one arc, Nearest
// keeps the best of the results passed to add, and signedDistance reads it back, negative on the
// right. contourArea and contourContains need closed loops. Each pack function and its unpack must
// change together, and the GLSL decoder with them. The extents functions stand apart and treat a
// minimum above its maximum as empty.
double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

}  // namespace

// d must not be zero, as both results divide by it; callers here handle flat arcs first. For a
// chord of 4 and d = 0.5, k is -0.375, so the centre lies 1.5 to the chord's right and the radius
// is 2.5.
void arcCircle(const Arc &arc, glyphy_point_t *centre, double *radius) {
  const double cx = arc.p1.x - arc.p0.x, cy = arc.p1.y - arc.p0.y;
  const double length = std::hypot(cx, cy);
  // From the chord's middle, the centre lies along the left normal (-cy, cx) by (d^2 - 1) / 4d
  // of its length: behind the chord for arcs under a half circle.
  const double k = (arc.d * arc.d - 1) / (4 * arc.d);
  centre->x = (arc.p0.x + arc.p1.x) / 2 - cy * k;
  centre->y = (arc.p0.y + arc.p1.y) / 2 + cx * k;
  *radius = length * (1 + arc.d * arc.d) / (4 * std::fabs(arc.d));
}

glyphy_point_t arcMidpoint(const Arc &arc) {
  const double cx = arc.p1.x - arc.p0.x, cy = arc.p1.y - arc.p0.y;
  return {(arc.p0.x + arc.p1.x) / 2 - cy * arc.d / 2, (arc.p0.y + arc.p1.y) / 2 + cx * arc.d / 2};
}

ArcDistance arcDistance(const Arc &arc, glyphy_point_t q) {
  const double cx = arc.p1.x - arc.p0.x, cy = arc.p1.y - arc.p0.y;
  const double length = std::hypot(cx, cy);
  ArcDistance out{};
  // A point has no direction and so no sides: the positive pseudo-distance makes it read as the
  // left side unless another arc wins the tie.
  if (length == 0) {
    out.distance = std::hypot(q.x - arc.p0.x, q.y - arc.p0.y);
    out.pseudo = out.distance;
    out.endpoint = true;
    return out;
  }
  const double ux = cx / length, uy = cy / length;
  if (std::fabs(arc.d) < kFlatBulge) {
    const double t = (q.x - arc.p0.x) * ux + (q.y - arc.p0.y) * uy;
    out.sdist = cross(ux, uy, q.x - arc.p0.x, q.y - arc.p0.y);
    if (t >= 0 && t <= length) {
      out.distance = std::fabs(out.sdist);
      return out;
    }
    const glyphy_point_t e = t < 0 ? arc.p0 : arc.p1;
    out.distance = std::hypot(q.x - e.x, q.y - e.y);
    out.pseudo = out.sdist;
    out.endpoint = true;
    return out;
  }
  glyphy_point_t c;
  double r;
  arcCircle(arc, &c, &r);
  const glyphy_point_t m = arcMidpoint(arc);
  const double vx = q.x - c.x, vy = q.y - c.y;
  const double v = std::hypot(vx, vy);
  const double d2 = arc.d * arc.d;
  const double cosHalf = (1 - d2) / (1 + d2);  // cosine of half the sweep
  // Compares the angle between q and the arc's middle, seen from the centre, with half the sweep,
  // without an inverse cosine. A q at the centre gives 0 >= 0 and counts as facing the arc, at
  // distance r.
  if (vx * (m.x - c.x) + vy * (m.y - c.y) >= v * r * cosHalf) {
    out.sdist = (arc.d > 0 ? 1 : -1) * (v - r);
    out.distance = std::fabs(v - r);
    return out;
  }
  // The tangents at the ends are the chord turned by half the sweep: towards the bulge at the
  // start, back from it at the end.
  const double cosPhi = cosHalf, sinPhi = 2 * arc.d / (1 + d2);
  const double d0 = std::hypot(q.x - arc.p0.x, q.y - arc.p0.y);
  const double d1 = std::hypot(q.x - arc.p1.x, q.y - arc.p1.y);
  double tx, ty;
  glyphy_point_t e;
  if (d0 <= d1) {
    e = arc.p0;
    tx = ux * cosPhi - uy * sinPhi;
    ty = ux * sinPhi + uy * cosPhi;
    out.distance = d0;
  } else {
    e = arc.p1;
    tx = ux * cosPhi + uy * sinPhi;
    ty = -ux * sinPhi + uy * cosPhi;
    out.distance = d1;
  }
  out.pseudo = cross(tx, ty, q.x - e.x, q.y - e.y);
  out.sdist = out.pseudo;
  out.endpoint = true;
  return out;
}

void Nearest::add(const ArcDistance &a) {
  if (!have_ || a.distance < best_.distance - kTie) {
    best_ = a;
    have_ = true;
    return;
  }
  if (a.distance > best_.distance + kTie || !best_.endpoint) return;
  if (!a.endpoint || std::fabs(a.pseudo) > std::fabs(best_.pseudo)) best_ = a;
}

double Nearest::signedDistance(bool pseudo) const {
  if (!have_) return GLYPHY_INFINITY;
  const double side = best_.endpoint ? best_.pseudo : best_.sdist;
  const double size = best_.endpoint && pseudo ? std::fabs(best_.pseudo) : best_.distance;
  return side < 0 ? -size : size;
}

// The offset must fit 16 bits and the count 15, or the high bits are lost. Offset 300 with 5
// endpoints, inside, gives the bytes 1, 44, 0, 11.
glyphy_rgba_t packCell(uint32_t offset, uint32_t count, bool inside) {
  const uint32_t v = count * 2 + (inside ? 1 : 0);
  return {uint8_t(offset >> 8), uint8_t(offset), uint8_t(v >> 8), uint8_t(v)};
}

void unpackCell(glyphy_rgba_t t, uint32_t *offset, uint32_t *count, bool *inside) {
  *offset = uint32_t(t.r) << 8 | t.g;
  const uint32_t v = uint32_t(t.b) << 8 | t.a;
  *count = v >> 1;
  *inside = v & 1;
}

// Both coordinates must be at most 4095, 12 bits each, sharing the green byte: x = 300, y = 600
// gives 18, 194, 88.
glyphy_rgba_t packEndpoint(uint32_t x, uint32_t y, uint8_t bulge) {
  return {uint8_t(x >> 4), uint8_t((x & 15) << 4 | y >> 8), uint8_t(y), bulge};
}

void unpackEndpoint(glyphy_rgba_t t, uint32_t steps, double *x, double *y, bool *move, double *d) {
  *x = double(uint32_t(t.r) << 4 | t.g >> 4) / steps;
  *y = double(uint32_t(t.g & 15) << 8 | t.b) / steps;
  *move = t.a == 0;
  *d = t.a == 0 ? 0 : (double(t.a) - 128) / 127;
}

// The result stays in 1..255, because byte 0 marks a move. A bulge of 0.5 becomes 192 and decodes
// as 64/127, about 0.504; sweeps beyond a half circle are cut to one.
uint8_t quantizeBulge(double d) {
  long q = std::lround(d * 127);
  if (q < -127) q = -127;
  if (q > 127) q = 127;
  return uint8_t(q + 128);
}

double contourArea(const Arc *arcs, uint64_t n) {
  double area = 0;
  for (uint64_t i = 0; i < n; i++) {
    const Arc &a = arcs[i];
    area += cross(a.p0.x, a.p0.y, a.p1.x, a.p1.y) / 2;
    if (std::fabs(a.d) >= kFlatBulge) {
      glyphy_point_t c;
      double r;
      arcCircle(a, &c, &r);
      const double sweep = 4 * std::atan(std::fabs(a.d));
      // A bulge to the left of the direction of travel takes its segment from a
      // counter-clockwise contour's area.
      area -= (a.d > 0 ? 1 : -1) * r * r / 2 * (sweep - std::sin(sweep));
    }
  }
  return area;
}

// Toggles at each crossing of a ray running to the right. The half-open test on y counts a shared
// vertex once and skips level edges, which would divide by zero. Curved arcs become 16 chords, the
// last ending exactly at p1 to leave no gap in the loop.
bool contourContains(const Arc *arcs, uint64_t n, glyphy_point_t q) {
  bool inside = false;
  auto edge = [&](glyphy_point_t a, glyphy_point_t b) {
    if ((a.y > q.y) != (b.y > q.y) && q.x < a.x + (q.y - a.y) * (b.x - a.x) / (b.y - a.y))
      inside = !inside;
  };
  for (uint64_t i = 0; i < n; i++) {
    const Arc &a = arcs[i];
    if (std::fabs(a.d) < kFlatBulge) {
      edge(a.p0, a.p1);
      continue;
    }
    glyphy_point_t c;
    double r;
    arcCircle(a, &c, &r);
    const double a0 = std::atan2(a.p0.y - c.y, a.p0.x - c.x);
    const double sweep = -4 * std::atan(a.d);  // a bulge to the left turns clockwise
    constexpr int kPieces = 16;
    glyphy_point_t prev = a.p0;
    for (int k = 1; k <= kPieces; k++) {
      const double angle = a0 + sweep * k / kPieces;
      const glyphy_point_t p =
          k == kPieces ? a.p1
                       : glyphy_point_t{c.x + r * std::cos(angle), c.y + r * std::sin(angle)};
      edge(prev, p);
      prev = p;
    }
  }
  return inside;
}

}  // namespace arclist::detail

extern "C" {

void glyphy_extents_clear(glyphy_extents_t *e) {
  if (!e) return;
  e->min_x = e->min_y = GLYPHY_INFINITY;
  e->max_x = e->max_y = -GLYPHY_INFINITY;
}

void glyphy_extents_add(glyphy_extents_t *e, const glyphy_point_t *p) {
  if (!e || !p) return;
  e->min_x = std::fmin(e->min_x, p->x);
  e->min_y = std::fmin(e->min_y, p->y);
  e->max_x = std::fmax(e->max_x, p->x);
  e->max_y = std::fmax(e->max_y, p->y);
}

void glyphy_extents_extend(glyphy_extents_t *e, const glyphy_extents_t *other) {
  if (!e || !other || glyphy_extents_is_empty(other)) return;
  e->min_x = std::fmin(e->min_x, other->min_x);
  e->min_y = std::fmin(e->min_y, other->min_y);
  e->max_x = std::fmax(e->max_x, other->max_x);
  e->max_y = std::fmax(e->max_y, other->max_y);
}

// Null and NaN bounds count as empty, hence the negated comparisons; a single point does not.
glyphy_bool_t glyphy_extents_is_empty(const glyphy_extents_t *e) {
  return !e || !(e->min_x <= e->max_x) || !(e->min_y <= e->max_y);
}

void glyphy_extents_scale(glyphy_extents_t *e, double x_scale, double y_scale) {
  // Scaling the infinities of an empty box by a negative factor would turn it into one that covers
  // everything.
  if (!e || glyphy_extents_is_empty(e)) return;
  e->min_x *= x_scale;
  e->max_x *= x_scale;
  e->min_y *= y_scale;
  e->max_y *= y_scale;
  // A negative scale swaps the corners.
  if (e->min_x > e->max_x) std::swap(e->min_x, e->max_x);
  if (e->min_y > e->max_y) std::swap(e->min_y, e->max_y);
}

}  // extern "C"
