// Outlines for the scanline rasteriser: a shape's cubic paths flattened into straight edges in
// device coordinates, for its fill and for its stroke widened (and dashed) with joins and caps.
#include <string.h>

#include <algorithm>
#include <utility>

#include "svg_internal.h"

namespace zynsvg::detail {

namespace {

constexpr float kPi = 3.1415927f;

float clampDevice(double v) {
  if (!(v == v)) return 0.0f;
  if (v > kDeviceLimit) return kDeviceLimit;
  if (v < -kDeviceLimit) return -kDeviceLimit;
  return float(v);
}

void addEdge(Rasterizer *r, float x0, float y0, float x1, float y1) {
  x0 = clampDevice(x0), y0 = clampDevice(y0), x1 = clampDevice(x1), y1 = clampDevice(y1);
  if (y0 == y1) return;
  Edge *e = r->edges.push();
  if (e == nullptr) return;
  if (y0 < y1) {
    *e = {x0, y0, x1, y1, 1};
  } else {
    *e = {x1, y1, x0, y0, -1};
  }
}

void addPoint(Rasterizer *r, float x, float y, uint8_t flags) {
  x = clampDevice(x), y = clampDevice(y);
  if (r->points.count > 0) {
    Point &last = r->points.data[r->points.count - 1];
    float dx = x - last.x, dy = y - last.y;
    if (dx * dx + dy * dy < r->distTol * r->distTol) {
      last.flags |= flags;
      return;
    }
  }
  Point *p = r->points.push();
  if (p == nullptr) return;
  memset(p, 0, sizeof *p);
  p->x = x, p->y = y, p->flags = flags;
}

void devicePoint(const Rasterizer *r, const float *p, float *x, float *y) {
  *x = r->T[0] * p[0] + r->T[1] * p[1] + r->T[4];
  *y = r->T[2] * p[0] + r->T[3] * p[1] + r->T[5];
}

// The path's first point, then its segments flattened, in device coordinates.
void flattenPath(Rasterizer *r, const ZynSVGPath *path, uint8_t flags) {
  float x, y;
  devicePoint(r, path->pts, &x, &y);
  addPoint(r, x, y, flags);
  for (int i = 0; i + 3 < path->npts; i += 3) {
    float c[8];
    for (int k = 0; k < 4; k++) devicePoint(r, &path->pts[(i + k) * 2], &c[k * 2], &c[k * 2 + 1]);
    flattenCubic(r, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], 0, flags);
  }
}

float normalize(float *x, float *y) {
  float d = std::sqrt(*x * *x + *y * *y);
  if (d > 1e-6f) {
    float id = 1.0f / d;
    *x *= id;
    *y *= id;
  }
  return d;
}

void prepareStroke(Point *pts, int n, float miterLimit, int join) {
  for (int i = 0; i < n; i++) {
    Point &p0 = pts[i];
    const Point &p1 = pts[(i + 1) % n];
    p0.dx = p1.x - p0.x;
    p0.dy = p1.y - p0.y;
    p0.len = normalize(&p0.dx, &p0.dy);
  }
  for (int i = 0; i < n; i++) {
    const Point &p0 = pts[(i + n - 1) % n];
    Point &p1 = pts[i];
    float dmx = (p0.dy + p1.dy) * 0.5f, dmy = (-p0.dx - p1.dx) * 0.5f;
    float dmr2 = dmx * dmx + dmy * dmy;
    if (dmr2 > 0.000001f) {
      float s2 = 1.0f / dmr2;
      if (s2 > 600.0f) s2 = 600.0f;
      dmx *= s2;
      dmy *= s2;
    }
    p1.dmx = dmx, p1.dmy = dmy;
    p1.flags = (p1.flags & kPointCorner) ? kPointCorner : 0;
    if (p1.dx * p0.dy - p0.dx * p1.dy > 0.0f) p1.flags |= kPointLeft;
    if ((p1.flags & kPointCorner) &&
        (dmr2 * miterLimit * miterLimit < 1.0f || join == 2 || join == 1)) {
      p1.flags |= kPointBevel;
    }
  }
}

// The two sides of the stroke being built: each join or cap adds edges from (or to) the current
// left and right points, so the outline closes into loops of one orientation.
struct Sides {
  Rasterizer *r;
  float hw;
  int ncap;
  float lx, ly, rx, ry;

