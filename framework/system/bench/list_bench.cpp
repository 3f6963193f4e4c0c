// ZynList append / take-first against std::list, ZynArray append against std::vector::push_back.
#include <list>
#include <vector>

#include "qorn_bench.h"
#include "zynsal/array.h"
#include "zynsal/list.h"

namespace {

// Compares container growth and draining for lists, and plain appending for arrays, with pointers
// as elements. The list benchmarks keep one list across iterations and empty it each time, whereas
// the array benchmarks build a new array per iteration, so its growth and destruction are part of
// the time.
void list_append_take_ours(benchmark::State &state) {
  ZynList *l = ZynList_new();
  const int64_t n = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < n; ++i) ZynList_append(l, l);
    // Taking exactly as many elements as were appended leaves the list empty, so the next
    // iteration starts from the same state.
    for (int64_t i = 0; i < n; ++i) benchmark::DoNotOptimize(ZynList_takeFirst(l));
  }
  ZynList_release(l);
  state.SetItemsProcessed(state.iterations() * n);
}

void list_append_take_peer(benchmark::State &state) {
  std::list<void *> l;
  const int64_t n = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < n; ++i) l.push_back(&l);
    for (int64_t i = 0; i < n; ++i) {
      // pop_front returns nothing, so the element is read first to match the value that takeFirst
      // hands back.
      benchmark::DoNotOptimize(l.front());
      l.pop_front();
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void array_append_ours(benchmark::State &state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    ZynArray *a = ZynArray_new();
    for (int64_t i = 0; i < n; ++i) ZynArray_append(a, a);
    benchmark::DoNotOptimize(ZynArray_data(a));
    ZynArray_release(a);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void array_append_peer(benchmark::State &state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    // No reserve is made, so the reallocations of a growing vector are measured.
    std::vector<void *> v;
    for (int64_t i = 0; i < n; ++i) v.push_back(&v);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(list_append_take_ours)->Arg(1000);
BENCHMARK(list_append_take_peer)->Arg(1000);
BENCHMARK(array_append_ours)->Arg(1000)->Arg(100000);
BENCHMARK(array_append_peer)->Arg(1000)->Arg(100000);
BENCHMARK_MAIN();
