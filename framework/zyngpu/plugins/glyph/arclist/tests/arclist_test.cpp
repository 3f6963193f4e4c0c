// The outline-to-distance layer on the CPU: arcs from lines, conics and cubics, the orientation
// fix, and blobs read back by a decoder that takes the same steps as the GLSL text.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "arclist/arclist.h"
#include "arclist_internal.h"

namespace {

using arclist::detail::Arc;

// Drives outlines through the whole chain and compares the outcome with independent answers. A
// Path feeds drawing calls to an accumulator and gathers the endpoints it emits; the winding fix
// may then turn contours around in place, and a Blob encodes the result and decodes single points
// from it. Expected values come from formulas for squares and circles, and from finely flattened
// FreeType outlines for font glyphs. The order matters: the encoder takes the right of travel as
// filled, so outlines of unknown orientation pass through the fix before a Blob is built.
constexpr double kPi = 3.14159265358979323846;

// A path fed to an accumulator; the endpoints it emits collected.
struct Path {
  // Owned, and destroyed with the Path, so a Path must not be copied: both copies would destroy
  // the same accumulator.
  glyphy_arc_accumulator_t *acc = glyphy_arc_accumulator_create();
  std::vector<glyphy_arc_endpoint_t> endpoints;

  explicit Path(double tolerance) {
    glyphy_arc_accumulator_set_tolerance(acc, tolerance);
    // The accumulator keeps this Path's address for its callbacks, so the Path has to stay where
    // it was built.
    glyphy_arc_accumulator_set_callback(acc, collect, this);
  }
  ~Path() { glyphy_arc_accumulator_destroy(acc); }
  // Returning 1 lets the accumulator go on; a 0 would put it into its failed state.
  static glyphy_bool_t collect(glyphy_arc_endpoint_t *e, void *self) {
    static_cast<Path *>(self)->endpoints.push_back(*e);
    return 1;
  }
  void move(double x, double y) {
    glyphy_point_t p{x, y};
    glyphy_arc_accumulator_move_to(acc, &p);
  }
  void line(double x, double y) {
    glyphy_point_t p{x, y};
    glyphy_arc_accumulator_line_to(acc, &p);
  }
  void conic(double cx, double cy, double x, double y) {
    glyphy_point_t c{cx, cy}, p{x, y};
    glyphy_arc_accumulator_conic_to(acc, &c, &p);
  }
  void cubic(double ax, double ay, double bx, double by, double x, double y) {
    glyphy_point_t a{ax, ay}, b{bx, by}, p{x, y};
    glyphy_arc_accumulator_cubic_to(acc, &a, &b, &p);
  }
  void close() { glyphy_arc_accumulator_close_path(acc); }
  // An axis-aligned square, clockwise (filled on the right) unless ccw.
  void square(double x0, double y0, double x1, double y1, bool ccw) {
    // Only three sides are drawn; closing the path adds the fourth, which makes five endpoints
    // with the move.
    move(x0, y0);
    if (ccw) {
      line(x1, y0), line(x1, y1), line(x0, y1);
    } else {
      line(x0, y1), line(x1, y1), line(x1, y0);
    }
    close();
  }
};

// A blob with what the encoder said about it, read back like the GLSL text reads it.
struct Blob {
  // 65536 texels are as many as the 16-bit offset of a cell texel can reach.
  std::vector<glyphy_rgba_t> texels = std::vector<glyphy_rgba_t>(65536);
  unsigned length = 0, width = 0, height = 0;
  double fetches = 0;
  glyphy_extents_t extents{};
  bool ok = false;

