// Memory bitmaps against plain heap blocks: a full-HD rgba bitmap made, sized, written and
// released, and the overlap copy of growing it by one column.
#include <cstdlib>
#include <cstring>

#include "lumora/lumora.h"
#include "qorn_bench.h"

namespace {

// Two costs of bitmap memory are timed: the whole life of a freshly written frame, and widening an
// existing frame while keeping its content. The peers do the same with malloc, row copies and
// free. A shared writer fills the pixels for both sides, and the growing cases return to the
// starting width with the clock stopped.
constexpr int kW = 1920, kH = 1080;

// Rows are found through the pitch in bytes, so padded rows work too. The value x ^ y stays below
// 2048 and never reaches the top byte, which is fixed at 0xff.
void writeAll(uint8_t *buf, int pitch) {
  for (int y = 0; y < kH; y++) {
    uint32_t *row = reinterpret_cast<uint32_t *>(buf + size_t(y) * pitch);
    for (int x = 0; x < kW; x++) row[x] = uint32_t(x ^ y) | 0xff000000u;
  }
}

void makeWriteRelease_ours(benchmark::State &state) {
  for (auto _ : state) {
    LumoraBitmap *b = LumoraBitmap_new();
    LumoraBitmap_resize(b, kW, kH);
    LumoraBitmap_lock(b);
    uint8_t *buf = LumoraBitmap_getBuffer(b);
    writeAll(buf, LumoraBitmap_getPitch(b));
    benchmark::DoNotOptimize(buf);
    LumoraBitmap_unlock(b);
    LumoraBitmap_release(b);
  }
}

void makeWriteRelease_peer(benchmark::State &state) {
  for (auto _ : state) {
    uint8_t *buf = static_cast<uint8_t *>(malloc(size_t(kW) * kH * 4));
    writeAll(buf, kW * 4);
    benchmark::DoNotOptimize(buf);
    free(buf);
  }
}

void growOneColumn_ours(benchmark::State &state) {
  LumoraBitmap *b = LumoraBitmap_new();
  LumoraBitmap_resize(b, kW, kH);
  LumoraBitmap_lock(b);
  writeAll(LumoraBitmap_getBuffer(b), LumoraBitmap_getPitch(b));
  LumoraBitmap_unlock(b);
  for (auto _ : state) {
    LumoraBitmap_resize(b, kW + 1, kH);
    state.PauseTiming();
    // Shrinking back while paused means each timed resize goes from 1920 to 1921 columns;
    // otherwise only the first pass would grow anything.
    LumoraBitmap_resize(b, kW, kH);
    state.ResumeTiming();
  }
  LumoraBitmap_release(b);
}

void growOneColumn_peer(benchmark::State &state) {
  uint8_t *old = static_cast<uint8_t *>(malloc(size_t(kW) * kH * 4));
  writeAll(old, kW * 4);
  for (auto _ : state) {
    const size_t pitch = size_t(kW + 1) * 4;
    uint8_t *grown = static_cast<uint8_t *>(malloc(pitch * kH));
    // The pitch changes from 7680 to 7684 bytes, so rows start at different offsets and one block
    // copy would misplace every row after the first.
    for (int y = 0; y < kH; y++)
      memcpy(grown + y * pitch, old + size_t(y) * kW * 4, size_t(kW) * 4);
    free(old);
    benchmark::DoNotOptimize(grown);
    state.PauseTiming();
    // A new narrow block replaces the one freed above, so old is valid for the next pass and for
    // the final free.
    old = static_cast<uint8_t *>(malloc(size_t(kW) * kH * 4));
    for (int y = 0; y < kH; y++)
      memcpy(old + size_t(y) * kW * 4, grown + y * pitch, size_t(kW) * 4);
    free(grown);
    state.ResumeTiming();
  }
  free(old);
}

}  // namespace

BENCHMARK(makeWriteRelease_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(makeWriteRelease_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(growOneColumn_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(growOneColumn_peer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
