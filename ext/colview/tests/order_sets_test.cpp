// Sorting against a plain model, and the row tables behind the set operators: NaN keys, many
// keys, joins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "support.h"

using namespace colviewtest;

TEST_F(Engine, SortMatchesAStableModel) {
  std::mt19937 random(3);
  const int n = 20000;
  std::vector<int32_t> keys(n);
  std::vector<std::string> names(n);
  for (int i = 0; i < n; ++i) {
    // Keys run from -25 to 24 and there are nine names, so 20000 rows share at most 450
    // combinations. The many ties are what tests stability.
    keys[size_t(i)] = int32_t(random() % 50) - 25;
    names[size_t(i)] = std::string(1, char('A' + random() % 3)) + char('a' + random() % 3);
  }
  ColviewSequence *v = view({"k:I", "s"}, {ints(keys), strings(names)});
  std::vector<int32_t> model(n);
  std::iota(model.begin(), model.end(), 0);
  std::stable_sort(model.begin(), model.end(), [&](int32_t a, int32_t b) {
    if (keys[size_t(a)] != keys[size_t(b)]) return keys[size_t(a)] < keys[size_t(b)];
    return names[size_t(a)] < names[size_t(b)];
  });
  EXPECT_EQ(intsOf(Colview_sortMap(v)), model);
  // Through a derived column (read by its getter) the order is the same.
  ColviewSequence *rev = Colview_stepView(v, n, -1, 1, -1);
  std::vector<int32_t> back = intsOf(Colview_sortMap(rev));
  // Row r of the reversed view is row n - 1 - r of v, so both results are turned into rows of v
  // before they are compared.
  for (int32_t &r : back) r = n - 1 - r;
  std::vector<int32_t> reversedModel(n);
  std::iota(reversedModel.begin(), reversedModel.end(), 0);
  // Ties keep the order of the reversed view, in which later rows of v come first, so the first
  // model can't be reused.
  std::stable_sort(reversedModel.begin(), reversedModel.end(), [&](int32_t a, int32_t b) {
    int32_t x = n - 1 - a, y = n - 1 - b;
    if (keys[size_t(x)] != keys[size_t(y)]) return keys[size_t(x)] < keys[size_t(y)];
    return names[size_t(x)] < names[size_t(y)];
  });
  for (int32_t &r : reversedModel) r = n - 1 - r;
  EXPECT_EQ(back, reversedModel);
}

TEST_F(Engine, NaNKeysNeverMatch) {
  double nan = std::nan("");
  ColviewSequence *v = view({"d:D"}, {doubles({nan, nan, 1, 1, nan})});
  // Each NaN row counts as distinct, even from itself, so 0, 1 and 4 all stay; only row 3 is
  // dropped, as a repeat of row 2.
  EXPECT_EQ(intsOf(Colview_uniqueMap(v)), (std::vector<int32_t>{0, 1, 2, 4}));
  EXPECT_EQ(intsOf(Colview_intersectMap(v, v)), (std::vector<int32_t>{2, 3}));
  EXPECT_FALSE(Colview_rowEqual(v, 0, v, 0));
  EXPECT_TRUE(Colview_rowEqual(v, 2, v, 3));
  // Ordering counts NaN equal to everything.
  ColviewItem a{}, b{};
  a.u.d = nan;
  b.u.d = 5;
  // Compare gives 0 here although rowEqual denies a match, so one can't stand in for the other.
  EXPECT_EQ(Colview_itemCompare(kDouble, &a, &b), 0);
}

TEST_F(Engine, ManyDistinctKeysAndJoins) {
  std::vector<int32_t> k(100000), w(1000);
  // 7919 and 5000 share no factor, so the first 5000 rows hold every key once and later rows only
  // repeat them.
  for (size_t i = 0; i < k.size(); ++i) k[i] = int32_t((i * 7919) % 5000);
  for (size_t i = 0; i < w.size(); ++i) w[i] = int32_t(i);
  ColviewSequence *left = view({"k:I"}, {ints(k)});
  // Using w for both columns makes the joined value equal its key, which the sampled rows check.
  ColviewSequence *right = view({"k:I", "w:I"}, {ints(w), ints(w)});
  std::vector<int32_t> unique = intsOf(Colview_uniqueMap(left));
  ASSERT_EQ(unique.size(), 5000u);
  for (int32_t r : unique) EXPECT_LT(r, 5000);
  // Every left row whose key is below 1000 matches one right row.
  ColviewSequence *joined = Colview_innerJoin(left, right);
  ASSERT_NE(joined, nullptr);
  int64_t expected = 0;
  // Each key occurs 20 times, so the 1000 matching keys give 20000 rows.
  for (int32_t x : k) expected += x < 1000;
  EXPECT_EQ(Colview_rows(joined), expected);
  for (int32_t r = 0; r < Colview_rows(joined); r += 997) {
    EXPECT_EQ(cell(joined, r, 0), cell(joined, r, 1));
  }
}
