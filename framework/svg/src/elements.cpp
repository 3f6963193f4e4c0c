// The element handlers that expat calls while an SVG document loads: drawing elements become
// shapes of cubic paths, gradients collect their stops, rectangles are kept by id for `use`, and
// the svg element gives the size, view box and alignment.
#include <string.h>

#include "svg_internal.h"
#include "zynsal/mem.h"

namespace zynsvg::detail {

namespace {

// Builds the image from expat's start and end tags. A drawing element gets its own attribute
// level, reads its attributes, collects points in the parser's shared buffer and commits each
// sub-path with addPath; addShape then moves the finished paths into a shape at the end of the
// image's list. Attributes must be read before addPath, which applies the current transform.
// Groups keep their level until the end tag, while gradients and rectangle definitions gather on
// parser lists. When memory runs out, the affected point, path or shape is dropped and parsing
// goes on.
constexpr float kKappa = 0.5522848f;
// The same handle length measured from the corner instead of along the tangent: at radius 10 a
// control point lies 5.52 from the start of the quarter arc and 4.48 short of the corner.
constexpr float kOneMinusKappa = 0.44771522f;

// ---- The point buffer of the sub-path being built (untransformed element coordinates) ----

void resetPath(Parser *p) { p->npts = 0; }

void addPoint(Parser *p, float x, float y) {
  if (p->npts >= p->cpts) {
    // Capacity doubles from 8 and stops growing past this limit, which keeps both the doubled
    // capacity and the index npts * 2 inside int32_t.
    if (p->cpts > (1 << 28)) return;
    int32_t cap = p->cpts ? p->cpts * 2 : 8;
    auto *pts = static_cast<float *>(ZynMem_realloc(p->pts, uint64_t(cap) * 2 * sizeof(float)));
    if (pts == nullptr) return;
    p->pts = pts;
    p->cpts = cap;
  }
  p->pts[p->npts * 2] = x;
  p->pts[p->npts * 2 + 1] = y;
  p->npts++;
}

void moveTo(Parser *p, float x, float y) {
  // A move after a move replaces the last point instead of adding one, so the buffer keeps its 1 +
  // 3n layout. To start a new sub-path the buffer must be reset first.
  if (p->npts > 0) {
    p->pts[(p->npts - 1) * 2] = x;
    p->pts[(p->npts - 1) * 2 + 1] = y;
  } else {
    addPoint(p, x, y);
  }
}

void lineTo(Parser *p, float x, float y) {
  // A segment needs a start point, so a line before the first move is ignored.
  if (p->npts <= 0) return;
  float px = p->pts[(p->npts - 1) * 2], py = p->pts[(p->npts - 1) * 2 + 1];
  float dx = x - px, dy = y - py;
  // A straight line is stored as a cubic with controls at the thirds: from (0, 0) to (9, 3) they
  // are (3, 1) and (6, 2).
  addPoint(p, px + dx / 3.0f, py + dy / 3.0f);
  addPoint(p, x - dx / 3.0f, y - dy / 3.0f);
  addPoint(p, x, y);
}

void cubicTo(Parser *p, float c1x, float c1y, float c2x, float c2y, float x, float y) {
  if (p->npts <= 0) return;
  addPoint(p, c1x, c1y);
  addPoint(p, c2x, c2y);
  addPoint(p, x, y);
}

// Commits the buffer as a path of the element, transformed by the current level.
void addPath(Parser *p, bool closed) {
  // Fewer than four points hold no segment, so a lone move leaves no path.
  if (p->npts < 4) return;
  // The closing line is added even when the last point equals the first: a rectangle's 10 points
  // become 13.
  if (closed) lineTo(p, p->pts[0], p->pts[1]);
  // A point lost to a failed allocation breaks the 1 + 3n layout, and such a path is dropped.
  if ((p->npts - 1) % 3 != 0) return;
  auto *path = static_cast<ZynSVGPath *>(ZynMem_calloc(1, sizeof(ZynSVGPath)));
  if (path == nullptr) return;
  path->pts = static_cast<float *>(ZynMem_alloc(uint64_t(p->npts) * 2 * sizeof(float)));
  if (path->pts == nullptr) {
    ZynMem_free(path);
    return;
  }
  const float *t = currentAttr(p).xform;
  for (int i = 0; i < p->npts; i++) {
    // The buffer stays in element coordinates; the transform is applied to the copy, in double and
    // clamped.
    double x = p->pts[i * 2], y = p->pts[i * 2 + 1];
    path->pts[i * 2] = clampHuge(x * t[0] + y * t[2] + t[4]);
    path->pts[i * 2 + 1] = clampHuge(x * t[1] + y * t[3] + t[5]);
  }
  path->npts = p->npts;
  path->closed = closed ? 1 : 0;
  for (int i = 0; i < p->npts - 1; i += 3) {
    float b[4];
    curveBounds(b, &path->pts[i * 2]);
    if (i == 0) {
      // The first segment sets the bounds, because uniting with the zeroed ones would pull in the
      // point (0, 0).
      memcpy(path->bounds, b, sizeof b);
    } else {
      unionBounds(path->bounds, b);
    }
  }
  // Paths are put in front, which gives the newest-first order that ZynSVG_nextPath documents.
  path->next = p->plist;
  p->plist = path;
}

uint32_t withAlpha(uint32_t color, float opacity) {
  // The fraction is cut off, so opacity 0.5 gives alpha 127. The opacity must lie in 0 to 1, which
  // parseOpacity ensures.
  return (color & 0xFFFFFFu) | (uint32_t(opacity * 255.0f) << 24);
}

void setPaint(ZynSVGPaint *paint, uint8_t has, uint32_t color, float opacity) {
  // Type -1 marks a gradient that is still known by its id alone; the id is copied into the shape
  // by addShape.
  paint->type = has == 0 ? 0 : has == 1 ? 1 : -1;
  if (has == 1) paint->color = withAlpha(color, opacity);
}

// Turns the element's paths into a shape styled by the current level.
void addShape(Parser *p) {
  if (p->plist == nullptr) return;
  auto *shape = static_cast<ZynSVGShape *>(ZynMem_calloc(1, sizeof(ZynSVGShape)));
  if (shape == nullptr) {
    // The paths must not stay on plist, or the next element's shape would take them over.
    freePaths(p->plist);
    p->plist = nullptr;
    return;
  }
  const Attrib &a = currentAttr(p);
  memcpy(shape->id, a.id, 64);
  memcpy(shape->fillGradient, a.fillGradient, 64);
  memcpy(shape->strokeGradient, a.strokeGradient, 64);
  memcpy(shape->xform, a.xform, sizeof shape->xform);
  const float *t = a.xform;
  // The mean stretch of the two axes turns lengths into image units: under scale(2, 4) it is 3, so
  // a stroke width of 2 becomes 6.
  double scale = (std::sqrt(double(t[0]) * t[0] + double(t[2]) * t[2]) +
                  std::sqrt(double(t[1]) * t[1] + double(t[3]) * t[3])) /
                 2.0;
  shape->strokeWidth = clampHuge(a.strokeWidth * scale);
  shape->strokeDashOffset = clampHuge(a.strokeDashOffset * scale);
  shape->strokeDashCount = uint8_t(a.strokeDashCount);
  for (int i = 0; i < a.strokeDashCount; i++) {
    shape->strokeDashArray[i] = clampHuge(a.strokeDashArray[i] * scale);
  }
  shape->strokeLineJoin = a.strokeLineJoin;
  shape->strokeLineCap = a.strokeLineCap;
  shape->miterLimit = a.miterLimit;
  shape->fillRule = a.fillRule;
  shape->opacity = a.opacity;
  setPaint(&shape->fill, a.hasFill, a.fillColor, a.fillOpacity);
  setPaint(&shape->stroke, a.hasStroke, a.strokeColor, a.strokeOpacity);
  shape->flags = a.visible ? 1 : 0;
  // The shape owns the paths from here on, and plist is empty for the next element.
  shape->paths = p->plist;
  p->plist = nullptr;
  memcpy(shape->bounds, shape->paths->bounds, sizeof shape->bounds);
  for (ZynSVGPath *path = shape->paths->next; path; path = path->next) {
    unionBounds(shape->bounds, path->bounds);
  }
  // The tail pointer keeps shapes in document order without walking the list.
  if (p->shapesTail) {
    p->shapesTail->next = shape;
  } else {
    p->image->shapes = shape;
  }
  p->shapesTail = shape;
}

// A level pushed for the duration of one element; popped only when the push happened.
class Level {
 public:
  explicit Level(Parser *p) : p_(p), pushed_(pushAttr(p)) {}
  ~Level() {
    if (pushed_) popAttr(p_);
  }
  // A copy would pop the same level a second time.
  Level(const Level &) = delete;
  Level &operator=(const Level &) = delete;