  void edge(float x0, float y0, float x1, float y1) { addEdge(r, x0, y0, x1, y1); }

  // Divisions of an arc of this side's radius about (px, py) turning by sweep, at most k, each
  // division costing `cost` edges. Each chord differs from the arc only within the ring between
  // the arc's radius and the chord's nearest distance, so where that ring misses the clip box
  // fewer divisions change no pixel: one chord when the box lies outside the circle, and few when
  // it lies well inside (a wide stroke around a small target). Past the shape's edge budget every
  // arc is a chord. The edges saved are counted, so that dashing stops where it always did.
  int divisions(float px, float py, float sweep, int k, int cost) {
    const int n = reducedDivisions(px, py, sweep, k);
    r->savedEdges += int64_t(k - n) * cost;
    return n;
  }

  int reducedDivisions(float px, float py, float sweep, int k) const {
    if (k <= 2) return k;
    if (r->edges.count >= kMaxRoundEdges) return 2;
    // Points beyond the device limit are clamped, which moves chords: those keep every division.
    if (!(std::fabs(px) + hw < kDeviceLimit && std::fabs(py) + hw < kDeviceLimit)) return k;
    const float *c = r->clip;
    const double nx = std::fmax(std::fmax(c[0] - px, px - c[2]), 0.0f);
    const double ny = std::fmax(std::fmax(c[1] - py, py - c[3]), 0.0f);
    const double fx = std::fmax(std::fabs(px - c[0]), std::fabs(px - c[2]));
    const double fy = std::fmax(std::fabs(py - c[1]), std::fabs(py - c[3]));
    constexpr double kMargin = 1.0;
    if (std::sqrt(nx * nx + ny * ny) > double(hw) + kMargin) return 2;
    const double reach = std::sqrt(fx * fx + fy * fy) + kMargin;
    if (!(reach < double(hw))) return k;
    const double half = std::acos(reach / double(hw));
    const double needed = std::ceil(std::fabs(double(sweep)) / (2.0 * half)) + 1.0;
    return needed < double(k) ? std::max(2, int(needed)) : k;
  }

  void buttCap(const Point &p, float dx, float dy, float back, bool connect) {
    float nx = dy, ny = -dx;
    float px = p.x - dx * back, py = p.y - dy * back;
    float x0 = px - nx * hw, y0 = py - ny * hw, x1 = px + nx * hw, y1 = py + ny * hw;
    edge(x0, y0, x1, y1);
    if (connect) {
      edge(lx, ly, x0, y0);
      edge(x1, y1, rx, ry);
    }
    lx = x0, ly = y0, rx = x1, ry = y1;
  }

  void roundCap(const Point &p, float dx, float dy, bool connect) {
    float nx = dy, ny = -dx;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0, px = 0, py = 0;
    const int n = divisions(p.x, p.y, kPi, ncap, 1);
    for (int i = 0; i < n; i++) {
      float a = float(i) / float(n - 1) * kPi;
      float ca = std::cos(a) * hw, sa = std::sin(a) * hw;
      float qx = p.x - nx * ca - dx * sa, qy = p.y - ny * ca - dy * sa;
      if (i > 0) edge(px, py, qx, qy);
      if (i == 0) x0 = qx, y0 = qy;
      x1 = qx, y1 = qy;
      px = qx, py = qy;
    }
    if (connect) {
      edge(lx, ly, x0, y0);
      edge(x1, y1, rx, ry);
    }
    lx = x0, ly = y0, rx = x1, ry = y1;
  }

  void cap(int kind, const Point &p, float dx, float dy, bool connect) {
    if (kind == 1) {
      roundCap(p, dx, dy, connect);
    } else {
      buttCap(p, dx, dy, kind == 2 ? hw : 0.0f, connect);
    }
  }

  void straightJoin(const Point &p1) {
    float x0 = p1.x - p1.dmx * hw, y0 = p1.y - p1.dmy * hw;
    float x1 = p1.x + p1.dmx * hw, y1 = p1.y + p1.dmy * hw;
    edge(x0, y0, lx, ly);
    edge(rx, ry, x1, y1);
    lx = x0, ly = y0, rx = x1, ry = y1;
  }

