// The blob encoder. The outline's box is covered by a grid of square cells; the blob starts with
// one texel per cell (row by row from the bottom) naming a list of arc endpoints, then the lists,
// each stored once however many cells share it. A cell lists every arc that can be the nearest
// one, or decide the side, for some point of the cell: those within (distance of the nearest arc
// to the centre) + 2 x (half the diagonal). Cells farther than faraway from every arc keep an
// empty list and only whether they are inside.
#include <cmath>

#include "arclist_internal.h"

using namespace arclist::detail;

namespace {

constexpr double kLargestCoordinate = 1e12;
constexpr uint32_t kMaxOffset = 0xffff;
constexpr uint32_t kMaxCount = 0x7fff;
// Arcs longer than this many position steps are halved: the bulge byte's rounding (1/254) then
// moves an arc by at most two steps, about a thousandth of the grid's longer side.
constexpr double kMaxArcSteps = 1024;
constexpr double kHalfDiagonal = 0.70710678118654752;

struct Contour {
  uint64_t first, count;  // in the arc array
};

struct Box {
  double minX, minY, maxX, maxY;
};

// One arc as the blob holds it: positions in 1/64 cell and the bulge byte, with the values the
// decoder reads back from them.
struct Stored {
  uint32_t x0, y0, x1, y1;
  uint8_t bulge;
  uint32_t contour;
  Arc arc;
  Box box;
};

bool finitePoint(glyphy_point_t p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) <= kLargestCoordinate &&
         std::fabs(p.y) <= kLargestCoordinate;
}

// Halves an arc on its circle: the middle point, and tan(sweep / 8) for both halves.
void halve(const Arc &a, Arc *first, Arc *second) {
  const glyphy_point_t m = arcMidpoint(a);
  const double d = a.d / (1 + std::sqrt(1 + a.d * a.d));
  *first = {a.p0, m, d};
  *second = {m, a.p1, d};
}

// Appends an arc, halving it while it bends more than a half circle or is longer than maxLength.
bool pushSplit(Vec<Arc> &out, const Arc &a, double maxLength, int depth = 0) {
  const double length = std::hypot(a.p1.x - a.p0.x, a.p1.y - a.p0.y);
  if (depth < 24 && (std::fabs(a.d) > kMaxBulge || length > maxLength)) {
    Arc first, second;
    halve(a, &first, &second);
    return pushSplit(out, first, maxLength, depth + 1) &&
           pushSplit(out, second, maxLength, depth + 1);
  }
  return out.push(a);
}

void addArcExtents(glyphy_extents_t *e, const Arc &a) {
  glyphy_extents_add(e, &a.p0);
  glyphy_extents_add(e, &a.p1);
  if (std::fabs(a.d) < kFlatBulge) return;
  glyphy_point_t c;
  double r;
  arcCircle(a, &c, &r);
  const glyphy_point_t m = arcMidpoint(a);
  const double d2 = a.d * a.d, cosHalf = (1 - d2) / (1 + d2);
  static const double kDirections[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto &dir : kDirections) {
    // The circle's extreme point in this direction belongs to the arc when it lies in its span.
    if (dir[0] * (m.x - c.x) + dir[1] * (m.y - c.y) >= r * cosHalf) {
      const glyphy_point_t p{c.x + r * dir[0], c.y + r * dir[1]};
      glyphy_extents_add(e, &p);
    }
  }
}

Box arcBox(const Arc &a) {
  glyphy_extents_t e;
  glyphy_extents_clear(&e);
  addArcExtents(&e, a);
  return {e.min_x, e.min_y, e.max_x, e.max_y};
}

double boxDistance(const Box &b, glyphy_point_t q) {
  const double dx = std::fmax(std::fmax(b.minX - q.x, q.x - b.maxX), 0);
  const double dy = std::fmax(std::fmax(b.minY - q.y, q.y - b.maxY), 0);
  return std::hypot(dx, dy);
}

