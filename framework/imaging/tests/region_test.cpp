// Regions: the set operations as a table of small cases with exact banded boxes, a randomised
// cross-check of every operation against a boolean grid, containment, shrink and grow, and copy
// orders that never overwrite a box before it is read.
#include "lumora/region.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

// Found by argument lookup from the standard algorithms, so outside the anonymous namespace.
bool operator==(const LumoraIntRect &a, const LumoraIntRect &b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Lets gtest print a readable box list when two Boxes values differ, instead of the raw bytes of
// each rectangle.
std::ostream &operator<<(std::ostream &os, const LumoraIntRect &r) {
  return os << "(" << r.x << "," << r.y << "," << r.width << "," << r.height << ")";
}

namespace {

using Boxes = std::vector<LumoraIntRect>;

// Keeps the region's own box order, so comparing the result with a literal list checks the order
// of the boxes as well as their area.
Boxes boxesOf(const LumoraRegion *r) {
  Boxes out;
  for (int64_t i = 0; i < LumoraRegion_getCount(r); i++) {
    LumoraIntRect b;
    EXPECT_EQ(LumoraRegion_getRect(r, i, &b), 0);
    out.push_back(b);
  }
  return out;
}

// Adds the rectangles one at a time, using the region as both operand and result. Overlapping or
// touching input is merged on the way, so the stored boxes can differ from the list passed in. The
// caller frees the region.
LumoraRegion *of(const Boxes &rects) {
  LumoraRegion *r = LumoraRegion_new();
  for (const LumoraIntRect &b : rects) LumoraRegion_unionRect(r, r, b.x, b.y, b.width, b.height);
  return r;
}

enum Op { kUnion, kIntersect, kSubtract, kXor };

// The order of a and b matters for kSubtract, which removes b from a. out may be the same region
// as a, which the table test below relies on.
void apply(Op op, LumoraRegion *out, const LumoraRegion *a, const LumoraRegion *b) {
  switch (op) {
    case kUnion:
      LumoraRegion_union(out, a, b);
      break;
    case kIntersect:
      LumoraRegion_intersect(out, a, b);
      break;
    case kSubtract:
      LumoraRegion_subtract(out, a, b);
      break;
    case kXor:
      LumoraRegion_xor(out, a, b);
      break;
  }
}

TEST(Region, OperationsGiveExactBands) {
  struct Case {
    const char *what;
    Op op;
    Boxes a, b, expected;
  };
  // Expected boxes are listed band by band from the top, and from left to right within a band. Two
  // squares offset by 5 split at rows 5 and 10, because the covered columns change there: 0 to 10,
  // then 0 to 15, then 5 to 15. In the crossing bars the shared 2 x 2 centre drops out, which
  // splits the middle band in two.
  const Case cases[] = {
      {"touching side by side merge",
       kUnion,
       {{0, 0, 10, 10}},
       {{10, 0, 10, 10}},
       {{0, 0, 20, 10}}},
      {"stacked bands coalesce", kUnion, {{0, 0, 10, 10}}, {{0, 10, 10, 10}}, {{0, 0, 10, 20}}},
      {"overlapping squares: three bands",
       kUnion,
       {{0, 0, 10, 10}},
       {{5, 5, 10, 10}},
       {{0, 0, 10, 5}, {0, 5, 15, 5}, {5, 10, 10, 5}}},
      {"apart on one band", kUnion, {{0, 0, 2, 2}}, {{5, 0, 2, 2}}, {{0, 0, 2, 2}, {5, 0, 2, 2}}},
      {"contained box", kUnion, {{0, 0, 10, 10}}, {{2, 2, 3, 3}}, {{0, 0, 10, 10}}},
      {"intersection", kIntersect, {{0, 0, 10, 10}}, {{5, 5, 10, 10}}, {{5, 5, 5, 5}}},
      {"no overlap", kIntersect, {{0, 0, 10, 10}}, {{20, 0, 10, 10}}, {}},
      {"hole",
       kSubtract,
       {{0, 0, 10, 10}},
       {{2, 2, 6, 6}},
       {{0, 0, 10, 2}, {0, 2, 2, 6}, {8, 2, 2, 6}, {0, 8, 10, 2}}},
      {"cut away", kSubtract, {{0, 0, 10, 10}}, {{0, 0, 10, 10}}, {}},
      {"untouched", kSubtract, {{0, 0, 4, 4}}, {{10, 10, 2, 2}}, {{0, 0, 4, 4}}},
      {"xor of crossing bars",
       kXor,
       {{0, 2, 6, 2}},
       {{2, 0, 2, 6}},
       {{2, 0, 2, 2}, {0, 2, 2, 2}, {4, 2, 2, 2}, {2, 4, 2, 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LumoraRegion *a = of(c.a), *b = of(c.b), *r = LumoraRegion_new();
    // The separate result has to be computed first, since the in-place call below replaces the
    // contents of a.
    apply(c.op, r, a, b);
    EXPECT_EQ(boxesOf(r), c.expected);
    // The same into one of the operands.
    apply(c.op, a, a, b);
    EXPECT_EQ(boxesOf(a), c.expected);
    LumoraRegion_free(a);
    LumoraRegion_free(b);
    LumoraRegion_free(r);
  }
}

TEST(Region, RandomRectanglesAgainstAGrid) {
  constexpr int kSize = 24;
  // A fixed seed repeats the same sequence of regions on each run, so the round number in a
  // failure message is enough to find the case again.
  std::mt19937 rng(17);
  auto randomRegion = [&](std::vector<bool> &grid) {
    grid.assign(kSize * kSize, false);
    LumoraRegion *r = LumoraRegion_new();
    // Zero to five rectangles, so empty operands take part too.
    const int n = int(rng() % 6);
    for (int i = 0; i < n; i++) {
      const int x = int(rng() % kSize), y = int(rng() % kSize);
      // The size is at least 1 and limited by the room left, which keeps the rectangle inside the
      // grid: x = 20 allows widths 1 to 4. Without the limit, the loops below would write into the
      // next row or past the end of the grid.
      const int w = 1 + int(rng() % (kSize - x)), h = 1 + int(rng() % (kSize - y));
      LumoraRegion_unionRect(r, r, x, y, w, h);
      for (int yy = y; yy < y + h; yy++) {
        for (int xx = x; xx < x + w; xx++) grid[size_t(yy * kSize + xx)] = true;
      }
    }
    return r;
  };
  for (int round = 0; round < 300; round++) {
    std::vector<bool> ga, gb;
    LumoraRegion *a = randomRegion(ga), *b = randomRegion(gb);
    for (Op op : {kUnion, kIntersect, kSubtract, kXor}) {
      LumoraRegion *r = LumoraRegion_new();
      apply(op, r, a, b);
      // Banded form: sorted, bands share their rows, no touching spans, no equal touching bands.
      const Boxes boxes = boxesOf(r);
      for (size_t i = 1; i < boxes.size(); i++) {
        const LumoraIntRect &p = boxes[i - 1], &q = boxes[i];
        if (p.y == q.y) {
          ASSERT_EQ(p.height, q.height);
          // Strictly less, because two spans of one band that merely touch should have been merged
          // into one box.
          ASSERT_LT(p.x + p.width, q.x);
        } else {
          // Equality is allowed here: bands may follow each other directly when their spans
          // differ, and rows without any box may lie between them.
          ASSERT_GE(q.y, p.y + p.height);
        }
      }
      for (int y = 0; y < kSize; y++) {
        for (int x = 0; x < kSize; x++) {
          // The grids are the independent answer: each operation reduces to a boolean test per
          // cell, with no knowledge of boxes or bands.
          const bool inA = ga[size_t(y * kSize + x)], inB = gb[size_t(y * kSize + x)];
          const bool want = op == kUnion       ? inA || inB
                            : op == kIntersect ? inA && inB
                            : op == kSubtract  ? inA && !inB
                                               : inA != inB;
          ASSERT_EQ(LumoraRegion_containsPoint(r, x, y), want ? 1 : 0)
              << "round " << round << " op " << op << " at " << x << "," << y;
        }
      }
      LumoraRegion_free(r);
    }
    LumoraRegion_free(a);
    LumoraRegion_free(b);
  }
}

TEST(Region, Containment) {
  LumoraRegion *r = LumoraRegion_newFromRect(0, 0, 10, 10);
  // The result has three values: 0 for no overlap, 1 for fully covered and 2 for partly covered.
  // Testing it as a plain boolean would mix up the last two.
  EXPECT_EQ(LumoraRegion_containsRect(r, 5, 5, 10, 10), 2);
  EXPECT_EQ(LumoraRegion_containsRect(r, 2, 2, 3, 3), 1);
  EXPECT_EQ(LumoraRegion_containsRect(r, 20, 20, 1, 1), 0);
  // A null region behaves as unbounded and contains everything, unlike an empty region.
  EXPECT_EQ(LumoraRegion_containsRect(nullptr, 20, 20, 1, 1), 1);
  EXPECT_EQ(LumoraRegion_containsPoint(r, 9, 9), 1);
  // The right edge is exclusive: a box at 0 with width 10 covers columns 0 to 9.
  EXPECT_EQ(LumoraRegion_containsPoint(r, 10, 9), 0);
  EXPECT_EQ(LumoraRegion_containsPoint(nullptr, 99, 99), 1);
  // A hole and a gap between bands make a covering rectangle partial.
  LumoraRegion *hole = of({{0, 0, 10, 10}});
  LumoraRegion *cut = of({{4, 4, 2, 2}});
  LumoraRegion_subtract(hole, hole, cut);
  EXPECT_EQ(LumoraRegion_containsRect(hole, 0, 0, 10, 10), 2);
  EXPECT_EQ(LumoraRegion_containsRect(hole, 4, 4, 2, 2), 0);
  EXPECT_EQ(LumoraRegion_containsRect(hole, 0, 0, 10, 4), 1);
  LumoraRegion *bands = of({{0, 0, 5, 2}, {0, 4, 5, 2}});
  // The boxes cover rows 0 to 1 and 4 to 5. Both span the full width asked for, so only the
  // missing rows 2 and 3 make the result partial.
  EXPECT_EQ(LumoraRegion_containsRect(bands, 0, 0, 5, 6), 2);
  EXPECT_EQ(LumoraRegion_containsRect(bands, 0, 2, 5, 2), 0);
  for (LumoraRegion *x : {r, hole, cut, bands}) LumoraRegion_free(x);
}

TEST(Region, ShrinkAndGrowOnBothAxes) {
  struct Case {
    int32_t dx, dy;
    LumoraIntRect expected;
  };
  // Each amount applies to both sides of its axis, so a size changes by twice the amount: dx = 1
  // moves x to 1 and takes the width from 10 to 8. Negative amounts grow: dx = -7 gives x = -7 and
  // width 24. The axes are independent and may go in opposite directions.
  const Case cases[] = {{1, 0, {1, 0, 8, 10}},
                        {-1, 0, {-1, 0, 12, 10}},
                        {0, 3, {0, 3, 10, 4}},
                        {2, -2, {2, -2, 6, 14}},
                        {-7, 0, {-7, 0, 24, 10}}};
  for (const Case &c : cases) {
    LumoraRegion *r = LumoraRegion_newFromRect(0, 0, 10, 10);
    EXPECT_EQ(LumoraRegion_shrink(r, c.dx, c.dy), 0);
    EXPECT_EQ(boxesOf(r), (Boxes{c.expected})) << c.dx << "," << c.dy;
    LumoraRegion_free(r);
  }
  LumoraRegion *gone = LumoraRegion_newFromRect(0, 0, 4, 10);
  // Taking 2 from each side of a width of 4 leaves nothing, and the region becomes empty rather
  // than keeping a box of zero width.
  LumoraRegion_shrink(gone, 2, 0);
  EXPECT_EQ(LumoraRegion_isEmpty(gone), 1);
  LumoraRegion_free(gone);
  // An L shape grows on every edge of every box.
  LumoraRegion *l = of({{0, 0, 2, 6}, {0, 4, 6, 2}});
  // The upright part grows to columns -1 to 2 and the foot to rows 3 to 6, so the point 4,1 in the
  // inner corner stays outside both.
  LumoraRegion_shrink(l, -1, -1);
  EXPECT_EQ(LumoraRegion_containsPoint(l, -1, -1), 1);
  EXPECT_EQ(LumoraRegion_containsPoint(l, 6, 6), 1);
  EXPECT_EQ(LumoraRegion_containsPoint(l, 4, 1), 0);
  LumoraRegion_free(l);
}

TEST(Region, CopyOrdersReadEveryBoxBeforeItIsOverwritten) {
  // Boxes holding a label in a small surface are moved by each offset in the order given; the
  // moved surface must equal a fresh move of the original labels.
  const Boxes rects = {{0, 0, 3, 2}, {5, 0, 3, 2}, {1, 3, 3, 2}, {6, 3, 2, 2}, {0, 6, 8, 2}};
  LumoraRegion *r = of(rects);
  // kO shifts coordinates into the surface so that moves by -2 stay in range. The boxes reach
  // coordinate 7, so the largest index used on an axis is 7 + 2 + 6 = 15, below 20.
  const int kW = 20, kH = 20, kO = 6;
  for (const int dx : {-2, 0, 2}) {
    for (const int dy : {-2, 0, 2}) {
      std::vector<int> surface(kW * kH, -1);
      for (int64_t i = 0; i < LumoraRegion_getCount(r); i++) {
        LumoraIntRect b;
        LumoraRegion_getRect(r, i, &b);
        for (int y = b.y; y < b.y + b.height; y++) {
          for (int x = b.x; x < b.x + b.width; x++)
            surface[size_t((y + kO) * kW + x + kO)] = (y * 100 + x);
        }
      }
      // Built from the label formula instead of by reading the surface, so the order in which the
      // boxes are visited here cannot affect it.
      std::vector<int> expected = surface;
      for (int64_t i = 0; i < LumoraRegion_getCount(r); i++) {
        LumoraIntRect b;
        LumoraRegion_getRect(r, i, &b);
        for (int y = b.y; y < b.y + b.height; y++) {
          for (int x = b.x; x < b.x + b.width; x++) {
            expected[size_t((y + dy + kO) * kW + x + dx + kO)] = y * 100 + x;
          }
        }
      }
      // Returns one box index per position, in an array released with LumoraRegion_freeOrder. For
      // dx = 0, dy = 2 the box {0, 0, 3, 2} lands on rows 2 and 3 and would overwrite part of {1,
      // 3, 3, 2}, so the lower box has to come first.
      int64_t *order = LumoraRegion_copyOrder(r, 0, 0, dx, dy);
      ASSERT_NE(order, nullptr);
      for (int64_t k = 0; k < LumoraRegion_getCount(r); k++) {
        LumoraIntRect b;
        LumoraRegion_getRect(r, order[k], &b);
        // A box is copied as a whole, rows and columns in the order a blit would use.
        std::vector<int> copy;
        // Buffering the box before writing removes any overlap of a box with itself, so only the
        // order between boxes is under test.
        for (int y = b.y; y < b.y + b.height; y++) {
          for (int x = b.x; x < b.x + b.width; x++)
            copy.push_back(surface[size_t((y + kO) * kW + x + kO)]);
        }
        size_t n = 0;
        // Must walk the box in the same order as the loop that filled the buffer, since n pairs
        // the two by position alone.
        for (int y = b.y; y < b.y + b.height; y++) {
          for (int x = b.x; x < b.x + b.width; x++) {
            surface[size_t((y + dy + kO) * kW + x + dx + kO)] = copy[n++];
          }
        }
      }
      LumoraRegion_freeOrder(order);
      EXPECT_EQ(surface, expected) << dx << "," << dy;
    }
  }
  LumoraRegion_free(r);
  LumoraRegion *one = LumoraRegion_newFromRect(0, 0, 1, 1);
  int64_t *single = LumoraRegion_copyOrder(one, 0, 0, 5, 5);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single[0], 0);
  LumoraRegion_freeOrder(single);
  LumoraRegion_free(one);
}

TEST(Region, AccessorsAndEdges) {
  LumoraRegion *r = of({{0, 0, 10, 10}, {20, 5, 5, 10}});
  int32_t x, y, w, h;
  EXPECT_EQ(LumoraRegion_getBounds(r, &x, &y, &w, &h), 1);
  EXPECT_EQ((LumoraIntRect{x, y, w, h}), (LumoraIntRect{0, 0, 25, 15}));
  // The count is one past the last valid index. A null output is passed along with it, and the
  // call reports -1.
  EXPECT_EQ(LumoraRegion_getRect(r, LumoraRegion_getCount(r), nullptr), -1);
  EXPECT_EQ(LumoraRegion_getRect(nullptr, 0, nullptr), -1);
  // The same rectangles added in reverse order must compare equal, because the banded form depends
  // on the covered area and not on how it was built.
  LumoraRegion *same = of({{20, 5, 5, 10}, {0, 0, 10, 10}});
  EXPECT_EQ(LumoraRegion_equals(r, same), 1);
  LumoraRegion_offset(same, 1, 0);
  EXPECT_EQ(LumoraRegion_equals(r, same), 0);
  EXPECT_EQ(LumoraRegion_unionRect(same, same, 100, 100, 0, 5), 1);  // a zero width adds nothing
  // Moving the region and adding nothing both leave the number of boxes as it was, although the
  // two regions are no longer equal.
  EXPECT_EQ(LumoraRegion_getCount(same), LumoraRegion_getCount(r));
  LumoraRegion_makeEmpty(same);
  EXPECT_EQ(LumoraRegion_isEmpty(same), 1);
  // For equality null counts as empty, whereas for containment it covers everything.
  EXPECT_EQ(LumoraRegion_equals(same, nullptr), 1);
  LumoraRegion *none = LumoraRegion_newFromRect(0, 0, -1, 5);
  EXPECT_EQ(LumoraRegion_isEmpty(none), 1);
  LumoraRegion_free(none);
  LumoraRegion_free(r);
  LumoraRegion_free(same);
}

}  // namespace
