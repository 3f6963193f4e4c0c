// The generic sort: every swap width, the insertion-sort and heapsort paths, and degenerate inputs.
#include "zynsal/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

int32_t cmpInt(const void *a, const void *b, void *data) {
  if (data) ++*static_cast<int64_t *>(data);
  int32_t x, y;
  memcpy(&x, a, 4);
  memcpy(&y, b, 4);
  return (x > y) - (x < y);
}

// Elements of any size ordered by their first byte then their last, so that every byte moves.
struct Shape {
  size_t size;
};
int32_t cmpBytes(const void *a, const void *b, void *data) {
  size_t n = static_cast<Shape *>(data)->size;
  return memcmp(a, b, n);
}

}  // namespace

TEST(Sort, NothingToDo) {
  int32_t one = 5;
  ZynSort_sort(&one, 1, 4, cmpInt, nullptr);
  ZynSort_sort(nullptr, 0, 4, cmpInt, nullptr);
  int32_t two[2] = {2, 1};
  ZynSort_sort(two, 2, 0, cmpInt, nullptr);  // size 0
  ZynSort_sort(two, 0, 4, cmpInt, nullptr);
  EXPECT_EQ(one, 5);
  EXPECT_EQ(two[0], 2);
  EXPECT_EQ(two[1], 1);
}

// Sizes and offsets chosen so each word width (1, 2, 4, 8, 16) and both the single-word and the
// word-loop swap run, also for odd addresses.
TEST(Sort, AllWordWidthsSortBytesCorrectly) {
  struct Case {
    size_t size, offset;
  } cases[] = {{1, 0}, {3, 1},  {2, 0},  {6, 2},  {4, 0}, {12, 4}, {8, 0},
               {8, 8}, {24, 8}, {16, 0}, {48, 0}, {5, 3}, {7, 0}};
  std::mt19937 rng(7);
  for (const Case &c : cases) {
    for (size_t n : {2, 5, 6, 7, 50, 1000}) {
      std::vector<unsigned char> store(n * c.size + 32);
      unsigned char *base =
          store.data() + ((16 - reinterpret_cast<uintptr_t>(store.data()) % 16) % 16) + c.offset;
      for (size_t i = 0; i < n * c.size; i++) base[i] = static_cast<unsigned char>(rng() % 7);
      std::vector<std::vector<unsigned char>> expect;
      for (size_t i = 0; i < n; i++)
        expect.emplace_back(base + i * c.size, base + (i + 1) * c.size);
      std::sort(expect.begin(), expect.end());
      Shape shape{c.size};
      ZynSort_sort(base, n, c.size, cmpBytes, &shape);
      for (size_t i = 0; i < n; i++)
        ASSERT_EQ(0, memcmp(base + i * c.size, expect[i].data(), c.size))
            << "size " << c.size << " offset " << c.offset << " n " << n << " at " << i;
    }
  }
}

TEST(Sort, IntegersOfManyShapes) {
  std::mt19937 rng(11);
  std::vector<std::vector<int32_t>> inputs;
  std::vector<int32_t> v(5000);
  for (auto &x : v) x = static_cast<int32_t>(rng());
  inputs.push_back(v);
  std::sort(v.begin(), v.end());
  inputs.push_back(v);                                           // sorted
  inputs.push_back(std::vector<int32_t>(v.rbegin(), v.rend()));  // reversed
  for (auto &x : v) x = static_cast<int32_t>(rng() % 3);
  inputs.push_back(v);  // few distinct values
  inputs.push_back({INT32_MIN, INT32_MAX, 0, -1, 1, INT32_MIN, INT32_MAX});
  for (auto in : inputs) {
    std::vector<int32_t> expect = in;
    std::sort(expect.begin(), expect.end());
    ZynSort_sort(in.data(), in.size(), 4, cmpInt, nullptr);
    EXPECT_EQ(in, expect);
  }
}

TEST(Sort, EqualElementsFinishInOnePartition) {
  std::vector<int32_t> v(1000, 9);
  int64_t compares = 0;
  ZynSort_sort(v.data(), v.size(), 4, cmpInt, &compares);
  // Pivot choice (3) plus one comparison per other element: no further ranges.
  EXPECT_EQ(compares, 3 + 999);
}

TEST(Sort, ShortRangesUseInsertionSortOnly) {
  // Insertion sort of 6 already sorted elements compares each neighbour pair once.
  std::vector<int32_t> v = {1, 2, 3, 4, 5, 6};
  int64_t compares = 0;
  ZynSort_sort(v.data(), v.size(), 4, cmpInt, &compares);
  EXPECT_EQ(compares, 5);
  std::vector<int32_t> w = {6, 5, 4, 3, 2, 1};
  ZynSort_sort(w.data(), w.size(), 4, cmpInt, nullptr);
  EXPECT_EQ(w, v);
}

namespace {
// A comparator that decides its answers while the sort asks: values start as "gas" (above every
// fixed value) and are frozen one by one, always the pivot candidate, so every partition peels off
// a single element. Without a depth limit this costs a quadratic number of comparisons.
struct Adversary {
  std::vector<int32_t> value;
  int32_t gas;
  int32_t solids = 0;
  int32_t candidate = -1;
  int64_t compares = 0;
};
int32_t cmpAdversary(const void *a, const void *b, void *data) {
  auto *adv = static_cast<Adversary *>(data);
  adv->compares++;
  int32_t x, y;
  memcpy(&x, a, 4);
  memcpy(&y, b, 4);
  auto &v = adv->value;
  if (v[x] == adv->gas && v[y] == adv->gas) {
    if (x == adv->candidate)
      v[x] = adv->solids++;
    else
      v[y] = adv->solids++;
  }
  if (v[x] == adv->gas)
    adv->candidate = x;
  else if (v[y] == adv->gas)
    adv->candidate = y;
  return (v[x] > v[y]) - (v[x] < v[y]);
}
}  // namespace

TEST(Sort, DegenerateInputFallsBackToHeapsortAndStaysSorted) {
  const int n = 20000;
  Adversary adv;
  adv.gas = n;
  adv.value.assign(n, n);
  std::vector<int32_t> v(n);
  for (int i = 0; i < n; i++) v[i] = i;
  ZynSort_sort(v.data(), n, 4, cmpAdversary, &adv);
  for (int i = 1; i < n; i++) ASSERT_LE(adv.value[v[i - 1]], adv.value[v[i]]);
  // Bounded work: well below quadratic.
  EXPECT_LT(adv.compares, static_cast<int64_t>(n) * 200);
}
