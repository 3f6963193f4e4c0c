// Shading a full-HD rgba bitmap (saturation and contrast) against a straightforward loop doing the
// same saturation step and three 256-entry table lookups per pixel.
#include <random>
#include <vector>

#include "lumora/memory.h"
#include "lumora/shader.h"
#include "qorn_bench.h"

namespace {

// A saturation step followed by a contrast step is timed over one noisy frame. The Lumora version
// configures a shader once and applies it repeatedly; the peer uses fixed-point arithmetic with
// 1024 as one, plus a prepared table. Both work on the same pixels again on each pass.
constexpr int kW = 1920, kH = 1080;

void fillNoise(uint8_t *p, size_t n) {
  std::mt19937 rng(9);
  for (size_t i = 0; i < n; i++) p[i] = uint8_t(rng());
}

void shade_ours(benchmark::State &state) {
  LumoraBitmap *b = LumoraBitmap_new();
  LumoraBitmap_resize(b, kW, kH);
  LumoraBitmap_lock(b);
  fillNoise(LumoraBitmap_getBuffer(b), size_t(kW) * kH * 4);
  LumoraBitmap_unlock(b);
  LumoraShader *s = LumoraShader_new();
  LumoraShader_scaleSaturation(s, 1.5);
  LumoraShader_addContrast(s, 0.2);
  for (auto _ : state) LumoraShader_applyToBitmap(b, s);
  LumoraShader_release(s);
  LumoraBitmap_release(b);
}

void shade_peer(benchmark::State &state) {
  std::vector<uint8_t> px(size_t(kW) * kH * 4);
  fillNoise(px.data(), px.size());
  uint8_t table[3][256];
  const int k = 1228;  // contrast 1.2 x 1024
  for (int i = 0; i < 256; i++) {
    // Contrast pivots on 128: input 200 gives (245600 - 26112) >> 10 = 214, while 0 gives -26 and
    // is clamped to 0.
    int v = (i * k + (1024 - k) * 128) >> 10;
    table[0][i] = table[1][i] = table[2][i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  const int s = 1536;
  for (auto _ : state) {
    for (size_t i = 0; i < px.size(); i += 4) {
      int r = px[i], g = px[i + 1], b = px[i + 2];
      // The weights add up to 1024, so a grey pixel's y equals its own level.
      const int y = (306 * r + 601 * g + 117 * b) >> 10;
      // With s above 1024 this is negative, pushing channels away from y; a grey pixel is
      // unchanged, since 1536 - 512 = 1024.
      const int keep = (1024 - s) * y;
      r = (r * s + keep) >> 10, g = (g * s + keep) >> 10, b = (b * s + keep) >> 10;
      // Clamping must come before the table lookup: pure red gives r = 344 and g = -38, both
      // outside the 256 entries.
      r = r < 0 ? 0 : r > 255 ? 255 : r;
      g = g < 0 ? 0 : g > 255 ? 255 : g;
      b = b < 0 ? 0 : b > 255 ? 255 : b;
      px[i] = table[0][r], px[i + 1] = table[1][g], px[i + 2] = table[2][b];
    }
    benchmark::DoNotOptimize(px.data());
  }
}

}  // namespace

BENCHMARK(shade_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(shade_peer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