 private:
  Parser *p_;
  bool pushed_;
};

// Groups stay pushed until their end tag; one whose push found the stack full is counted, so its
// end tag pops nothing.
void pushGroup(Parser *p) {
  if (!pushAttr(p)) p->unpushed++;
}

void popGroup(Parser *p) {
  // Groups that found the stack full are the innermost ones and end first, so their count is used
  // up before a real level is popped.
  if (p->unpushed > 0) {
    p->unpushed--;
  } else {
    popAttr(p);
  }
}

// ---- Path data ----

int argCount(char c) {
  // The count is per repetition: parsePathData runs the command whenever that many numbers have
  // arrived, so "L 1 2 3 4" draws two lines. Zero means a close and -1 no command.
  switch (c) {
    case 'A':
    case 'a':
      return 7;
    case 'C':
    case 'c':
      return 6;
    case 'H':
    case 'h':
    case 'V':
    case 'v':
      return 1;
    case 'L':
    case 'l':
    case 'M':
    case 'm':
    case 'T':
    case 't':
      return 2;
    case 'Q':
    case 'q':
    case 'S':
    case 's':
      return 4;
    case 'Z':
    case 'z':
      return 0;
  }
  return -1;
}

// Rejects items without a digit or point after the optional sign, such as a lone "-", so they do
// not fill an argument slot.
bool isCoordinateItem(const char *item) {
  if (*item == '+' || *item == '-') item++;
  return isDigit(*item) || *item == '.';
}

// The signed angle from u to v, positive from (1, 0) towards (0, 1). The cosine is clamped because
// rounding can push it just past 1, where acos gives NaN. A zero vector still yields NaN, which
// arcTo catches.
double vectorAngle(double ux, double uy, double vx, double vy) {
  double r = (ux * vx + uy * vy) / (std::sqrt(ux * ux + uy * uy) * std::sqrt(vx * vx + vy * vy));
  if (r < -1.0) r = -1.0;
  if (r > 1.0) r = 1.0;
  return (ux * vy < uy * vx ? -1.0 : 1.0) * std::acos(r);
}

// Commands without a control point set the second pair to the current point, so a following S or T
// reflects onto that point itself: 2 * 5 - 5 = 5.
struct PathCursor {
  float cpx = 0, cpy = 0;    // current point
  float cpx2 = 0, cpy2 = 0;  // previous control point
};

// Converts the end-point form of an arc to a centre, a start angle and a sweep, then emits it as
// cubics. The arguments are two radii, the axis rotation in degrees, the large and sweep flags,
// and the end point; rel affects the end point alone.
void arcTo(Parser *p, PathCursor &c, const float *args, bool rel) {
  constexpr double kPi = 3.1415927;
  double rx = std::fabs(args[0]), ry = std::fabs(args[1]);
  double phi = args[2] / 180.0 * kPi;
  bool large = std::fabs(args[3]) > 1e-6, sweepFlag = std::fabs(args[4]) > 1e-6;
  double x1 = c.cpx, y1 = c.cpy;
  double x2 = rel ? c.cpx + args[5] : args[5], y2 = rel ? c.cpy + args[6] : args[6];
  float ex = clampHuge(x2), ey = clampHuge(y2);
  double dx = x1 - x2, dy = y1 - y2;
  // Coinciding ends or a vanishing radius leave no ellipse to solve for, and the radii are
  // divisors below, so a straight line is drawn.
  if (std::sqrt(dx * dx + dy * dy) < 1e-6 || rx < 1e-6 || ry < 1e-6) {
    lineTo(p, ex, ey);
    c.cpx = ex, c.cpy = ey;
    return;
  }
  double s = std::sin(phi), co = std::cos(phi);
  // Half the chord, turned into the ellipse's own axes, where the centre can be solved without the
  // rotation.
  double xp = co * dx / 2.0 + s * dy / 2.0, yp = -s * dx / 2.0 + co * dy / 2.0;
  double lambda = xp * xp / (rx * rx) + yp * yp / (ry * ry);
  // Radii too short to span the chord grow evenly until they just reach: ends 20 apart with radius
  // 5 give lambda 4, so the radius doubles to 10.
  if (lambda > 1.0) {
    lambda = std::sqrt(lambda);
    rx *= lambda;
    ry *= lambda;
  }
  double sa = rx * rx * ry * ry - rx * rx * yp * yp - ry * ry * xp * xp;
  // After such growth the value should be zero, and rounding may leave it slightly negative, which
  // the square root cannot take.
  if (sa < 0.0) sa = 0.0;
  double sb = rx * rx * yp * yp + ry * ry * xp * xp;
  double sigma = sb > 0.0 ? std::sqrt(sa / sb) : 0.0;
  // Two ellipses pass through both ends; the flags decide which of the two centres is used.
  if (large == sweepFlag) sigma = -sigma;
  double cxp = sigma * rx * yp / ry, cyp = -sigma * ry * xp / rx;
  double cx = (x1 + x2) / 2.0 + co * cxp - s * cyp, cy = (y1 + y2) / 2.0 + s * cxp + co * cyp;
  double ux = (xp - cxp) / rx, uy = (yp - cyp) / ry;
  double vx = (-xp - cxp) / rx, vy = (-yp - cyp) / ry;
  double start = vectorAngle(1.0, 0.0, ux, uy);
  double sweep = vectorAngle(ux, uy, vx, vy);
  // The angle comes back as the shorter turn, so a full turn is added or removed to get the
  // requested direction: 90 degrees with the sweep flag off becomes -270.
  if (!sweepFlag && sweep > 0) {
    sweep -= 6.2831855;
  } else if (sweepFlag && sweep < 0) {
    sweep += 6.2831855;
  }
  // Extreme input can turn into infinity or NaN on the way; a line to the end point keeps the path
  // connected and the count below finite.
  if (!std::isfinite(sweep) || !std::isfinite(start) || !std::isfinite(cx) || !std::isfinite(cy)) {
    lineTo(p, ex, ey);
    c.cpx = ex, c.cpy = ey;
    return;
  }
  // Keeps each curve within a quarter turn: a half circle takes 2 curves and 200 degrees takes 3.
  // The added 1 also keeps n from being zero.
  int n = int(std::fabs(sweep) / 1.5707964 + 1.0);
  double h = sweep / n / 2.0;
  // The quotient equals tan(h / 2) but tends to 0 / 0 for small h, where half of h replaces it.
  // For a quarter turn h is 45 degrees, and 4/3 of 0.4142 is 0.5523, the same handle length as
  // kKappa.
  double f = std::fabs(h) < 1e-3 ? h * 0.5 : (1.0 - std::cos(h)) / std::sin(h);
  double k = std::fabs(1.3333334 * f);
  // The sign follows the sweep, so the tangents point in the direction of travel.
  if (sweep < 0) k = -k;
  double px = 0, py = 0, ptx = 0, pty = 0;
  for (int i = 0; i <= n; i++) {
    double a = start + sweep * i / n;
    double ca = std::cos(a), sa2 = std::sin(a);
    double lx = ca * rx, ly = sa2 * ry;
    double tx = -sa2 * rx * k, ty = ca * ry * k;
    double x = co * lx - s * ly + cx, y = s * lx + co * ly + cy;
    double tanx = co * tx - s * ty, tany = s * tx + co * ty;
    // The first pass records just the start point and its tangent; a curve needs both of its ends.
    if (i > 0) {
      cubicTo(p, clampHuge(px + ptx), clampHuge(py + pty), clampHuge(x - tanx), clampHuge(y - tany),
              clampHuge(x), clampHuge(y));
    }
    px = x, py = y, ptx = tanx, pty = tany;
  }
  // The cursor takes the end point as given, not as computed, so rounding does not build up over
  // following relative commands.
  c.cpx = ex, c.cpy = ey;
}

void quadTo(Parser *p, PathCursor &c, float qx, float qy, float x, float y) {
  constexpr float k = 0.6666667f;
  // Raises the quadratic to a cubic by moving two thirds of the way from either end to q: with
  // ends 0 and 60 and q = 30 the controls are 20 and 40.
  cubicTo(p, c.cpx + k * (qx - c.cpx), c.cpy + k * (qy - c.cpy), x + k * (qx - x), y + k * (qy - y),
          x, y);
  // The quadratic's own control point is remembered, not a cubic one, because that is what a
  // following T reflects.
  c.cpx2 = qx, c.cpy2 = qy;
  c.cpx = x, c.cpy = y;
}

void runCommand(Parser *p, PathCursor &c, char cmd, const float *a) {
  bool rel = cmd >= 'a';
  // Relative commands offset all their points from where the command began, so the origin is taken
  // before the cursor moves.
  float ox = rel ? c.cpx : 0.0f, oy = rel ? c.cpy : 0.0f;
  switch (cmd) {
    case 'M':
    case 'm':
      c.cpx = clampHuge(ox + a[0]), c.cpy = clampHuge(oy + a[1]);
      moveTo(p, c.cpx, c.cpy);
      c.cpx2 = c.cpx, c.cpy2 = c.cpy;
      break;
    case 'L':
    case 'l':
    case 'H':
    case 'h':
    case 'V':
    case 'v':
      if (cmd == 'L' || cmd == 'l') {
        c.cpx = clampHuge(ox + a[0]), c.cpy = clampHuge(oy + a[1]);
      } else if (cmd == 'H' || cmd == 'h') {
        c.cpx = clampHuge(ox + a[0]);
      } else {
        c.cpy = clampHuge(oy + a[0]);
      }
      lineTo(p, c.cpx, c.cpy);
      c.cpx2 = c.cpx, c.cpy2 = c.cpy;
      break;
    case 'C':
    case 'c': {
      float x2 = clampHuge(ox + a[2]), y2 = clampHuge(oy + a[3]);
      float x = clampHuge(ox + a[4]), y = clampHuge(oy + a[5]);
      cubicTo(p, clampHuge(ox + a[0]), clampHuge(oy + a[1]), x2, y2, x, y);
      c.cpx2 = x2, c.cpy2 = y2, c.cpx = x, c.cpy = y;
      break;
    }
    case 'S':
    case 's': {
      // Mirrors the previous control point at the current point: at 10 with the control at 8, the
      // new control is 12.
      float x1 = clampHuge(2.0 * c.cpx - c.cpx2), y1 = clampHuge(2.0 * c.cpy - c.cpy2);
      float x2 = clampHuge(ox + a[0]), y2 = clampHuge(oy + a[1]);
      float x = clampHuge(ox + a[2]), y = clampHuge(oy + a[3]);
      cubicTo(p, x1, y1, x2, y2, x, y);
      c.cpx2 = x2, c.cpy2 = y2, c.cpx = x, c.cpy = y;
      break;
    }
    case 'Q':
    case 'q':
      quadTo(p, c, clampHuge(ox + a[0]), clampHuge(oy + a[1]), clampHuge(ox + a[2]),
             clampHuge(oy + a[3]));
      break;
    case 'T':
    case 't':
      quadTo(p, c, clampHuge(2.0 * c.cpx - c.cpx2), clampHuge(2.0 * c.cpy - c.cpy2),
             clampHuge(ox + a[0]), clampHuge(oy + a[1]));
      break;
    case 'A':
    case 'a':
      arcTo(p, c, a, rel);
      c.cpx2 = c.cpx, c.cpy2 = c.cpy;
      break;
  }
}

void closePath(Parser *p, PathCursor &c) {
  if (p->npts > 0) {
    // A close returns the current point to the start of the sub-path.
    c.cpx = c.cpx2 = p->pts[0];
    c.cpy = c.cpy2 = p->pts[1];
    addPath(p, true);
  }
  resetPath(p);
  // The next sub-path may go on without a move: in "M0 0 L10 0 z L5 5" the last line starts at (0,
  // 0). If nothing follows, addPath ignores the single point.
  moveTo(p, c.cpx, c.cpy);
}

// ---- Shapes ----

// The geometry attributes of a shape: positions against the view box's origin and size, sizes
// and radii against its width, height or diagonal length.
enum class Measure { kX, kY, kWidth, kHeight, kLength };

// The target of out keeps the caller's preset when the attribute is absent, so defaults are set
// before readFields; absolute folds negative values to positive.
struct Field {
  const char *name;
  Measure measure;
  bool absolute;
  float *out;
};

// Each attribute goes to the attribute parser first; the rest may be one of the fields.
template <size_t N>
void readFields(Parser *p, const char **attrs, const Field (&fields)[N]) {
  for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
    const char *n = attrs[i], *v = attrs[i + 1];
    if (parseAttribute(p, n, v)) continue;
    for (const Field &f : fields) {
      if (strcmp(n, f.name) != 0) continue;
      float value;
      switch (f.measure) {
        case Measure::kX:
          value = parseCoordinate(p, v, actualOriginX(p), actualWidth(p));
          break;
        case Measure::kY:
          value = parseCoordinate(p, v, actualOriginY(p), actualHeight(p));
          break;
        case Measure::kWidth:
          value = parseCoordinate(p, v, 0.0f, actualWidth(p));
          break;
        case Measure::kHeight:
          value = parseCoordinate(p, v, 0.0f, actualHeight(p));
          break;
        default:
          value = parseCoordinate(p, v, 0.0f, actualLength(p));
          break;
      }
      *f.out = f.absolute ? std::fabs(value) : value;
    }
  }
}

void addDefinition(Parser *p, float x, float y, float w, float h) {
  auto *d = static_cast<Definition *>(ZynMem_calloc(1, sizeof(Definition)));
  if (d == nullptr) return;
  memcpy(d->id, currentAttr(p).id, 64);
  // The kind that parseUse asks for; the position and size are stored before any transform.
  d->kind = 3;
  d->x = x, d->y = y, d->width = w, d->height = h;
  // Adding in front lets the list search in findDefinition meet the newest definition of an id
  // first.
  d->next = p->defs;
  p->defs = d;
  // A map keeps `use` from walking every definition; once it misses one, the list serves.
  if (p->defIdsFailed) return;
  if (p->defIds == nullptr) p->defIds = ZynHashmap_new();
  if (p->defIds == nullptr || ZynHashmap_set(p->defIds, d->id, d) == nullptr) {
    ZynHashmap_release(p->defIds);
    p->defIds = nullptr;
    // Without this flag a later call would begin a new map that lacks the earlier definitions.
    p->defIdsFailed = true;
  }
}

// The newest definition of an id.
const Definition *findDefinition(const Parser *p, const char *id) {
  if (p->defIds) return static_cast<const Definition *>(ZynHashmap_get(p->defIds, id));
  for (const Definition *d = p->defs; d; d = d->next) {
    if (strcmp(d->id, id) == 0) return d;
  }
  return nullptr;
}

void parseRect(Parser *p, const char **attrs, const Definition *def) {
  // The radii start at -1 to tell "not given" from 0; readFields stores absolute values, so -1
  // cannot come from the document.
  float x = 0, y = 0, w = 0, h = 0, rx = -1, ry = -1;
  if (def) w = def->width, h = def->height;
  readFields(
      p, attrs,
      {Field{"x", Measure::kX, false, &x}, Field{"y", Measure::kY, false, &y},
       Field{"width", Measure::kWidth, false, &w}, Field{"height", Measure::kHeight, false, &h},
       Field{"rx", Measure::kWidth, true, &rx}, Field{"ry", Measure::kHeight, true, &ry}});
  // For a use element, x and y are an offset from the definition: a rectangle at 10 used with x =
  // 5 lands at 15.
  if (def) x = clampHuge(double(x) + def->x), y = clampHuge(double(y) + def->y);
  // A radius given alone serves both axes. This must come before missing radii are zeroed. The
  // final cap works per axis: width 10, height 40 and rx = 8 give radii 5 and 8.
  if (rx < 0.0f && ry > 0.0f) rx = ry;
  if (ry < 0.0f && rx > 0.0f) ry = rx;
  if (rx < 0.0f) rx = 0.0f;
  if (ry < 0.0f) ry = 0.0f;
  if (rx > w / 2.0f) rx = w / 2.0f;
  if (ry > h / 2.0f) ry = h / 2.0f;
  // Recorded before the early return below, so that a rectangle inside defs is known to use
  // although it is not drawn.
  if (currentAttr(p).id[0]) addDefinition(p, x, y, w, h);
  if (w == 0.0f || h == 0.0f || p->defsFlag) return;
  resetPath(p);
  if (rx < 0.00001f || ry < 0.0001f) {
    moveTo(p, x, y);
    lineTo(p, x + w, y);
    lineTo(p, x + w, y + h);
    lineTo(p, x, y + h);
  } else {
    // The distance from a corner to its control points. The outline starts after the top left
    // corner and runs clockwise on screen, each side followed by its corner.
    float kx = rx * kOneMinusKappa, ky = ry * kOneMinusKappa;
    moveTo(p, x + rx, y);
    lineTo(p, x + w - rx, y);
    cubicTo(p, x + w - kx, y, x + w, y + ky, x + w, y + ry);
    lineTo(p, x + w, y + h - ry);
    cubicTo(p, x + w, y + h - ky, x + w - kx, y + h, x + w - rx, y + h);
    lineTo(p, x + rx, y + h);
    cubicTo(p, x + kx, y + h, x, y + h - ky, x, y + h - ry);
    lineTo(p, x, y + ry);
    cubicTo(p, x, y + ky, x + kx, y, x + rx, y);
  }
  addPath(p, true);
  addShape(p);
}

// Four quarter curves from the rightmost point through bottom, left and top. The outline already
// ends where it began, so the closing line has no length and the 13 points become 16.
void ellipseOutline(Parser *p, float cx, float cy, float rx, float ry) {
  resetPath(p);
  moveTo(p, cx + rx, cy);
  cubicTo(p, cx + rx, cy + ry * kKappa, cx + rx * kKappa, cy + ry, cx, cy + ry);
  cubicTo(p, cx - rx * kKappa, cy + ry, cx - rx, cy + ry * kKappa, cx - rx, cy);
  cubicTo(p, cx - rx, cy - ry * kKappa, cx - rx * kKappa, cy - ry, cx, cy - ry);
  cubicTo(p, cx + rx * kKappa, cy - ry, cx + rx, cy - ry * kKappa, cx + rx, cy);
  addPath(p, true);
  addShape(p);
}

void parseCircle(Parser *p, const char **attrs) {
  float cx = 0, cy = 0, r = 0;
  readFields(p, attrs,
             {Field{"cx", Measure::kX, false, &cx}, Field{"cy", Measure::kY, false, &cy},
              Field{"r", Measure::kLength, true, &r}});
  if (r > 0.0f) ellipseOutline(p, cx, cy, r, r);
}

void parseEllipse(Parser *p, const char **attrs) {
  float cx = 0, cy = 0, rx = 0, ry = 0;
  readFields(p, attrs,
             {Field{"cx", Measure::kX, false, &cx}, Field{"cy", Measure::kY, false, &cy},
              Field{"rx", Measure::kWidth, true, &rx}, Field{"ry", Measure::kHeight, true, &ry}});
  if (rx > 0.0f && ry > 0.0f) ellipseOutline(p, cx, cy, rx, ry);
}

void parseLine(Parser *p, const char **attrs) {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  readFields(p, attrs,
             {Field{"x1", Measure::kX, false, &x1}, Field{"y1", Measure::kY, false, &y1},
              Field{"x2", Measure::kX, false, &x2}, Field{"y2", Measure::kY, false, &y2}});
  resetPath(p);
  moveTo(p, x1, y1);
  lineTo(p, x2, y2);
  // A single segment of four points, left open.
  addPath(p, false);
  addShape(p);
}

void parsePoly(Parser *p, const char **attrs, bool closed) {
  resetPath(p);
  for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
    const char *n = attrs[i], *v = attrs[i + 1];
    if (parseAttribute(p, n, v) || strcmp(n, "points") != 0) continue;
    resetPath(p);
    float pair[2];
    int count = 0;
    bool first = true;
    char token[64];
    for (const char *s = v; *s;) {
      if (!isNumberStart(*s)) {
        s++;
        continue;
      }
      s = scanNumber(s, token, &pair[count++]);
      // Waits for the second half of a pair; a number left over at the end adds no point, so "0 0
      // 9 9 5" gives two points.
      if (count < 2) continue;
      count = 0;
      if (first) {
        moveTo(p, pair[0], pair[1]);
        first = false;
      } else {
        lineTo(p, pair[0], pair[1]);
      }
    }
  }
  // Committed after the loop, so that a transform written after the points still applies.
  addPath(p, closed);
  addShape(p);
}

