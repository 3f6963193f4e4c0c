// Whole-frame conversions against swscale at the same size (point sampling, one thread):
// rgba to bgra, rgb to rgba, and opaque rgba to gray.
extern "C" {
#include <libswscale/swscale.h>
}

#include <random>
#include <vector>

#include "lumora/colorspace.h"
#include "qorn_bench.h"

namespace {

// These benchmarks time the conversion of one full frame between pixel layouts. Source and
// destination buffers are built before the timing loop, so random filling and allocation stay out
// of the figures. The swscale cases all go through one shared runner that takes the two formats
// and their bytes per pixel, while the Lumora cases call the library directly. Source frames come
// from a fixed seed, so runs can be compared.
constexpr int kW = 1920, kH = 1080;

// The opaque flag only matters at 4 bytes per pixel, where bytes 3, 7, 11 and so on become 255; a
// 3-byte frame has no alpha to overwrite.
std::vector<uint8_t> frame(int bpp, bool opaque) {
  std::vector<uint8_t> v(size_t(kW) * kH * size_t(bpp));
  std::mt19937 rng(1);
  for (size_t i = 0; i < v.size(); i++) v[i] = uint8_t(rng());
  if (opaque && bpp == 4) {
    for (size_t i = 3; i < v.size(); i += 4) v[i] = 255;
  }
  return v;
}

// Source and destination sizes are equal, so swscale only changes the layout. The context is built
// once and reused, which keeps its setup cost untimed.
void runSws(benchmark::State &state, AVPixelFormat from, int fromBpp, AVPixelFormat to, int toBpp) {
  std::vector<uint8_t> src = frame(fromBpp, true), dst(size_t(kW) * kH * size_t(toBpp));
  SwsContext *ctx = sws_getContext(kW, kH, from, kW, kH, to, SWS_POINT, nullptr, nullptr, nullptr);
  const uint8_t *srcPlanes[1] = {src.data()};
  uint8_t *dstPlanes[1] = {dst.data()};
  const int srcStride[1] = {kW * fromBpp}, dstStride[1] = {kW * toBpp};
  for (auto _ : state) {
    sws_scale(ctx, srcPlanes, srcStride, 0, kH, dstPlanes, dstStride);
    benchmark::DoNotOptimize(dst.data());
  }
  sws_freeContext(ctx);
}

void rgbaToBgra_ours(benchmark::State &state) {
  std::vector<uint8_t> src = frame(4, false), dst(src.size());
  for (auto _ : state) {
    LumoraColorSpace_convertImage(src.data(), 1, 0, dst.data(), 2, 0, kW, kH, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
}
void rgbaToBgra_peer(benchmark::State &state) {
  runSws(state, AV_PIX_FMT_RGBA, 4, AV_PIX_FMT_BGRA, 4);
}

void rgbToRgba_ours(benchmark::State &state) {
  std::vector<uint8_t> src = frame(3, false), dst(size_t(kW) * kH * 4);
  for (auto _ : state) {
    LumoraColorSpace_convertImage(src.data(), 11, 0, dst.data(), 1, 0, kW, kH, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
}
void rgbToRgba_peer(benchmark::State &state) {
  runSws(state, AV_PIX_FMT_RGB24, 3, AV_PIX_FMT_RGBA, 4);
}

void rgbaToGray_ours(benchmark::State &state) {
  std::vector<uint8_t> src = frame(4, true), dst(size_t(kW) * kH);
  for (auto _ : state) {
    // The destination comes first here, unlike in convertImage. The frame is passed as a single
    // run of 1920 x 1080 = 2,073,600 pixels, which works because its rows have no gaps.
    LumoraColorSpace_convertPixels(dst.data(), 13, src.data(), 1, kW * kH, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
}
void rgbaToGray_peer(benchmark::State &state) {
  runSws(state, AV_PIX_FMT_RGBA, 4, AV_PIX_FMT_GRAY8, 1);
}

}  // namespace

BENCHMARK(rgbaToBgra_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(rgbaToBgra_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(rgbToRgba_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(rgbToRgba_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(rgbaToGray_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(rgbaToGray_peer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
