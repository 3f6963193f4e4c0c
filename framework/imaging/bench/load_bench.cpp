// Loading a 4000x3000 P6 picture from memory through the test codec into an rgb bitmap, against
// reading the same bytes from a memory stream and copying the rows into a buffer.
#include <cstring>
#include <random>
#include <vector>

#include "lumora/load.h"
#include "lumora/memory.h"
#include "qorn_bench.h"
#include "test_codecs.h"

namespace {

constexpr int kW = 4000, kH = 3000;

std::vector<uint8_t> picture() {
  std::vector<uint8_t> v(size_t(kW) * kH * 3);
  std::mt19937 rng(3);
  for (uint8_t &b : v) b = uint8_t(rng());
  return lumoratest::pnmBytes(6, kW, kH, v);
}

void loadP6_ours(benchmark::State &state) {
  const std::vector<uint8_t> bytes = picture();
  LumoraBitmap *b = LumoraBitmap_newRGB();
  for (auto _ : state) {
    ZynStream *s = ZynStream_newMemory(bytes.data(), bytes.size());
    LumoraBitmap_load(b, s, nullptr);
    ZynStream_release(s);
  }
  LumoraBitmap_release(b);
}

void loadP6_peer(benchmark::State &state) {
  const std::vector<uint8_t> bytes = picture();
  const size_t header = bytes.size() - size_t(kW) * kH * 3, rowBytes = size_t(kW) * 3;
  std::vector<uint8_t> row(rowBytes), image(rowBytes * kH);
  for (auto _ : state) {
    ZynStream *s = ZynStream_newMemory(bytes.data(), bytes.size());
    ZynStream_read(s, nullptr, int64_t(header));
    for (int y = 0; y < kH; y++) {
      ZynStream_readFully(s, row.data(), int64_t(rowBytes));
      memcpy(image.data() + size_t(y) * rowBytes, row.data(), rowBytes);
    }
    benchmark::DoNotOptimize(image.data());
    ZynStream_release(s);
  }
}

}  // namespace

BENCHMARK(loadP6_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(loadP6_peer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
