// The generic sort against glibc's qsort (qsort_r) and std::sort, all three calling the same
// out-of-line comparison, on a million 32-bit integers and a million 24-byte records.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "qorn_bench.h"
#include "zynsal/sort.h"

namespace {

// Sorts the same pseudo-random data with three algorithms that share one comparison per element
// type, so the differences come from the algorithms and their calling overhead. The inputs are
// generated once from fixed seeds and kept unmodified; the shared template copies them into a work
// vector before each timed sort. The integer and record benchmarks then differ only in element
// size and comparison.
constexpr size_t kCount = 1000000;

// Only the key takes part in ordering; the other two fields are payload that makes an element 24
// bytes to move.
struct Record {
  uint64_t key;
  uint64_t a, b;
};

// One out-of-line comparison per element type, handed unchanged to all three sorts (glibc's
// qsort_r takes the same three-argument form).
__attribute__((noinline)) int32_t cmpInt(const void *x, const void *y, void *) {
  int32_t a = *static_cast<const int32_t *>(x), b = *static_cast<const int32_t *>(y);
  // The difference of two comparisons yields 1, 0 or -1 without overflow. For 2147483647 and -1 it
  // gives 1, where a - b would exceed the int32_t range.
  return (a > b) - (a < b);
}
__attribute__((noinline)) int32_t cmpRecord(const void *x, const void *y, void *) {
  uint64_t a = static_cast<const Record *>(x)->key, b = static_cast<const Record *>(y)->key;
  return (a > b) - (a < b);
}

const std::vector<int32_t> &ints() {
  static std::vector<int32_t> v = [] {
    std::mt19937 rng(1);
    std::vector<int32_t> r(kCount);
    for (auto &x : r) x = static_cast<int32_t>(rng());
    return r;
  }();
  return v;
}

const std::vector<Record> &records() {
  static std::vector<Record> v = [] {
    std::mt19937_64 rng(2);
    std::vector<Record> r(kCount);
    // A braced list is evaluated left to right, so the key takes the first number of each three
    // and the data is reproducible.
    for (auto &x : r) x = {rng(), rng(), rng()};
    return r;
  }();
  return v;
}

template <typename T, typename Sort>
void run(benchmark::State &state, const std::vector<T> &input, Sort sort) {
  std::vector<T> work;
  for (auto _ : state) {
    state.PauseTiming();
    // The previous iteration left the vector sorted, so it is restored with timing paused;
    // otherwise later iterations would sort ordered input. After the first copy the storage is
    // reused.
    work = input;
    state.ResumeTiming();
    sort(work);
    // Makes the sorted elements count as observed, so the sort's writes are not discarded.
    benchmark::ClobberMemory();
  }
}

void sort_int_vs_qsort_ours(benchmark::State &s) {
  run(s, ints(), [](auto &w) { ZynSort_sort(w.data(), w.size(), 4, cmpInt, nullptr); });
}
void sort_int_vs_qsort_peer(benchmark::State &s) {
  run(s, ints(), [](auto &w) { qsort_r(w.data(), w.size(), 4, cmpInt, nullptr); });
}
// Runs the same measurement again under a second name, giving the std::sort peer its own
// counterpart.
void sort_int_vs_std_ours(benchmark::State &s) { sort_int_vs_qsort_ours(s); }
void sort_int_vs_std_peer(benchmark::State &s) {
  run(s, ints(), [](auto &w) {
    // std::sort wants a less-than predicate, so the three-way result is tested for being negative.
    std::sort(w.begin(), w.end(),
              [](const int32_t &a, const int32_t &b) { return cmpInt(&a, &b, nullptr) < 0; });
  });
}
void sort_record_vs_qsort_ours(benchmark::State &s) {
  run(s, records(),
      [](auto &w) { ZynSort_sort(w.data(), w.size(), sizeof(Record), cmpRecord, nullptr); });
}
void sort_record_vs_qsort_peer(benchmark::State &s) {
  run(s, records(),
      [](auto &w) { qsort_r(w.data(), w.size(), sizeof(Record), cmpRecord, nullptr); });
}
void sort_record_vs_std_ours(benchmark::State &s) { sort_record_vs_qsort_ours(s); }
void sort_record_vs_std_peer(benchmark::State &s) {
  run(s, records(), [](auto &w) {
    std::sort(w.begin(), w.end(),
              [](const Record &a, const Record &b) { return cmpRecord(&a, &b, nullptr) < 0; });
  });
}

BENCHMARK(sort_int_vs_qsort_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(sort_int_vs_qsort_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(sort_int_vs_std_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(sort_int_vs_std_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(sort_record_vs_qsort_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(sort_record_vs_qsort_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(sort_record_vs_std_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(sort_record_vs_std_peer)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
