// Attribute values: numbers with units, colours, opacities, references, dash arrays, style
// declarations and transform lists, applied to a parser's current attribute level.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "svg_internal.h"

using namespace zynsvg::detail;

namespace {

// Lets unique_ptr release a Parser through parserFree instead of delete, so a test that an ASSERT
// ends early still frees it.
struct ParserDeleter {
  void operator()(Parser *p) const { parserFree(p); }
};
using ParserPtr = std::unique_ptr<Parser, ParserDeleter>;

// The view box here (min x 10, 200 by 100) is what the percentage cases below are worked out from,
// so changing a number here changes their expected values.
ParserPtr newParser() {
  ParserPtr p(parserNew());
  p->viewMinx = 10.0f;
  p->viewWidth = 200.0f;
  p->viewHeight = 100.0f;
  return p;
}

// Red goes in the lowest byte and blue in bits 16 to 23, so rgb(255, 128, 0) is 0x0080ff. The top
// byte stays zero, and the comparisons need it to be zero in the parsed colour too.
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

// An "e" is an exponent only when a number follows: "2e3" is 2000, while "2em" is two font sizes.
// The absolute units assume 96 pixels to the inch (72pt, 6pc and 25.4mm are each one inch), and an
// ex is 0.52 of the font size, so 2ex at size 10 gives 10.4.
TEST(Coordinates, NumbersAndUnits) {
  struct Case {
    const char *text;
    float fontSize, origin, length, expected;
  } cases[] = {
      {"2e3", 0, 0, 0, 2000.0f},
      {"2em", 10, 0, 0, 20.0f},
      {"2ex", 10, 0, 0, 10.4f},
      {"1in", 0, 0, 0, 96.0f},
      {"72pt", 0, 0, 0, 96.0f},
      {"6pc", 0, 0, 0, 96.0f},
      {"25.4mm", 0, 0, 0, 96.0f},
      {"2.54cm", 0, 0, 0, 96.0f},
      {"3px", 0, 0, 0, 3.0f},
      {"-1.5e1", 0, 0, 0, -15.0f},
      {"12em", 0, 0, 0, 0.0f},
      {"50%", 0, 10, 200, 110.0f},
      {"7", 0, 0, 0, 7.0f},
      {"", 0, 0, 0, 0.0f},
      {"x", 0, 0, 0, 0.0f},
      // Huge and overflowing numbers are limited before they become coordinates.
      {"1e400", 0, 0, 0, kHuge},
      {"-1e999in", 0, 0, 0, -kHuge},
      {"1e30in", 0, 0, 0, kHuge},
  };
  // The font size is set on the current level because em and ex are resolved against it; "12em" at
  // size 0 is therefore 0. Floats near kHuge lie 64 apart, so for the limited cases the tolerance
  // amounts to an exact match.
  for (const Case &c : cases) {
    ParserPtr p = newParser();
    currentAttr(p.get()).fontSize = c.fontSize;
    EXPECT_NEAR(parseCoordinate(p.get(), c.text, c.origin, c.length), c.expected, 1e-3) << c.text;
  }
  EXPECT_EQ(parseCoordinateRaw("2em").units, kEm);
  EXPECT_EQ(parseCoordinateRaw("2ex").units, kEx);
  Coordinate e = parseCoordinateRaw("2e3px");
  EXPECT_EQ(e.units, kPx);
  EXPECT_FLOAT_EQ(e.value, 2000.0f);
  // The view box gives the reference lengths of percentages: x against its min x and width.
  ParserPtr p = newParser();
  EXPECT_FLOAT_EQ(parseCoordinate(p.get(), "50%", actualOriginX(p.get()), actualWidth(p.get())),
                  110.0f);
}

// Three digits are doubled (#abc is aa, bb, cc), and five are read in pairs with the last digit
// alone, giving 05. Percentages are rounded to the nearest step: 10.5% of 255 is 26.775, hence 27.
// Names match by exact case, and text that cannot be read gives the grey 128, 128, 128.
TEST(Colors, EveryForm) {
  struct Case {
    const char *text;
    uint32_t expected;
  } cases[] = {
      {"#abc", rgb(0xaa, 0xbb, 0xcc)},
      {"#12345", rgb(0x12, 0x34, 0x05)},
      {"#ff8000", rgb(255, 128, 0)},
      {"#", rgb(128, 128, 128)},
      {"#zz", rgb(128, 128, 128)},
      {"rgb(300, 0, 0)", rgb(255, 0, 0)},
      {"rgb(1,2,3)", rgb(1, 2, 3)},
      {"rgb(50%, 100%, 0%)", rgb(128, 255, 0)},
      {"rgb( 10.5% , 0%,0% )", rgb(27, 0, 0)},
      {"rgb(50.%, 0%, 0%)", rgb(128, 128, 128)},
      {"rgb(x)", rgb(128, 128, 128)},
      {"red", rgb(255, 0, 0)},
      {"  blue", rgb(0, 0, 255)},
      {"green", rgb(0, 128, 0)},
      {"gray", rgb(128, 128, 128)},
      {"white", rgb(255, 255, 255)},
      {"Red", rgb(128, 128, 128)},
      {"orange", rgb(128, 128, 128)},
  };
  for (const Case &c : cases) EXPECT_EQ(parseColor(c.text), c.expected) << c.text;
}

// Opacities are held to 0 to 1, the miter limit only from below. An opacity's percent sign does
// not scale it: "50%" reads as 50 and is limited to 1.
TEST(Attributes, OpacitiesAndMiterLimitsAreClamped) {
  struct Case {
    const char *name, *value;
    float expected;
  } cases[] = {
      {"opacity", "-0.5", 0.0f},         {"opacity", "0.25", 0.25f},
      {"opacity", "50%", 1.0f},          {"fill-opacity", "2", 1.0f},
      {"stroke-opacity", " 0.5", 0.5f},  {"stop-opacity", "1e999", 1.0f},
      {"stroke-miterlimit", "-1", 0.0f}, {"stroke-miterlimit", "10", 10.0f},
  };
  for (const Case &c : cases) {
    ParserPtr p = newParser();
    ASSERT_TRUE(parseAttribute(p.get(), c.name, c.value));
    const Attrib &a = currentAttr(p.get());
    // The last branch takes every name not listed above it, so a case for another attribute needs
    // its own branch here.
    float got = strcmp(c.name, "opacity") == 0          ? a.opacity
                : strcmp(c.name, "fill-opacity") == 0   ? a.fillOpacity
                : strcmp(c.name, "stroke-opacity") == 0 ? a.strokeOpacity
                : strcmp(c.name, "stop-opacity") == 0   ? a.stopOpacity
                                                        : a.miterLimit;
    EXPECT_FLOAT_EQ(got, c.expected) << c.name << "=" << c.value;
  }
}

TEST(Attributes, PaintsAndReferences) {
  ParserPtr p = newParser();
  // This refers into the parser's own level array, so it shows the effect of each later
  // parseAttribute call as long as no level is pushed.
  Attrib &a = currentAttr(p.get());
  ASSERT_TRUE(parseAttribute(p.get(), "fill", "url(#grad)"));
  EXPECT_EQ(a.hasFill, 2);
  EXPECT_STREQ(a.fillGradient, "grad");
  // The # is optional in a reference, and what follows the closing parenthesis does not become
  // part of the id.
  ASSERT_TRUE(parseAttribute(p.get(), "stroke", "url(plain) red"));
  EXPECT_EQ(a.hasStroke, 2);
  EXPECT_STREQ(a.strokeGradient, "plain");
  // Id fields hold 64 bytes, so 80 characters are cut to 63 and the terminator.
  std::string longId(80, 'g');
  parseAttribute(p.get(), "fill", ("url(#" + longId + ")").c_str());
  EXPECT_EQ(std::string(a.fillGradient), longId.substr(0, 63));
  parseAttribute(p.get(), "fill", "none");
  EXPECT_EQ(a.hasFill, 0);
  parseAttribute(p.get(), "stroke", "#00f");
  EXPECT_EQ(a.hasStroke, 1);
  EXPECT_EQ(a.strokeColor, rgb(0, 0, 255));
  parseAttribute(p.get(), "id", longId.c_str());
  EXPECT_EQ(std::string(a.id), longId.substr(0, 63));
  EXPECT_FALSE(parseAttribute(p.get(), "width", "10"));
}

// Negative lengths lose their sign, only the first eight values are kept, and a list of zeros
// counts as no dashes, which strokes the path whole. For 10%, the diagonal is 223.607, over
// 1.41421 is 158.114, and a tenth of that is 15.811.
TEST(Attributes, DashArrays) {
  struct Case {
    const char *value;
    int count;
    float first, last;
  } cases[] = {
      {"0 0", 0, 0, 0},
      {"none", 0, 0, 0},
      {"5", 1, 5, 5},
      {"-5, 3", 2, 5, 3},
      {"1,2 3 4 5 6 7 8 9 10", 8, 1, 8},
      // Against the actual length: the diagonal of 200 x 100 over the square root of two.
      {"10%", 1, 15.8113883f, 15.8113883f},
  };
  for (const Case &c : cases) {
    ParserPtr p = newParser();
    ASSERT_TRUE(parseAttribute(p.get(), "stroke-dasharray", c.value));
    const Attrib &a = currentAttr(p.get());
    ASSERT_EQ(a.strokeDashCount, c.count) << c.value;
    // With no dashes the last index below would be -1.
    if (c.count == 0) continue;
    EXPECT_NEAR(a.strokeDashArray[0], c.first, 1e-4) << c.value;
    EXPECT_NEAR(a.strokeDashArray[c.count - 1], c.last, 1e-4) << c.value;
  }
}

TEST(Attributes, StrokeKeywordsAndRules) {
  ParserPtr p = newParser();
  Attrib &a = currentAttr(p.get());
  parseAttribute(p.get(), "stroke-linecap", "square");
  parseAttribute(p.get(), "stroke-linejoin", "bevel");
  parseAttribute(p.get(), "fill-rule", "evenodd");
  parseAttribute(p.get(), "display", "none");
  EXPECT_EQ(a.strokeLineCap, 2);
  EXPECT_EQ(a.strokeLineJoin, 2);
  EXPECT_EQ(a.fillRule, 1);
  EXPECT_EQ(a.visible, 0);
  // Keywords match by exact case; an unknown one resets the cap to 0 (butt) and does not keep the
  // earlier square.
  parseAttribute(p.get(), "stroke-linecap", "Round");
  parseAttribute(p.get(), "fill-rule", "nonzero");
  parseAttribute(p.get(), "display", "inline");
  EXPECT_EQ(a.strokeLineCap, 0);
  EXPECT_EQ(a.fillRule, 0);
  EXPECT_EQ(a.visible, 0);  // a hidden level stays hidden
  // Unlike an opacity, an offset does scale its percentage.
  parseAttribute(p.get(), "offset", "50%");
  EXPECT_FLOAT_EQ(a.stopOffset, 0.5f);
}

TEST(Style, DeclarationsWithBlanksAndTheCut) {
  ParserPtr p = newParser();
  Attrib &a = currentAttr(p.get());
  // Covers blanks around names and values, an empty declaration between two semicolons, and a last
  // declaration with no semicolon.
  ASSERT_TRUE(parseAttribute(p.get(), "style", "  fill : red ; stroke:blue;;stroke-width: 3 "));
  EXPECT_EQ(a.hasFill, 1);
  EXPECT_EQ(a.fillColor, rgb(255, 0, 0));
  EXPECT_EQ(a.hasStroke, 1);
  EXPECT_EQ(a.strokeColor, rgb(0, 0, 255));
  EXPECT_FLOAT_EQ(a.strokeWidth, 3.0f);

  // A value is cut to 511 characters: the scale beyond the cut is lost, the one before it kept.
  for (size_t pad : {400u, 600u}) {
    ParserPtr q = newParser();
    // With 400 blanks the value is 13 + 400 + 8 = 421 characters and fits; with 600 the scale
    // starts past character 511.
    std::string style = "transform: translate(10)" + std::string(pad, ' ') + "scale(2)";
    parseStyle(q.get(), style.c_str());
    const float *t = currentAttr(q.get()).xform;
    EXPECT_FLOAT_EQ(t[4], 10.0f) << pad;
    EXPECT_FLOAT_EQ(t[0], pad == 400 ? 2.0f : 1.0f) << pad;
  }
}

// The rightmost transform applies first: (1, 1) is scaled to (2, 2), then moved to (12, 2). An
// item with the wrong number of arguments or no closing parenthesis is skipped, and the items
// after a miscounted one still apply.
TEST(Transforms, ListsMapPoints) {
  struct Case {
    const char *text;
    float x, y, ex, ey;
  } cases[] = {
      {"translate(10) scale(2)", 1, 1, 12, 2},
      {"rotate(90 10 10)", 20, 10, 10, 20},
      {"rotate(90)", 1, 0, 0, 1},
      {"matrix(1 0 0 1 5)", 1, 1, 1, 1},
      {"matrix(2,0,0,2,5,6)", 1, 1, 7, 8},
      {"scale(1 2 3)", 1, 1, 1, 1},
      {"scale(1 2 3) translate(5)", 1, 1, 6, 1},
      {"translate(3", 1, 1, 1, 1},
      {"skewX(45)", 0, 1, 1, 1},
      {"skewY(45)", 1, 0, 1, 1},
      {"scale(2,3)", 1, 1, 2, 3},
      {"nothing here", 4, 5, 4, 5},
  };
  for (const Case &c : cases) {
    // t starts unset, so the "nothing here" case also shows that parseTransform writes the
    // identity when it finds no transform.
    float t[6], x, y;
    parseTransform(t, c.text);
    xformPoint(&x, &y, c.x, c.y, t);
    EXPECT_NEAR(x, c.ex, 1e-4) << c.text;
    EXPECT_NEAR(y, c.ey, 1e-4) << c.text;
  }
  // A transform attribute applies before the level's transform.
  ParserPtr p = newParser();
  parseAttribute(p.get(), "transform", "translate(10)");
  // The second attribute adds to the first and does not replace it: 1 * 2 + 10 = 12.
  parseAttribute(p.get(), "transform", "scale(2)");
  float x, y;
  xformPoint(&x, &y, 1, 1, currentAttr(p.get()).xform);
  EXPECT_FLOAT_EQ(x, 12.0f);
  EXPECT_FLOAT_EQ(y, 2.0f);
}

TEST(Transforms, InverseOfSingularIsIdentity) {
  float t[6] = {2, 0, 0, 4, 6, 8}, inv[6], x, y;
  xformInverse(inv, t);
  // Undoes the scale and move: (8 - 6) / 2 = 1 and (12 - 8) / 4 = 1.
  xformPoint(&x, &y, 8, 12, inv);
  EXPECT_FLOAT_EQ(x, 1.0f);
  EXPECT_FLOAT_EQ(y, 1.0f);
  // The determinant is 1e-7, inside the 1e-6 bound, so the result is the whole identity and the
  // translation of 5, 5 is dropped as well.
  float flat[6] = {1e-4f, 0, 0, 1e-3f, 5, 5};
  xformInverse(inv, flat);
  for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(inv[i], i == 0 || i == 3 ? 1.0f : 0.0f);
}

// One level is in use from the start, so 127 of the 200 pushes succeed and the others leave
// attrHead alone. The 200 pops outnumber the levels and must stop at 0, since currentAttr indexes
// the array with attrHead.
TEST(Levels, PushStopsAtTheTopAndPopAtTheBottom) {
  ParserPtr p = newParser();
  int pushed = 0;
  for (int i = 0; i < 200; i++) pushed += pushAttr(p.get()) ? 1 : 0;
  EXPECT_EQ(pushed, kMaxAttr - 1);
  EXPECT_EQ(p->attrHead, kMaxAttr - 1);
  for (int i = 0; i < 200; i++) popAttr(p.get());
  EXPECT_EQ(p->attrHead, 0);
}

}  // namespace
