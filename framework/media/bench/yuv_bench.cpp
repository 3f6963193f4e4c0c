// YUYV to RGB of a 1280x720 frame against swscale (point sampling, one thread).
extern "C" {
#include <libswscale/swscale.h>
}

#include <random>
#include <vector>

#include "qorn_bench.h"
#include "zynmedia/convert.h"

namespace {

// Compares ZynMediaYuv_yuyvToRgb with swscale on a 1280x720 frame of random bytes, the same for
// both because the seed is fixed. Each benchmark fills its buffers before the timed loop and
// reuses them, so allocation stays out of the measurement.
constexpr int kW = 1280, kH = 720;

std::vector<uint8_t> yuyvFrame() {
  std::vector<uint8_t> v(size_t(kW) * kH * 2);
  std::mt19937 rng(1);
  for (auto &b : v) b = uint8_t(rng());
  return v;
}

void yuyv720p_ours(benchmark::State &state) {
  std::vector<uint8_t> src = yuyvFrame(), dst(size_t(kW) * kH * 3);
  for (auto _ : state) {
    ZynMediaYuv_yuyvToRgb(kW, kH, src.data(), int64_t(src.size()), dst.data(),
                          ZYN_MEDIA_LAYOUT_RGB);
    benchmark::DoNotOptimize(dst.data());
  }
}

void yuyv720p_peer(benchmark::State &state) {
  std::vector<uint8_t> src = yuyvFrame(), dst(size_t(kW) * kH * 3);
  // Created once outside the loop, so the scaler's setup is not timed. Source and destination
  // sizes match, leaving only the pixel format to change.
  SwsContext *ctx = sws_getContext(kW, kH, AV_PIX_FMT_YUYV422, kW, kH, AV_PIX_FMT_RGB24, SWS_POINT,
                                   nullptr, nullptr, nullptr);
  const uint8_t *srcPlanes[1] = {src.data()};
  uint8_t *dstPlanes[1] = {dst.data()};
  // Packed rows: 2560 bytes of YUYV in, 3840 bytes of RGB out.
  const int srcStride[1] = {kW * 2}, dstStride[1] = {kW * 3};
  for (auto _ : state) {
    sws_scale(ctx, srcPlanes, srcStride, 0, kH, dstPlanes, dstStride);
    benchmark::DoNotOptimize(dst.data());
  }
  sws_freeContext(ctx);
}

}  // namespace

BENCHMARK(yuyv720p_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(yuyv720p_peer)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