  void bevelJoin(const Point &p0, const Point &p1) {
    float n0x = p0.dy, n0y = -p0.dx, n1x = p1.dy, n1y = -p1.dx;
    float l0x = p1.x - n0x * hw, l0y = p1.y - n0y * hw, r0x = p1.x + n0x * hw,
          r0y = p1.y + n0y * hw;
    float l1x = p1.x - n1x * hw, l1y = p1.y - n1y * hw, r1x = p1.x + n1x * hw,
          r1y = p1.y + n1y * hw;
    edge(l0x, l0y, lx, ly);
    edge(l1x, l1y, l0x, l0y);
    edge(rx, ry, r0x, r0y);
    edge(r0x, r0y, r1x, r1y);
    lx = l1x, ly = l1y, rx = r1x, ry = r1y;
  }

  void miterJoin(const Point &p0, const Point &p1) {
    float n0x = p0.dy, n0y = -p0.dx, n1x = p1.dy, n1y = -p1.dx;
    if (p1.flags & kPointLeft) {
      float x = p1.x - p1.dmx * hw, y = p1.y - p1.dmy * hw;
      edge(x, y, lx, ly);
      float r0x = p1.x + n0x * hw, r0y = p1.y + n0y * hw;
      float r1x = p1.x + n1x * hw, r1y = p1.y + n1y * hw;
      edge(rx, ry, r0x, r0y);
      edge(r0x, r0y, r1x, r1y);
      lx = x, ly = y, rx = r1x, ry = r1y;
    } else {
      float l0x = p1.x - n0x * hw, l0y = p1.y - n0y * hw;
      float l1x = p1.x - n1x * hw, l1y = p1.y - n1y * hw;
      edge(l0x, l0y, lx, ly);
      edge(l1x, l1y, l0x, l0y);
      float x = p1.x + p1.dmx * hw, y = p1.y + p1.dmy * hw;
      edge(rx, ry, x, y);
      lx = l1x, ly = l1y, rx = x, ry = y;
    }
  }

  void roundJoin(const Point &p0, const Point &p1) {
    float a0 = std::atan2(-p0.dx, p0.dy), a1 = std::atan2(-p1.dx, p1.dy);
    float da = a1 - a0;
    if (da < kPi) da += 2.0f * kPi;
    if (da > kPi) da -= 2.0f * kPi;
    int k = int(std::ceil(std::fabs(da) / kPi * float(ncap)));
    if (k < 2) k = 2;
    if (k > ncap) k = ncap;
    k = divisions(p1.x, p1.y, da, k, 2);
    for (int i = 0; i < k; i++) {
      float a = a0 + float(i) / float(k - 1) * da;
      float vx = std::cos(a) * hw, vy = std::sin(a) * hw;
      float x0 = p1.x - vx, y0 = p1.y - vy, x1 = p1.x + vx, y1 = p1.y + vy;
      edge(x0, y0, lx, ly);
      edge(rx, ry, x1, y1);
      lx = x0, ly = y0, rx = x1, ry = y1;
    }
  }