// The gap between two boxes (0 when they meet).
double boxGap(const Box &a, const Box &b) {
  const double dx = std::fmax(std::fmax(a.minX - b.maxX, b.minX - a.maxX), 0);
  const double dy = std::fmax(std::fmax(a.minY - b.maxY, b.minY - a.maxY), 0);
  return std::hypot(dx, dy);
}

// Reads the endpoints into closed contours of arcs of some length, each bending at most a half
// circle. False for values that are not finite.
bool readContours(const glyphy_arc_endpoint_t *e, unsigned n, Vec<Arc> &arcs,
                  Vec<Contour> &contours) {
  for (uint64_t i = 0; i < n;) {
    if (!finitePoint(e[i].p)) return false;
    uint64_t end = i + 1;
    while (end < n && !std::isinf(e[end].d)) end++;
    Contour c{arcs.size(), 0};
    glyphy_point_t at = e[i].p;
    for (uint64_t k = i + 1; k <= end; k++) {
      const bool closing = k == end;
      const glyphy_point_t p = closing ? e[i].p : e[k].p;
      const double d = closing ? 0 : e[k].d;
      if (!closing && (!finitePoint(p) || !std::isfinite(d))) return false;
      if (p.x == at.x && p.y == at.y) continue;
      if (!pushSplit(arcs, Arc{at, p, d}, GLYPHY_INFINITY)) return false;
      at = p;
    }
    c.count = arcs.size() - c.first;
    if (c.count > 0) {
      // A contour enclosing no area (a stroke drawn there and back, or nothing) fills nothing.
      glyphy_extents_t box;
      glyphy_extents_clear(&box);
      for (uint64_t k = c.first; k < arcs.size(); k++) addArcExtents(&box, arcs[k]);
      const double size = std::fmax(box.max_x - box.min_x, box.max_y - box.min_y);
      const double area = contourArea(&arcs[c.first], c.count);
      if (std::fabs(area) > 1e-9 * size * size) {
        if (!contours.push(c)) return false;
      } else {
        while (arcs.size() > c.first) arcs.pop();
      }
    }
    i = end;
  }
  return true;
}

uint64_t hashTexels(const glyphy_rgba_t *t, uint64_t n) {
  uint64_t h = 1469598103934665603ull;
  for (uint64_t i = 0; i < n; i++) {
    uint32_t v;
    std::memcpy(&v, &t[i], 4);
    h = (h ^ v) * 1099511628211ull;
  }
  return h ^ n;
}

struct Encoding {
  unsigned width = 0, height = 0;
  uint64_t length = 0;
  double fetches = 0;
};