void parsePath(Parser *p, const char **attrs) {
  const char *d = nullptr;
  for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
    if (strcmp(attrs[i], "d") == 0) {
      // The path data is held back until the other attributes are read, because addPath uses the
      // finished transform.
      d = attrs[i + 1];
    } else {
      const char *pair[3] = {attrs[i], attrs[i + 1], nullptr};
      parseAttributeList(p, pair);
    }
  }
  if (d) {
    parsePathData(p, d);
  } else {
    addShape(p);
  }
}

// ---- svg, gradients, stops, use ----

void parseViewBoxAndAlign(Parser *p, const char *n, const char *v, bool *viewBoxRead, bool *stop) {
  if (strcmp(n, "viewBox") == 0) {
    float box[4];
    char token[64];
    const char *s = v;
    for (int k = 0; k < 4; k++) {
      while (*s && (isBlank(*s) || *s == ',' || *s == '%')) s++;
      if (!*s) {
        // An incomplete view box changes nothing and ends the element's handling.
        *stop = true;
        return;
      }
      s = scanNumber(s, token, &box[k]);
    }
    // The values are taken over together, once four numbers have been found.
    p->viewMinx = box[0], p->viewMiny = box[1], p->viewWidth = box[2], p->viewHeight = box[3];
    *viewBoxRead = true;
  } else if (strcmp(n, "preserveAspectRatio") == 0) {
    if (strncmp(v, "none", 4) == 0) {
      p->alignType = 0;
      return;
    }
    // Type 1 stays in force when the alignment words below are not recognised; 0 stands for none
    // and 2 for slice.
    p->alignType = 1;
    static const char *const kX[] = {"xMin", "xMid", "xMax"};
    // SVG writes the vertical part with a capital Y ("xMidYMid"); a lower-case y is read too.
    static const char *const kY[] = {"Min", "Mid", "Max"};
    int ax = -1, ay = -1;
    for (int i = 0; i < 3; i++) {
      if (strncmp(v, kX[i], 4) == 0) ax = i;
    }
    if (ax < 0) return;
    p->alignX = ax;
    for (int i = 0; i < 3; i++) {
      // Four characters have already matched, so index 4 is at worst the terminator.
      if ((v[4] == 'Y' || v[4] == 'y') && strncmp(v + 5, kY[i], 3) == 0) ay = i;
    }
    if (ay < 0) return;
    p->alignY = ay;
    // The eight characters of a form such as "xMidYMid" have matched, so this points at the rest
    // of the value or its terminator.
    const char *s = v + 8;
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') s++;
    p->alignType = strncmp(s, "slice", 5) == 0 ? 2 : 1;
  }
}