  void join(int kind, const Point &p0, const Point &p1) {
    if (!(p1.flags & kPointCorner)) {
      straightJoin(p1);
    } else if (kind == 1) {
      roundJoin(p0, p1);
    } else if (kind == 2 || (p1.flags & kPointBevel)) {
      bevelJoin(p0, p1);
    } else {
      miterJoin(p0, p1);
    }
  }
};

void expandStroke(Rasterizer *r, const Point *pts, int n, bool closed, int join, int cap, float w) {
  Sides s{r, w * 0.5f, capDivisions(w * 0.5f, r->tessTol), 0, 0, 0, 0};
  float firstLx = 0, firstLy = 0, firstRx = 0, firstRy = 0;
  int from, to;
  if (closed) {
    const Point &p0 = pts[n - 1], &p1 = pts[0];
    float dx = p1.x - p0.x, dy = p1.y - p0.y;
    float len = normalize(&dx, &dy);
    float mx = p0.x + dx * len * 0.5f, my = p0.y + dy * len * 0.5f;
    float nx = dy, ny = -dx;
    s.lx = firstLx = mx - nx * s.hw;
    s.ly = firstLy = my - ny * s.hw;
    s.rx = firstRx = mx + nx * s.hw;
    s.ry = firstRy = my + ny * s.hw;
    from = 0, to = n;
  } else {
    s.cap(cap, pts[0], pts[0].dx, pts[0].dy, false);
    from = 1, to = n - 1;
  }
  for (int j = from; j < to; j++) s.join(join, pts[(j + n - 1) % n], pts[j]);
  if (closed) {
    s.edge(firstLx, firstLy, s.lx, s.ly);
    s.edge(s.rx, s.ry, firstRx, firstRy);
  } else {
    std::swap(s.lx, s.rx);
    std::swap(s.ly, s.ry);
    s.cap(cap, pts[n - 1], -pts[n - 2].dx, -pts[n - 2].dy, true);
  }
}

// Every piece of a stroke outlines closed loops, so a piece whose reach lies outside the clip box
// changes no pixel inside it and is not built.
bool pieceOutsideClip(const Rasterizer *r, float w) {
  const Point *p = r->points.data;
  float x0 = p[0].x, y0 = p[0].y, x1 = x0, y1 = y0;
  for (int i = 1; i < r->points.count; i++) {
    x0 = std::fmin(x0, p[i].x), y0 = std::fmin(y0, p[i].y);
    x1 = std::fmax(x1, p[i].x), y1 = std::fmax(y1, p[i].y);
  }
  float pad = w * 0.5f * 25.0f + 2.0f;
  return x1 + pad < r->clip[0] || y1 + pad < r->clip[1] || x0 - pad > r->clip[2] ||
         y0 - pad > r->clip[3];
}

void strokePiece(Rasterizer *r, const ZynSVGShape *shape, bool closed, float w) {
  if (pieceOutsideClip(r, w)) return;
  prepareStroke(r->points.data, r->points.count, shape->miterLimit, shape->strokeLineJoin);
  expandStroke(r, r->points.data, r->points.count, closed, shape->strokeLineJoin,
               shape->strokeLineCap, w);
}

// Walks the path's points along the dash pattern, stroking the pieces that are on.
void dashPath(Rasterizer *r, const ZynSVGShape *shape, bool closed, float w) {
  if (closed) {
    Point first = r->points.data[0];
    Point *copy = r->points.push();
    if (copy) *copy = first;
  }
  r->points2.count = 0;
  if (!r->points2.reserve(r->points.count)) return;
  memcpy(r->points2.data, r->points.data, size_t(r->points.count) * sizeof(Point));
  r->points2.count = r->points.count;
  const int count = shape->strokeDashCount;
  const float *dashes = shape->strokeDashArray;
  double total = 0;
  for (int i = 0; i < count; i++) total += dashes[i];
  if (count & 1) total *= 2.0;
  double pos = std::fmod(double(shape->strokeDashOffset), total);
  if (pos < 0) pos += total;
  int idx = 0;
  // The phase is on at the pattern's start and changes with every dash passed: an offset that
  // lands in a gap starts in that gap.
  bool on = true;
  for (int guard = 0; pos > dashes[idx] && guard <= 2 * count; guard++) {
    pos -= dashes[idx];
    idx = (idx + 1) % count;
    on = !on;
  }
  float remaining = float((dashes[idx] - pos) * r->scale);
  float walked = 0.0f;
  int32_t pieces = 0;
  const Point *src = r->points2.data;
  float cx = src[0].x, cy = src[0].y;
  r->points.count = 0;
  addPoint(r, cx, cy, kPointCorner);
  for (int i = 1; i < r->points2.count;) {
    float dx = src[i].x - cx, dy = src[i].y - cy;
    float dist = std::sqrt(dx * dx + dy * dy);
    if (walked + dist > remaining && pieces < kMaxDashPieces &&
        r->edges.count + r->savedEdges < kMaxDashEdges) {
      float t = dist > 0.0f ? (remaining - walked) / dist : 0.0f;
      cx += dx * t, cy += dy * t;
      addPoint(r, cx, cy, kPointCorner);
      if (r->points.count >= 2 && on) strokePiece(r, shape, false, w);
      on = !on;
      idx = (idx + 1) % count;
      remaining = dashes[idx] * r->scale;
      walked = 0.0f;
      r->points.count = 0;
      addPoint(r, cx, cy, kPointCorner);
      pieces++;
    } else {
      walked += dist;
      addPoint(r, src[i].x, src[i].y, src[i].flags);
      cx = src[i].x, cy = src[i].y;
      i++;
    }
  }
  if (r->points.count >= 2 && on) strokePiece(r, shape, false, w);
}

}  // namespace