// One attempt at a grid whose longer side has n cells. False when the blob does not fit.
bool encodeGrid(const Vec<Arc> &arcs, const Vec<Contour> &contours, const glyphy_extents_t &ext,
                int n, double faraway, glyphy_rgba_t *blob, uint64_t blobSize, Encoding *out,
                glyphy_extents_t *gridExtents) {
  const double w = ext.max_x - ext.min_x, h = ext.max_y - ext.min_y;
  const double cell = std::fmax(w, h) / n;
  const unsigned gw = unsigned(std::fmax(1, std::fmin(n, std::ceil(w / cell - 1e-9))));
  const unsigned gh = unsigned(std::fmax(1, std::fmin(n, std::ceil(h / cell - 1e-9))));
  const double ox = (ext.min_x + ext.max_x) / 2 - gw * cell / 2;
  const double oy = (ext.min_y + ext.max_y) / 2 - gh * cell / 2;
  const uint64_t cells = uint64_t(gw) * gh;
  if (cells > blobSize) return false;

  // The arcs in cell units as the decoder will see them.
  Vec<Arc> split;
  Vec<Stored> stored;
  const uint32_t steps = stepsPerCell(gw, gh);
  auto q = [&](double v, unsigned limit) {
    const double s = std::round(v * steps);
    return uint32_t(std::fmin(std::fmax(s, 0), double(limit) * steps));
  };
  for (uint64_t c = 0; c < contours.size(); c++) {
    split.clear();
    for (uint64_t k = 0; k < contours[c].count; k++) {
      Arc a = arcs[contours[c].first + k];
      a.p0 = {(a.p0.x - ox) / cell, (a.p0.y - oy) / cell};
      a.p1 = {(a.p1.x - ox) / cell, (a.p1.y - oy) / cell};
      if (!pushSplit(split, a, kMaxArcSteps / steps)) return false;
    }
    for (uint64_t i = 0; i < split.size(); i++) {
      const Arc &a = split[i];
      Stored s{q(a.p0.x, gw),
               q(a.p0.y, gh),
               q(a.p1.x, gw),
               q(a.p1.y, gh),
               quantizeBulge(a.d),
               uint32_t(c),
               {},
               {}};
      // A piece shorter than the positions' step vanishes; its neighbours meet at its point.
      if (s.x0 == s.x1 && s.y0 == s.y1) continue;
      s.arc = {{double(s.x0) / steps, double(s.y0) / steps},
               {double(s.x1) / steps, double(s.y1) / steps},
               (double(s.bulge) - 128) / 127};
      s.box = arcBox(s.arc);
      if (!stored.push(s)) return false;
    }
  }
  if (stored.empty() || stored.size() > blobSize) return false;

  // Lists already written: (hash, offset, count), probed linearly in a power-of-two table.
  struct Slot {
    uint64_t hash;
    uint32_t offset, count;
  };
  uint64_t tableSize = 64;
  while (tableSize < cells * 2) tableSize *= 2;
  Vec<Slot> table;
  if (!table.reserve(tableSize)) return false;
  for (uint64_t i = 0; i < tableSize; i++) table.push(Slot{0, 0, 0});

  const double farCells = faraway / cell;
  Vec<double> dist;
  Vec<glyphy_rgba_t> list;
  if (!dist.reserve(stored.size())) return false;
  uint64_t length = cells;
  double fetches = 0;
  uint64_t hint = 0;
  for (unsigned row = 0; row < gh; row++) {
    for (unsigned col = 0; col < gw; col++) {
      const glyphy_point_t m{col + 0.5, row + 0.5};
      // The nearest arc first, pruned by boxes from the last cell's nearest.
      double best = arcDistance(stored[hint].arc, m).distance;
      for (uint64_t i = 0; i < stored.size(); i++) {
        if (boxDistance(stored[i].box, m) >= best) continue;
        const double d = arcDistance(stored[i].arc, m).distance;
        if (d < best) {
          best = d;
          hint = i;
        }
      }
      // Every point of the cell is within U of some arc: U = min over arcs of the largest
      // distance from the cell to it (a line's is at a corner; an arc's is bounded by the
      // centre's distance + half the diagonal). An arc farther than U from the whole cell is
      // never the nearest one there.
      const glyphy_point_t corners[4] = {{m.x - 0.5, m.y - 0.5},
                                         {m.x + 0.5, m.y - 0.5},
                                         {m.x - 0.5, m.y + 0.5},
                                         {m.x + 0.5, m.y + 0.5}};
      double bound = best + kHalfDiagonal;
      for (uint64_t i = 0; i < stored.size(); i++) {
        if (std::fabs(stored[i].arc.d) >= kFlatBulge || boxDistance(stored[i].box, m) >= bound)
          continue;
        double farthest = 0;
        for (const auto &c : corners) {
          farthest = std::fmax(farthest, arcDistance(stored[i].arc, c).distance);
        }
        bound = std::fmin(bound, farthest);
      }
      const Box cellBox{m.x - 0.5, m.y - 0.5, m.x + 0.5, m.y + 0.5};
      Nearest side;
      list.clear();
      const bool far = best - kHalfDiagonal > farCells;
      // The margin keeps arcs that tie with the nearest within the decoder's tie window.
      const double reach = bound + 1e-4;
      int64_t last = -2;
      for (uint64_t i = 0; i < stored.size(); i++) {
        if (boxGap(stored[i].box, cellBox) > reach) continue;
        const ArcDistance a = arcDistance(stored[i].arc, m);
        if (a.distance - kHalfDiagonal > reach) continue;
        side.add(a);
        if (far) continue;
        const Stored &s = stored[i];
        const bool continues = last == int64_t(i) - 1 && stored[i - 1].contour == s.contour &&
                               stored[i - 1].x1 == s.x0 && stored[i - 1].y1 == s.y0;
        if (!continues && !list.push(packEndpoint(s.x0, s.y0, 0))) return false;
        if (!list.push(packEndpoint(s.x1, s.y1, s.bulge))) return false;
        last = int64_t(i);
      }
      const bool inside = side.signedDistance(false) < 0;
      const uint64_t count = list.size();
      if (count > kMaxCount) return false;
      uint32_t offset = 0;
      if (count > 0) {
        const uint64_t hash = hashTexels(list.data(), count);
        uint64_t probe = hash & (tableSize - 1);
        bool found = false;
        while (table[probe].count) {
          const Slot &slot = table[probe];
          if (slot.hash == hash && slot.count == count &&
              std::memcmp(&blob[slot.offset], list.data(), count * 4) == 0) {
            offset = slot.offset;
            found = true;
            break;
          }
          probe = (probe + 1) & (tableSize - 1);
        }
        if (!found) {
          if (length > kMaxOffset || length + count > blobSize) return false;
          offset = uint32_t(length);
          std::memcpy(&blob[length], list.data(), count * 4);
          length += count;
          table[probe] = Slot{hash, offset, uint32_t(count)};
        }
      }
      blob[uint64_t(row) * gw + col] = packCell(offset, uint32_t(count), inside);
      fetches += 1 + double(count);
    }
  }
  out->width = gw;
  out->height = gh;
  out->length = length;
  out->fetches = fetches / double(cells);
  *gridExtents = {ox, oy, ox + gw * cell, oy + gh * cell};
  return true;
}

}  // namespace

