// The drawing and filter subcommands: lines, dots, ellipses, boxes, polygons and text in the
// image's colours, and the library's filters. Shapes that lie wholly outside the image are not
// handed to the library, and segments are cut to the image first, so that a script's huge
// coordinates cost nothing.
#include "lumora/draw.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "lumora/filter.h"
#include "lumora/pixels.h"
#include "lumoratcl_internal.h"

using namespace lumoratcl::detail;

namespace {

constexpr const char *kPointsUsage =
    "image x1 y1 ?x2 y2 ... xn yn? ?option value option value ...?";

// Four colour bytes in memory order, as the library's drawing calls take them. It is held by
// value, so the pointer passed as c stays valid for the whole call whatever happens to the image's
// own colour.
struct Colour {
  uint8_t c[4];
};

Colour foreground(LumoraBitmap *b) {
  Colour c;
  const uint32_t v = LumoraBitmap_getForeground(b);
  memcpy(c.c, &v, 4);
  return c;
}

Colour background(LumoraBitmap *b) {
  Colour c;
  const uint32_t v = LumoraBitmap_getBackground(b);
  memcpy(c.c, &v, 4);
  return c;
}

// Saturates instead of wrapping: a centre of 2000000000 plus a radius of 2000000000 gives
// 2147483647, where a plain cast would not keep the value and could turn a far right edge into a
// left one.
int32_t clampToInt32(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v);
}

// True when the box (inclusive corners) meets the view grown by margin on every side.
bool meetsView(LumoraBitmap *b, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t margin) {
  // The corners must come sorted, since a reversed box counts as not visible. In a view 100 wide
  // with margin 1, a box starting at x = 100 still passes and one starting at 101 does not; on the
  // left, one ending at -1 passes and one ending at -2 does not.
  const int64_t w = LumoraBitmap_getVisibleWidth(b), h = LumoraBitmap_getVisibleHeight(b);
  return x2 >= -margin && y2 >= -margin && x1 < w + margin && y1 < h + margin && x1 <= x2 &&
         y1 <= y2;
}

// Cuts the segment to the view grown by margin (Liang-Barsky); false when nothing is left. Ends
// already inside stay exactly where they were.
bool clipSegment(LumoraBitmap *b, double margin, int32_t *x1, int32_t *y1, int32_t *x2,
                 int32_t *y2) {
  // The segment is treated as p0 + t * d with t from 0 to 1, and each axis narrows the range of t
  // that lies within lo and hi. Doubles hold the differences of two 32-bit coordinates exactly.
  const double lo[2] = {-margin, -margin};
  const double hi[2] = {LumoraBitmap_getVisibleWidth(b) + margin,
                        LumoraBitmap_getVisibleHeight(b) + margin};
  const double p0[2] = {double(*x1), double(*y1)}, d[2] = {double(*x2) - *x1, double(*y2) - *y1};
  auto inside = [&](double x, double y) {
    return x >= lo[0] && x <= hi[0] && y >= lo[1] && y <= hi[1];
  };
  // The grown view is convex, so two ends inside mean that the whole segment is inside.
  if (inside(p0[0], p0[1]) && inside(*x2, *y2)) return true;
  double t0 = 0, t1 = 1;
  for (int k = 0; k < 2; k++) {
    // A segment that does not move along this axis would divide by zero below. It is either
    // outside for its whole length or not limited by this axis at all.
    if (d[k] == 0) {
      if (p0[k] < lo[k] || p0[k] > hi[k]) return false;
      continue;
    }
    // The values of t at which the segment crosses the two borders, sorted so that a is the entry
    // even when it runs backwards. From (-1000, 50) to (1000, 50) in a 100 x 100 view with margin
    // 3, a is 0.4985 and c is 0.5515, which cuts the line to x = -3 and x = 103.
    double a = (lo[k] - p0[k]) / d[k], c = (hi[k] - p0[k]) / d[k];
    if (a > c) std::swap(a, c);
    t0 = std::fmax(t0, a);
    t1 = std::fmin(t1, c);
    // The segment enters the range of one axis only after it has left that of the other, so it
    // passes a corner without touching the view.
    if (t0 > t1) return false;
  }
  // Both tests run before the ends are overwritten. A cut end lies between the two original ones,
  // so it fits 32 bits again after rounding.
  const bool firstInside = inside(p0[0], p0[1]), secondInside = inside(*x2, *y2);
  const int32_t nx1 = firstInside ? *x1 : int32_t(std::lround(p0[0] + t0 * d[0]));
  const int32_t ny1 = firstInside ? *y1 : int32_t(std::lround(p0[1] + t0 * d[1]));
  if (!secondInside) {
    *x2 = int32_t(std::lround(p0[0] + t1 * d[0]));
    *y2 = int32_t(std::lround(p0[1] + t1 * d[1]));
  }
  *x1 = nx1;
  *y1 = ny1;
  return true;
}