void parseSvg(Parser *p, const char **attrs) {
  p->sawSvg = true;
  bool viewBoxRead = false, stop = false;
  for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
    const char *n = attrs[i], *v = attrs[i + 1];
    if (parseAttribute(p, n, v)) continue;
    if (strcmp(n, "width") == 0) {
      // The length is 0 here, so a percentage width such as "100%" comes out as 0.
      p->image->width = parseCoordinate(p, v, 0.0f, 0.0f);
    } else if (strcmp(n, "height") == 0) {
      p->image->height = parseCoordinate(p, v, 0.0f, 0.0f);
    } else {
      parseViewBoxAndAlign(p, n, v, &viewBoxRead, &stop);
      if (stop) return;
    }
  }
  // Decided after the loop because width and height may come in any order. The view then equals
  // the image, which gives percentages a base.
  if (!viewBoxRead) {
    p->viewMinx = p->viewMiny = 0.0f;
    p->viewWidth = p->image->width;
    p->viewHeight = p->image->height;
  }
}

void parseGradient(Parser *p, const char **attrs, int8_t type) {
  auto *g = static_cast<GradientData *>(ZynMem_calloc(1, sizeof(GradientData)));
  if (g == nullptr) return;
  g->type = type;
  // 1 stands for objectBoundingBox, the default when gradientUnits is absent.
  g->units = 1;
  xformIdentity(g->xform);
  if (type == 2) {
    // An absent attribute leaves the axis running from 0% to 100% in x, with both y values at 0%.
    g->coords[2] = {100.0f, kPercent};
    g->coords[0].units = g->coords[1].units = g->coords[3].units = kPercent;
  } else {
    g->coords[0] = g->coords[1] = g->coords[2] = {50.0f, kPercent};
  }
  // The column is the slot in coords, so "r" of a radial gradient shares slot 2 with "x2" of a
  // linear one.
  static const char *const kCoords[2][5] = {{"x1", "y1", "x2", "y2", nullptr},
                                            {"cx", "cy", "r", "fx", "fy"}};
  for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
    const char *n = attrs[i], *v = attrs[i + 1];
    // Caught before parseAttribute, which would store the gradient's id in the current level,
    // where following shapes would inherit it.
    if (strcmp(n, "id") == 0) {
      copyField(g->id, 64, v);
      continue;
    }
    if (parseAttribute(p, n, v)) continue;
    if (strcmp(n, "gradientUnits") == 0) {
      g->units = strcmp(v, "objectBoundingBox") == 0 ? 1 : 0;
    } else if (strcmp(n, "gradientTransform") == 0) {
      parseTransform(g->xform, v);
    } else if (strcmp(n, "spreadMethod") == 0) {
      if (strcmp(v, "pad") == 0) g->spread = 0;
      if (strcmp(v, "reflect") == 0) g->spread = 1;
      if (strcmp(v, "repeat") == 0) g->spread = 2;
    } else if (strcmp(n, "xlink:href") == 0) {
      // Drops the leading "#" so that the name compares directly with ids; an empty value is
      // copied as it is, because v + 1 would lie past its terminator.
      copyField(g->href, 63, *v ? v + 1 : v);
    } else {
      for (int k = 0; k < 2; k++) {
        for (int c = 0; c < 5; c++) {
          if (kCoords[k][c] && strcmp(n, kCoords[k][c]) == 0) g->coords[c] = parseCoordinateRaw(v);
        }
      }
    }
  }
  // The gradient at the head of the list is the one that following stop elements extend.
  g->next = p->gradients;
  p->gradients = g;
}

