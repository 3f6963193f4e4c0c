// Drawing elements and path data as the loader turns them into shapes of cubic paths, observed
// through the public accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "svg_internal.h"
#include "svg_support.h"

using svgtest::Doc;
using svgtest::svgText;

namespace {

// Colours are packed with red in the lowest byte and alpha in the highest, so opaque red is
// 0xFF0000FF and opaque blue is 0xFFFF0000.
constexpr uint32_t kOpaqueRed = 0xFF0000FFu;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// The end points of a path's segments (every third point from the first).
std::vector<std::pair<float, float>> ends(const std::vector<float> &pts) {
  // Points arrive as a flat x, y list: one start point, then two controls and an end for each
  // cubic. Three points are six floats, hence the step; a single line has 8 floats and gives
  // indexes 0 and 6. Writing i + 1 < size, not i < size - 1, keeps an empty list from wrapping the
  // unsigned size.
  std::vector<std::pair<float, float>> out;
  for (size_t i = 0; i + 1 < pts.size(); i += 6) out.emplace_back(pts[i], pts[i + 1]);
  return out;
}

using Points = std::vector<std::pair<float, float>>;

// The size check comes first so that expected[i] stays in range. As ASSERT_EQ returns only from
// this helper, the calling test carries on after a mismatch.
void expectEnds(const Doc &doc, int shape, int path, const Points &expected) {
  Points got = ends(doc.points(shape, path));
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_NEAR(got[i].first, expected[i].first, 1e-4) << i;
    EXPECT_NEAR(got[i].second, expected[i].second, 1e-4) << i;
  }
}

// The caller owns the returned Doc and wraps it in a unique_ptr. The data goes into a
// double-quoted attribute, so d must not contain a double quote.
Doc *path(const std::string &d) { return new Doc(svgText("<path d=\"" + d + "\"/>")); }

TEST(PathData, CommandsRepeatAndImplicitLines) {
  // In the relative case the implied lines are relative too: (10,0), then plus (0,10) gives
  // (10,10), and z adds the way back to (0,0). Coordinates before the first move, after an unknown
  // letter or after z are dropped. Returning to the start by hand, as v-5 does, leaves the path
  // open. A minus sign or a second dot starts a new number, so .5.5 reads as two halves.
  struct Case {
    const char *d;
    bool closed;
    Points ends;
  } cases[] = {
      {"M10 10 L20 10 30 10", false, {{10, 10}, {20, 10}, {30, 10}}},
      {"m0 0 10 0 0 10 z", true, {{0, 0}, {10, 0}, {10, 10}, {0, 0}}},
      {"10 10 L5 5 M0 0 L1 1", false, {{0, 0}, {1, 1}}},
      {"M0,0H5V5h-5v-5", false, {{0, 0}, {5, 0}, {5, 5}, {0, 5}, {0, 0}}},
      {"M0 0 X 3 3 L 4 4 L2-2", false, {{0, 0}, {4, 4}, {2, -2}}},
      {"M1 1 L2 2 z 7 7", true, {{1, 1}, {2, 2}, {1, 1}}},
      {"M.5.5L1e1,1e1", false, {{0.5f, 0.5f}, {10, 10}}},
  };
  for (const Case &c : cases) {
    std::unique_ptr<Doc> doc(path(c.d));
    // Stops the test if no shape came out, because the calls below need its first path.
    ASSERT_EQ(doc->count(), 1) << c.d;
    EXPECT_EQ(ZynSVG_pathIsClosed(doc->get(), doc->path()), c.closed ? 1 : 0) << c.d;
    int n = ZynSVG_pathPointCount(doc->get(), doc->path());
    // One start plus three points per segment: three ends mean two segments and 7 points.
    EXPECT_EQ((n - 1) % 3, 0) << c.d;
    // expectEnds knows nothing of the path text, so the trace adds it to any failure reported from
    // there.
    SCOPED_TRACE(c.d);
    expectEnds(*doc, 0, 0, c.ends);
  }
  // A line's controls lie at its thirds.
  std::unique_ptr<Doc> doc(path("M0 0 L30 0"));
  std::vector<float> pts = doc->points();
  EXPECT_NEAR(pts[2], 10.0f, 1e-4);
  EXPECT_NEAR(pts[4], 20.0f, 1e-4);
}

