// Object creation and reference counting against malloc/free and std::shared_ptr, measured in the
// same run.
#include <stdlib.h>

#include <memory>

#include "qorn_bench.h"
#include "zynsal/object.h"

namespace {

constexpr int kPayload = 48;

ZynClass *benchClass() {
  static ZynClass *cls = ZynClass_register("BenchObject", kPayload, nullptr, nullptr, nullptr);
  return cls;
}

// The header lives in the same block, so the peer allocates the same total size.
void new_release_ours(benchmark::State &state) {
  ZynClass *cls = benchClass();
  for (auto _ : state) {
    void *o = ZynObject_new(cls, 0);
    benchmark::DoNotOptimize(o);
    ZynObject_release(o, cls);
  }
}
BENCHMARK(new_release_ours);

void new_release_peer(benchmark::State &state) {
  for (auto _ : state) {
    void *o = malloc(kPayload + 32);
    benchmark::DoNotOptimize(o);
    free(o);
  }
}
BENCHMARK(new_release_peer);

// One object shared by all threads.
void *gShared = nullptr;
std::shared_ptr<char[]> gSharedPtr;

void retain_release_shared_ours(benchmark::State &state) {
  if (state.thread_index() == 0) gShared = ZynObject_new(benchClass(), 0);
  for (auto _ : state) {
    // Thread 0 made the object before the timed loop; the start barrier orders it for the rest.
    ZynObject_retain(gShared, benchClass());
    ZynObject_release(gShared, benchClass());
  }
  if (state.thread_index() == 0) ZynObject_releaseAny(gShared);
}
BENCHMARK(retain_release_shared_ours)->Threads(8)->UseRealTime();

void retain_release_shared_peer(benchmark::State &state) {
  if (state.thread_index() == 0) gSharedPtr = std::shared_ptr<char[]>(new char[kPayload]);
  for (auto _ : state) {
    std::shared_ptr<char[]> copy = gSharedPtr;
    benchmark::DoNotOptimize(copy);
  }
  if (state.thread_index() == 0) gSharedPtr.reset();
}
BENCHMARK(retain_release_shared_peer)->Threads(8)->UseRealTime();

// Each thread with its own object of the same class.
void retain_release_own_ours(benchmark::State &state) {
  void *o = ZynObject_new(benchClass(), 0);
  for (auto _ : state) {
    ZynObject_retain(o, benchClass());
    ZynObject_release(o, benchClass());
  }
  ZynObject_releaseAny(o);
}
BENCHMARK(retain_release_own_ours)->Threads(8)->UseRealTime();

void retain_release_own_peer(benchmark::State &state) {
  auto own = std::shared_ptr<char[]>(new char[kPayload]);
  for (auto _ : state) {
    std::shared_ptr<char[]> copy = own;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(retain_release_own_peer)->Threads(8)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
