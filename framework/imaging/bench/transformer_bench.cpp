// The Transformer against swscale's area scaler (one thread): 4000x3000 rgba into 800x600 rgba,
// plain and in linear light; and the put of interleaved bgr rows into an rgba bitmap against
// swscale's BGR24 to RGBA.
extern "C" {
#include <libswscale/swscale.h>
}

#include <random>
#include <vector>

#include "lumora/memory.h"
#include "lumora/transfer.h"
#include "lumora/transformer.h"
#include "qorn_bench.h"

namespace {

// Two jobs are timed: shrinking a large picture, and storing packed three-byte rows in a four-byte
// bitmap. The shrinking cases feed a Transformer row by row into a bitmap that is kept across
// passes, and two thin wrappers choose whether linear light is on. The swscale peers create their
// context before the loop and hand over the whole frame in one call. Noise comes from a fixed
// seed, so inputs repeat between runs.
std::vector<uint8_t> noise(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(5);
  for (uint8_t &b : v) b = uint8_t(rng());
  return v;
}

constexpr int kSW = 4000, kSH = 3000, kDW = 800, kDH = 600;

// Alpha is forced to 255, so only the colour channels vary.
void scaleDown(benchmark::State &state, bool linear) {
  std::vector<uint8_t> src = noise(size_t(kSW) * kSH * 4);
  for (size_t i = 3; i < src.size(); i += 4) src[i] = 255;
  LumoraBitmap *dst = LumoraBitmap_new();
  LumoraBitmap_resize(dst, kDW, kDH);
  for (auto _ : state) {
    // A Transformer is made and released on each pass, so its setup is part of the measured time.
    // Geometry, target and light mode are set before the first row goes in.
    Transformer *t = Transformer_new();
    Transformer_setGeometry(t, kSW, kSH, kDW, kDH);
    Transformer_setTarget(t, dst, 0, 0);
    Transformer_setLinearLight(t, linear);
    // Rows go in from top to bottom, 16000 bytes apart, and all 3000 are pushed before the
    // release.
    for (int y = 0; y < kSH; y++) Transformer_pushLine(t, src.data() + size_t(y) * kSW * 4);
    Transformer_release(t);
  }
  LumoraBitmap_release(dst);
}

void scaleDown_ours(benchmark::State &state) { scaleDown(state, false); }
void scaleDownLinear_ours(benchmark::State &state) { scaleDown(state, true); }

void scaleDown_peer(benchmark::State &state) {
  std::vector<uint8_t> src = noise(size_t(kSW) * kSH * 4), dst(size_t(kDW) * kDH * 4);
  // The picture shrinks by 5 in both directions, so area scaling averages 5 x 5 = 25 source pixels
  // into each result.
  SwsContext *ctx = sws_getContext(kSW, kSH, AV_PIX_FMT_RGBA, kDW, kDH, AV_PIX_FMT_RGBA, SWS_AREA,
                                   nullptr, nullptr, nullptr);
  const uint8_t *sp[1] = {src.data()};
  uint8_t *dp[1] = {dst.data()};
  const int ss[1] = {kSW * 4}, ds[1] = {kDW * 4};
  for (auto _ : state) {
    sws_scale(ctx, sp, ss, 0, kSH, dp, ds);
    benchmark::DoNotOptimize(dst.data());
  }
  sws_freeContext(ctx);
}
// This repeats the plain swscale run with no linear-light step, so it serves as a reference time
// and not as the same computation.
void scaleDownLinear_peer(benchmark::State &state) { scaleDown_peer(state); }

constexpr int kW = 1920, kH = 1080;

void putBGR_ours(benchmark::State &state) {
  std::vector<uint8_t> src = noise(size_t(kW) * kH * 3);
  LumoraBitmap *b = LumoraBitmap_new();
  LumoraBitmap_resize(b, kW, kH);
  // No stride is passed: the source rows are packed at 1920 x 3 = 5760 bytes.
  for (auto _ : state) LumoraBitmap_putBGR(b, src.data(), 0, 0, kW, kH);
  LumoraBitmap_release(b);
}

void putBGR_peer(benchmark::State &state) {
  std::vector<uint8_t> src = noise(size_t(kW) * kH * 3), dst(size_t(kW) * kH * 4);
  // Equal sizes on both sides leave swscale only the reordering of channels and the added alpha
  // byte.
  SwsContext *ctx = sws_getContext(kW, kH, AV_PIX_FMT_BGR24, kW, kH, AV_PIX_FMT_RGBA, SWS_POINT,
                                   nullptr, nullptr, nullptr);
  const uint8_t *sp[1] = {src.data()};
  uint8_t *dp[1] = {dst.data()};
  const int ss[1] = {kW * 3}, ds[1] = {kW * 4};
  for (auto _ : state) {
    sws_scale(ctx, sp, ss, 0, kH, dp, ds);
    benchmark::DoNotOptimize(dst.data());
  }
  sws_freeContext(ctx);
}

}  // namespace

BENCHMARK(scaleDown_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(scaleDown_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(scaleDownLinear_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(scaleDownLinear_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(putBGR_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(putBGR_peer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