void parseStop(Parser *p, const char **attrs) {
  Attrib &a = currentAttr(p);
  // A stop has no level of its own, so the fields are reset here; otherwise values of the previous
  // stop would carry over.
  a.stopOffset = 0.0f;
  a.stopColor = 0;
  a.stopOpacity = 1.0f;
  parseAttributeList(p, attrs);
  GradientData *g = p->gradients;
  if (g == nullptr) return;
  if (g->nstops >= g->cstops) {
    if (g->cstops > (1 << 26)) return;
    int32_t cap = g->cstops ? g->cstops * 2 : 4;
    auto *stops = static_cast<ZynSVGGradientStop *>(
        ZynMem_realloc(g->stops, uint64_t(cap) * sizeof(ZynSVGGradientStop)));
    if (stops == nullptr) return;
    g->stops = stops;
    g->cstops = cap;
  }
  // Appended; stops out of order are sorted once, when a shape first uses them (inserting each
  // before the first greater offset would move the whole array per stop).
  if (g->nstops > 0 && g->stops[g->nstops - 1].offset > a.stopOffset) g->unsorted = true;
  g->stops[g->nstops].color = withAlpha(a.stopColor, a.stopOpacity);
  g->stops[g->nstops].offset = a.stopOffset;
  g->nstops++;
}

