// The arc accumulator: each curve of a path is split in halves until one circular arc through
// the piece's ends and middle stays within the tolerance of the curve (sampled along the piece),
// or until the split depth runs out, which bounds the work for any input.
#include <cmath>

#include "arclist_internal.h"

using arclist::detail::Arc;
using arclist::detail::arcDistance;

struct glyphy_arc_accumulator_t {
  double tolerance;
  glyphy_arc_endpoint_accumulator_callback_t callback;
  void *user;
  glyphy_point_t start, current;
  bool moveEmitted;  // the current contour's first endpoint went out
  bool success;
  double error;
  unsigned count;
};

namespace {

constexpr double kDefaultTolerance = 5e-4;
constexpr double kSmallestTolerance = 1e-9;
constexpr double kLargestCoordinate = 1e12;
// 2^10 pieces per curve at most.
constexpr int kMaxDepth = 10;
// Samples per piece (interior points) that measure an arc's deviation.
constexpr int kSamples = 8;

bool usable(const glyphy_point_t *p) {
  return p && std::isfinite(p->x) && std::isfinite(p->y) && std::fabs(p->x) <= kLargestCoordinate &&
         std::fabs(p->y) <= kLargestCoordinate;
}

bool same(glyphy_point_t a, glyphy_point_t b) { return a.x == b.x && a.y == b.y; }

void emit(glyphy_arc_accumulator_t *acc, glyphy_point_t p, double d) {
  if (!acc->success) return;
  glyphy_arc_endpoint_t e{p, d};
  acc->count++;
  if (acc->callback && !acc->callback(&e, acc->user)) acc->success = false;
}

void beginSegment(glyphy_arc_accumulator_t *acc) {
  if (acc->moveEmitted) return;
  emit(acc, acc->start, GLYPHY_INFINITY);
  acc->moveEmitted = true;
}

// The bulge of the arc from p0 through pm to p1; false when the three points make none (pm not
// strictly between the ends of a straight line, or coinciding points).
bool bulgeThrough(glyphy_point_t p0, glyphy_point_t pm, glyphy_point_t p1, double *d) {
  const double ux = p0.x - pm.x, uy = p0.y - pm.y, vx = p1.x - pm.x, vy = p1.y - pm.y;
  const double cr = ux * vy - uy * vx, dot = ux * vx + uy * vy;
  // tan(sweep / 4) = cot(angle at pm / 2) = sin / (1 - cos) of that angle: stable near a line.
  const double den = std::hypot(ux, uy) * std::hypot(vx, vy) - dot;
  if (!(den > 0)) return false;
  *d = cr / den;
  return std::isfinite(*d);
}

template <typename Curve>
void approximate(glyphy_arc_accumulator_t *acc, const Curve &curve, double t0, double t1,
                 glyphy_point_t p0, glyphy_point_t p1, int depth) {
  if (!acc->success) return;
  const double tm = (t0 + t1) / 2;
  const glyphy_point_t pm = curve(tm);
  double d = 0;
  bool fits =
      !same(p0, p1) && bulgeThrough(p0, pm, p1, &d) && std::fabs(d) <= arclist::detail::kMaxBulge;
  if (!fits && depth < kMaxDepth) {
    approximate(acc, curve, t0, tm, p0, pm, depth + 1);
    approximate(acc, curve, tm, t1, pm, p1, depth + 1);
    return;
  }
  if (!fits) d = 0;
  const Arc arc{p0, p1, d};
  double error = 0;
  for (int k = 1; k < kSamples; k++) {
    const double e = arcDistance(arc, curve(t0 + (t1 - t0) * k / kSamples)).distance;
    if (e > error) error = e;
  }
  if (error > acc->tolerance && depth < kMaxDepth) {
    approximate(acc, curve, t0, tm, p0, pm, depth + 1);
    approximate(acc, curve, tm, t1, pm, p1, depth + 1);
    return;
  }
  if (same(p0, p1)) return;  // a piece of no length after the last split: nothing to draw
  if (error > acc->error) acc->error = error;
  emit(acc, p1, d);
}

}  // namespace