TEST(PathData, CurvesAndReflections) {
  std::unique_ptr<Doc> s(path("M0 0 C10 0 20 10 20 20 S30 40 40 40"));
  std::vector<float> p = s->points();
  ASSERT_EQ(p.size(), 14u);
  // Floats 8 and 9 are point 4, the first control of the second segment: (2*20-20, 2*20-10) =
  // (20,30).
  EXPECT_FLOAT_EQ(p[8], 20.0f);  // first control of S: (20,20) reflected through (20,10)
  EXPECT_FLOAT_EQ(p[9], 30.0f);

  std::unique_ptr<Doc> t(path("M0 0 Q10 10 20 0 T40 0"));
  p = t->points();
  ASSERT_EQ(p.size(), 14u);
  // A quadratic becomes a cubic whose controls lie two thirds of the way from each end to the
  // quadratic control: 0 + 2/3*10 = 6.667 and 20 + 2/3*(10-20) = 13.333. T must reflect the
  // quadratic control (10,10) to (30,-10), not the cubic one; that gives 20 + 2/3*10 = 26.667.
  const float expected[] = {0, 0,          6.6666667f,  6.6666667f, 13.333333f,  6.6666667f, 20,
                            0, 26.666667f, -6.6666667f, 33.333333f, -6.6666667f, 40,         0};
  for (size_t i = 0; i < p.size(); i++) EXPECT_NEAR(p[i], expected[i], 1e-4) << i;
}

TEST(PathData, CloseRestartsAtTheFirstPointAndSubPathsRunNewestFirst) {
  // Z puts the current point back at (10,10), so the relative line ends at (15,10) and opens a
  // second path without a move command. Being newest, that path has index 0.
  std::unique_ptr<Doc> doc(path("M10 10 L20 10 L20 20 Z l5 0"));
  ASSERT_EQ(doc->pathCount(), 2);
  expectEnds(*doc, 0, 0, {{10, 10}, {15, 10}});
  expectEnds(*doc, 0, 1, {{10, 10}, {20, 10}, {20, 20}, {10, 10}});
  EXPECT_EQ(ZynSVG_pathIsClosed(doc->get(), doc->path(0, 0)), 0);
  EXPECT_EQ(ZynSVG_pathIsClosed(doc->get(), doc->path(0, 1)), 1);

  std::unique_ptr<Doc> two(path("M0 0 L1 0 M5 5 L6 5"));
  ASSERT_EQ(two->pathCount(), 2);
  EXPECT_FLOAT_EQ(two->points(0, 0)[0], 5.0f);
}

TEST(PathData, Arcs) {
  // Flags without separators; from (0,0) to (10,0) the half circle with sweep 0 passes below.
  std::unique_ptr<Doc> flags(path("M0 0 A5 5 0 1010 0"));
  std::vector<float> p = flags->points();
  // How many cubics an arc is cut into is left open; at least one is required, and the count must
  // still be one plus a multiple of three.
  ASSERT_GE(p.size(), 8u);
  EXPECT_EQ((p.size() / 2 - 1) % 3, 0u);
  EXPECT_NEAR(p[p.size() - 2], 10.0f, 1e-3);
  EXPECT_NEAR(p[p.size() - 1], 0.0f, 1e-3);
  // The exact bounds show the arc's extent: below the chord, five deep.
  const float *b = flags->shape()->bounds;
  // Bounds run min x, min y, max x, max y. The y axis points down, so an arc below the chord shows
  // in the maximum y.
  EXPECT_GE(b[1], -1e-4f);
  EXPECT_NEAR(b[3], 5.0f, 1e-3);

  // Radii too small for the two points are scaled up; sweep 1 passes above.
  std::unique_ptr<Doc> scaled(path("M0 0 A1 1 0 0 1 10 0"));
  p = scaled->points();
  EXPECT_NEAR(scaled->shape()->bounds[1], -5.0f, 1e-3);
  EXPECT_LE(scaled->shape()->bounds[3], 1e-4f);
  EXPECT_NEAR(p[p.size() - 2], 10.0f, 1e-3);

  // Degenerate arcs become lines; relative arcs end relative to the current point.
  for (const char *d : {"M0 0 A0 5 0 0 1 10 0", "M0 0 A5 5 0 0 1 0 0", "M0 0 a5 0 0 0 1 10 0"}) {
    std::unique_ptr<Doc> line(path(d));
    EXPECT_EQ(ZynSVG_pathPointCount(line->get(), line->path()), 4) << d;
  }
  std::unique_ptr<Doc> rel(path("M5 5 a5 5 0 0 0 10 0"));
  p = rel->points();
  EXPECT_NEAR(p[p.size() - 2], 15.0f, 1e-3);
  EXPECT_NEAR(p[p.size() - 1], 5.0f, 1e-3);
}