// The coordinate words of line and plot (up to the first word that is "-" and a lower-case
// letter), then their options: only -width counts.
int readPoints(const Words &w, const char *const *options, const char *what,
               std::vector<int32_t> *points, double *width) {
  // Counting comes first and conversion last, so n must be known before the options can be read. A
  // negative number such as -5 is still a coordinate, because a digit follows its minus sign.
  Tcl_Size n = 0;
  while (n < w.count()) {
    const char *s = Tcl_GetString(w.at(n));
    if (s[0] == '-' && s[1] >= 'a' && s[1] <= 'z') break;
    n++;
  }
  if (n % 2 != 0) return w.wrongArgs(kPointsUsage);
  *width = 1;
  // Each option takes one value, hence the step of 2. Options other than -width must be in the
  // table and have a value, but that value is not parsed. An error here is reported before one in
  // the coordinates.
  for (Tcl_Size i = n; i < w.count(); i += 2) {
    int index = 0;
    if (matchOption(w.interp, w.at(i), options, what, &index) != TCL_OK) return TCL_ERROR;
    if (i + 1 >= w.count()) return missingValue(w.interp, options[index]);
    if (std::strcmp(options[index], "-width") == 0) {
      // Zero, negative and not-a-number widths all become 0, so callers can rely on a width of at
      // least 0.
      double v = 0;
      if (doubleOf(w.interp, w.at(i + 1), &v) != TCL_OK) return TCL_ERROR;
      *width = v > 0 ? v : 0;
    }
  }
  // n is even at this point, so the callers can walk the vector in x, y pairs.
  points->resize(size_t(n));
  for (Tcl_Size i = 0; i < n; i++) {
    if (intOf(w.interp, w.at(i), &(*points)[size_t(i)]) != TCL_OK) return TCL_ERROR;
  }
  return TCL_OK;
}

