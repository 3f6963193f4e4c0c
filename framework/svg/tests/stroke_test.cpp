// Flattening and stroking: the edges built for fills and strokes, and what the stroked outlines
// cover once rendered.
#include <gtest/gtest.h>

#include <algorithm>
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

// The spans of a sub-scanline at device height sy covered by the edges under the nonzero rule,
// cut to [0, width]: what the rasteriser fills on that line.
std::vector<std::pair<float, float>> coveredSpans(const Rasterizer *r, float sy, float width) {
  std::vector<std::pair<float, int>> crossings;
  for (int i = 0; i < r->edges.count; i++) {
    const Edge &e = r->edges.data[i];
    if (!(e.y0 <= sy && sy < e.y1)) continue;
    crossings.push_back({e.x0 + (e.x1 - e.x0) * (sy - e.y0) / (e.y1 - e.y0), e.dir});
  }
  std::sort(crossings.begin(), crossings.end());
  std::vector<std::pair<float, float>> spans;
  int winding = 0;
  float start = 0;
  for (const auto &c : crossings) {
    if (winding == 0) start = c.first;
    winding += c.second;
    if (winding != 0) continue;
    const float a = std::max(start, 0.0f), b = std::min(c.first, width);
    if (a >= b) continue;
    if (!spans.empty() && spans.back().second >= a) {
      spans.back().second = std::max(spans.back().second, b);
    } else {
      spans.push_back({a, b});
    }
  }
  return spans;
}

// Round joins and caps whose arcs cannot reach into the band being drawn take fewer divisions
// (one chord outside the circle, a few around a small target): every sub-scanline of the band
// covers exactly what the full divisions cover. A stroke whose arcs do cross the band keeps them,
// up to an edge budget per shape.
TEST(Strokes, RoundArcsAwayFromTheBandTakeFewerDivisions) {
  std::string zigzag = "M20 20";
  for (int i = 0; i < 400; i++) zigzag += i % 2 ? " L20 23" : " L23 26";
  const struct {
    const char *name;
    std::string body;
    bool fewer;
  } cases[] = {
      {"wide joins around the target",
       "<path d='" + zigzag + "' stroke-width='1e4' stroke-linejoin='round'/>", true},
      {"caps far outside", "<path d='M200 10 L300 10' stroke-width='100' stroke-linecap='round'/>",
       true},
      {"arcs crossing the target",
       "<path d='M32 -20 L32 0 L52 -20' stroke-width='80' stroke-linecap='round' "
       "stroke-linejoin='round'/>",
       false},
      {"dashed wide caps",
       "<path d='M-500 32 H500' stroke-width='3000' stroke-linecap='round' "
       "stroke-dasharray='7 3'/>",
       true},
  };
  for (const auto &c : cases) {
    Doc doc(sized(64, 64, "<g fill='none' stroke='red'>" + c.body + "</g>"));
    RasterizerPtr r(rasterizerNew());
    buildStrokeEdges(r.get(), doc.shape());
    const int32_t all = r->edges.count;
    std::vector<std::vector<std::pair<float, float>>> expected;
    for (int j = 0; j < 64 * 5; j++) expected.push_back(coveredSpans(r.get(), (j + 0.5f) / 5, 64));
    r->clip[0] = 0, r->clip[1] = 0, r->clip[2] = 64, r->clip[3] = 64;
    buildStrokeEdges(r.get(), doc.shape());
    if (c.fewer) {
      EXPECT_LT(r->edges.count * 4, all) << c.name;
    } else {
      EXPECT_EQ(r->edges.count, all) << c.name;
    }
    for (int j = 0; j < 64 * 5; j++) {
      const auto got = coveredSpans(r.get(), (j + 0.5f) / 5, 64);
      ASSERT_EQ(got.size(), expected[j].size()) << c.name << " at sub-scanline " << j;
      for (size_t k = 0; k < got.size(); k++) {
        EXPECT_NEAR(got[k].first, expected[j][k].first, 1e-3) << c.name << " at " << j;
        EXPECT_NEAR(got[k].second, expected[j][k].second, 1e-3) << c.name << " at " << j;
      }
    }
  }

  // Thousands of wide round joins around a small target cost a few edges each.
  std::string many = "M20 20";
  for (int i = 0; i < 5000; i++) many += i % 2 ? " L20 23" : " L23 26";
  Doc wide(sized(64, 64,
                 "<path d='" + many +
                     "' fill='none' stroke='red' stroke-width='1e5' stroke-linejoin='round'/>"));
  Canvas covered = render(wide.get(), 64, 64);
  EXPECT_EQ(covered.alpha(0, 0), 255);
  EXPECT_EQ(covered.alpha(63, 63), 255);
  RasterizerPtr r(rasterizerNew());
  r->clip[0] = 0, r->clip[1] = 0, r->clip[2] = 64, r->clip[3] = 64;
  buildStrokeEdges(r.get(), wide.shape());
  EXPECT_LT(r->edges.count, 20 * 5000);

  // Joins whose arcs all pass through the target keep their divisions until the budget.
  std::string through = "M32 -99968";
  for (int i = 0; i < 3000; i++) through += i % 2 ? " L32 -99968" : " L35 -99965";
  Doc crossing(
      sized(64, 64,
            "<path d='" + through +
                "' fill='none' stroke='red' stroke-width='2e5' stroke-linejoin='round'/>"));
  buildStrokeEdges(r.get(), crossing.shape());
  EXPECT_GT(r->edges.count, kMaxRoundEdges / 2);
  EXPECT_LE(r->edges.count, kMaxRoundEdges + 2 * capDivisions(1e5f, 0.25f) + 16);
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
