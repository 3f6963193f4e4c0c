// Matrix products and inverses against GLM's mat4 operations on the same matrices.
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <random>
#include <vector>

#include "qorn_bench.h"
#include "zyngpu/matrix.h"

namespace {

// Each pair of benchmarks walks the same pool of 256 pseudo-random matrices, one step per
// iteration, so the timings cover varied inputs without the cost of generating them. The pool is
// filled before the timed loop and read by index modulo its size. Inverses are measured on general
// matrices and again on affine ones, with the same calls in both cases.
constexpr int kCount = 256;

struct Matrices {
  std::vector<glm::mat4> m;  // column-major floats, the same layout as ours
  explicit Matrices(bool affine) : m(kCount) {
    // The fixed seed gives both sides of a comparison identical matrices.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-2, 2);
    for (glm::mat4 &x : m) {
      float *f = glm::value_ptr(x);
      for (int i = 0; i < 16; ++i) f[i] = d(rng);
      // In column-major order, indices 3, 7, 11 and 15 form the bottom row, which becomes 0 0 0 1.
      if (affine) f[3] = f[7] = f[11] = 0, f[15] = 1;
    }
  }
  // The index wraps, so the product at i = 255 pairs matrix 255 with matrix 0.
  float *at(int i) { return glm::value_ptr(m[i % kCount]); }
};

void multiply_ours(benchmark::State &state) {
  Matrices a(false);
  float out[16];
  int i = 0;
  for (auto _ : state) {
    ZynGPU_matrixMultiply(out, a.at(i), a.at(i + 1));
    benchmark::DoNotOptimize(out);
    ++i;
  }
}
BENCHMARK(multiply_ours);

void multiply_peer(benchmark::State &state) {
  Matrices a(false);
  glm::mat4 out;
  int i = 0;
  for (auto _ : state) {
    out = a.m[i % kCount] * a.m[(i + 1) % kCount];
    benchmark::DoNotOptimize(out);
    ++i;
  }
}
BENCHMARK(multiply_peer);

// The flag changes only the input data; the inverse function called is the same.
template <bool affine>
void inverseOurs(benchmark::State &state) {
  Matrices a(affine);
  float out[16];
  int i = 0;
  for (auto _ : state) {
    ZynGPU_matrixInverse(out, a.at(i++));
    benchmark::DoNotOptimize(out);
  }
}

template <bool affine>
void inversePeer(benchmark::State &state) {
  Matrices a(affine);
  glm::mat4 out;
  int i = 0;
  for (auto _ : state) {
    out = glm::inverse(a.m[i++ % kCount]);
    benchmark::DoNotOptimize(out);
  }
}

void inverse_ours(benchmark::State &state) { inverseOurs<false>(state); }
void inverse_peer(benchmark::State &state) { inversePeer<false>(state); }
void affine_inverse_ours(benchmark::State &state) { inverseOurs<true>(state); }
void affine_inverse_peer(benchmark::State &state) { inversePeer<true>(state); }
BENCHMARK(inverse_ours);
BENCHMARK(inverse_peer);
BENCHMARK(affine_inverse_ours);
BENCHMARK(affine_inverse_peer);

}  // namespace

BENCHMARK_MAIN();
