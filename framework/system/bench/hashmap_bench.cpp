// ZynHashmap against std::unordered_map<std::string, void*>: inserting and finding string keys.
#include <string>
#include <unordered_map>
#include <vector>

#include "qorn_bench.h"
#include "zynsal/hashmap.h"

namespace {

// Measures building a string-keyed map and looking up keys that are all present, for two map types
// given the same generated keys. Keys are made before the timed loop, so their construction is not
// counted. The insert benchmarks create and destroy a map in every iteration, while the find
// benchmarks fill one map up front and only search it inside the loop.
std::vector<std::string> makeKeys(size_t n) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < n; ++i)
    keys.push_back("option-" + std::to_string(i * 2654435761u % 100000));
  return keys;
}

void hashmap_insert_ours(benchmark::State &state) {
  auto keys = makeKeys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    ZynHashmap *m = ZynHashmap_new();
    // The map's own address serves as a convenient non-null value; the benchmark does not read it
    // back.
    for (const auto &k : keys) ZynHashmap_set(m, k.c_str(), m);
    benchmark::DoNotOptimize(m);
    ZynHashmap_release(m);
  }
  // One item is one key, so rates for 16, 256 and 4096 keys can be compared directly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void hashmap_insert_peer(benchmark::State &state) {
  auto keys = makeKeys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::string, void *> m;
    // The peer map is declared inside the loop, so its destruction is timed just as the explicit
    // release is on the other side.
    for (const auto &k : keys) m[k] = &m;
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void hashmap_find_ours(benchmark::State &state) {
  auto keys = makeKeys(static_cast<size_t>(state.range(0)));
  ZynHashmap *m = ZynHashmap_new();
  for (const auto &k : keys) ZynHashmap_set(m, k.c_str(), m);
  for (auto _ : state) {
    for (const auto &k : keys) benchmark::DoNotOptimize(ZynHashmap_find(m, k.c_str(), -1));
  }
  // Released after the loop, which keeps teardown out of the lookup time.
  ZynHashmap_release(m);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void hashmap_find_peer(benchmark::State &state) {
  auto keys = makeKeys(static_cast<size_t>(state.range(0)));
  std::unordered_map<std::string, void *> m;
  for (const auto &k : keys) m[k] = &m;
  for (auto _ : state) {
    for (const auto &k : keys) benchmark::DoNotOptimize(m.find(k));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(hashmap_insert_ours)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(hashmap_insert_peer)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(hashmap_find_ours)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(hashmap_find_peer)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK_MAIN();