extern "C" glyphy_bool_t glyphy_arc_list_encode_blob(
    const glyphy_arc_endpoint_t *endpoints, unsigned int num_endpoints, glyphy_rgba_t *blob,
    unsigned int blob_size, double faraway, double *avg_fetch_achieved, unsigned int *output_len,
    unsigned int *nominal_width, unsigned int *nominal_height, glyphy_extents_t *extents) {
  if (avg_fetch_achieved) *avg_fetch_achieved = 0;
  if (output_len) *output_len = 0;
  if (nominal_width) *nominal_width = 0;
  if (nominal_height) *nominal_height = 0;
  if (extents) glyphy_extents_clear(extents);
  if ((!endpoints && num_endpoints) || !(faraway >= 0)) return 0;

  Vec<Arc> arcs;
  Vec<Contour> contours;
  if (!readContours(endpoints, num_endpoints, arcs, contours)) return 0;
  glyphy_extents_t ext;
  glyphy_extents_clear(&ext);
  for (uint64_t i = 0; i < arcs.size(); i++) addArcExtents(&ext, arcs[i]);
  if (glyphy_extents_is_empty(&ext) || contours.empty()) return 1;
  // Every arc needs a texel of some list.
  if (!blob || arcs.size() > blob_size) return 0;

  // Finer grids shorten the lists (fewer fetches per pixel) and cost a texel per cell; a longer
  // side of about 4 sqrt(arcs) cells balances the two for glyphs.
  int n = int(std::ceil(4 * std::sqrt(double(arcs.size()))));
  n = n < 8 ? 8 : n > kMaxGrid ? kMaxGrid : n;
  for (;;) {
    Encoding enc;
    glyphy_extents_t grid;
    if (encodeGrid(arcs, contours, ext, n, faraway, blob, blob_size, &enc, &grid)) {
      if (avg_fetch_achieved) *avg_fetch_achieved = enc.fetches;
      if (output_len) *output_len = unsigned(enc.length);
      if (nominal_width) *nominal_width = enc.width;
      if (nominal_height) *nominal_height = enc.height;
      if (extents) *extents = grid;
      return 1;
    }
    if (n == 1) return 0;
    n = n * 3 / 4;
  }
}
