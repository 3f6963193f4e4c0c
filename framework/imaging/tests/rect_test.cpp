// Whole-pixel rectangles, float rectangles and spans: accessors, corner forms, intersections with
// the special lengths, and the conversion to whole pixels.
#include "lumora/rect.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

// Compares field by field because LumoraIntRect_equals treats two empty rectangles as equal
// whatever their fields hold, and so could not tell a cleared rectangle from {5, 6, 0, 10}.
void expectRect(const LumoraIntRect &r, int32_t x, int32_t y, int32_t w, int32_t h) {
  EXPECT_EQ(r.x, x);
  EXPECT_EQ(r.y, y);
  EXPECT_EQ(r.width, w);
  EXPECT_EQ(r.height, h);
}

TEST(IntRect, AccessorsAndNull) {
  LumoraIntRect r = {3, 4, 5, 6};
  // Right and bottom name the last pixel inside, not the one after it: 3 + 5 - 1 = 7 and 4 + 6 - 1
  // = 9.
  EXPECT_EQ(LumoraIntRect_getRight(&r), 7);
  EXPECT_EQ(LumoraIntRect_getBottom(&r), 9);
  // Without a positive length, right and bottom fall back to x and y instead of landing before
  // them, and the width getter reports 0 rather than the stored -1.
  LumoraIntRect open = {3, 4, -1, 0};
  EXPECT_EQ(LumoraIntRect_getRight(&open), 3);
  EXPECT_EQ(LumoraIntRect_getBottom(&open), 4);
  EXPECT_EQ(LumoraIntRect_getWidth(&open), 0);
  EXPECT_EQ(LumoraIntRect_isEmpty(&open), 1);
  EXPECT_EQ(LumoraIntRect_getX(nullptr), 0);
  EXPECT_EQ(LumoraIntRect_getWidth(nullptr), 0);
  EXPECT_EQ(LumoraIntRect_isEmpty(nullptr), 1);

  LumoraIntRect a = {1, 2, 0, 9}, b = {7, 7, 7, 0};
  EXPECT_EQ(LumoraIntRect_equals(&a, &b), 1);  // both empty
  EXPECT_EQ(LumoraIntRect_equals(nullptr, nullptr), 1);
  EXPECT_EQ(LumoraIntRect_equals(&r, nullptr), 0);
  LumoraIntRect c = r;
  EXPECT_EQ(LumoraIntRect_equals(&r, &c), 1);
  c.height = 7;
  EXPECT_EQ(LumoraIntRect_equals(&r, &c), 0);
}

TEST(IntRect, SetAndCorners) {
  LumoraIntRect r;
  // A zero width clears the whole rectangle, including the position and the valid height of 10.
  LumoraIntRect_set(&r, 5, 6, 0, 10);
  expectRect(r, 0, 0, 0, 0);
  LumoraIntRect_set(&r, 5, 6, 7, 8);
  expectRect(r, 5, 6, 7, 8);
  // Corners are inclusive and may come in either order on each axis: 10 and 2 give x = 2 and width
  // 10 - 2 + 1 = 9. Equal corners therefore make a single pixel, as the next call shows.
  LumoraIntRect_setCorners(&r, 10, 5, 2, 1);
  expectRect(r, 2, 1, 9, 5);
  LumoraIntRect_setCorners(&r, -5, -5, -5, -5);
  expectRect(r, -5, -5, 1, 1);
  // A difference of 2147483646 still fits (width 2147483647); one more does not.
  LumoraIntRect_setCorners(&r, -1, 0, 2147483645, 0);
  expectRect(r, -1, 0, INT32_MAX, 1);
  // The width would be 4294967296, which int32_t cannot hold. The vertical axis alone would be
  // valid with height 1, yet it is cleared too.
  LumoraIntRect_setCorners(&r, INT32_MIN, 0, INT32_MAX, 0);
  expectRect(r, 0, 0, 0, 0);
}