TEST(PathData, HolesInsideOutlines) {
  // The inner square comes second in the data and so is path 0; the outline around it is path 1.
  std::unique_ptr<Doc> doc(path("M0 0 H60 V60 H0 Z M20 30 H40 V40 H20 Z"));
  ASSERT_EQ(doc->pathCount(), 2);
  EXPECT_EQ(ZynSVG_pathIsHole(doc->get(), doc->shape(), doc->path(0, 0)), 1);
  EXPECT_EQ(ZynSVG_pathIsHole(doc->get(), doc->shape(), doc->path(0, 1)), 0);
  // The same order of drawing without containment must not count as a hole.
  std::unique_ptr<Doc> apart(path("M0 0 H10 V10 H0 Z M20 20 H30 V30 H20 Z"));
  EXPECT_EQ(ZynSVG_pathIsHole(apart->get(), apart->shape(), apart->path(0, 0)), 0);
}

TEST(Elements, Rectangles) {
  // With rounding, point 6 ends the first corner, after one side and one curve; without it, point
  // 3 ends the first side. A lone rx or ry serves for both radii, and each is held to half its
  // side: rx 30 on a 40 by 20 box becomes 20 across and 10 down, so the path starts at (20,0) and
  // the corner ends at (40,10).
  struct Case {
    const char *attrs;
    int corner;  // the point that ends the first side or corner
    float x0, y0, cornerX, cornerY;
  } cases[] = {
      {"width='40' height='20' rx='5'", 6, 5, 0, 40, 5},
      {"width='40' height='20' ry='4'", 6, 4, 0, 40, 4},
      {"width='40' height='20' rx='30'", 6, 20, 0, 40, 10},
      {"x='2' y='3' width='40' height='20'", 3, 2, 3, 42, 3},
  };
  for (const Case &c : cases) {
    Doc doc(svgText(std::string("<rect ") + c.attrs + "/>"));
    ASSERT_EQ(doc.count(), 1) << c.attrs;
    std::vector<float> p = doc.points();
    EXPECT_FLOAT_EQ(p[0], c.x0) << c.attrs;
    EXPECT_FLOAT_EQ(p[1], c.y0) << c.attrs;
    EXPECT_NEAR(p[c.corner * 2], c.cornerX, 1e-4) << c.attrs;
    EXPECT_NEAR(p[c.corner * 2 + 1], c.cornerY, 1e-4) << c.attrs;
    EXPECT_EQ(ZynSVG_pathIsClosed(doc.get(), doc.path()), 1);
  }
  // A zero or absent side yields no shape at all, not an empty one.
  Doc empty(svgText("<rect width='0' height='10'/><rect width='10'/>"));
  EXPECT_EQ(empty.count(), 0);
}

TEST(Elements, CirclesEllipsesLinesAndPolygons) {
  Doc doc(
      svgText("<circle cx='50' cy='50' r='10'/>"
              "<ellipse cx='50' cy='50' rx='20' ry='10'/>"
              "<line x1='5' y1='5' x2='5' y2='5'/>"
              "<polyline points='0,0 10,0 10,10'/>"
              "<polygon points='0 0 10 0 10 10 7'/>"
              "<circle r='0'/><ellipse rx='5'/>"));
  // The circle with radius 0 and the ellipse without ry add nothing, while the line of zero length
  // still counts.
  ASSERT_EQ(doc.count(), 5);
  // The outline starts at the right, runs through the bottom, left and top in four quarter curves,
  // and closes with a line of no length, which is why the start appears three times.
  expectEnds(doc, 0, 0, {{60, 50}, {50, 60}, {40, 50}, {50, 40}, {60, 50}, {60, 50}});
  // The exact bounds of the circle are its box.
  const float *b = doc.shape(0)->bounds;
  EXPECT_NEAR(b[0], 40.0f, 1e-3);
  EXPECT_NEAR(b[1], 40.0f, 1e-3);
  EXPECT_NEAR(b[2], 60.0f, 1e-3);
  EXPECT_NEAR(b[3], 60.0f, 1e-3);
  expectEnds(doc, 1, 0, {{70, 50}, {50, 60}, {30, 50}, {50, 40}, {70, 50}, {70, 50}});
  expectEnds(doc, 2, 0, {{5, 5}, {5, 5}});
  EXPECT_EQ(ZynSVG_pathIsClosed(doc.get(), doc.path(2)), 0);
  expectEnds(doc, 3, 0, {{0, 0}, {10, 0}, {10, 10}});
  EXPECT_EQ(ZynSVG_pathIsClosed(doc.get(), doc.path(3)), 0);
  // The unpaired 7 is dropped, and closing adds the segment back to (0,0).
  expectEnds(doc, 4, 0, {{0, 0}, {10, 0}, {10, 10}, {0, 0}});
  EXPECT_EQ(ZynSVG_pathIsClosed(doc.get(), doc.path(4)), 1);
}