extern "C" {

glyphy_arc_accumulator_t *glyphy_arc_accumulator_create(void) {
  auto *acc =
      static_cast<glyphy_arc_accumulator_t *>(ZynMem_calloc(1, sizeof(glyphy_arc_accumulator_t)));
  if (!acc) return nullptr;
  acc->tolerance = kDefaultTolerance;
  glyphy_arc_accumulator_reset(acc);
  return acc;
}

void glyphy_arc_accumulator_destroy(glyphy_arc_accumulator_t *acc) { ZynMem_free(acc); }

void glyphy_arc_accumulator_reset(glyphy_arc_accumulator_t *acc) {
  if (!acc) return;
  acc->start = acc->current = {0, 0};
  acc->moveEmitted = false;
  acc->success = true;
  acc->error = 0;
  acc->count = 0;
}

void glyphy_arc_accumulator_set_tolerance(glyphy_arc_accumulator_t *acc, double tolerance) {
  if (!acc) return;
  acc->tolerance =
      std::isfinite(tolerance) && tolerance > kSmallestTolerance ? tolerance : kSmallestTolerance;
}

void glyphy_arc_accumulator_set_callback(glyphy_arc_accumulator_t *acc,
                                         glyphy_arc_endpoint_accumulator_callback_t callback,
                                         void *user_data) {
  if (!acc) return;
  acc->callback = callback;
  acc->user = user_data;
}

void glyphy_arc_accumulator_move_to(glyphy_arc_accumulator_t *acc, const glyphy_point_t *p) {
  if (!acc) return;
  if (!usable(p)) {
    acc->success = false;
    return;
  }
  acc->start = acc->current = *p;
  acc->moveEmitted = false;
}

void glyphy_arc_accumulator_line_to(glyphy_arc_accumulator_t *acc, const glyphy_point_t *p1) {
  if (!acc) return;
  if (!usable(p1)) {
    acc->success = false;
    return;
  }
  if (same(*p1, acc->current)) return;
  beginSegment(acc);
  emit(acc, *p1, 0);
  acc->current = *p1;
}

void glyphy_arc_accumulator_conic_to(glyphy_arc_accumulator_t *acc, const glyphy_point_t *p1,
                                     const glyphy_point_t *p2) {
  if (!acc) return;
  if (!usable(p1) || !usable(p2)) {
    acc->success = false;
    return;
  }
  const glyphy_point_t p0 = acc->current, c = *p1, e = *p2;
  if (same(p0, c) && same(p0, e)) return;
  beginSegment(acc);
  auto curve = [&](double t) {
    const double s = 1 - t;
    return glyphy_point_t{s * s * p0.x + 2 * s * t * c.x + t * t * e.x,
                          s * s * p0.y + 2 * s * t * c.y + t * t * e.y};
  };
  approximate(acc, curve, 0, 1, p0, e, 0);
  acc->current = e;
}

void glyphy_arc_accumulator_cubic_to(glyphy_arc_accumulator_t *acc, const glyphy_point_t *p1,
                                     const glyphy_point_t *p2, const glyphy_point_t *p3) {
  if (!acc) return;
  if (!usable(p1) || !usable(p2) || !usable(p3)) {
    acc->success = false;
    return;
  }
  const glyphy_point_t p0 = acc->current, a = *p1, b = *p2, e = *p3;
  if (same(p0, a) && same(p0, b) && same(p0, e)) return;
  beginSegment(acc);
  auto curve = [&](double t) {
    const double s = 1 - t;
    const double k0 = s * s * s, k1 = 3 * s * s * t, k2 = 3 * s * t * t, k3 = t * t * t;
    return glyphy_point_t{k0 * p0.x + k1 * a.x + k2 * b.x + k3 * e.x,
                          k0 * p0.y + k1 * a.y + k2 * b.y + k3 * e.y};
  };
  approximate(acc, curve, 0, 1, p0, e, 0);
  acc->current = e;
}

void glyphy_arc_accumulator_close_path(glyphy_arc_accumulator_t *acc) {
  if (!acc) return;
  if (acc->moveEmitted && !same(acc->current, acc->start)) {
    emit(acc, acc->start, 0);
  }
  acc->current = acc->start;
  acc->moveEmitted = false;
}

glyphy_bool_t glyphy_arc_accumulator_successful(const glyphy_arc_accumulator_t *acc) {
  return acc && acc->success;
}

double glyphy_arc_accumulator_get_error(const glyphy_arc_accumulator_t *acc) {
  return acc ? acc->error : 0;
}

unsigned int glyphy_arc_accumulator_get_num_endpoints(const glyphy_arc_accumulator_t *acc) {
  return acc ? acc->count : 0;
}

}  // extern "C"