TEST(IntRect, Intersections) {
  struct Case {
    LumoraIntRect a, b, out;
  };
  // The last two rows sit at the limits of int32_t. In the first of them x + width lies past
  // INT32_MAX, so the sum must not be formed in 32 bits. In the second the left operand ends just
  // before INT32_MIN + INT32_MAX = -1, which leaves columns -10 to -2, a width of 9.
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
      {{0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}},   // touching only
      {{0, 0, 10, 10}, {3, 3, 0, 4}, {0, 0, 0, 0}},    // an empty operand
      {{2, 3, -1, -1}, {0, 0, 10, 10}, {2, 3, 8, 7}},  // unbounded to the right and down
      {{2, 3, -1, -1}, {5, 1, -1, 4}, {5, 3, -1, 2}},  // unbounded on both sides stays open
      {{INT32_MAX - 1, 0, 5, 5}, {0, 0, -1, -1}, {INT32_MAX - 1, 0, 5, 5}},
      {{INT32_MIN, 0, INT32_MAX, 1}, {-10, 0, 20, 1}, {-10, 0, 9, 1}},
  };
  for (const Case &c : cases) {
    LumoraIntRect r;
    LumoraIntRect_intersect(&r, &c.a, &c.b);
    SCOPED_TRACE(testing::Message()
                 << c.a.x << "," << c.a.y << "," << c.a.width << "," << c.a.height);
    expectRect(r, c.out.x, c.out.y, c.out.width, c.out.height);
  }
  LumoraIntRect a = {1, 2, 3, 4}, r;
  LumoraIntRect_intersect(&r, &a, nullptr);
  expectRect(r, 1, 2, 3, 4);
  LumoraIntRect_intersect(&r, nullptr, nullptr);
  expectRect(r, 0, 0, 0, 0);
  LumoraIntRect_intersect(&a, &a, &a);  // in place
  expectRect(a, 1, 2, 3, 4);
}

TEST(Span, IntersectionsWithSpecialLengths) {
  struct Case {
    LumoraSpan a, b, out;
  };
  // Length -1 runs from the start to the end, -2 runs from the beginning up to the start, and -3
  // is unset. So {2, -1} with {6, -2} leaves 2 to 6, which is {2, 4}. Results without length
  // differ in their start: two plain spans that miss each other give {0, 0}, while {0, 10} with
  // {12, -1} keeps 12.
  const Case cases[] = {
      {{0, 10}, {5, 10}, {5, 5}},
      {{0, 10}, {12, 3}, {0, 0}},
      {{0, 10}, {2, 3}, {2, 3}},
      {{0, -3}, {3, 4}, {3, 4}},  // unset gives the other
      {{3, 4}, {9, -3}, {3, 4}},
      {{0, -3}, {1, -3}, {0, -3}},
      {{2, -1}, {6, -2}, {2, 4}},  // from 2 on, up to 6
      {{2, -1}, {5, 3}, {5, 3}},
      {{5, 3}, {2, -1}, {5, 3}},  // order does not matter: the earlier start is L
      {{2, -2}, {6, -2}, {2, -2}},
      {{2, -2}, {6, 3}, {2, 0}},
      {{0, 10}, {4, -1}, {4, 6}},  // R to the end, cut by L's end
      {{0, 10}, {12, -1}, {12, 0}},
      {{0, 10}, {4, -2}, {0, 4}},
      {{0, 10}, {12, -2}, {0, 10}},
  };
  for (const Case &c : cases) {
    LumoraSpan r;
    LumoraSpan_intersect(&r, &c.a, &c.b);
    SCOPED_TRACE(testing::Message() << "(" << c.a.start << "," << c.a.length << ") ^ (" << c.b.start
                                    << "," << c.b.length << ")");
    EXPECT_FLOAT_EQ(r.start, c.out.start);
    EXPECT_FLOAT_EQ(r.length, c.out.length);
  }
  LumoraSpan r, s = {1, 2};
  LumoraSpan_intersect(&r, nullptr, &s);
  EXPECT_FLOAT_EQ(r.length, 2);
  EXPECT_EQ(LumoraSpan_isUnset(nullptr), 1);
}