  // Check ok before reading distances: the encoder reports failure there, and an outline with no
  // area succeeds with a width of zero, by which cell() would divide.
  Blob(std::vector<glyphy_arc_endpoint_t> e, double faraway) {
    ok = glyphy_arc_list_encode_blob(e.data(), unsigned(e.size()), texels.data(),
                                     unsigned(texels.size()), faraway, &fetches, &length, &width,
                                     &height, &extents);
  }
  // Cells are square, so the width alone gives the size used for both axes.
  double cell() const { return (extents.max_x - extents.min_x) / width; }
  // The signed distance at an outline point, in outline units.
  double distance(double x, double y, bool pseudo = false) const {
    // The arcs are stored in cells from the grid's lower corner, so the point is brought into that
    // space first.
    const double px = (x - extents.min_x) / cell(), py = (y - extents.min_y) / cell();
    // A point on the far edge has px equal to the width, one past the last cell, and the clamp
    // brings it back to width - 1. Points outside the grid use a border cell in the same way.
    const unsigned cx = unsigned(std::fmin(std::fmax(std::floor(px), 0), width - 1));
    const unsigned cy = unsigned(std::fmin(std::fmax(std::floor(py), 0), height - 1));
    uint32_t offset, count;
    bool inside;
    arclist::detail::unpackCell(texels[cy * width + cx], &offset, &count, &inside);
    // An empty list says only which side the whole cell is on.
    if (count == 0) return inside ? -GLYPHY_INFINITY : GLYPHY_INFINITY;
    arclist::detail::Nearest nearest;
    glyphy_point_t prev{0, 0};
    for (uint32_t i = 0; i < count; i++) {
      glyphy_point_t p;
      bool move;
      double d;
      arclist::detail::unpackEndpoint(
          texels[offset + i], arclist::detail::stepsPerCell(width, height), &p.x, &p.y, &move, &d);
      // A move texel draws nothing; it only gives the next arc its start through prev.
      if (!move) nearest.add(arclist::detail::arcDistance(Arc{prev, p, d}, {px, py}));
      prev = p;
    }
    return nearest.signedDistance(pseudo) * cell();
  }
};

// The square is centred on the origin. Beyond a corner the two measures differ: with half = 800,
// the point (803, 804) has dx = 3 and dy = 4, so its distance is 5 and its pseudo-distance 4.
// Elsewhere the larger of dx and dy serves for both, negative inside.
double squareDistance(double x, double y, double half, bool pseudo) {
  const double dx = std::fabs(x) - half, dy = std::fabs(y) - half;
  if (pseudo || dx <= 0 || dy <= 0) return std::fmax(dx, dy);
  return std::hypot(dx, dy);
}

TEST(Accumulator, LinesBecomeEndpointsAndBadInputStopsIt) {
  Path path(0.1);
  path.square(0, 0, 10, 10, false);
  ASSERT_EQ(path.endpoints.size(), 5u);  // the move and four lines, the last closing
  EXPECT_TRUE(std::isinf(path.endpoints[0].d));
  for (size_t i = 1; i < 5; i++) EXPECT_EQ(path.endpoints[i].d, 0);
  EXPECT_EQ(path.endpoints[4].p.x, 0);
  EXPECT_EQ(glyphy_arc_accumulator_get_num_endpoints(path.acc), 5u);
  EXPECT_EQ(glyphy_arc_accumulator_get_error(path.acc), 0);
  EXPECT_TRUE(glyphy_arc_accumulator_successful(path.acc));

  // A coordinate that is not a number fails the accumulator, and the failure sticks: the valid
  // line after it emits nothing until a reset.
  path.line(NAN, 1);
  EXPECT_FALSE(glyphy_arc_accumulator_successful(path.acc));
  path.line(5, 5);
  EXPECT_EQ(path.endpoints.size(), 5u);
  glyphy_arc_accumulator_reset(path.acc);
  EXPECT_TRUE(glyphy_arc_accumulator_successful(path.acc));
  // The reset clears the accumulator's own count; the vector in Path keeps its five endpoints.
  EXPECT_EQ(glyphy_arc_accumulator_get_num_endpoints(path.acc), 0u);

  // A callback refusing an endpoint ends the walk.
  glyphy_arc_accumulator_set_callback(
      path.acc, [](glyphy_arc_endpoint_t *, void *) -> glyphy_bool_t { return 0; }, nullptr);
  path.square(0, 0, 1, 1, true);
  EXPECT_FALSE(glyphy_arc_accumulator_successful(path.acc));
}

TEST(Accumulator, CurvesStayWithinTheTolerance) {
  // A half circle of radius 100 as one cubic (a poor one) and a wiggly cubic: the arcs' error
  // is measured against the curves, so it stays under the tolerance however they bend.
  for (double tolerance : {1.0, 0.1, 0.01}) {
    Path path(tolerance);
    path.move(0, 0);
    // The curve's middle reaches 0.75 * 133 = 99.75, close to the 100 of a true half circle.
    path.cubic(0, 133, 200, 133, 200, 0);
    // The control points lie on opposite sides of the chord, so the curve changes its direction of
    // bending and runs back to the start.
    path.cubic(150, -300, 50, 300, 0, 0);
    path.close();
    EXPECT_TRUE(glyphy_arc_accumulator_successful(path.acc));
    EXPECT_LE(glyphy_arc_accumulator_get_error(path.acc), tolerance);
    // A move and one arc for each cubic would make three, so more means that at least one cubic
    // was split.
    EXPECT_GT(path.endpoints.size(), 3u);
    for (const auto &e : path.endpoints) {
      if (!std::isinf(e.d)) {
        // A bulge of 1 is a half circle, the most that quantizeBulge can store without cutting it.
        EXPECT_LE(std::fabs(e.d), 1.0);
      }
    }
  }
}

// Circles of radius 800 (a glyph's size at 2048 units per em, tolerance 1 unit): of 16 conics
// and of 4 cubics, both within the tolerance of the true circle; and a square.
TEST(Blob, DecodedDistancesMatchTheAnalyticOnes) {
  const double r = 800, tolerance = 1;
  struct Case {
    const char *name;
    int shape;  // 0 square, 1 conics, 2 cubics
  } cases[] = {{"square", 0}, {"conic circle", 1}, {"cubic circle", 2}};
  for (const auto &c : cases) {
    Path path(tolerance);
    if (c.shape == 0) {
      path.square(-r, -r, r, r, false);
    } else if (c.shape == 1) {
      const int n = 16;
      // Each control point is where the tangents at its conic's ends meet, at k = 800 / cos(11.25
      // degrees), about 815.67. The conic's middle then lies at about 800.15, well within the
      // tolerance of 1.
      const double step = 2 * kPi / n, k = r / std::cos(step / 2);
      path.move(r, 0);
      for (int i = 0; i < n; i++) {  // clockwise
        const double a0 = -i * step, am = a0 - step / 2, a1 = a0 - step;
        path.conic(k * std::cos(am), k * std::sin(am), r * std::cos(a1), r * std::sin(a1));
      }
      path.close();
    } else {
      // Control points this far along the tangents put the middle of each quarter on the circle:
      // its x is (800 + 3 * 800 + 3 * 441.83) / 8, about 565.69, which is 800 / sqrt(2).
      const double k = 0.5522847498 * r;
      path.move(r, 0);
      path.cubic(r, -k, k, -r, 0, -r);
      path.cubic(-k, -r, -r, -k, -r, 0);
      path.cubic(-r, k, -k, r, 0, r);
      path.cubic(k, r, r, k, r, 0);
      path.close();
    }
    ASSERT_TRUE(glyphy_arc_accumulator_successful(path.acc)) << c.name;
    EXPECT_FALSE(glyphy_outline_winding_from_even_odd(path.endpoints.data(),
                                                      unsigned(path.endpoints.size()), 0))
        << c.name << ": clockwise outer contours are already right";
    const Blob blob(path.endpoints, GLYPHY_INFINITY);
    ASSERT_TRUE(blob.ok) << c.name;
    EXPECT_LE(blob.width, 63u);
    EXPECT_LE(blob.height, 63u);
    double worst = 0, worstPseudo = 0;
    // The 61 by 61 samples include the edges of the extents, so the clamping to border cells is
    // exercised too.
    for (int i = 0; i <= 60; i++) {
      for (int j = 0; j <= 60; j++) {
        const double x = blob.extents.min_x + (blob.extents.max_x - blob.extents.min_x) * i / 60;
        const double y = blob.extents.min_y + (blob.extents.max_y - blob.extents.min_y) * j / 60;
        const double expected =
            c.shape == 0 ? squareDistance(x, y, r, false) : std::hypot(x, y) - r;
        worst = std::fmax(worst, std::fabs(blob.distance(x, y) - expected));
        // Only the square has corners, where the pseudo-distance has a simple formula of its own
        // to compare with.
        if (c.shape == 0) {
          worstPseudo = std::fmax(
              worstPseudo, std::fabs(blob.distance(x, y, true) - squareDistance(x, y, r, true)));
        }
      }
    }
    EXPECT_LE(worst, tolerance) << c.name;
    EXPECT_LE(worstPseudo, tolerance) << c.name << " (pseudo-distance)";
    EXPECT_GT(blob.fetches, 1) << c.name;
  }
}

TEST(Blob, FarCellsKnowTheirSideOnly) {
  Path path(1);
  path.square(-1000, -1000, 1000, 1000, false);
  const Blob blob(path.endpoints, 100);
  ASSERT_TRUE(blob.ok);
  // The centre is 1000 from the nearest side, far over the faraway distance of 100, so its cell
  // holds no arcs. The next point is 50 inside the left side and must still get a real distance.
  EXPECT_EQ(blob.distance(0, 0), -GLYPHY_INFINITY);
  EXPECT_NEAR(blob.distance(-1000 + 50, 0), -50, 1);
  // The grid is square over the square: no cell lies beyond the outline by more than faraway.
  EXPECT_NEAR(blob.extents.min_x, -1000, 1e-9);
}

// Nested squares of every orientation, and a square with its hole drawn the same way: what
// even-odd filling fills is inside after the fix, both for the arcs and the decoded blob.
TEST(Winding, NestedContoursFillLikeEvenOdd) {
  // Bit k of the counter makes square k counter-clockwise, so the eight rounds cover every mix of
  // directions for three squares.
  for (int orientations = 0; orientations < 8; orientations++) {
    Path path(1);
    for (int k = 0; k < 3; k++) {
      // The half sides are 900, 600 and 300, from the outermost square inwards.
      const double h = 900 - 300 * k;
      path.square(-h, -h, h, h, (orientations >> k) & 1);
    }
    auto e = path.endpoints;
    // The result is ignored because some of the mixes are already right and need no change.
    glyphy_outline_winding_from_even_odd(e.data(), unsigned(e.size()), 0);
    const Blob blob(e, GLYPHY_INFINITY);
    ASSERT_TRUE(blob.ok);
    // Rings: 0..300 inside (depth 2), 300..600 outside, 600..900 inside, beyond outside.
    const struct {
      double x;
      bool inside;
    } probes[] = {{0, true}, {150, true}, {450, false}, {750, true}, {950, false}};
    for (const auto &p : probes) {
      EXPECT_EQ(blob.distance(p.x, 10) < 0, p.inside) << orientations << " at " << p.x;
    }
  }
  // With inverse set, the filled side is on the left: the outermost square turns
  // counter-clockwise.
  Path path(1);
  path.square(0, 0, 10, 10, false);
  auto e = path.endpoints;
  // At depth 0 the inverse flag asks for counter-clockwise, so this clockwise square has to be
  // turned and the call reports a change.
  EXPECT_TRUE(glyphy_outline_winding_from_even_odd(e.data(), unsigned(e.size()), 1));
  // A positive area means counter-clockwise. The temporary vector lives until the end of the whole
  // expression, so its data() stays valid during the call.
  EXPECT_GT(
      arclist::detail::contourArea(
          std::vector<Arc>{
              {e[0].p, e[1].p, 0}, {e[1].p, e[2].p, 0}, {e[2].p, e[3].p, 0}, {e[3].p, e[4].p, 0}}
              .data(),
          4),
      0);
}

TEST(Blob, OutlinesEnclosingNothingHaveEmptyExtents) {
  struct Case {
    const char *name;
    std::vector<glyphy_arc_endpoint_t> endpoints;
  } cases[] = {
      {"empty", {}},
      {"one point", {{{5, 5}, GLYPHY_INFINITY}}},
      {"repeated point", {{{5, 5}, GLYPHY_INFINITY}, {{5, 5}, 0}, {{5, 5}, 0.5}}},
      {"there and back", {{{0, 0}, GLYPHY_INFINITY}, {{10, 0}, 0}, {{0, 0}, 0}}},
      {"on a line", {{{0, 0}, GLYPHY_INFINITY}, {{10, 10}, 0}, {{20, 20}, 0}}},
  };
  // Having nothing to fill is a success, not an error: the blob has no texels and a grid of zero
  // by zero, and its extents are empty.
  for (const auto &c : cases) {
    const Blob blob(c.endpoints, 10);
    EXPECT_TRUE(blob.ok) << c.name;
    EXPECT_TRUE(glyphy_extents_is_empty(&blob.extents)) << c.name;
    EXPECT_EQ(blob.length, 0u) << c.name;
    EXPECT_EQ(blob.width + blob.height, 0u) << c.name;
  }
}

TEST(Blob, RefusesWhatItCannotEncode) {
  Path path(1);
  path.square(0, 0, 100, 100, false);
  glyphy_rgba_t small[4];
  // The outputs start at 1 so that the check for zero proves the failed call cleared them.
  unsigned length = 1, w = 1, h = 1;
  double fetches = 1;
  glyphy_extents_t ext;
  // Four texels cannot hold even the square's five endpoints.
  EXPECT_FALSE(glyphy_arc_list_encode_blob(path.endpoints.data(), 5, small, 4, 10, &fetches,
                                           &length, &w, &h, &ext));
  EXPECT_EQ(length + w + h, 0u);
  auto bad = path.endpoints;
  bad[2].p.x = NAN;
  EXPECT_FALSE(Blob(bad, 10).ok);
  // Starts again from the good outline, so that the bulge is the only bad value in this case.
  bad = path.endpoints;
  bad[2].d = NAN;
  EXPECT_FALSE(Blob(bad, 10).ok);
  EXPECT_FALSE(Blob(path.endpoints, -1).ok);
  EXPECT_FALSE(Blob(path.endpoints, NAN).ok);
}

TEST(Extents, ClearAddExtendScale) {
  glyphy_extents_t e, f;
  glyphy_extents_clear(&e);
  EXPECT_TRUE(glyphy_extents_is_empty(&e));
  // An empty box must stay empty when scaled.
  glyphy_extents_scale(&e, 2, 2);
  EXPECT_TRUE(glyphy_extents_is_empty(&e));
  glyphy_point_t p{1, 2}, q{-3, 5};
  glyphy_extents_add(&e, &p);
  EXPECT_FALSE(glyphy_extents_is_empty(&e));
  glyphy_extents_clear(&f);
  // Extending by an empty box must leave the bounds alone.
  glyphy_extents_extend(&e, &f);
  EXPECT_EQ(e.min_x, 1);
  glyphy_extents_add(&f, &q);
  glyphy_extents_extend(&e, &f);
  EXPECT_EQ(e.min_x, -3);
  EXPECT_EQ(e.max_y, 5);
  // The x range -3..1 becomes 1.5..-0.5 and is swapped into order; y, from 2..5, becomes 4..10.
  glyphy_extents_scale(&e, -0.5, 2);
  EXPECT_EQ(e.min_x, -0.5);
  EXPECT_EQ(e.max_x, 1.5);
  EXPECT_EQ(e.min_y, 4);
  EXPECT_EQ(e.max_y, 10);
}

// ---- Glyphs of the built-in fonts ----

struct Font {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The face stays null when the file cannot be opened, so tests must check it before loading
  // glyphs.
  explicit Font(const char *file) {
    FT_Init_FreeType(&library);
    FT_New_Face(library, (std::string(ARCLIST_TEST_FONTS_DIR) + "/" + file).c_str(), 0, &face);
  }
  ~Font() {
    // The face goes first, because it belongs to the library and cannot be released after it.
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
  // Without scaling the outline comes in font units, the same units as the tolerances derived from
  // units_per_EM. The format check turns away glyphs that are not outlines.
  bool load(FT_UInt index) {
    return FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) ==
               0 &&
           face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
  }
};

// The outline through an accumulator, as the plug-in walks it.
bool arcsOf(FT_Outline *outline, Path *path) {
  // Zeroing the structure also sets its shift and delta to 0, so FreeType passes the coordinates
  // on unchanged.
  FT_Outline_Funcs funcs{};
  funcs.move_to = [](const FT_Vector *to, void *u) {
    auto *p = static_cast<Path *>(u);
    // FreeType announces no end of a contour, so each move closes the one before it, and the last
    // is closed after the walk.
    p->close();
    p->move(to->x, to->y);
    // A non-zero return makes FT_Outline_Decompose stop at once and hand back that value.
    return glyphy_arc_accumulator_successful(p->acc) ? 0 : 1;
  };
  funcs.line_to = [](const FT_Vector *to, void *u) {
    auto *p = static_cast<Path *>(u);
    p->line(to->x, to->y);
    return glyphy_arc_accumulator_successful(p->acc) ? 0 : 1;
  };
  funcs.conic_to = [](const FT_Vector *c, const FT_Vector *to, void *u) {
    auto *p = static_cast<Path *>(u);
    p->conic(c->x, c->y, to->x, to->y);
    return glyphy_arc_accumulator_successful(p->acc) ? 0 : 1;
  };
  funcs.cubic_to = [](const FT_Vector *a, const FT_Vector *b, const FT_Vector *to, void *u) {
    auto *p = static_cast<Path *>(u);
    p->cubic(a->x, a->y, b->x, b->y, to->x, to->y);
    return glyphy_arc_accumulator_successful(p->acc) ? 0 : 1;
  };
  const bool ok = FT_Outline_Decompose(outline, &funcs, path) == 0;
  path->close();
  // The accumulator is asked once more because the final close can fail after the walk itself
  // succeeded.
  return ok && glyphy_arc_accumulator_successful(path->acc);
}

// An independent even-odd reference: the outline flattened finely, crossings counted.
struct Polygons {
  std::vector<std::vector<std::pair<double, double>>> rings;
  explicit Polygons(FT_Outline *outline) {
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector *to, void *u) {
      static_cast<Polygons *>(u)->rings.push_back({{double(to->x), double(to->y)}});
      return 0;
    };
    funcs.line_to = [](const FT_Vector *to, void *u) {
      static_cast<Polygons *>(u)->rings.back().push_back({double(to->x), double(to->y)});
      return 0;
    };
    funcs.conic_to = [](const FT_Vector *c, const FT_Vector *to, void *u) {
      auto &ring = static_cast<Polygons *>(u)->rings.back();
      // A copy, not a reference: push_back may move the ring's storage while the loop still needs
      // the start point.
      const auto p0 = ring.back();
      for (int k = 1; k <= 64; k++) {
        const double t = k / 64.0, s = 1 - t;
        ring.push_back({s * s * p0.first + 2 * s * t * c->x + t * t * to->x,
                        s * s * p0.second + 2 * s * t * c->y + t * t * to->y});
      }
      return 0;
    };
    funcs.cubic_to = [](const FT_Vector *a, const FT_Vector *b, const FT_Vector *to, void *u) {
      auto &ring = static_cast<Polygons *>(u)->rings.back();
      const auto p0 = ring.back();
      for (int k = 1; k <= 64; k++) {
        const double t = k / 64.0, s = 1 - t;
        ring.push_back(
            {s * s * s * p0.first + 3 * s * s * t * a->x + 3 * s * t * t * b->x + t * t * t * to->x,
             s * s * s * p0.second + 3 * s * s * t * a->y + 3 * s * t * t * b->y +
                 t * t * t * to->y});
      }
      return 0;
    };
    FT_Outline_Decompose(outline, &funcs, this);
  }
  bool inside(double x, double y) const {
    bool in = false;
    for (const auto &r : rings) {
      // Starting j at the last point joins it to the first, which closes the ring without
      // repeating a point.
      for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
        const auto &a = r[i], &b = r[j];
        // A single flag is toggled across all rings, so a point inside two nested rings ends up
        // outside, as even-odd filling wants.
        if ((a.second > y) != (b.second > y) &&
            x < a.first + (y - a.second) * (b.first - a.first) / (b.second - a.second))
          in = !in;
      }
    }
    return in;
  }
  double distance(double x, double y) const {
    double best = 1e300;
    for (const auto &r : rings) {
      for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
        const double ax = r[j].first, ay = r[j].second, bx = r[i].first, by = r[i].second;
        const double dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
        // t is the nearest position along the segment, held to 0..1 so that points past an end
        // measure to that end. A repeated point has no length and uses t = 0, avoiding a division
        // by zero.
        double t = l2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / l2 : 0;
        t = std::fmin(std::fmax(t, 0), 1);
        best = std::fmin(best, std::hypot(x - ax - t * dx, y - ay - t * dy));
      }
    }
    return best;
  }
};

