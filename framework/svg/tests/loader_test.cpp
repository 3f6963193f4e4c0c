// Loading documents: feeding expat, the svg element's size and view box fitted into image
// coordinates, gradient references resolved, failures and what they keep.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <string>

#include "support.h"
#include "svg_support.h"
#include "zynsal/log.h"
#include "zynsal/stream.h"

using svgtest::Doc;
using svgtest::svgText;

namespace {

TEST(Load, BlankLinesBeforeTheDeclarationAreDropped) {
  // An XML declaration is allowed only at the very start of a document, so expat would reject this
  // one if the blanks reached it. The long run of spaces checks that the skipping is not limited
  // to a few characters.
  std::string blanks = "\n\r\n \t" + std::string(3000, ' ') + "\n";
  Doc doc(blanks + "<?xml version=\"1.0\"?>\n" + svgText("<rect width='5' height='5'/>"));
  ASSERT_EQ(doc.result(), 0);
  EXPECT_EQ(doc.count(), 1);
  EXPECT_FLOAT_EQ(ZynSVG_width(doc.get()), 100.0f);
}

TEST(Load, ViewBoxFitting) {
  // Without an aspect setting the axes stretch apart: scales 10 and 5 give (10,5), and the stroke
  // takes their mean, 7.5. Meet uses the smaller scale 5, leaving 50 of the width; half of it
  // shifts x to 25+5 = 30. Slice uses 10, overflowing the height by 50, so yMax gives 10-50 = -40.
  // In the inch case 96/4 = 24 and (1+1)*24 = 48, while the percentage height counts as 4, like
  // the view box's.
  struct Case {
    const char *attrs;
    float x, y, strokeWidth;  // the first point of a rect at (1, 1), its stroke width
  } cases[] = {
      {"width='100' height='50'", 1, 1, 1},
      {"width='100' height='50' viewBox='0 0 10 10'", 10, 5, 7.5f},
      {"width='100' height='50' viewBox='0,0,10,10' preserveAspectRatio='xMidYMid meet'", 30, 5, 5},
      {"width='100' height='50' viewBox='0 0 10 10' preserveAspectRatio='xMaxYMax slice'", 10, -40,
       10},
      {"width='100' height='50' viewBox='0 0 10 10' preserveAspectRatio='xMinYMin'", 5, 5, 5},
      {"width='100' height='50' viewBox='0 0 10 10' preserveAspectRatio='none'", 10, 5, 7.5f},
      {"width='1in' height='50%' viewBox='-1 -1 4 4'", 48, 2, 12.5f},
      // An incomplete view box sets nothing and ends the element's handling: the fill after it
      // is not read, and the view box follows the size.
      {"width='100' height='100' viewBox='5 5 10' fill='red'", 1, 1, 1},
      {"width='100' height='100' viewBox='5 5 10 10' fill='red'", -40, -40, 10},
  };
  for (const Case &c : cases) {
    // The rectangle leaves its stroke width at the default of 1, so the width read back is the
    // scale itself.
    Doc doc(svgText("<rect x='1' y='1' width='1' height='1' stroke='black'/>", c.attrs));
    ASSERT_EQ(doc.result(), 0) << c.attrs;
    std::vector<float> p = doc.points();
    EXPECT_NEAR(p[0], c.x, 1e-4) << c.attrs;
    EXPECT_NEAR(p[1], c.y, 1e-4) << c.attrs;
    EXPECT_NEAR(ZynSVG_shapeStrokeWidth(doc.shape()), c.strokeWidth, 1e-4) << c.attrs;
  }
  // The two documents here differ only in the fourth number of the view box, so the fill colour
  // shows whether the attributes after it were read. The order of attributes matters for this
  // check.
  Doc partial(svgText("<rect width='1' height='1'/>",
                      "width='100' height='100' viewBox='5 5 10' "
                      "fill='red'"));
  EXPECT_EQ(ZynSVG_shapeFillColor(partial.shape()), 0xFF000000u);
  Doc full(svgText("<rect width='1' height='1'/>",
                   "width='100' height='100' viewBox='5 5 10 10' "
                   "fill='red'"));
  EXPECT_EQ(ZynSVG_shapeFillColor(full.shape()), 0xFF0000FFu);
}

TEST(Load, SizeFromTheContentWithoutWidthOrViewBox) {
  // With no size given, the image takes the bounds of the content, and the content moves so that
  // its corner (10,20) becomes the origin.
  Doc doc(svgText("<rect x='10' y='20' width='30' height='40'/>", ""));
  ASSERT_EQ(doc.result(), 0);
  EXPECT_FLOAT_EQ(ZynSVG_width(doc.get()), 30.0f);
  EXPECT_FLOAT_EQ(ZynSVG_height(doc.get()), 40.0f);
  EXPECT_FLOAT_EQ(doc.points()[0], 0.0f);
  EXPECT_FLOAT_EQ(doc.points()[1], 0.0f);
}

std::string gradientDoc(const std::string &defs, const std::string &shape) {
  return svgText("<defs>" + defs + "</defs>" + shape);
}

// The second stop's opacity of 0.5 becomes the alpha 0x7F in the colours checked below.
const std::string kStops =
    "<stop offset='0' stop-color='red'/><stop offset='1' stop-color='blue' "
    "stop-opacity='0.5'/>";

TEST(Gradients, StopsThroughReferences) {
  // The painted gradient has no stops of its own, so any that show up were found through its
  // reference.
  Doc doc(gradientDoc("<linearGradient id='base'>" + kStops +
                          "</linearGradient>"
                          "<linearGradient id='ref' xlink:href='#base'/>",
                      "<rect width='10' height='10' fill='url(#ref)'/>"));
  ZynSVGShape *s = doc.shape();
  ASSERT_EQ(ZynSVG_shapeFillType(s), ZYN_SVG_PAINT_LINEAR);
  ASSERT_EQ(ZynSVG_gradientStopCount(s), 2);
  EXPECT_EQ(ZynSVG_gradientStopColor(s, 0), 0xFF0000FFu);
  EXPECT_EQ(ZynSVG_gradientStopColor(s, 1), 0x7FFF0000u);
  // An index outside the list is held to the nearest stop: -5 reads the first and 9 the last.
  EXPECT_EQ(ZynSVG_gradientStopColor(s, -5), 0xFF0000FFu);
  EXPECT_EQ(ZynSVG_gradientStopColor(s, 9), 0x7FFF0000u);
  EXPECT_FLOAT_EQ(ZynSVG_gradientStopOffset(s, 1), 1.0f);

  // A chain of references is followed for 33 gradients at most; a loop ends with no paint.
  for (int length : {32, 33}) {
    std::string defs;
    for (int i = 0; i < length; i++) {
      defs += "<linearGradient id='g" + std::to_string(i) + "' xlink:href='#g" +
              std::to_string(i + 1) + "'/>";
    }
    defs += "<linearGradient id='g" + std::to_string(length) + "'>" + kStops + "</linearGradient>";
    Doc chain(gradientDoc(defs, "<rect width='10' height='10' fill='url(#g0)'/>"));
    EXPECT_EQ(ZynSVG_shapeFillType(chain.shape()), length == 32 ? 2 : 0) << length;
  }
  // Covers a loop of two, a gradient that names itself, for the stroke as well as the fill, and an
  // id that does not exist. The shapes stay in the list without paint and the load does not fail.
  Doc loop(
      gradientDoc("<linearGradient id='a' xlink:href='#b'/>"
                  "<linearGradient id='b' xlink:href='#a'/>"
                  "<linearGradient id='self' xlink:href='#self'/>",
                  "<rect width='10' height='10' fill='url(#a)' stroke='url(#self)'/>"
                  "<rect width='10' height='10' fill='url(#nothing)'/>"));
  ASSERT_EQ(loop.count(), 2);
  EXPECT_EQ(ZynSVG_shapeFillType(loop.shape(0)), 0);
  EXPECT_EQ(ZynSVG_shapeStrokeType(loop.shape(0)), 0);
  EXPECT_EQ(ZynSVG_shapeFillType(loop.shape(1)), 0);
}

// Where the gradient's end (0, 1 in gradient space) lands in the image.
std::pair<float, float> gradientEnd(const Doc &doc, float gx = 0.0f, float gy = 1.0f) {
  // The transform maps gradient space to the image, so mapping a known gradient point forward
  // shows units, box and transforms combined in one position.
  float t[6], in[2] = {gx, gy}, out[2] = {0, 0};
  EXPECT_EQ(ZynSVG_gradientTransform(doc.shape(), t), 0);
  ZynSVG_transformPoint(t, in, out);
  return {out[0], out[1]};
}

TEST(Gradients, UnitsAndTransforms) {
  // A linear gradient runs from (0,0) to (0,1) in its own space. In the first case x2 50% lands at
  // 10 + 0.5*100 = 60, while a plain 1 stays at 1. In user space 50% is taken of the image width
  // of 100. With both transforms, (10+5)*2 = 30. The radial radius is half the box's diagonal over
  // the root of two: sqrt((100*100+50*50)/2)/2 = 39.528, measured from the centre (60,45).
  struct Case {
    const char *gradient, *shape;
    float gx, gy, x, y;
  } cases[] = {
      // Bounding-box units: percentages against the shape's box, plain numbers as they are.
      {"<linearGradient id='g' x1='0%' x2='50%'>", "x='10' y='20' width='100' height='50'", 0, 1,
       60, 20},
      {"<linearGradient id='g' x2='1'>", "x='10' y='20' width='100' height='50'", 0, 1, 1, 20},
      {"<linearGradient id='g'>", "x='10' y='20' width='100' height='50'", 0, 0, 10, 20},
      {"<linearGradient id='g' gradientUnits='userSpaceOnUse' x2='50%'>",
       "x='10' y='20' width='100' height='50'", 0, 1, 50, 0},
      // The gradient's own transform applies after its box, the shape's after that.
      {"<linearGradient id='g' gradientUnits='userSpaceOnUse' x2='10' "
       "gradientTransform='translate(5)'>",
       "width='10' height='10' transform='scale(2)'", 0, 1, 30, 0},
      {"<radialGradient id='g'>", "x='10' y='20' width='100' height='50'", 1, 0, 10 + 50 + 39.528f,
       45},
  };
  for (const Case &c : cases) {
    std::string tag = c.gradient;
    // The closing tag has to match the opening one, or expat would reject the document.
    std::string end =
        tag.find("radial") != std::string::npos ? "</radialGradient>" : "</linearGradient>";
    Doc doc(gradientDoc(tag + kStops + end, std::string("<rect ") + c.shape + " fill='url(#g)'/>"));
    SCOPED_TRACE(c.gradient);
    auto [x, y] = gradientEnd(doc, c.gx, c.gy);
    EXPECT_NEAR(x, c.x, 1e-3);
    EXPECT_NEAR(y, c.y, 1e-3);
  }
  // A shape painted with a plain colour has no gradient to map, which is reported as -1.
  Doc color(svgText("<rect width='1' height='1' fill='red'/>"));
  float t[6];
  EXPECT_EQ(ZynSVG_gradientTransform(color.shape(), t), -1);
}

TEST(Gradients, EqualOffsetsKeepDocumentOrder) {
  // 0.5 and 50% are the same offset, so red must stay ahead of blue, while the stop at 0.2 moves
  // to the front although it is written last. A sort that does not keep equal items in order could
  // swap red and blue.
  Doc doc(
      gradientDoc("<linearGradient id='g'><stop offset='0.5' stop-color='red'/>"
                  "<stop offset='50%' stop-color='blue'/><stop offset='0.2' "
                  "stop-color='#0f0'/></linearGradient>",
                  "<rect width='1' height='1' fill='url(#g)'/>"));
  ZynSVGShape *s = doc.shape();
  ASSERT_EQ(ZynSVG_gradientStopCount(s), 3);
  EXPECT_EQ(ZynSVG_gradientStopColor(s, 0), 0xFF00FF00u);
  EXPECT_EQ(ZynSVG_gradientStopColor(s, 1), 0xFF0000FFu);
  EXPECT_EQ(ZynSVG_gradientStopColor(s, 2), 0xFFFF0000u);
  EXPECT_FLOAT_EQ(ZynSVG_gradientStopOffset(s, 0), 0.2f);
}

TEST(Failures, ReturnMinusOneAndKeepThePreviousImage) {
  // One object goes through all the failures, so each check also shows that the failures before it
  // left the first image in place.
  ZynSVG *svg = ZynSVG_new();
  std::string good = svgText("<rect width='5' height='5'/>", "width='10' height='20'");
  ASSERT_EQ(ZynSVG_loadData(svg, good.data(), int64_t(good.size())), 0);
  // The last text is small, but each entity repeats the one before ten times: a holds 10
  // characters, b 100, and g would hold 10 million. The load has to fail rather than build that
  // value.
  const char *bad[] = {
      "<svg></rect>",
      "<?xml version='1.0'?><html><body/></html>",  // well-formed, but no svg element
      "   \n\t ",
      "<svg width='1'",
      "<!DOCTYPE svg [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
      "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
      "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'><!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'>"
      "<!ENTITY g '&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;'>]><svg id='&g;'/>",
  };
  for (const char *text : bad) {
    EXPECT_EQ(ZynSVG_loadData(svg, text, int64_t(strlen(text))), -1) << text;
    // The height of 20 and the single shape belong to the good document loaded first.
    EXPECT_FLOAT_EQ(ZynSVG_height(svg), 20.0f);
    EXPECT_EQ(ZynSVG_shapeCount(svg), 1);
  }
  EXPECT_EQ(ZynSVG_loadData(svg, "", 0), -1);
  // Null data with a size above zero must be refused before anything reads it.
  EXPECT_EQ(ZynSVG_loadData(svg, nullptr, 5), -1);
  ZynStream *empty = ZynStream_newMemory("", 0);
  EXPECT_EQ(ZynSVG_load(svg, empty), -1);
  EXPECT_EQ(ZynSVG_load(svg, nullptr), -1);
  // A failed load does not take over the stream, so the test releases it itself.
  ZynStream_release(empty);
  EXPECT_EQ(ZynSVG_loadData(nullptr, good.data(), int64_t(good.size())), -1);
  ZynSVG_release(svg);
}

TEST(Failures, XmlErrorsAreLoggedWithTheirPosition) {
  // Runs in a child process so that what it writes to the error output can be captured and
  // searched. The lambda's return value becomes the status checked below, 0 meaning that the load
  // failed as expected.
  zyntest::ChildResult r = zyntest::runInChild([] {
    ZynSVG *svg = ZynSVG_new();
    int result = ZynSVG_loadData(svg, "<svg></rect>", 12);
    ZynSVG_release(svg);
    return result == -1 ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  // The tag is 12 characters long and is padded with 12 spaces to a column of 24. Offset 7 is the
  // name in the closing tag: 5 bytes for the opening svg tag and 2 for the bracket and slash.
  EXPECT_NE(r.err.find("W " + std::string("zynsvg::load") + std::string(12, ' ') +
                       "SVG parsing at 1:7 (offset 7) error mismatched tag"),
            std::string::npos)
      << r.err;
}

// piece repeated until the text holds at least that many bytes.
std::string repeat(const std::string &piece, size_t bytes) {
  // Whole pieces are added, so the result may run past the size asked for by less than one piece.
  // The piece must not be empty, or the loop would not end.
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

// Inputs built to be slow or to overflow: each must load (or fail) and leave finite points.
TEST(Load, HostileInputsEndCleanly) {
  const size_t k64 = 64 * 1024;
  // The sizes are in bytes: three per opening tag and four per closing tag make 100,000 of each,
  // so the tags balance.
  std::string nested =
      repeat("<g>", 3 * 100000) + "<rect width='1' height='1'/>" + repeat("</g>", 4 * 100000);
  // Values such as 1e39 exceed the largest float and 1e999 the largest double, and the path data
  // even holds a nan. The other texts repeat unfinished transforms, declarations or stops for 64
  // KiB, where work that grows with the square of the length would show. Each document holds
  // exactly one drawable element, which the shape count relies on.
  std::vector<std::string> docs = {
      "<svg>" + nested + "</svg>",
      svgText("<rect width='1' height='1' transform='" + repeat("scale(", k64) + "'/>"),
      svgText("<rect width='1' height='1' transform='" + repeat("scale(1 2 3 ", k64) + ")'/>"),
      svgText("<rect width='1' height='1' style='" + repeat("fill:red;", k64) + "'/>"),
      svgText("<rect width='1' height='1' style='" + repeat("style:", k64) + "'/>"),
      svgText("<path d='M0 0" + repeat(" L1e39 -1e39 A1e-7 1e38 1e9 1 0 3e38 nan", k64) + "'/>"),
      svgText("<polyline points='" + repeat("1e999,-1e999 ", k64) + "'/>"),
      svgText("<line x2='1' stroke-dasharray='" + repeat("1e-30 ", k64) + "'/>"),
      svgText("<rect id='" + repeat("i", k64) + "' width='1' height='1'/>"),
      svgText("<rect width='1e39' height='1e39' stroke-width='1e30'/>",
              "width='1e39' height='1e-39' viewBox='0 0 1e-30 1e-30' preserveAspectRatio='xMidYMid "
              "slice'"),
      svgText("<linearGradient id='g'>" + repeat("<stop offset='0.5'/>", k64) +
              "</linearGradient><rect width='1' height='1' fill='url(#g)'/>"),
  };
  for (const std::string &text : docs) {
    Doc doc(text);
    EXPECT_EQ(doc.result(), 0);
    EXPECT_EQ(doc.count(), 1);
    for (int i = 0; i < doc.count(); i++) {
      std::vector<float> p = doc.points(i);
      // One infinite or NaN coordinate would spread through bounds and transforms into later
      // results.
      for (float v : p) ASSERT_TRUE(std::isfinite(v));
    }
  }
}

std::string times(const std::string &piece, int n) {
  // Counts pieces, whereas repeat counts bytes.
  std::string out;
  for (int i = 0; i < n; i++) out += piece;
  return out;
}

// Documents whose shapes, uses and stops refer to each other by the ten thousand: a reference
// costs one look-up, stops are sorted once and a gradient's stops are kept once however many
// shapes paint with it, so each loads (and draws) within a limit of CPU time, and of memory
// outside the sanitizer.
TEST(Load, ManyReferencesStayCheap) {
  // The limits are set in a child process because they would otherwise hold for the rest of the
  // test program. Going over the CPU limit kills the child, which shows as a status other than 0.
  zyntest::ChildResult r = zyntest::runInChild([] {
    // Thirty seconds of CPU time, as both the soft and the hard limit.
    struct rlimit cpu = {30, 30};
    setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)
    // One GiB of address space. The address sanitizer reserves far more than that for its own
    // bookkeeping, so the limit is left out under it.
    struct rlimit space = {rlim_t(1) << 30, rlim_t(1) << 30};
    setrlimit(RLIMIT_AS, &space);
#endif
    // Each shape follows a chain of 20 references back to the oldest gradient.
    std::string chain = "<linearGradient id='g0'>" + kStops + "</linearGradient>";
    // The shapes use g20, so a look-up passes 21 gradients, within the 33 allowed. These are among
    // the oldest of 20,001; scanning a list from the newest end for 20,000 shapes with 20
    // references each would take about 8 billion steps.
    for (int i = 1; i <= 20000; i++) {
      chain += "<linearGradient id='g" + std::to_string(i) + "' xlink:href='#g" +
               std::to_string(i - 1) + "'/>";
    }
    Doc chained(gradientDoc(chain, times("<rect width='1' height='1' fill='url(#g20)'/>", 20000)));
    CHECK(chained.result() == 0 && chained.count() == 20000);
    CHECK(ZynSVG_gradientStopCount(chained.shape(19999)) == 2);

    // Every use names the oldest of 30,000 definitions.
    std::string defs = "<defs>";
    // Each definition has a width of its own, so a use that picked another one would show in its
    // points. Finding the oldest by scanning would cost 30,000 * 30,000, or 900 million,
    // comparisons.
    for (int i = 0; i < 30000; i++) {
      defs += "<rect id='r" + std::to_string(i) + "' width='" + std::to_string(i + 1) +
              "' height='1'/>";
    }
    Doc used(svgText(defs + "</defs>" + times("<use xlink:href='#r0' x='2'/>", 30000)));
    CHECK(used.result() == 0 && used.count() == 30000);
    // The last use must match the first point for point, and the x of 2 comes from the use.
    CHECK(used.points(29999) == used.points(0) && used.points(0)[0] == 2.0f);

    // 100,000 stops in falling order come out sorted.
    std::string falling;
    // Offsets run from 100000e-5, which is 1, down to 1e-5. Falling order is the worst case for
    // inserting each stop into a sorted list, with about 5 billion moves.
    for (int i = 100000; i > 0; i--) falling += "<stop offset='" + std::to_string(i) + "e-5'/>";
    Doc sorted(gradientDoc("<linearGradient id='g'>" + falling + "</linearGradient>",
                           "<rect width='1' height='1' fill='url(#g)'/>"));
    CHECK(ZynSVG_gradientStopCount(sorted.shape()) == 100000);
    CHECK(ZynSVG_gradientStopOffset(sorted.shape(), 0) == 1e-5f);
    CHECK(ZynSVG_gradientStopOffset(sorted.shape(), 99999) == 1.0f);

    // 10,000 shapes paint with one gradient of 20,000 stops.
    std::string many = "<stop offset='0' stop-color='red'/>" +
                       times("<stop offset='0.5' stop-color='blue'/>", 20000);
    // Separate copies would mean 10,000 * 20,001, some 200 million stops; at 8 bytes for an offset
    // and a colour that is 1.6 GB, more than the address space allowed above.
    Doc shared(gradientDoc("<linearGradient id='g'>" + many + "</linearGradient>",
                           times("<rect width='100' height='100' fill='url(#g)'/>", 10000)));
    CHECK(shared.result() == 0 && shared.count() == 10000);
    CHECK(ZynSVG_gradientStopCount(shared.shape(9999)) == 20001);
    svgtest::Canvas c = svgtest::render(shared.get(), 10, 10);
    // The gradient turns from red to blue over the left half, so the leftmost pixel is still
    // mostly red and the rightmost fully blue. Pixel bytes run red, green, blue.
    CHECK(c.result == 0 && c.at(9, 5)[2] == 255 && c.at(0, 5)[0] > 200);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Load, VerboseObjectsLogTheLoadTime) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    // The threshold is opened fully so that the debug line gets through; in a child process the
    // change does not reach the other tests.
    ZynLog_setThreshold(ZYN_LOG_ALL);
    ZynSVG *svg = ZynSVG_new();
    ZynSVG_setVerbose(svg);
    std::string text = svgText("<rect width='5' height='5'/>");
    int result = ZynSVG_loadData(svg, text.data(), int64_t(text.size()));
    ZynSVG_release(svg);
    return result;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(
      r.err.find("D " + std::string("zynsvg::load") + std::string(12, ' ') + "SVG loaded in "),
      std::string::npos)
      << r.err;
  EXPECT_EQ(ZynSVG_setVerbose(nullptr), -1);
}

TEST(Accessors, NullArgumentsGiveNeutralValues) {
  EXPECT_EQ(ZynSVG_width(nullptr), 0.0f);
  EXPECT_EQ(ZynSVG_shapeCount(nullptr), 0);
  EXPECT_EQ(ZynSVG_shapeAt(nullptr, 0), nullptr);
  EXPECT_EQ(ZynSVG_nextPath(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(ZynSVG_pathPoints(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(ZynSVG_pathIsHole(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ZynSVG_shapeFillColor(nullptr), 0u);
  EXPECT_EQ(ZynSVG_gradientStopCount(nullptr), 0);
  float t[6];
  EXPECT_EQ(ZynSVG_gradientTransform(nullptr, t), -1);
  Doc doc(svgText("<rect width='5' height='5'/>"));
  // The document has one shape, so index 1 is just past the end and -1 just before the start; both
  // give null.
  EXPECT_EQ(ZynSVG_shapeAt(doc.get(), 1), nullptr);
  EXPECT_EQ(ZynSVG_shapeAt(doc.get(), -1), nullptr);
  float in[2] = {3, 4}, out[2];
  // A null transform acts as the identity: the point is copied to out, which starts uninitialised
  // here and so shows that it was written.
  ZynSVG_transformPoint(nullptr, in, out);
  EXPECT_EQ(out[0], 3.0f);
  EXPECT_EQ(out[1], 4.0f);
}

}  // namespace