void parseUse(Parser *p, const char **attrs) {
  const char *href = nullptr;
  for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
    if (strcmp(attrs[i], "xlink:href") == 0) href = attrs[i + 1];
  }
  if (href == nullptr || href[0] != '#' || href[1] == '\0') return;
  // Looked up at once, so the rectangle must come before the use element in the document.
  const Definition *d = findDefinition(p, href + 1);
  if (d == nullptr || d->kind != 3) return;
  // The definition holds geometry alone; paint and transform come from the use element and the
  // groups around it.
  Level level(p);
  parseRect(p, attrs, d);
}

}  // namespace

void freePaths(ZynSVGPath *path) {
  while (path) {
    // Read before the node is freed. A null list is accepted and does nothing.
    ZynSVGPath *next = path->next;
    ZynMem_free(path->pts);
    ZynMem_free(path);
    path = next;
  }
}

void curveBounds(float bounds[4], const float curve[8]) {
  const float *v = curve;
  bounds[0] = std::fmin(v[0], v[6]);
  bounds[1] = std::fmin(v[1], v[7]);
  bounds[2] = std::fmax(v[0], v[6]);
  bounds[3] = std::fmax(v[1], v[7]);
  auto inside = [&](const float *pt) {
    return pt[0] >= bounds[0] && pt[1] >= bounds[1] && pt[0] <= bounds[2] && pt[1] <= bounds[3];
  };
  // A cubic stays within the hull of its four points, so when both controls lie in the box of the
  // end points, that box is already exact.
  if (inside(v + 2) && inside(v + 4)) return;
  for (int axis = 0; axis < 2; axis++) {
    // The extremes lie where the derivative a t² + b t + c is zero. For values 0, 12, 12, 0 this
    // gives a = 0, b = -72, c = 36, so t = 0.5 and the curve reaches 9, not 12.
    double v0 = v[axis], v1 = v[2 + axis], v2 = v[4 + axis], v3 = v[6 + axis];
    double a = -3.0 * v0 + 9.0 * v1 - 9.0 * v2 + 3.0 * v3;
    double b = 6.0 * v0 - 12.0 * v1 + 6.0 * v2;
    double c = 3.0 * v1 - 3.0 * v0;
    double roots[2];
    int count = 0;
    // Without a quadratic term the general formula would divide by almost zero, so the linear
    // equation is solved.
    if (std::fabs(a) < 1e-12) {
      if (std::fabs(b) > 1e-12) roots[count++] = -c / b;
    } else {
      double disc = b * b - 4.0 * c * a;
      if (disc > 1e-12) {
        double sq = std::sqrt(disc);
        roots[count++] = (-b + sq) / (2.0 * a);
        roots[count++] = (-b - sq) / (2.0 * a);
      }
    }
    for (int i = 0; i < count; i++) {
      double t = roots[i];
      // Keeps roots strictly between the ends, which are already in the box; the negated test also
      // drops NaN.
      if (!(t > 1e-12 && t < 0.999999999999)) continue;
      double it = 1.0 - t;
      float value = float(it * it * it * v0 + 3.0 * it * it * t * v1 + 3.0 * it * t * t * v2 +
                          t * t * t * v3);
      bounds[axis] = std::fmin(bounds[axis], value);
      bounds[2 + axis] = std::fmax(bounds[2 + axis], value);
    }
  }
}