TEST(Glyphs, LettersWithHolesFillLikeEvenOdd) {
  for (const char *file : {"Roboto-Regular.ttf", "Roboto-Bold.ttf"}) {
    Font font(file);
    ASSERT_TRUE(font.face) << file;
    // One unit for a font of 2048 units per em, and in proportion for others.
    const double upem = font.face->units_per_EM, tolerance = upem / 2048;
    for (char ch : std::string("oe8B")) {
      ASSERT_TRUE(font.load(FT_Get_Char_Index(font.face, FT_ULong(ch))));
      Path path(tolerance);
      ASSERT_TRUE(arcsOf(&font.face->glyph->outline, &path));
      glyphy_outline_winding_from_even_odd(path.endpoints.data(), unsigned(path.endpoints.size()),
                                           0);
      const Blob blob(path.endpoints, upem / 14.142135623730951);
      ASSERT_TRUE(blob.ok);
      const Polygons reference(&font.face->glyph->outline);
      int checked = 0;
      for (int i = 0; i < 80; i++) {
        for (int j = 0; j < 80; j++) {
          const double x = blob.extents.min_x + (blob.extents.max_x - blob.extents.min_x) * i / 79;
          const double y = blob.extents.min_y + (blob.extents.max_y - blob.extents.min_y) * j / 79;
          // Close to the outline the arcs and the flattened polygon may rightly disagree on the
          // side, as each only approximates the curve.
          if (reference.distance(x, y) < 4 * tolerance) continue;
          // Only the sign is compared, so cells that answer with an infinity take part as well.
          ASSERT_EQ(blob.distance(x, y) < 0, reference.inside(x, y))
              << file << " '" << ch << "' at " << x << "," << y;
          checked++;
        }
      }
      // Of 6400 samples more than 5000 must remain, so that skipping those near the outline cannot
      // hollow out the test.
      EXPECT_GT(checked, 5000);
    }
  }
}

