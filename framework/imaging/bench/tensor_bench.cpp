// Bitmaps to tensors: the letterboxed classifier input of a 1920x1080 rgba frame at 224x224
// against swscale's area scaler (one thread) to 224x224 rgb followed by a byte-to-float loop; and
// the plain conversion of a 1920x1080 rgb bitmap to three float channels against a loop of the
// defining arithmetic (the same bits).
extern "C" {
#include <libswscale/swscale.h>
}

#include <random>
#include <vector>

#include "lumora/memory.h"
#include "lumora/tensor.h"
#include "qorn_bench.h"

namespace {

constexpr int kW = 1920, kH = 1080, kSide = 224;

std::vector<uint8_t> noise(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(9);
  for (uint8_t &b : v) b = uint8_t(rng());
  return v;
}

LumoraBitmap *noiseBitmap(LumoraColorMode mode, int bpp, std::vector<uint8_t> *pixels) {
  *pixels = noise(size_t(kW) * kH * bpp);
  return LumoraBitmap_newFromBuffer(mode, kW, kH, kW * bpp, pixels->data());
}

void scaledTensor_ours(benchmark::State &state) {
  std::vector<uint8_t> pixels;
  LumoraBitmap *b = noiseBitmap(LUMORA_MODE_RGBA, 4, &pixels);
  for (auto _ : state) {
    ZynTensor *t = LumoraBitmap_toScaledTensor(b, kSide, kSide);
    benchmark::DoNotOptimize(t);
    ZynTensor_release(t);
  }
  LumoraBitmap_release(b);
}

void scaledTensor_peer(benchmark::State &state) {
  std::vector<uint8_t> src = noise(size_t(kW) * kH * 4), rgb(size_t(kSide) * kSide * 3);
  std::vector<float> out(rgb.size());
  SwsContext *ctx = sws_getContext(kW, kH, AV_PIX_FMT_RGBA, kSide, kSide, AV_PIX_FMT_RGB24,
                                   SWS_AREA, nullptr, nullptr, nullptr);
  const uint8_t *sp[1] = {src.data()};
  uint8_t *dp[1] = {rgb.data()};
  const int ss[1] = {kW * 4}, ds[1] = {kSide * 3};
  for (auto _ : state) {
    sws_scale(ctx, sp, ss, 0, kH, dp, ds);
    for (size_t i = 0; i < rgb.size(); i++) out[i] = float(rgb[i]) / 255.0f;
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(ctx);
}

void toTensor_ours(benchmark::State &state) {
  std::vector<uint8_t> pixels;
  LumoraBitmap *b = noiseBitmap(LUMORA_MODE_RGB, 3, &pixels);
  for (auto _ : state) {
    ZynTensor *t = LumoraBitmap_toTensor(b, 3, 0.0f, 1.0f);
    benchmark::DoNotOptimize(t);
    ZynTensor_release(t);
  }
  LumoraBitmap_release(b);
}

void toTensor_peer(benchmark::State &state) {
  std::vector<uint8_t> src = noise(size_t(kW) * kH * 3);
  const float low = 0.0f, high = 1.0f;
  for (auto _ : state) {
    // The same allocation as ours, then the definition per value.
    ZynTensor *t = ZynTensor_create(ZYN_TENSOR_FLOAT, 0, 3, kH, kW, 3);
    float *out = static_cast<float *>(ZynTensor_getPointer(t, 0));
    for (size_t i = 0; i < src.size(); i++) {
      out[i] = float(double(float(src[i]) * (high - low)) / 255.0 + double(low));
    }
    benchmark::DoNotOptimize(out);
    ZynTensor_release(t);
  }
}

}  // namespace

BENCHMARK(scaledTensor_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(scaledTensor_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(toTensor_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(toTensor_peer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
