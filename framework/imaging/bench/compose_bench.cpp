// Composition and fills against pixman: rows composed "over" with random straight alpha against
// pixman's OVER on premultiplied data (the arithmetic differs: a division per channel here), and
// a replace fill against pixman_fill.
#include <pixman.h>

#include <random>
#include <vector>

#include "lumora/compose.h"
#include "lumora/memory.h"
#include "lumora/pixels.h"
#include "qorn_bench.h"

namespace {

// Composition and solid fills are timed here on full frames, each in a Lumora and a pixman
// version. Both composition cases draw from the same seeded generator, one keeping straight alpha
// and the other premultiplying, as each library expects. Destinations are not restored between
// passes, so later passes composite onto earlier results.
constexpr int kW = 1920, kH = 1080;

// One 32-bit draw supplies a whole pixel: the low three bytes are colour and the top byte is
// alpha. Premultiplying scales colour by alpha and truncates, so colour 200 at alpha 128 becomes
// 25600 / 255 = 100.
std::vector<uint8_t> randomPixels(bool premultiply) {
  std::vector<uint8_t> v(size_t(kW) * kH * 4);
  std::mt19937 rng(3);
  for (size_t i = 0; i < v.size(); i += 4) {
    const uint32_t r = rng();
    const uint8_t a = uint8_t(r >> 24);
    for (int k = 0; k < 3; k++) {
      const uint8_t c = uint8_t(r >> (8 * k));
      v[i + size_t(k)] = premultiply ? uint8_t(c * a / 255) : c;
    }
    v[i + 3] = a;
  }
  return v;
}

void composeOver_ours(benchmark::State &state) {
  std::vector<uint8_t> src = randomPixels(false), dst = randomPixels(false);
  for (auto _ : state) {
    for (int y = 0; y < kH; y++) {
      const size_t at = size_t(y) * kW * 4;
      LumoraCompose_rows(dst.data() + at, 1, kW, src.data() + at, 1, kW, LUMORA_COMPOSE_OVER);
    }
    benchmark::DoNotOptimize(dst.data());
  }
}

void composeOver_peer(benchmark::State &state) {
  std::vector<uint8_t> src = randomPixels(true), dst = randomPixels(true);
  // Pixman uses the vector's memory in place and does not free it, so the vectors must outlive
  // both images. On a little-endian machine this format keeps alpha in byte 3, where randomPixels
  // puts it.
  pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                               reinterpret_cast<uint32_t *>(src.data()), kW * 4);
  pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                               reinterpret_cast<uint32_t *>(dst.data()), kW * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::DoNotOptimize(dst.data());
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
}

void replaceFill_ours(benchmark::State &state) {
  LumoraBitmap *b = LumoraBitmap_new();
  LumoraBitmap_resize(b, kW, kH);
  const uint8_t colour[4] = {10, 20, 30, 255};
  for (auto _ : state) {
    LumoraBitmap_drawBoxAt(b, colour, LUMORA_COMPOSE_REPLACE, 0, 0, kW, kH);
  }
  LumoraBitmap_release(b);
}

void replaceFill_peer(benchmark::State &state) {
  std::vector<uint32_t> bits(size_t(kW) * kH);
  for (auto _ : state) {
    // The stride here counts 32-bit words, not bytes as in pixman_image_create_bits. Stored
    // little-endian, the value gives the bytes 10, 20, 30, 255, the same colour as in
    // replaceFill_ours.
    pixman_fill(bits.data(), kW, 32, 0, 0, kW, kH, 0xff1e140au);
    benchmark::DoNotOptimize(bits.data());
  }
}

}  // namespace

BENCHMARK(composeOver_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(composeOver_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(replaceFill_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(replaceFill_peer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