TEST(Elements, PaintsAndStrokeSettings) {
  Doc doc(
      svgText("<g transform='scale(2)' stroke='blue' stroke-width='3' "
              "stroke-linecap='round' stroke-linejoin='bevel' stroke-dasharray='1 2'>"
              "<rect width='5' height='5' fill='#f00' fill-opacity='0.5' opacity='0.7'/>"
              "<path d='M0 0 L1 1' fill='none' stroke='none'/></g>"));
  ASSERT_EQ(doc.count(), 2);
  ZynSVGShape *s = doc.shape(0);
  EXPECT_EQ(ZynSVG_shapeFillType(s), ZYN_SVG_PAINT_COLOR);
  // The alpha is cut, not rounded: 0.5 * 255 = 127.5 becomes 0x7F. The element's opacity of 0.7
  // stays out of the colour and is read on its own below.
  EXPECT_EQ(ZynSVG_shapeFillColor(s), 0x7F0000FFu);
  EXPECT_EQ(ZynSVG_shapeStrokeColor(s), 0xFFFF0000u);
  EXPECT_FLOAT_EQ(ZynSVG_shapeStrokeWidth(s), 6.0f);  // times the transform's average scale
  // Dash lengths scale like the stroke width: 2 * 2 = 4.
  EXPECT_FLOAT_EQ(s->strokeDashArray[1], 4.0f);
  EXPECT_EQ(ZynSVG_shapeLineCap(s), 1);
  EXPECT_EQ(ZynSVG_shapeLineJoin(s), 2);
  EXPECT_FLOAT_EQ(ZynSVG_shapeOpacity(s), 0.7f);
  // The integer form drops the fraction, so 0.7 reads as 0.
  EXPECT_EQ(ZynSVG_shapeOpacityInt(s), 0);
  EXPECT_EQ(ZynSVG_shapeIsVisible(s), 1);
  EXPECT_FLOAT_EQ(doc.points()[6], 10.0f);  // points are transformed
  ZynSVGShape *none = doc.shape(1);
  EXPECT_EQ(ZynSVG_shapeFillType(none), ZYN_SVG_PAINT_NONE);
  EXPECT_EQ(ZynSVG_shapeStrokeType(none), ZYN_SVG_PAINT_NONE);
  // With no stroke paint the width reads 0, although the group hands down a width of 3.
  EXPECT_FLOAT_EQ(ZynSVG_shapeStrokeWidth(none), 0.0f);

  Doc hidden(
      svgText("<g display='none'><rect width='5' height='5'/></g>"
              "<rect width='5' height='5' style='display:none'/>"));
  // Shapes that are not displayed stay in the list and keep their index; they are merely marked
  // invisible.
  ASSERT_EQ(hidden.count(), 2);
  EXPECT_EQ(ZynSVG_shapeIsVisible(hidden.shape(0)), 0);
  EXPECT_EQ(ZynSVG_shapeIsVisible(hidden.shape(1)), 0);
}

