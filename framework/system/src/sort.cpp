// The generic sort: introspective quicksort with a three-way partition. Element and run swaps move
// the widest machine word that the base address and element size allow; each width gets its own
// instantiation so the common element sizes swap with single moves.
#include "zynsal/sort.h"

#include <string.h>

#include <algorithm>

namespace {

struct Word16 {
  uint64_t lo, hi;
};

// Going through memcpy lets the same code move elements of any type without aliasing trouble. The
// two areas must not overlap.
template <typename W>
inline void swapWords(char *a, char *b, size_t words) {
  for (size_t i = 0; i < words; i++) {
    W x, y;
    memcpy(&x, a + i * sizeof(W), sizeof(W));
    memcpy(&y, b + i * sizeof(W), sizeof(W));
    memcpy(a + i * sizeof(W), &y, sizeof(W));
    memcpy(b + i * sizeof(W), &x, sizeof(W));
  }
}

// Single: the element is exactly one word.
template <typename W, bool Single>
struct Swapper {
  size_t size;
  inline void elem(char *a, char *b) const {
    if constexpr (Single) {
      W x, y;
      memcpy(&x, a, sizeof(W));
      memcpy(&y, b, sizeof(W));
      memcpy(a, &y, sizeof(W));
      memcpy(b, &x, sizeof(W));
    } else {
      swapWords<W>(a, b, size / sizeof(W));
    }
  }
  // The size is a multiple of the word width, so the division leaves no rest: 3 elements of 24
  // bytes with 8-byte words take 72 / 8 = 9 word swaps.
  inline void run(char *a, char *b, size_t elements) const {
    swapWords<W>(a, b, elements * size / sizeof(W));
  }
};

// Serves both as the limit on partition depth, beyond which heapSort takes over, and as the number
// of slots on the stack of waiting ranges.
constexpr int kMaxDepth = 50;
constexpr size_t kInsertionMax = 6;

// Stopping at equal neighbours saves swaps and ends the inner loop early on sorted input. A count
// of 0 or 1 does nothing.
template <typename S>
void insertionSort(char *lo, size_t n, size_t size, ZynSortCompareFn cmp, void *data, const S &sw) {
  for (size_t i = 1; i < n; i++) {
    for (size_t j = i; j > 0; j--) {
      char *cur = lo + j * size;
      char *prev = cur - size;
      if (cmp(prev, cur, data) <= 0) break;
      sw.elem(prev, cur);
    }
  }
}

// Restores the max-heap below index i within the first k elements, with the children of i at 2i+1
// and 2i+2. The element sinks until it is strictly greater than its larger child.
template <typename S>
void siftDown(char *lo, size_t i, size_t k, size_t size, ZynSortCompareFn cmp, void *data,
              const S &sw) {
  while (2 * i + 1 < k) {
    size_t child = 2 * i + 1;
    // The right child wins ties.
    if (child + 1 < k && cmp(lo + child * size, lo + (child + 1) * size, data) <= 0) child++;
    if (cmp(lo + i * size, lo + child * size, data) > 0) return;
    sw.elem(lo + i * size, lo + child * size);
    i = child;
  }
}

template <typename S>
void heapSort(char *lo, size_t m, size_t size, ZynSortCompareFn cmp, void *data, const S &sw) {
  // Without this guard m - 1 would wrap around for an empty range.
  if (m < 2) return;
  for (size_t i = m / 2; i-- > 0;) siftDown(lo, i, m, size, cmp, data, sw);
  for (size_t last = m - 1; last >= 1; last--) {
    sw.elem(lo, lo + last * size);
    siftDown(lo, 0, last, size, cmp, data, sw);
  }
}

struct Range {
  char *first;
  size_t count;
  int depth;
};

// Sorts in place without recursion: the larger part of each split waits on the stack while the
// loop goes on with the smaller. Stacked depths rise strictly from the bottom and none exceeds
// kMaxDepth. Equal elements may change their order.
template <typename S>
void quickSort(char *base, size_t count, size_t size, ZynSortCompareFn cmp, void *data,
               const S &sw) {
  Range stack[kMaxDepth];
  int top = 0;
  char *lo = base;
  size_t n = count;
  int depth = 0;
  auto e = [&](size_t i) { return lo + i * size; };
  for (;;) {
    if (n <= kInsertionMax) {
      insertionSort(lo, n, size, cmp, data, sw);
    } else if (++depth > kMaxDepth) {
      heapSort(lo, n, size, cmp, data, sw);
    } else {
      // The median of the elements at one, two and three quarters becomes the pivot; for n = 20
      // these are 5, 10 and 15. It moves to the front so that its address stays fixed while the
      // others are swapped.
      size_t q = n / 4;
      char *c1 = e(q), *c2 = e(2 * q), *c3 = e(3 * q), *pivot;
      if (cmp(c1, c2, data) < 0) {
        pivot = cmp(c2, c3, data) < 0 ? c2 : (cmp(c1, c3, data) < 0 ? c3 : c1);
      } else {
        pivot = cmp(c2, c3, data) > 0 ? c2 : (cmp(c1, c3, data) < 0 ? c1 : c3);
      }
      if (pivot != lo) sw.elem(pivot, lo);

      // During the scan, indexes 0 to a-1 equal the pivot, a to b-1 are smaller, b to c are
      // unseen, c+1 to d are greater, and d+1 to n-1 are equal again.
      size_t a = 1, b = 1, c = n - 1, d = n - 1;
      int32_t r;
      for (;;) {
        while (b <= c && (r = cmp(lo, e(b), data)) >= 0) {
          if (r == 0) {
            if (a != b) sw.elem(e(a), e(b));
            a++;
          }
          b++;
        }
        while (b <= c && (r = cmp(lo, e(c), data)) <= 0) {
          if (r == 0) {
            if (c != d) sw.elem(e(c), e(d));
            d--;
          }
          c--;
        }
        if (b > c) break;
        sw.elem(e(b), e(c));
        b++;
        c--;
      }
      // Only the shorter of the two neighbouring blocks has to move to bring the equal elements to
      // the middle. With a = 3 and b = 8, indexes 0-2 swap with 5-7, leaving the smaller ones at
      // 0-4.
      size_t s = std::min(a, b - a);
      if (s > 0) sw.run(lo, e(b - s), s);
      s = std::min(d - c, n - 1 - d);
      if (s > 0) sw.run(e(b), e(n - s), s);

      // The elements equal to the pivot are now in their final place and belong to neither part,
      // so long runs of duplicates are not sorted again.
      size_t before = b - a, after = d - c;
      char *afterStart = e(n - after);
      Range pushed;
      if (after > before) {
        pushed = {afterStart, after, depth};
        n = before;
      } else {
        pushed = {lo, before, depth};
        lo = afterStart;
        n = after;
        if (after == before) std::swap(lo, pushed.first);  // equal: continue with the front part
      }
      if (pushed.count > 1) {
        if (top < kMaxDepth) {
          stack[top++] = pushed;
        } else {
          heapSort(pushed.first, pushed.count, size, cmp, data, sw);  // never reached in practice
        }
      }
      continue;
    }
    if (top == 0) return;
    --top;
    lo = stack[top].first;
    n = stack[top].count;
    depth = stack[top].depth;
  }
}

template <typename W>
void sortWidth(char *base, size_t count, size_t size, ZynSortCompareFn cmp, void *data) {
  if (size == sizeof(W)) {
    quickSort(base, count, size, cmp, data, Swapper<W, true>{size});
  } else {
    quickSort(base, count, size, cmp, data, Swapper<W, false>{size});
  }
}

}  // namespace

extern "C" void ZynSort_sort(void *base, uint64_t count, uint64_t size, ZynSortCompareFn compare,
                             void *data) {
  if (base == nullptr || compare == nullptr || count < 2 || size == 0) return;
  auto *p = static_cast<char *>(base);
  // A low bit of the combined value is clear only when it is clear in both address and size.
  // Address 0x1008 with size 24 gives 0x1018, which divides by 8 but not by 16, so 8-byte words
  // are used.
  uint64_t bits = reinterpret_cast<uintptr_t>(base) | size;
  if (bits % 16 == 0) {
    sortWidth<Word16>(p, count, size, compare, data);
  } else if (bits % 8 == 0) {
    sortWidth<uint64_t>(p, count, size, compare, data);
  } else if (bits % 4 == 0) {
    sortWidth<uint32_t>(p, count, size, compare, data);
  } else if (bits % 2 == 0) {
    sortWidth<uint16_t>(p, count, size, compare, data);
  } else {
    sortWidth<uint8_t>(p, count, size, compare, data);
  }
}
