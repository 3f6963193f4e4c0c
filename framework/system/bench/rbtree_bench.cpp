// ZynRBTree against std::map<std::string, void*>: inserting and finding 10,000 string keys.
#include <map>
#include <string>
#include <vector>

#include "qorn_bench.h"
#include "zynsal/rbtree.h"

namespace {

// Measures filling an ordered string-keyed tree and finding every key in it, for two tree types
// given the same keys in the same scattered order. Insert benchmarks build and destroy a tree per
// iteration; find benchmarks build it once outside the timed loop. The multiplier spreads
// consecutive indices, so with a 64-bit size_t the first keys are node/0, node/427799 and
// node/855598, and since 1000003 is prime the 10,000 keys are distinct.
std::vector<std::string> makeKeys(size_t n) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < n; ++i)
    keys.push_back("node/" + std::to_string(i * 2654435761u % 1000003));
  return keys;
}

void rbtree_insert_ours(benchmark::State &state) {
  auto keys = makeKeys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    ZynRBTree *t = ZynRBTree_new();
    // Key lengths are passed explicitly from the string, and the null value keeps the measurement
    // on key handling.
    for (const auto &k : keys) ZynRBTree_add(t, k.c_str(), static_cast<int32_t>(k.size()), nullptr);
    benchmark::DoNotOptimize(t);
    ZynRBTree_release(t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void rbtree_insert_peer(benchmark::State &state) {
  auto keys = makeKeys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::map<std::string, void *> m;
    // emplace leaves an existing entry alone, but with distinct keys each call inserts.
    for (const auto &k : keys) m.emplace(k, nullptr);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void rbtree_find_ours(benchmark::State &state) {
  auto keys = makeKeys(static_cast<size_t>(state.range(0)));
  ZynRBTree *t = ZynRBTree_new();
  for (const auto &k : keys) ZynRBTree_add(t, k.c_str(), static_cast<int32_t>(k.size()), nullptr);
  for (auto _ : state) {
    for (const auto &k : keys) {
      // The searched keys are those inserted, so this measures hits, in insertion order rather
      // than sorted order.
      benchmark::DoNotOptimize(ZynRBTree_find(t, k.c_str(), static_cast<int32_t>(k.size())));
    }
  }
  ZynRBTree_release(t);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void rbtree_find_peer(benchmark::State &state) {
  auto keys = makeKeys(static_cast<size_t>(state.range(0)));
  std::map<std::string, void *> m;
  for (const auto &k : keys) m.emplace(k, nullptr);
  for (auto _ : state) {
    for (const auto &k : keys) benchmark::DoNotOptimize(m.find(k));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(rbtree_insert_ours)->Arg(10000);
BENCHMARK(rbtree_insert_peer)->Arg(10000);
BENCHMARK(rbtree_find_ours)->Arg(10000);
BENCHMARK(rbtree_find_peer)->Arg(10000);
BENCHMARK_MAIN();