int capDivisions(float hw, float tolerance) {
  float a = std::acos(hw / (hw + tolerance));
  // Very wide strokes would ask for thousands of divisions; a bound keeps caps and round joins
  // cheap where a division is far below a pixel's worth of angle anyway.
  if (!(a > 0.0f)) return 1024;
  float n = std::ceil(kPi / (2.0f * a));
  if (!(n < 1024.0f)) return 1024;
  return n < 2.0f ? 2 : int(n);
}

void flattenCubic(Rasterizer *r, float x1, float y1, float x2, float y2, float x3, float y3,
                  float x4, float y4, int level, uint8_t flags) {
  if (level > 10) return;
  // A segment that is a single point never gets flat enough to add anything.
  if (x1 == x2 && x1 == x3 && x1 == x4 && y1 == y2 && y1 == y3 && y1 == y4) return;
  float dx = x4 - x1, dy = y4 - y1;
  float d2 = std::fabs((x2 - x4) * dy - (y2 - y4) * dx);
  float d3 = std::fabs((x3 - x4) * dy - (y3 - y4) * dx);
  if ((d2 + d3) * (d2 + d3) < r->tessTol * (dx * dx + dy * dy)) {
    addPoint(r, x4, y4, flags);
    return;
  }
  float x12 = (x1 + x2) * 0.5f, y12 = (y1 + y2) * 0.5f;
  float x23 = (x2 + x3) * 0.5f, y23 = (y2 + y3) * 0.5f;
  float x34 = (x3 + x4) * 0.5f, y34 = (y3 + y4) * 0.5f;
  float x123 = (x12 + x23) * 0.5f, y123 = (y12 + y23) * 0.5f;
  float x234 = (x23 + x34) * 0.5f, y234 = (y23 + y34) * 0.5f;
  float x1234 = (x123 + x234) * 0.5f, y1234 = (y123 + y234) * 0.5f;
  flattenCubic(r, x1, y1, x12, y12, x123, y123, x1234, y1234, level + 1, 0);
  flattenCubic(r, x1234, y1234, x234, y234, x34, y34, x4, y4, level + 1, flags);
}

void buildFillEdges(Rasterizer *r, const ZynSVGShape *shape) {
  r->edges.count = 0;
  for (const ZynSVGPath *path = shape->paths; path; path = path->next) {
    r->points.count = 0;
    flattenPath(r, path, 0);
    float x, y;
    devicePoint(r, path->pts, &x, &y);
    addPoint(r, x, y, 0);
    const Point *p = r->points.data;
    for (int i = 0, j = r->points.count - 1; i < r->points.count; j = i++) {
      addEdge(r, p[j].x, p[j].y, p[i].x, p[i].y);
    }
  }
}

void buildStrokeEdges(Rasterizer *r, const ZynSVGShape *shape) {
  r->edges.count = 0;
  r->savedEdges = 0;
  float w = std::fmin(shape->strokeWidth * r->scale, 4.0f * kDeviceLimit);
  if (shape->stroke.type == 0 || !(w > kMinStroke)) return;
  double pattern = 0;
  for (int i = 0; i < shape->strokeDashCount; i++) pattern += shape->strokeDashArray[i];
  if (shape->strokeDashCount & 1) pattern *= 2.0;
  // A pattern shorter than the distance tolerance cannot be walked: the stroke is drawn whole.
  bool dashed = shape->strokeDashCount > 0 && pattern * r->scale >= r->distTol;
  for (const ZynSVGPath *path = shape->paths; path; path = path->next) {
    r->points.count = 0;
    flattenPath(r, path, kPointCorner);
    if (r->points.count < 2) continue;
    bool closed = path->closed != 0;
    const Point &first = r->points.data[0], &last = r->points.data[r->points.count - 1];
    float dx = last.x - first.x, dy = last.y - first.y;
    if (dx * dx + dy * dy < r->distTol * r->distTol) {
      r->points.count--;
      closed = true;
    }
    if (r->points.count < 2) continue;
    if (dashed) {
      dashPath(r, shape, closed, w);
    } else {
      strokePiece(r, shape, closed, w);
    }
  }
}

}  // namespace zynsvg::detail
