// Filters against libvips (one thread, integer precision, no operation cache) and rotation
// against pixman's bilinear transform.
#include <pixman.h>
#include <vips/vips.h>

#include <cmath>
#include <random>
#include <vector>

#include "lumora/filter.h"
#include "lumora/memory.h"
#include "qorn_bench.h"

namespace {

// Blur, a 3x3 convolution and a 30 degree rotation are timed on seeded random pixels, so both
// sides of a comparison start from the same bytes. The libvips cases share a runner that builds a
// fresh pipeline on each pass and forces its evaluation; they depend on a one-time library start.
// The pixman rotation sets its transform up once and only repeats the compositing. The Lumora
// cases keep their bitmaps for the whole run.
std::vector<uint8_t> noise(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (uint8_t &b : v) b = uint8_t(rng());
  return v;
}

// The pixels are copied as one block, so this relies on bitmap rows of exactly w * 4 bytes. The
// buffer is fetched and written between lock and unlock.
LumoraBitmap *noiseBitmap(int w, int h) {
  LumoraBitmap *b = LumoraBitmap_new();
  LumoraBitmap_resize(b, w, h);
  LumoraBitmap_lock(b);
  const std::vector<uint8_t> px = noise(size_t(w) * h * 4, 4);
  memcpy(LumoraBitmap_getBuffer(b), px.data(), px.size());
  LumoraBitmap_unlock(b);
  return b;
}

// The static initialiser runs once, on the first call, and its outcome is kept, so after a failed
// start every libvips case is skipped. With the operation cache at 0, a repeated identical
// operation is computed again instead of being looked up.
bool vipsReady() {
  static const bool ready = [] {
    if (VIPS_INIT("lumora_filter_bench") != 0) return false;
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    return true;
  }();
  return ready;
}

// Runs a vips operation over an image in memory and makes it compute into memory.
template <class Op>
void runVips(benchmark::State &state, int w, int h, Op op) {
  if (!vipsReady()) {
    state.SkipWithError("vips did not start");
    return;
  }
  std::vector<uint8_t> px = noise(size_t(w) * h * 4, 4);
  for (auto _ : state) {
    // The image refers to px without copying it, so px must stay alive and unmoved until the image
    // is released.
    VipsImage *in = vips_image_new_from_memory(px.data(), px.size(), w, h, 4, VIPS_FORMAT_UCHAR);
    VipsImage *out = nullptr;
    op(in, &out);
    size_t size = 0;
    // Libvips evaluates lazily: op only describes the work, and this write computes the pixels. If
    // op fails, out stays null, nothing is written, and g_free accepts the null pointer.
    void *bytes = out ? vips_image_write_to_memory(out, &size) : nullptr;
    benchmark::DoNotOptimize(bytes);
    g_free(bytes);
    if (out) g_object_unref(out);
    g_object_unref(in);
  }
}

void blur_ours(benchmark::State &state) {
  LumoraBitmap *b = noiseBitmap(2000, 2000);
  // Each pass blurs the same bitmap again instead of starting from fresh noise.
  for (auto _ : state) LumoraBitmap_blur(b, 10);
  LumoraBitmap_release(b);
}

void blur_peer(benchmark::State &state) {
  runVips(state, 2000, 2000, [](VipsImage *in, VipsImage **out) {
    // The closing nullptr ends the variable list of named options; without it the call would read
    // past its arguments.
    vips_gaussblur(in, out, 10.5, "precision", VIPS_PRECISION_INTEGER, nullptr);
  });
}

// The weights add up to 5 - 4 = 1, so a flat area keeps its level: 5 x 100 - 4 x 100 = 100.
constexpr int32_t kSharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};

void convolve3x3_ours(benchmark::State &state) {
  LumoraBitmap *b = noiseBitmap(1920, 1080);
  for (auto _ : state) LumoraBitmap_convolve(b, kSharpen, 1, 3, 3, 1, 1, 0);
  LumoraBitmap_release(b);
}

void convolve3x3_peer(benchmark::State &state) {
  runVips(state, 1920, 1080, [](VipsImage *in, VipsImage **out) {
    // The weights are variable arguments read as doubles, so they need the decimal point; a plain
    // 0 would be passed as an int and misread.
    VipsImage *mask = vips_image_new_matrixv(3, 3, 0.0, -1.0, 0.0, -1.0, 5.0, -1.0, 0.0, -1.0, 0.0);
    vips_conv(in, out, mask, "precision", VIPS_PRECISION_INTEGER, nullptr);
    // This drops only the local reference; the output pipeline holds its own, so the mask survives
    // until runVips evaluates it.
    g_object_unref(mask);
  });
}

void rotate30_ours(benchmark::State &state) {
  LumoraBitmap *src = noiseBitmap(1920, 1080), *dst = noiseBitmap(1920, 1080);
  for (auto _ : state) LumoraBitmap_rotate(dst, src, 960, 540, 30);
  LumoraBitmap_release(src);
  LumoraBitmap_release(dst);
}

void rotate30_peer(benchmark::State &state) {
  std::vector<uint8_t> src = noise(size_t(1920) * 1080 * 4, 4), dst(src.size());
  pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1920, 1080,
                                               reinterpret_cast<uint32_t *>(src.data()), 1920 * 4);
  pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1920, 1080,
                                               reinterpret_cast<uint32_t *>(dst.data()), 1920 * 4);
  // Destination to source: rotate about the centre.
  const double a = 30 * M_PI / 180, c = std::cos(a), sn = std::sin(a);
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  // Each call adds a step after the earlier ones: the centre moves to the origin, the plane turns,
  // and the centre moves back. Thus (960, 540) goes to (0, 0) and returns to (960, 540). In
  // another order the image would turn about a different point.
  pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(-960),
                             pixman_double_to_fixed(-540));
  pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(c), pixman_double_to_fixed(sn));
  pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(960), pixman_double_to_fixed(540));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, 1920, 1080);
    benchmark::DoNotOptimize(dst.data());
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
}

}  // namespace

BENCHMARK(blur_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(blur_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(convolve3x3_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(convolve3x3_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(rotate30_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(rotate30_peer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