// Reads the data in one pass: a letter sets the command, numbers gather in args, and the command
// runs each time enough have arrived. Sub-paths are committed on the way and become one shape at
// the end.
void parsePathData(Parser *p, const char *s) {
  resetPath(p);
  PathCursor cur;
  char cmd = 0;
  int needed = 0, count = 0;
  bool moved = false;
  float args[10];
  char item[64];
  while (*s) {
    while (*s && (isBlank(*s) || *s == ',')) s++;
    if (!*s) break;
    float value = 0.0f;
    bool number = true;
    if ((cmd == 'A' || cmd == 'a') && (count == 3 || count == 4) && (*s == '0' || *s == '1')) {
      // Arc flags need no separators: "1010" is two flags and then 10.
      item[0] = *s, item[1] = '\0';
      value = float(*s++ - '0');
    } else if (isNumberStart(*s)) {
      s = scanNumber(s, item, &value);
    } else {
      number = false;
    }
    if (number) {
      // Numbers without a command in force are skipped.
      if (cmd == 0 || !isCoordinateItem(item)) continue;
      if (count < 10) args[count++] = value;
      if (count >= needed) {
        runCommand(p, cur, cmd, args);
        count = 0;
        // Further pairs after a move are lines, relative if the move was: "M0 0 5 5" draws a line
        // to (5, 5).
        if (cmd == 'M') cmd = 'L';
        if (cmd == 'm') cmd = 'l';
      }
      continue;
    }
    char letter = *s++;
    // Arguments left incomplete by the previous command are dropped.
    count = 0;
    int n = argCount(letter);
    // Until the first move there is no current point, so other commands are ignored.
    if (n < 0 || (!moved && letter != 'M' && letter != 'm')) {
      cmd = 0;
      continue;
    }
    cmd = letter;
    needed = n;
    if (cmd == 'M' || cmd == 'm') {
      // The open sub-path must be committed and the buffer emptied first, since moveTo would
      // otherwise overwrite its last point.
      addPath(p, false);
      resetPath(p);
      moved = true;
    } else if (cmd == 'Z' || cmd == 'z') {
      closePath(p, cur);
      cmd = 0;  // numbers after a close are dropped until the next command
    }
  }
  // Commits a last sub-path that ended without a close.
  addPath(p, false);
  addShape(p);
}

