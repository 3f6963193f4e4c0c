// The scalar half path against Imath's half type, compiled for the baseline processor so that
// Imath runs its own scalar code too; 64 Ki elements each way.
#include <Imath/half.h>

#include <vector>

#include "qorn_bench.h"
#include "zyntensor/half.h"

namespace {

// Each pair of benchmarks runs the same conversion over the same generated array, once through
// ZynHalf and once element by element through Imath, and reports elements per second. Data is
// rebuilt at the start of each function, outside the timed loop.
constexpr int32_t kCount = 64 * 1024;

struct Data {
  std::vector<float> floats = std::vector<float>(kCount);
  std::vector<uint16_t> halves = std::vector<uint16_t>(kCount);
  Data() {
    // The unsigned product wraps, which scatters the values between -500 and about 500: i = 0
    // gives -500, and i = 1 gives remainder 35761, so about -142.39.
    for (int32_t i = 0; i < kCount; ++i)
      floats[i] = (float)((i * 2654435761u) % 100000) * 0.01f - 500.0f;
    // Gives the to-float benchmarks real halves to read.
    ZynHalf_fromFloats(halves.data(), floats.data(), kCount);
  }
};

void scalar_to_half_ours(benchmark::State &state) {
  Data d;
  for (auto _ : state) {
    ZynHalf_fromFloats(d.halves.data(), d.floats.data(), kCount);
    // Makes the compiler treat the stored results as observed, so the conversion cannot be
    // dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void scalar_to_half_peer(benchmark::State &state) {
  Data d;
  for (auto _ : state) {
    for (int32_t i = 0; i < kCount; ++i) d.halves[i] = Imath::half(d.floats[i]).bits();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void scalar_to_float_ours(benchmark::State &state) {
  Data d;
  for (auto _ : state) {
    ZynHalf_toFloats(d.floats.data(), d.halves.data(), kCount);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void scalar_to_float_peer(benchmark::State &state) {
  Data d;
  for (auto _ : state) {
    for (int32_t i = 0; i < kCount; ++i) {
      Imath::half h;
      h.setBits(d.halves[i]);
      d.floats[i] = (float)h;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

BENCHMARK(scalar_to_half_ours);
BENCHMARK(scalar_to_half_peer);
BENCHMARK(scalar_to_float_ours);
BENCHMARK(scalar_to_float_peer);

BENCHMARK_MAIN();
