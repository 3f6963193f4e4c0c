// ZynArray: growth steps, sized and float elements, release order and binary search.
#include "zynsal/array.h"

#include <gtest/gtest.h>

#include <vector>

#include "zynsal/mem.h"

namespace {
// Gives back the array's reference when the pointer leaves scope, also when an ASSERT ends a test
// early.
struct ArrayDeleter {
  void operator()(ZynArray *a) const { ZynArray_release(a); }
};
using ArrayPtr = std::unique_ptr<ZynArray, ArrayDeleter>;
// Turns a small number into a pointer value. The results are compared but not dereferenced, so no
// objects are needed. tag(0) is a null pointer.
void *tag(intptr_t i) { return reinterpret_cast<void *>(i); }
// Global because the callback receives just the element and has no context argument. A test that
// uses it clears it first.
std::vector<intptr_t> gReleased;
void recordRelease(void *p) { gReleased.push_back(reinterpret_cast<intptr_t>(p)); }
}  // namespace

// The first append reserves 64 slots. A full array then grows by a quarter: 64 + 16 = 80 and 80 +
// 20 = 100.
TEST(Array, GrowsBy64ThenByAQuarter) {
  ArrayPtr a(ZynArray_new());
  struct Step {
    // A running total, not a number of further appends: done carries over from one step to the
    // next.
    int appends;
    uint64_t capacity;
  } steps[] = {{1, 64}, {64, 64}, {65, 80}, {80, 80}, {81, 100}};
  int done = 0;
  for (const auto &s : steps) {
    for (; done < s.appends; ++done) ASSERT_EQ(ZynArray_append(a.get(), tag(done)), 0);
    EXPECT_EQ(ZynArray_capacity(a.get()), s.capacity) << s.appends;
  }
  EXPECT_EQ(ZynArray_at(a.get(), 70), tag(70));
  EXPECT_EQ(ZynArray_atReverse(a.get(), 0), tag(80));
  // There are 81 elements, so index 81 is the first one outside and gives null.
  EXPECT_EQ(ZynArray_at(a.get(), 81), nullptr);
}

// Appends are inlined into callers while a pointer array has room; the room must follow every
// change of the storage, and sized arrays must never take that path.
TEST(Array, InlineAppendFollowsTheStorage) {
  // Appending to a null array does nothing and reports success.
  EXPECT_EQ(ZynArray_append(nullptr, tag(1)), 0);
  ArrayPtr a(ZynArray_new());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ZynArray_append(a.get(), tag(i)), 0);
  int32_t n = 0;
  void *data = ZynArray_takeData(a.get(), &n);  // storage gone: the next append must grow again
  EXPECT_EQ(n, 3);
  // The taken block belongs to the caller, who must free it with ZynMem_free.
  ZynMem_free(data);
  ASSERT_EQ(ZynArray_append(a.get(), tag(7)), 0);
  EXPECT_EQ(ZynArray_at(a.get(), 0), tag(7));
  ASSERT_EQ(ZynArray_setCapacity(a.get(), 2), 0);    // room for one more
  ASSERT_EQ((ZynArray_append)(a.get(), tag(8)), 0);  // the function itself, not the macro
  EXPECT_EQ(ZynArray_capacity(a.get()), 2u);
  ASSERT_EQ(ZynArray_append(a.get(), tag(9)), 0);  // full: must grow, not write past the end
  EXPECT_EQ(ZynArray_count(a.get()), 3u);
  // From a capacity of 2 the array grows by 64, to 66. A quarter of 2 would round down to 0 and
  // leave no room for the new element.
  EXPECT_EQ(ZynArray_capacity(a.get()), 66u);
  EXPECT_EQ(ZynArray_at(a.get(), 1), tag(8));
  EXPECT_EQ(ZynArray_last(a.get()), tag(9));

  // Elements as wide as a 64-bit pointer are the easiest to mistake for a pointer array. Here
  // append must copy what its argument points to, and 70 appends also take it through growth
  // beyond 64.
  ArrayPtr words(ZynArray_newWithElementSize(8));
  uint64_t w = 0x1122334455667788u;
  for (int i = 0; i < 70; ++i) ASSERT_EQ(ZynArray_append(words.get(), &w), 0);
  EXPECT_EQ(*static_cast<uint64_t *>(ZynArray_at(words.get(), 69)), w);  // copied, not &w
}

