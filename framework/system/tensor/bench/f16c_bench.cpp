// The F16C path against a bare loop of the same instructions over 64 Ki elements, each way.
#include <immintrin.h>

#include <vector>

#include "qorn_bench.h"
#include "zynsal/cpu.h"
#include "zyntensor/half.h"

namespace {

// Times conversion between 32-bit and 16-bit floats in both directions, once through the library
// and once through a minimal intrinsic loop. Each benchmark first checks the processor, then
// builds its own Data outside the timed loop and converts the same array in every iteration. The
// item counts let the library and the bare loop be compared as elements per second.
constexpr int32_t kCount = 64 * 1024;

struct Data {
  std::vector<float> floats = std::vector<float>(kCount);
  std::vector<uint16_t> halves = std::vector<uint16_t>(kCount);
  Data() {
    // The unsigned product wraps and scatters the values over -500 to 499.99, well within half
    // range; i = 1 gives 357.61 - 500 = -142.39.
    for (int32_t i = 0; i < kCount; ++i)
      floats[i] = (float)((i * 2654435761u) % 100000) * 0.01f - 500.0f;
    ZynFloat16_fromFloat32(halves.data(), floats.data(), kCount);
  }
};

// A caller must return on false, or the bare loops would execute instructions the processor lacks.
bool usable(benchmark::State &state) {
  if (ZynCPU_hasAVX() && ZynCPU_hasF16C()) return true;
  state.SkipWithError("no F16C");
  return false;
}

__attribute__((target("avx,f16c"))) void bareToHalf(uint16_t *out, const float *in, int32_t n) {
  // A tail shorter than eight is dropped; kCount is a multiple of eight, so nothing is left over.
  for (int32_t i = 0; i + 8 <= n; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
  }
}

__attribute__((target("avx,f16c"))) void bareToFloat(float *out, const uint16_t *in, int32_t n) {
  for (int32_t i = 0; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(out + i,
                     _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i))));
  }
}

void f16c_to_half_ours(benchmark::State &state) {
  if (!usable(state)) return;
  Data d;
  for (auto _ : state) {
    ZynFloat16_fromFloat32(d.halves.data(), d.floats.data(), kCount);
    // Makes the compiler treat the output as observed, so the stores cannot be optimised away.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void f16c_to_half_peer(benchmark::State &state) {
  if (!usable(state)) return;
  Data d;
  for (auto _ : state) {
    bareToHalf(d.halves.data(), d.floats.data(), kCount);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void f16c_to_float_ours(benchmark::State &state) {
  if (!usable(state)) return;
  Data d;
  for (auto _ : state) {
    ZynFloat16_toFloat32(d.floats.data(), d.halves.data(), kCount);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void f16c_to_float_peer(benchmark::State &state) {
  if (!usable(state)) return;
  Data d;
  for (auto _ : state) {
    bareToFloat(d.floats.data(), d.halves.data(), kCount);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

BENCHMARK(f16c_to_half_ours);
BENCHMARK(f16c_to_half_peer);
BENCHMARK(f16c_to_float_ours);
BENCHMARK(f16c_to_float_peer);

BENCHMARK_MAIN();
