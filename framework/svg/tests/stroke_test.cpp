// Flattening and stroking: the edges built for fills and strokes, and what the stroked outlines
// cover once rendered.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "svg_internal.h"
#include "svg_support.h"

using namespace zynsvg::detail;
using svgtest::Canvas;
using svgtest::Doc;
using svgtest::render;
using svgtest::svgText;

namespace {

struct RasterizerDeleter {
  void operator()(Rasterizer *r) const { rasterizerFree(r); }
};
using RasterizerPtr = std::unique_ptr<Rasterizer, RasterizerDeleter>;

std::string sized(int w, int h, const std::string &body) {
  return svgText(body, "width='" + std::to_string(w) + "' height='" + std::to_string(h) + "'");
}

TEST(Outlines, AHorizontalLineHasStrokeEdgesButNoFillEdges) {
  Doc doc(sized(20, 10, "<path d='M0 5 L20 5' stroke='black'/>"));
  RasterizerPtr r(rasterizerNew());
  buildFillEdges(r.get(), doc.shape());
  EXPECT_EQ(r->edges.count, 0);
  buildStrokeEdges(r.get(), doc.shape());
  EXPECT_GT(r->edges.count, 0);
  for (int i = 0; i < r->edges.count; i++) {
    const Edge &e = r->edges.data[i];
    EXPECT_LT(e.y0, e.y1);
    EXPECT_TRUE(e.dir == 1 || e.dir == -1);
  }
}

TEST(Outlines, FlatteningStopsTenLevelsDown) {
  RasterizerPtr r(rasterizerNew());
  flattenCubic(r.get(), 0, 0, 1e5f, 3e5f, -2e5f, 3e5f, 1e5f, 0, 0, 0);
  EXPECT_GT(r->points.count, 256);
  EXPECT_LE(r->points.count, 1024);
  r->points.count = 0;
  flattenCubic(r.get(), 0, 0, 1, 0, 2, 0, 3, 0, 0, 0);  // a straight segment is one piece
  EXPECT_EQ(r->points.count, 1);
  r->points.count = 0;
  flattenCubic(r.get(), 4, 4, 4, 4, 4, 4, 4, 4, 0, 0);  // a point adds nothing
  EXPECT_EQ(r->points.count, 0);
}

TEST(Outlines, CapDivisions) {
  EXPECT_EQ(capDivisions(0.5f, 0.25f), 2);  // a 1-pixel line
  EXPECT_EQ(capDivisions(10.0f, 0.25f), 8);
  EXPECT_EQ(capDivisions(1e6f, 0.25f), 1024);  // wide strokes are bounded
  EXPECT_EQ(capDivisions(1e30f, 0.25f), 1024);
}

TEST(Strokes, MiterLimitsAtASquaresCorner) {
  for (int limit : {4, 1}) {
    Doc doc(sized(30, 30,
                  "<path d='M5 5 H25 V25 H5 Z' fill='none' stroke='black' "
                  "stroke-width='4' stroke-miterlimit='" +
                      std::to_string(limit) + "'/>"));
    Canvas c = render(doc.get(), 30, 30);
    // The mitred corner reaches (3, 3); a bevel cuts the corner pixel off.
    EXPECT_EQ(c.alpha(3, 3), limit == 4 ? 255 : 0) << limit;
    EXPECT_EQ(c.alpha(26, 26), limit == 4 ? 255 : 0) << limit;
    EXPECT_EQ(c.alpha(4, 15), 255) << limit;
    EXPECT_EQ(c.alpha(15, 15), 0) << limit;
  }
}

int maxDifference(const Canvas &a, const Canvas &b) {
  int most = 0;
  for (size_t i = 3; i < a.pixels.size(); i += 4) {
    most = std::max(most, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  }
  return most;
}

TEST(Strokes, APathEndingAtItsStartIsClosedWithoutCaps) {
  auto stroked = [](const char *d) {
    return sized(40, 40,
                 std::string("<path d='") + d +
                     "' fill='none' stroke='black' stroke-width='4' "
                     "stroke-linecap='square'/>");
  };
  Doc nearly(stroked("M10 10 H30 V30 L10.005 10")), closed(stroked("M10 10 H30 V30 Z")),
      open(stroked("M10 10 H30 V30 L10.5 10"));
  Canvas a = render(nearly.get(), 40, 40), b = render(closed.get(), 40, 40),
         c = render(open.get(), 40, 40);
  EXPECT_LE(maxDifference(a, b), 3);
  EXPECT_GT(maxDifference(a, c), 100);
}

TEST(Strokes, Dashes) {
  struct Case {
    const char *dashes;
    float offset;
    const char *on;  // one character per pixel of the 20-pixel line: '#' drawn, '.' not
  } cases[] = {
      {"5", 0, "#####.....#####....."},
      {"5 3 2", 0, "#####...##.....###.."},
      {"5", -2, "..#####.....#####..."},
      {"5 5", 7, "...#####.....#####.."},  // an offset inside a gap starts in the gap
      {"5", 25, ".....#####.....#####"},
  };
  for (const Case &c : cases) {
    Doc doc(sized(20, 4,
                  "<path d='M0 2 L20 2' stroke='black' stroke-width='2' "
                  "stroke-dasharray='" +
                      std::string(c.dashes) + "' stroke-dashoffset='" + std::to_string(c.offset) +
                      "'/>"));
    Canvas canvas = render(doc.get(), 20, 4);
    std::string got;
    for (int x = 0; x < 20; x++)
      got += canvas.alpha(x, 1) == 255 ? '#' : canvas.alpha(x, 1) ? '?' : '.';
    EXPECT_EQ(got, c.on) << c.dashes << " offset " << c.offset;
  }
}

TEST(Strokes, HairlinesAreNotDrawn) {
  Doc doc(sized(20, 10, "<path d='M0 5 L20 5' stroke='black' stroke-width='0.005'/>"));
  RasterizerPtr r(rasterizerNew());
  buildStrokeEdges(r.get(), doc.shape());
  EXPECT_EQ(r->edges.count, 0);
  Canvas c = render(doc.get(), 20, 10);
  for (size_t i = 3; i < c.pixels.size(); i += 4) ASSERT_EQ(c.pixels[i], 0);
}

TEST(Strokes, CapsAndJoins) {
  constexpr int kPartial = -1;  // drawn, but not over the whole pixel
  struct Case {
    const char *attrs;
    int x, y, alpha;
  } cases[] = {
      {"stroke-linecap='butt'", 7, 20, 0},      {"stroke-linecap='square'", 7, 20, 255},
      {"stroke-linecap='round'", 7, 20, 255},   {"stroke-linecap='round'", 4, 14, 0},
      {"stroke-linecap='square'", 4, 14, 255},  {"stroke-linejoin='miter'", 55, 14, 255},
      {"stroke-linejoin='bevel'", 55, 14, 0},   {"stroke-linejoin='round'", 55, 14, 0},
      {"stroke-linejoin='round'", 53, 16, 255}, {"stroke-linejoin='bevel'", 53, 16, kPartial},
  };
  for (const Case &c : cases) {
    Doc doc(sized(64, 64,
                  std::string("<path d='M10 20 H50 V60' fill='none' stroke='black' "
                              "stroke-width='12' ") +
                      c.attrs + "/>"));
    Canvas canvas = render(doc.get(), 64, 64);
    int a = canvas.alpha(c.x, c.y);
    if (c.alpha == kPartial) {
      EXPECT_LT(a, 255) << c.attrs << " at " << c.x << "," << c.y;
    } else {
      EXPECT_EQ(a, c.alpha) << c.attrs << " at " << c.x << "," << c.y;
    }
  }
}

// Dash pieces far shorter than a wide stroke each get two round caps of many divisions; the
// pieces of one shape stop once its edges pass the budget, and the rest is stroked whole.
TEST(Strokes, DashingStopsAtAnEdgeBudget) {
  Doc doc(sized(64, 64,
                "<path d='M-2000 32 H2000 M-2000 40 H2000' fill='none' stroke='red' "
                "stroke-width='4000' stroke-linecap='round' stroke-dasharray='0.02'/>"));
  RasterizerPtr r(rasterizerNew());
  buildStrokeEdges(r.get(), doc.shape());
  EXPECT_GT(r->edges.count, kMaxDashEdges / 2);
  EXPECT_LE(r->edges.count, kMaxDashEdges + 4 * capDivisions(2000.0f, 0.25f) + 16);
  Canvas c = render(doc.get(), 64, 64);
  EXPECT_EQ(c.alpha(0, 0), 255);
  EXPECT_EQ(c.alpha(63, 63), 255);
}

// Strokes built to be slow: each ends, and draws nothing outside the target.
TEST(Strokes, HostileStrokesEndCleanly) {
  std::string longPath = "M0 0";
  for (int i = 0; i < 200; i++) longPath += " L" + std::to_string(i % 2 ? 1e6 : -1e6) + " 1e6";
  const std::string docs[] = {
      sized(64, 64,
            "<path d='M1 1 L60 60' stroke='red' stroke-width='1e30' "
            "stroke-linecap='round' stroke-linejoin='round'/>"),
      sized(64, 64, "<path d='" + longPath + "' stroke='red' stroke-dasharray='1e-6'/>"),
      sized(64, 64, "<path d='" + longPath + "' stroke='red' stroke-dasharray='0.02'/>"),
      sized(64, 64,
            "<path d='M1e39 1e39 L-1e39 5 C1e39 0 0 1e39 -1e39 -1e39 Z' stroke='red' "
            "stroke-width='3'/>"),
      sized(64, 64, "<circle cx='32' cy='32' r='1e20' stroke='red' stroke-dasharray='1 1'/>"),
  };
  for (const std::string &text : docs) {
    Doc doc(text);
    ASSERT_EQ(doc.result(), 0);
    Canvas c = render(doc.get(), 64, 64, 30.0f);
    EXPECT_EQ(c.result, 0);
  }
}

}  // namespace