TEST(Array, RefusesBadSizesAndKinds) {
  EXPECT_EQ(ZynArray_newWithElementSize(-1), nullptr);
  ArrayPtr pointers(ZynArray_new());
  // Float access needs 4-byte elements, so a pointer array refuses it.
  EXPECT_EQ(ZynArray_appendFloat(pointers.get(), 1.0f), -1);
  ArrayPtr records(ZynArray_newWithElementSize(12));
  // A sized array reads the element through the pointer, so null is an error. A pointer array
  // stores null as a value, as tag(0) shows.
  EXPECT_EQ(ZynArray_append(records.get(), nullptr), -1);
  for (int i = 0; i < 5; ++i) ZynArray_append(pointers.get(), tag(i));
  // A capacity below the five elements is refused; it does not cut the array short.
  EXPECT_EQ(ZynArray_setCapacity(pointers.get(), 4), -1);
  EXPECT_EQ(ZynArray_setCapacity(pointers.get(), 5), 0);
  EXPECT_EQ(ZynArray_capacity(pointers.get()), 64u);  // equal to the count: unchanged
  // That many elements can't be expressed in bytes within 64 bits, so the request has to fail
  // before a wrapped size reaches the allocator.
  EXPECT_EQ(ZynArray_reserve(pointers.get(), UINT64_MAX), -1);
}

TEST(Array, SizedAndFloatElementsAreCopies) {
  struct Rec {
    int a, b, c;
  };
  ArrayPtr records(ZynArray_newWithElementSize(sizeof(Rec)));
  Rec r{1, 2, 3};
  ZynArray_append(records.get(), &r);
  // Changing the local record after the append must leave the stored one at 1.
  r.a = 9;
  EXPECT_EQ(static_cast<Rec *>(ZynArray_at(records.get(), 0))->a, 1);

  ArrayPtr floats(ZynArray_newWithElementSize(4));
  for (int i = 0; i < 100; ++i) ZynArray_appendFloat(floats.get(), i * 0.5f);
  EXPECT_FLOAT_EQ(ZynArray_getFloat(floats.get(), 99), 49.5f);
  // Reading past the end gives 0, which can't be told from a stored 0, so callers need the count.
  EXPECT_EQ(ZynArray_getFloat(floats.get(), 100), 0.0f);
  EXPECT_FLOAT_EQ(ZynArray_floatData(floats.get())[10], 5.0f);
  int32_t n = 0;
  float *data = static_cast<float *>(ZynArray_takeData(floats.get(), &n));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(n, 100);
  EXPECT_FLOAT_EQ(data[2], 1.0f);
  ZynMem_free(data);
  // After the take the array is empty but still usable, and its destructor has no block left to
  // free.
  EXPECT_EQ(ZynArray_count(floats.get()), 0u);
  EXPECT_EQ(ZynArray_data(floats.get()), nullptr);
}

TEST(Array, ReleaseCallbackRunsFromTheLastDown) {
  gReleased.clear();
  {
    ArrayPtr a(ZynArray_new());
    ZynArray_setReleaseCallback(a.get(), recordRelease);
    for (intptr_t i = 0; i < 5; ++i) ZynArray_append(a.get(), tag(i));
    ZynArray_truncate(a.get(), 2);
    EXPECT_EQ(gReleased, (std::vector<intptr_t>{4, 3, 2}));
    // The replaced element goes to the callback and is also returned. The return value tells which
    // element it was and does not pass on ownership, unlike ZynArray_takeAt below.
    EXPECT_EQ(ZynArray_set(a.get(), 0, tag(7)), tag(0));
    EXPECT_EQ(gReleased.back(), 0);
    EXPECT_EQ(ZynArray_takeAt(a.get(), 1), tag(1));  // ours now: no callback
    // Three releases from the truncation and one from the replacement.
    EXPECT_EQ(gReleased.size(), 4u);
    gReleased.clear();
  }
  // Destroying runs the callback on what is left (the taken slot is empty).
  EXPECT_EQ(gReleased, (std::vector<intptr_t>{0, 7}));
}

// Searches 37 sorted even numbers, 0 to 72, for each stored value and for the gap after it, so
// hits and misses at both ends and in between are covered.
TEST(Array, BinarySearchFindsEveryElement) {
  ArrayPtr a(ZynArray_newWithElementSize(4));
  // Receives the key before the element and returns a negative value when the key sorts first.
  // Swapping the two would send the search the wrong way.
  auto compare = [](ZynArray *, void *data, const void *key, const void *element) -> int32_t {
    ++*static_cast<int *>(data);
    float k = *static_cast<const float *>(key), e = *static_cast<const float *>(element);
    return k < e ? -1 : (k > e ? 1 : 0);
  };
  int calls = 0;
  float key = 3;
  EXPECT_EQ(ZynArray_binarySearch(a.get(), &key, compare, &calls), nullptr);
  // On an empty array the comparison must not run, as there is no element to pass to it.
  EXPECT_EQ(calls, 0);
  for (int i = 0; i < 37; ++i) ZynArray_appendFloat(a.get(), static_cast<float>(i * 2));
  for (int i = 0; i < 37; ++i) {
    key = static_cast<float>(i * 2);
    auto *found = static_cast<float *>(ZynArray_binarySearch(a.get(), &key, compare, &calls));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, key);
    // For the last element this gives 73, beyond the end of the array.
    key += 1;  // between two elements
    EXPECT_EQ(ZynArray_binarySearch(a.get(), &key, compare, &calls), nullptr);
  }
  key = -1;
  EXPECT_EQ(ZynArray_binarySearch(a.get(), &key, compare, &calls), nullptr);
}
