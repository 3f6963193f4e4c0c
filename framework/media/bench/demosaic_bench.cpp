// BG10 demosaic of a 2592x1944 mosaic against a memcpy of the same input (the bound on reading
// it once).
#include <cstring>
#include <random>
#include <vector>

#include "qorn_bench.h"
#include "zynmedia/convert.h"

namespace {

constexpr int kW = 2592, kH = 1944;

std::vector<uint16_t> mosaic() {
  std::vector<uint16_t> v(size_t(kW) * kH);
  // The fixed seed gives both benchmarks the same samples on every run, and the mask keeps each
  // one within 10 bits, 0 to 1023, in its 16-bit slot.
  std::mt19937 rng(1);
  for (auto &s : v) s = uint16_t(rng() & 1023);
  return v;
}

void bg10Demosaic5mp_ours(benchmark::State &state) {
  std::vector<uint16_t> src = mosaic();
  // Half the mosaic's width and height at three bytes a pixel: 1296 x 972 x 3 = 3779136 bytes.
  std::vector<uint8_t> dst(size_t(kW / 2) * (kH / 2) * 3);
  for (auto _ : state) {
    ZynMediaDemosaic_bggr10(kW, kH, reinterpret_cast<const uint8_t *>(src.data()),
                            int64_t(src.size() * 2), 0, dst.data(), ZYN_MEDIA_LAYOUT_RGB);
    benchmark::DoNotOptimize(dst.data());
  }
}

void bg10Demosaic5mp_peer(benchmark::State &state) {
  // The copy's destination is as large as the mosaic, 10077696 bytes, so this side writes more
  // than the demosaic's output buffer holds.
  std::vector<uint16_t> src = mosaic(), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * 2);
    benchmark::DoNotOptimize(dst.data());
  }
}

}  // namespace

BENCHMARK(bg10Demosaic5mp_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(bg10Demosaic5mp_peer)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