TEST(Elements, UseDrawsRecordedRectanglesWithTheStyleAtTheUse) {
  Doc doc(
      svgText("<defs><rect id='r' width='10' height='5' fill='blue'/></defs>"
              "<g fill='red'><use xlink:href='#r' x='3'/></g>"
              "<use href='#r'/><use xlink:href='#missing'/><use xlink:href='r'/>"));
  // One of four uses draws: a plain href, an unknown id and a reference without # are passed over,
  // and the rectangle in defs is not drawn itself.
  ASSERT_EQ(doc.count(), 1);
  // The fill comes from the group around the use, not from the blue on the definition.
  EXPECT_EQ(ZynSVG_shapeFillColor(doc.shape()), kOpaqueRed);
  expectEnds(doc, 0, 0, {{3, 0}, {13, 0}, {13, 5}, {3, 5}, {3, 0}});
  // A drawn rectangle with an id can be used too, and the use may resize it.
  Doc again(
      svgText("<rect id='a' x='1' width='4' height='4'/><use xlink:href='#a' y='10' "
              "width='8'/>"));
  ASSERT_EQ(again.count(), 2);
  // x 1 and height 4 come from the rectangle, y 10 and width 8 from the use, so the far corner is
  // (1+8, 10+4) = (9,14).
  expectEnds(again, 1, 0, {{1, 10}, {9, 10}, {9, 14}, {1, 14}, {1, 10}});
}

TEST(Elements, GroupsInsideDefsLeakNothing) {
  Doc doc(
      svgText("<g fill='red'><defs><g style='fill:blue'><g><rect id='x' width='1' "
              "height='1'/></g></g></defs><rect width='10' height='10'/></g>"
              "<rect width='10' height='10'/>"));
  // The rectangle in defs is recorded but not drawn. If the blue group in there were not undone
  // fully, or undone once too often, the first drawn rectangle would lose its red.
  ASSERT_EQ(doc.count(), 2);
  EXPECT_EQ(ZynSVG_shapeFillColor(doc.shape(0)), kOpaqueRed);
  EXPECT_EQ(ZynSVG_shapeFillColor(doc.shape(1)), kOpaqueBlack);
}

TEST(Elements, DeepNestingPopsOnlyWhatWasPushed) {
  // If a closing tag this deep undid a style its opening tag had not saved, the outer red would be
  // gone by the second rectangle, and the third would not show the default black.
  std::string deep;
  for (int i = 0; i < 200; i++) deep += "<g>";
  deep += "<rect width='1' height='1'/>";
  for (int i = 0; i < 200; i++) deep += "</g>";
  Doc doc(svgText("<g fill='red'>" + deep +
                  "<rect width='2' height='2'/></g>"
                  "<rect width='3' height='3'/>"));
  ASSERT_EQ(doc.count(), 3);
  EXPECT_EQ(ZynSVG_shapeFillColor(doc.shape(0)), kOpaqueRed);
  EXPECT_EQ(ZynSVG_shapeFillColor(doc.shape(1)), kOpaqueRed);
  EXPECT_EQ(ZynSVG_shapeFillColor(doc.shape(2)), kOpaqueBlack);
}

TEST(Elements, CurveBoundsAreExact) {
  // Each row holds four control points as x, y pairs. Among them are a curve with all points
  // equal, a straight line, and one along the x axis whose controls overshoot both ends, where the
  // extremes lie inside the curve.
  const float curves[][8] = {
      {0, 0, 0, 10, 10, 10, 10, 0}, {0, 0, 20, -5, -10, 15, 10, 0}, {0, 0, 30, 0, -20, 0, 10, 0},
      {5, 5, 5, 5, 5, 5, 5, 5},     {0, 0, 1, 1, 2, 2, 3, 3},       {-3, 7, 40, -20, -40, 30, 2, 1},
  };
  for (const auto &c : curves) {
    float b[4];
    zynsvg::detail::curveBounds(b, c);
    // Starting from the first point, the reference box grows over 20001 samples of the curve. With
    // steps this fine the sampled extreme differs from the true one by far less than the tolerance
    // of 1e-3.
    float lo[2] = {c[0], c[1]}, hi[2] = {c[0], c[1]};
    for (int i = 0; i <= 20000; i++) {
      double t = i / 20000.0, u = 1 - t;
      for (int axis = 0; axis < 2; axis++) {
        // The cubic in Bernstein form for one axis, worked out in double so that rounding does not
        // blur the comparison.
        double v = u * u * u * c[axis] + 3 * u * u * t * c[2 + axis] + 3 * u * t * t * c[4 + axis] +
                   t * t * t * c[6 + axis];
        lo[axis] = std::min(lo[axis], float(v));
        hi[axis] = std::max(hi[axis], float(v));
      }
    }
    for (int axis = 0; axis < 2; axis++) {
      EXPECT_NEAR(b[axis], lo[axis], 1e-3) << c[2] << " axis " << axis;
      EXPECT_NEAR(b[2 + axis], hi[axis], 1e-3) << c[2] << " axis " << axis;
    }
  }
}

}  // namespace