void startElement(void *user, const char *el, const char **attrs) {
  auto *p = static_cast<Parser *>(user);
  // Inside defs nothing is drawn: gradients and stops are collected, and rectangles are recorded
  // for use.
  if (p->defsFlag) {
    if (strcmp(el, "linearGradient") == 0) {
      parseGradient(p, attrs, 2);
    } else if (strcmp(el, "radialGradient") == 0) {
      parseGradient(p, attrs, 3);
    } else if (strcmp(el, "stop") == 0) {
      parseStop(p, attrs);
    } else if (strcmp(el, "rect") == 0) {
      Level level(p);
      parseRect(p, attrs, nullptr);
    } else if (strcmp(el, "g") == 0) {
      // Pushed just to balance the end tag, where endElement pops for a group inside defs as well.
      pushGroup(p);
    }
    return;
  }
  if (strcmp(el, "g") == 0) {
    // The push comes first, so that the group's attributes land on its own level and vanish with
    // it.
    pushGroup(p);
    parseAttributeList(p, attrs);
  } else if (strcmp(el, "path") == 0) {
    Level level(p);
    parsePath(p, attrs);
  } else if (strcmp(el, "rect") == 0) {
    Level level(p);
    parseRect(p, attrs, nullptr);
  } else if (strcmp(el, "circle") == 0) {
    Level level(p);
    parseCircle(p, attrs);
  } else if (strcmp(el, "ellipse") == 0) {
    Level level(p);
    parseEllipse(p, attrs);
  } else if (strcmp(el, "line") == 0) {
    Level level(p);
    parseLine(p, attrs);
  } else if (strcmp(el, "polyline") == 0 || strcmp(el, "polygon") == 0) {
    Level level(p);
    // The fifth letter tells "polygon" from "polyline"; a polygon is closed.
    parsePoly(p, attrs, el[4] == 'g');
  } else if (strcmp(el, "linearGradient") == 0) {
    parseGradient(p, attrs, 2);
  } else if (strcmp(el, "radialGradient") == 0) {
    parseGradient(p, attrs, 3);
  } else if (strcmp(el, "stop") == 0) {
    parseStop(p, attrs);
  } else if (strcmp(el, "defs") == 0) {
    p->defsFlag = true;
  } else if (strcmp(el, "use") == 0) {
    parseUse(p, attrs);
  } else if (strcmp(el, "svg") == 0) {
    parseSvg(p, attrs);
  }
}

void endElement(void *user, const char *el) {
  auto *p = static_cast<Parser *>(user);
  // Of the levels pushed here, a group's alone outlives the start tag; drawing elements have
  // popped theirs already.
  if (strcmp(el, "g") == 0) {
    popGroup(p);
  } else if (strcmp(el, "defs") == 0) {
    p->defsFlag = false;
  }
}

}  // namespace zynsvg::detail
