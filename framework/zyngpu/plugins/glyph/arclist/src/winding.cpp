// Orienting contours by nesting depth: a contour inside an odd number of others is a hole and
// runs against the outermost ones, so the non-zero rule (and the encoder's side test, which
// takes the right of the direction of travel as filled) gives what even-odd filling gave.
#include <cmath>

#include "arclist_internal.h"

using arclist::detail::Arc;
using arclist::detail::Vec;

namespace {

struct Contour {
  uint64_t first, end;      // endpoints [first, end)
  uint64_t arcs, arcCount;  // its closed arc loop in the arc array
};

bool startsContour(const glyphy_arc_endpoint_t &e, uint64_t index) {
  return index == 0 || std::isinf(e.d);
}

void reverse(glyphy_arc_endpoint_t *e, uint64_t first, uint64_t end) {
  // Points run backwards; the arc that ended at point k now starts there, bending the other way.
  const uint64_t n = end - first;
  for (uint64_t i = 0, j = n - 1; i < j; i++, j--) std::swap(e[first + i].p, e[first + j].p);
  for (uint64_t k = 1, m = n - 1; k < m; k++, m--) std::swap(e[first + k].d, e[first + m].d);
  for (uint64_t k = 1; k < n; k++) e[first + k].d = -e[first + k].d;
  e[first].d = GLYPHY_INFINITY;
}

}  // namespace

extern "C" glyphy_bool_t glyphy_outline_winding_from_even_odd(glyphy_arc_endpoint_t *endpoints,
                                                              unsigned int num_endpoints,
                                                              glyphy_bool_t inverse) {
  if (!endpoints || num_endpoints < 2) return 0;
  Vec<Contour> contours;
  Vec<Arc> arcs;
  for (uint64_t i = 0; i < num_endpoints;) {
    uint64_t end = i + 1;
    while (end < num_endpoints && !startsContour(endpoints[end], end)) end++;
    Contour c{i, end, arcs.size(), 0};
    for (uint64_t k = i + 1; k < end; k++) {
      if (!arcs.push(Arc{endpoints[k - 1].p, endpoints[k].p, endpoints[k].d})) return 0;
    }
    const glyphy_point_t first = endpoints[i].p, last = endpoints[end - 1].p;
    if (end - i > 1 && (first.x != last.x || first.y != last.y)) {
      if (!arcs.push(Arc{last, first, 0})) return 0;
    }
    c.arcCount = arcs.size() - c.arcs;
    if (c.arcCount > 0 && !contours.push(c)) return 0;
    i = end;
  }
  glyphy_bool_t changed = 0;
  for (uint64_t i = 0; i < contours.size(); i++) {
    const Contour &c = contours[i];
    const double area = arclist::detail::contourArea(&arcs[c.arcs], c.arcCount);
    if (!(area != 0)) continue;  // no area (or not a number): no direction to fix
    const glyphy_point_t probe = arclist::detail::arcMidpoint(arcs[c.arcs]);
    uint64_t depth = 0;
    for (uint64_t j = 0; j < contours.size(); j++) {
      if (j != i &&
          arclist::detail::contourContains(&arcs[contours[j].arcs], contours[j].arcCount, probe))
        depth++;
    }
    const bool wantClockwise = (depth % 2 == 0) != bool(inverse);
    if ((area < 0) != wantClockwise) {
      reverse(endpoints, c.first, c.end);
      changed = 1;
    }
  }
  return changed;
}