// oval and arc: cx cy rx ?ry? and the ellipse options; the colour handed to the library, or
// none.
int ellipse(const Words &w, bool isArc) {
  static const char *const kOptions[] = {"-xmin", "-xmax", "-ymin", "-ymax", "-brush", nullptr};
  static const char *const kBrushes[] = {"uniform", "outline", "linear", "quadratic", nullptr};
  if (w.count() < 3) return w.wrongArgs("cx cy rx ?ry? ?options?");
  int32_t cx = 0, cy = 0, rx = 0, ry = 0;
  if (intOf(w.interp, w.at(0), &cx) != TCL_OK || intOf(w.interp, w.at(1), &cy) != TCL_OK ||
      intOf(w.interp, w.at(2), &rx) != TCL_OK) {
    return TCL_ERROR;
  }
  Tcl_Size i = 3;
  int v = 0;
  // The fourth word is either the second radius or the first option. It is probed without an
  // interpreter so that a failed try leaves no error message; then ry takes the value of rx and
  // the word is read as an option.
  if (w.count() > 3 && Tcl_GetIntFromObj(nullptr, w.at(3), &v) == TCL_OK) {
    ry = v;
    i = 4;
  } else {
    ry = rx;
  }
  int brush = 0;
  // The extent options are read and kept by no drawing call (a radius of INT32_MIN has no
  // 32-bit negation).
  int32_t extent[4] = {clampToInt32(-int64_t(rx)), rx, clampToInt32(-int64_t(ry)), ry};
  for (; i < w.count(); i += 2) {
    int index = 0;
    if (matchOption(w.interp, w.at(i), kOptions, "option", &index) != TCL_OK) return TCL_ERROR;
    if (i + 1 >= w.count()) return missingValue(w.interp, kOptions[index]);
    // The position in kOptions carries meaning: 4 is -brush, and 0 to 3 index extent directly. A
    // new option must not be put among the first four without changing both.
    if (index == 4) {
      if (matchOption(w.interp, w.at(i + 1), kBrushes, "brush style", &brush) != TCL_OK) {
        return TCL_ERROR;
      }
    } else if (intOf(w.interp, w.at(i + 1), &extent[index]) != TCL_OK) {
      return TCL_ERROR;
    }
  }
  // Brush 1, outline, draws in the background colour for both commands; brush 0, uniform, draws in
  // the foreground colour for oval only. In the remaining cases the words are checked and nothing
  // is drawn.
  Colour colour;
  bool draw = true;
  if (brush == 1) {
    colour = background(w.bitmap);
  } else if (brush == 0 && !isArc) {
    colour = foreground(w.bitmap);
  } else {
    draw = false;
  }
  // Computed in 64 bits because centre and radius may each be near the 32-bit limit. A negative
  // radius swaps the sides: cx = 10 with rx = -4 gives x1 = 14 and x2 = 6, which is why the
  // corners are sorted for meetsView.
  const int64_t x1 = int64_t(cx) - rx, x2 = int64_t(cx) + rx;
  const int64_t y1 = int64_t(cy) - ry, y2 = int64_t(cy) + ry;
  if (draw && meetsView(w.bitmap, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2),
                        std::max(y1, y2), 1)) {
    LumoraBitmap_drawEllipse(w.bitmap, colour.c, colour.c, clampToInt32(x1), clampToInt32(y1),
                             clampToInt32(x2), clampToInt32(y2), 0, 360, 1, 0);
  }
  Tcl_ResetResult(w.interp);
  return TCL_OK;
}

// The words of a polygon: one list of integers, or the integer words up to the first other.
int readCoords(const Words &w, std::vector<int32_t> *out) {
  Tcl_Size n = 0;
  Tcl_Obj **items = nullptr;
  // A list of two or more elements is taken as the complete set of coordinates, and the words
  // after it are not looked at. A word that is no list, or has a single element, falls through to
  // the word form without leaving a message.
  if (Tcl_ListObjGetElements(nullptr, w.at(0), &n, &items) == TCL_OK && n > 1) {
    out->resize(size_t(n));
    for (Tcl_Size i = 0; i < n; i++) {
      if (intOf(w.interp, items[i], &(*out)[size_t(i)]) != TCL_OK) return TCL_ERROR;
    }
    return TCL_OK;
  }
  int32_t v = 0;
  // The first word must be an integer and reports an error if it is not. Later words are only
  // probed: in "0 0 10 0 10 10 -smooth 1" reading stops at -smooth with six numbers, and the rest
  // is ignored.
  if (intOf(w.interp, w.at(0), &v) != TCL_OK) return TCL_ERROR;
  out->push_back(v);
  for (Tcl_Size i = 1; i < w.count(); i++) {
    int x = 0;
    if (Tcl_GetIntFromObj(nullptr, w.at(i), &x) != TCL_OK) break;
    out->push_back(x);
  }
  return TCL_OK;
}

// A list of rows of integers, all of one non-zero length.
int readMatrix(Tcl_Interp *interp, Tcl_Obj *value, std::vector<int32_t> *cells, int32_t *width,
               int32_t *height) {
  Tcl_Size rows = 0;
  Tcl_Obj **row = nullptr;
  if (Tcl_ListObjGetElements(interp, value, &rows, &row) != TCL_OK) return TCL_ERROR;
  if (rows < 1 || rows > INT32_MAX) return fail(interp, "");
  // -1 means that no row has been read yet; the first row then fixes the length that the others
  // must have.
  Tcl_Size columns = -1;
  for (Tcl_Size r = 0; r < rows; r++) {
    Tcl_Size n = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(interp, row[r], &n, &items) != TCL_OK) return TCL_ERROR;
    // The last test keeps rows times columns within 32 bits without a multiplication that could
    // overflow: with 3 rows, a row may hold up to 715827882 numbers.
    if (n < 1 || (columns >= 0 && n != columns) || n > INT32_MAX / rows) return fail(interp, "");
    columns = n;
    for (Tcl_Size c = 0; c < n; c++) {
      int32_t v = 0;
      if (intOf(interp, items[c], &v) != TCL_OK) return TCL_ERROR;
      // Cells are stored row by row, so column c of row r lies at r * width + c: in a 3 x 3
      // matrix, column 2 of row 1 is cell 5.
      cells->push_back(v);
    }
  }
  *width = int32_t(columns);
  *height = int32_t(rows);
  return TCL_OK;
}

