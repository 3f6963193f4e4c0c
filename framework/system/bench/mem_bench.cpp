// Byte comparison against glibc's memcmp on equal buffers (the whole length is compared), and the
// allocator wrappers against malloc and free.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qorn_bench.h"
#include "zynsal/mem.h"

namespace {

// Two equal buffers behind volatile pointers, so the compare is not hoisted out of the loop.
struct Pair {
  std::vector<unsigned char> a, b;
  explicit Pair(size_t n) : a(n, 0x5A), b(n, 0x5A) {}
};

void compare_ours(benchmark::State &state) {
  Pair p((size_t)state.range(0));
  const void *volatile a = p.a.data();
  const void *volatile b = p.b.data();
  for (auto _ : state) benchmark::DoNotOptimize(ZynMem_compare(a, b, p.a.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void compare_peer(benchmark::State &state) {
  Pair p((size_t)state.range(0));
  const void *volatile a = p.a.data();
  const void *volatile b = p.b.data();
  for (auto _ : state) benchmark::DoNotOptimize(memcmp(a, b, p.a.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void alloc_free_ours(benchmark::State &state) {
  const uint64_t size = (uint64_t)state.range(0);
  for (auto _ : state) {
    void *p = ZynMem_alloc(size);
    benchmark::DoNotOptimize(p);
    ZynMem_free(p);
  }
}

void alloc_free_peer(benchmark::State &state) {
  const size_t size = (size_t)state.range(0);
  for (auto _ : state) {
    void *p = malloc(size);
    benchmark::DoNotOptimize(p);
    free(p);
  }
}

}  // namespace

BENCHMARK(compare_ours)->Arg(8)->Arg(64)->Arg(4096);
BENCHMARK(compare_peer)->Arg(8)->Arg(64)->Arg(4096);
BENCHMARK(alloc_free_ours)->Arg(64);
BENCHMARK(alloc_free_peer)->Arg(64);

BENCHMARK_MAIN();