TEST(Rect, SetCopyAndAxes) {
  LumoraRect r;
  // A negative length extends backwards from the given position: 10 - 4 = 6 becomes x and the
  // width turns positive.
  LumoraRect_set(&r, 10, 5, -4, -2);
  EXPECT_FLOAT_EQ(r.x, 6);
  EXPECT_FLOAT_EQ(r.width, 4);
  EXPECT_FLOAT_EQ(r.y, 3);
  EXPECT_FLOAT_EQ(r.height, 2);
  LumoraRect_setCorners(&r, 5, 1, 2, 4);
  EXPECT_FLOAT_EQ(r.x, 2);
  EXPECT_FLOAT_EQ(r.width, 3);
  // Float edges are not inclusive, so right is x + width = 2 + 3 = 5, with no pixel taken off as
  // in the integer form.
  EXPECT_FLOAT_EQ(LumoraRect_getRight(&r), 5);
  LumoraRect open = {7, 8, -1, -3};
  EXPECT_FLOAT_EQ(LumoraRect_getRight(&open), 7);
  EXPECT_FLOAT_EQ(LumoraRect_getWidth(&open), 0);
  // Copying from null stores the unset length -3 on both axes, not an empty rectangle.
  LumoraRect_copy(&r, nullptr);
  EXPECT_FLOAT_EQ(r.width, -3);
  EXPECT_FLOAT_EQ(r.height, -3);
  LumoraSpan x, y;
  LumoraRect_getAxes(nullptr, &x, &y);
  EXPECT_EQ(LumoraSpan_isUnset(&x), 1);
  // A missing rectangle constrains nothing.
  LumoraRect a = {1, 2, 3, 4}, out;
  LumoraRect_intersect(&out, &a, nullptr);
  EXPECT_FLOAT_EQ(out.x, 1);
  EXPECT_FLOAT_EQ(out.height, 4);
  // Null counts as unset here and so is not empty, the opposite of LumoraIntRect_isEmpty(nullptr).
  EXPECT_EQ(LumoraRect_isEmpty(nullptr), 0);

  LumoraRect *made = LumoraRect_new();
  ASSERT_NE(made, nullptr);
  EXPECT_FLOAT_EQ(made->width, 0);
  EXPECT_EQ(LumoraRect_isInstance(made), 1);
  EXPECT_EQ(LumoraRect_release(made), 0);
}

TEST(Rect, ToPixelsRoundsHalfAwayFromZero) {
  struct Case {
    LumoraRect r;
    LumoraIntRect out;
  };
  // Both edges are rounded and the size is their difference, so neighbouring rectangles share an
  // edge. For x = -2.5 and width 5 the edges -2.5 and 2.5 become -3 and 3, giving width 6 rather
  // than 5.
  const Case cases[] = {
      {{0.4f, 0.6f, 0.2f, 0.2f}, {0, 1, 1, 1}},
      {{0.5f, -0.5f, 1.0f, 1.0f}, {1, -1, 1, 2}},  // 0.5 -> 1, -0.5 -> -1, 1.5 -> 2, 0.5 -> 1
      {{-2.5f, 2.5f, 5.0f, 0.0f}, {-3, 3, 6, 0}},  // a length of 0 stays 0
      {{1.2f, 1.2f, 0.1f, -1.0f}, {1, 1, 1, 0}},   // positive but rounding to nothing: 1
  };
  for (const Case &c : cases) {
    LumoraIntRect r;
    LumoraRect_toPixels(&r, &c.r, nullptr);
    SCOPED_TRACE(testing::Message() << c.r.x << "," << c.r.y << "," << c.r.width);
    expectRect(r, c.out.x, c.out.y, c.out.width, c.out.height);
  }
  LumoraRect big = {-10.7f, 3.4f, 100.0f, 100.0f};
  LumoraIntRect clip = {0, 0, 50, 40}, r;
  // Rounding comes before clipping: the top 3.4 becomes 3 and the bottom is cut at 40, leaving 37
  // rows. The left edge -11 is cut to 0.
  LumoraRect_toPixels(&r, &big, &clip);
  expectRect(r, 0, 3, 50, 37);
  LumoraRect_toPixels(&r, nullptr, &clip);
  expectRect(r, 0, 0, 50, 40);
  LumoraRect_toPixels(&r, nullptr, nullptr);
  expectRect(r, 0, 0, 0, 0);
  LumoraRect huge = {NAN, 3e30f, 1e30f, 1.0f};
  LumoraRect_toPixels(&r, &huge, &clip);  // no overflow; nothing of it is inside the clip
  expectRect(r, 0, 0, 0, 0);
}

}  // namespace