// An optional single integer word (blur, median, noise).
int optionalInt(const Words &w, const char *usage, int32_t fallback, int32_t *out) {
  // No word leaves the fallback in place, and one word replaces it. The range is not limited here,
  // so a negative number reaches the caller.
  if (w.count() > 1) return w.wrongArgs(usage);
  *out = fallback;
  return w.count() == 1 ? intOf(w.interp, w.at(0), out) : TCL_OK;
}

int done(const Words &w) {
  Tcl_ResetResult(w.interp);
  return TCL_OK;
}

}  // namespace

namespace lumoratcl::detail {

int drawLine(const Words &w) {
  static const char *const kOptions[] = {"-arrow",  "-arrowshape",  "-capstyle", "-joinstyle",
                                         "-smooth", "-splinesteps", "-width",    nullptr};
  std::vector<int32_t> p;
  double width = 1;
  if (readPoints(w, kOptions, "line option", &p, &width) != TCL_OK) return TCL_ERROR;
  const Colour fg = foreground(w.bitmap);
  // A thick line whose axis runs outside the view can still colour pixels inside it. The margin
  // keeps such segments and puts the cut ends so far out that they are not seen.
  const double margin = width + 2;
  // Each point after the first ends a segment that starts at the point before it: three points
  // give two lines, and a single point gives none. Testing i + 1 against the size also avoids an
  // unsigned underflow on an empty vector.
  for (size_t i = 2; i + 1 < p.size(); i += 2) {
    // Clipping works on copies, because this segment's end in p is also the start of the next one
    // and must keep its true position.
    int32_t x1 = p[i - 2], y1 = p[i - 1], x2 = p[i], y2 = p[i + 1];
    if (clipSegment(w.bitmap, margin, &x1, &y1, &x2, &y2)) {
      LumoraBitmap_drawLine(w.bitmap, fg.c, 0, nullptr, x1, y1, width, x2, y2);
    }
  }
  return done(w);
}

int plot(const Words &w) {
  static const char *const kOptions[] = {"-width", nullptr};
  std::vector<int32_t> p;
  double width = 1;
  if (readPoints(w, kOptions, "plot option", &p, &width) != TCL_OK) return TCL_ERROR;
  const Colour fg = foreground(w.bitmap);
  // Widths below 2 give radius 0, which means a single pixel; width 5 gives 2, as the half is
  // dropped. The limit is applied before the cast because converting a double beyond the integer
  // range is undefined.
  const int64_t radius = width >= 2 ? int64_t(std::fmin(width / 2, double(INT32_MAX))) : 0;
  for (size_t i = 0; i + 1 < p.size(); i += 2) {
    const int32_t x = p[i], y = p[i + 1];
    if (radius == 0) {
      LumoraBitmap_drawPoint(w.bitmap, fg.c, x, y);
    } else if (meetsView(w.bitmap, x - radius, y - radius, x + radius, y + radius, 1)) {
      LumoraBitmap_drawCircle(w.bitmap, fg.c, fg.c, x, y, int32_t(radius), 0);
    }
  }
  return done(w);
}

int oval(const Words &w) { return ellipse(w, false); }
int arc(const Words &w) { return ellipse(w, true); }

int rectangle(const Words &w) {
  if (w.count() != 4) return w.wrongArgs("x y width height");
  int32_t v[4];
  // All four words are converted before anything is drawn, so a bad one leaves the image
  // untouched. The other commands here keep the same order.
  for (int i = 0; i < 4; i++) {
    if (intOf(w.interp, w.at(i), &v[i]) != TCL_OK) return TCL_ERROR;
  }
  const Colour fg = foreground(w.bitmap);
  LumoraBitmap_drawBoxAt(w.bitmap, fg.c, 0, v[0], v[1], v[2], v[3]);
  return done(w);
}

int polygon(const Words &w) {
  if (w.count() < 1) return w.wrongArgs("coords ?arg arg ...?");
  std::vector<int32_t> p;
  if (readCoords(w, &p) != TCL_OK) return TCL_ERROR;
  // Parity is tested first, so five numbers are reported as an odd count and four as too few
  // points.
  if (p.size() % 2 != 0) return fail(w.interp, "wrong # coordinates: expected an even number");
  if (p.size() < 6) return fail(w.interp, "wrong # coordinates: expected at least 3 edges");
  const Colour fg = foreground(w.bitmap);
  // The library is given the number of points, half the number of coordinates: eight numbers make
  // 4.
  LumoraBitmap_fillPolygon(w.bitmap, nullptr, fg.c, 0, p.data(), int32_t(p.size() / 2));
  return done(w);
}

int text(const Words &w) {
  // The switch below goes by position in this table, with -valign as its default case, so the
  // order of the names and the case numbers must change together.
  static const char *const kOptions[] = {"-text",    "-font",  "-size",   "-outline", "-angle",
                                         "-stretch", "-align", "-valign", nullptr};
  static const char *const kAlign[] = {"left", "center", "right", nullptr};
  // Runs parallel to kAlign: the position of the matched word picks the code, so "center" at 1
  // gives 2 and "right" at 2 gives 1. kVAlign and kVAlignCodes are paired in the same way, with
  // "middle" at 1 giving 3.
  static const int32_t kAlignCodes[] = {0, 2, 1};
  static const char *const kVAlign[] = {"top", "middle", "baseline", "bottom", nullptr};
  static const int32_t kVAlignCodes[] = {2, 3, 0, 1};
  if (w.count() < 2) return w.wrongArgs("x y ?-option value ...?");
  int32_t x = 0, y = 0;
  if (intOf(w.interp, w.at(0), &x) != TCL_OK || intOf(w.interp, w.at(1), &y) != TCL_OK) {
    return TCL_ERROR;
  }
  const char *string = nullptr;
  LumoraFont *font = nullptr;
  int32_t size = 640, outline = -1, align = 0, valign = 0;
  double angle = 0, stretch = 1;
  for (Tcl_Size i = 2; i < w.count(); i += 2) {
    int index = 0;
    if (matchOption(w.interp, w.at(i), kOptions, "option", &index) != TCL_OK) return TCL_ERROR;
    if (i + 1 >= w.count()) return missingValue(w.interp, kOptions[index]);
    Tcl_Obj *value = w.at(i + 1);
    int rc = TCL_OK, choice = 0;
    switch (index) {
      case 0:
        string = Tcl_GetString(value);
        break;
      case 1:
        font = LumoraTcl_findFont(w.interp, Tcl_GetString(value));
        if (!font) return failf(w.interp, "font \"%s\" doesn't exist", Tcl_GetString(value));
        break;
      case 2:
        rc = LumoraTcl_getFontSize(w.interp, value, &size) == 0 ? TCL_OK : TCL_ERROR;
        break;
      case 3:
        rc = intOf(w.interp, value, &outline);
        // A negative width given by the script becomes 0, so -1 reaches the library only when the
        // option is absent.
        if (outline < 0) outline = 0;
        break;
      case 4:
        rc = doubleOf(w.interp, value, &angle);
        break;
      case 5:
        rc = doubleOf(w.interp, value, &stretch);
        break;
      case 6:
        rc = matchOption(w.interp, value, kAlign, "horizontal alignment", &choice);
        align = kAlignCodes[choice];
        break;
      default:
        rc = matchOption(w.interp, value, kVAlign, "vertical alignment", &choice);
        valign = kVAlignCodes[choice];
        break;
    }
    if (rc != TCL_OK) return TCL_ERROR;
  }
  // Checked after the loop because the options may come in any order. The font has no default,
  // unlike size, angle and alignment.
  if (!font) return fail(w.interp, "no font specified");
  const Colour fg = foreground(w.bitmap), bg = background(w.bitmap);
  // A font read from a script's channel runs that script while glyphs load, and the script may
  // delete the font's handle: the font stays until the text is drawn.
  LumoraFont_retain(font);
  LumoraFont_drawText(w.bitmap, LumoraTcl_getFontLib(w.interp), font, size, outline, fg.c, angle,
                      stretch, bg.c, x, y, align, valign, string, LUMORA_TEXT_UTF8, -1);
  // Gives back the reference taken above. No return may be added between the two calls, or the
  // font would stay referenced for good.
  LumoraFont_release(font);
  return done(w);
}

int convolution(const Words &w) {
  if (w.count() < 1) return w.wrongArgs("matrix ?options ...?");
  std::vector<int32_t> cells;
  int32_t mw = 0, mh = 0;
  if (readMatrix(w.interp, w.at(0), &cells, &mw, &mh) != TCL_OK) return TCL_ERROR;
  // Only the presence of further words matters; their text is not read. It changes two arguments
  // of the call, the flag after the cells and the last number.
  const bool absolute = w.count() > 1;
  // Half the width and height name the middle cell as the matrix's origin: 1, 1 for 3 x 3 and 2, 1
  // for five columns by three rows. With an even side it is the cell just past the middle, 2 of 0
  // to 3.
  LumoraBitmap_convolve(w.bitmap, cells.data(), absolute ? 1 : 0, mw, mh, mw / 2, mh / 2,
                        absolute ? 32 : 0);
  return done(w);
}

int blur(const Words &w) {
  int32_t radius = 1;
  if (optionalInt(w, "image ?radius?", 1, &radius) != TCL_OK) return TCL_ERROR;
  LumoraBitmap_blur(w.bitmap, radius);
  return done(w);
}

int median(const Words &w) {
  int32_t radius = 1;
  if (optionalInt(w, "image ?radius?", 1, &radius) != TCL_OK) return TCL_ERROR;
  // A window wider than the image takes the same samples as one just as wide.
  const int32_t side =
      std::max(LumoraBitmap_getVisibleWidth(w.bitmap), LumoraBitmap_getVisibleHeight(w.bitmap));
  // In a 100 x 40 image a radius of 5000 becomes 100, so a huge number from a script costs no more
  // than the longer side. Only the upper end is limited.
  LumoraBitmap_median(w.bitmap, std::min(radius, side));
  return done(w);
}

int wind(const Words &w) {
  if (w.count() != 2) return w.wrongArgs("dx dy");
  int32_t dx = 0, dy = 0;
  if (intOf(w.interp, w.at(0), &dx) != TCL_OK || intOf(w.interp, w.at(1), &dy) != TCL_OK) {
    return TCL_ERROR;
  }
  LumoraBitmap_wind(w.bitmap, dx, dy);
  return done(w);
}

int gradient(const Words &w) {
  if (w.count() != 0 && w.count() != 2 && w.count() != 4) return w.wrongArgs("?x1 y1? ?x2 y2?");
  // The defaults run along the top edge from the left to the right side. Two words replace only
  // the first point: "10 0" in an image 200 wide gives (10, 0) to (200, 0). Four words replace
  // both.
  int32_t v[4] = {0, 0, LumoraBitmap_getVisibleWidth(w.bitmap), 0};
  for (Tcl_Size i = 0; i < w.count(); i++) {
    if (intOf(w.interp, w.at(i), &v[i]) != TCL_OK) return TCL_ERROR;
  }
  // From the background at the first point to the foreground at the second (the library takes
  // the second point's colour first).
  const Colour fg = foreground(w.bitmap), bg = background(w.bitmap);
  LumoraBitmap_gradient(w.bitmap, v[0], v[1], fg.c, v[2], v[3], bg.c);
  return done(w);
}

int noise(const Words &w) {
  int32_t depth = 0;
  if (optionalInt(w, "?depth?", 0, &depth) != TCL_OK) return TCL_ERROR;
  LumoraBitmap_noise(w.bitmap, depth);
  return done(w);
}

}  // namespace lumoratcl::detail