TEST(Glyphs, EveryGlyphOfBothFontsFits) {
  for (const char *file : {"Roboto-Regular.ttf", "Roboto-Bold.ttf"}) {
    Font font(file);
    ASSERT_TRUE(font.face) << file;
    const double upem = font.face->units_per_EM, tolerance = upem / 2048;
    double fetches = 0, texels = 0;
    int encoded = 0;
    for (FT_Long g = 0; g < font.face->num_glyphs; g++) {
      ASSERT_TRUE(font.load(FT_UInt(g))) << g;
      Path path(tolerance);
      ASSERT_TRUE(arcsOf(&font.face->glyph->outline, &path)) << g;
      EXPECT_LE(glyphy_arc_accumulator_get_error(path.acc), tolerance) << g;
      glyphy_outline_winding_from_even_odd(path.endpoints.data(), unsigned(path.endpoints.size()),
                                           0);
      const Blob blob(path.endpoints, upem / 14.142135623730951);
      ASSERT_TRUE(blob.ok) << file << " glyph " << g;
      EXPECT_LE(blob.width, 63u);
      EXPECT_LE(blob.height, 63u);
      EXPECT_LE(blob.length, 65536u);
      // Glyphs without an outline, such as the space, produce no texels and are left out of the
      // averages.
      if (blob.length) {
        fetches += blob.fetches;
        texels += blob.length;
        encoded++;
      }
    }
    std::printf("%s: %d glyphs, %.2f fetches and %.0f texels a glyph on average\n", file, encoded,
                fetches / encoded, texels / encoded);
  }
}

}  // namespace
