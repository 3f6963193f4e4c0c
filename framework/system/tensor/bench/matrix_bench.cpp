// Copying a packed 1024 x 1024 matrix in and out against memcpy of the same bytes.
#include <cstring>
#include <vector>

#include "qorn_bench.h"
#include "zyntensor/matrix.h"

namespace {

// Times the matrix copy calls against a bare memcpy in both directions, on a matrix and a buffer
// of equal size built before the timed loop. Every function reports bytes, so the figures of a
// pair compare directly.
constexpr int32_t kSide = 1024;
constexpr size_t kFloats = (size_t)kSide * kSide;

struct Data {
  // Packed rows leave no gaps, so the data is one run of kFloats floats; the memcpy benchmarks
  // depend on this.
  ZynMatrix *matrix = ZynMatrix_create(kSide, kSide, 1);
  std::vector<float> buffer = std::vector<float>(kFloats, 1.5f);
  Data() { ZynMatrix_fill(matrix, 0.5f); }
  ~Data() { ZynMatrix_release(matrix); }
};

void matrix_copy_from_ours(benchmark::State &state) {
  Data d;
  for (auto _ : state) {
    ZynMatrix_copyFrom(d.matrix, d.buffer.data(), 0);
    benchmark::ClobberMemory();
  }
  // Each iteration moves 1024 x 1024 x 4 = 4194304 bytes.
  state.SetBytesProcessed((int64_t)(state.iterations() * kFloats * 4));
}

void matrix_copy_from_peer(benchmark::State &state) {
  Data d;
  for (auto _ : state) {
    // Goes straight to the buffer, without the checks and layout test of the matrix call.
    std::memcpy(ZynMatrix_getData(d.matrix), d.buffer.data(), kFloats * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kFloats * 4));
}

void matrix_copy_to_ours(benchmark::State &state) {
  Data d;
  for (auto _ : state) {
    ZynMatrix_copyTo(d.matrix, d.buffer.data(), 0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kFloats * 4));
}

void matrix_copy_to_peer(benchmark::State &state) {
  Data d;
  for (auto _ : state) {
    std::memcpy(d.buffer.data(), ZynMatrix_getData(d.matrix), kFloats * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kFloats * 4));
}

}  // namespace

BENCHMARK(matrix_copy_from_ours);
BENCHMARK(matrix_copy_from_peer);
BENCHMARK(matrix_copy_to_ours);
BENCHMARK(matrix_copy_to_peer);

BENCHMARK_MAIN();
