// Line drawing against cairo (round caps, default antialiasing) and regions against pixman's
// 32-bit regions.
#include <cairo/cairo.h>
#include <pixman.h>

#include <random>
#include <vector>

#include "lumora/draw.h"
#include "lumora/memory.h"
#include "lumora/region.h"
#include "qorn_bench.h"

namespace {

// Two workloads are timed: stroking many short lines, and combining two regions made of many
// rectangles. Seeded generators give the Lumora and peer versions identical input. Surfaces,
// bitmaps and source regions are prepared before the loop, so only stroking or region arithmetic
// is measured. Results are reused from pass to pass and released after the loop.
constexpr int kW = 1920, kH = 1080;

struct Segment {
  int x1, y1, x2, y2;
};

// Starts keep 100 pixels from the edges and offsets stay within 70, so no end point leaves the
// frame: x ends lie in 30 to 1889 and y ends in 30 to 1049.
std::vector<Segment> segments() {
  std::vector<Segment> s;
  std::mt19937 rng(8);
  for (int i = 0; i < 10000; i++) {
    const int x = 100 + int(rng() % (kW - 200)), y = 100 + int(rng() % (kH - 200));
    const int dx = int(rng() % 141) - 70, dy = int(rng() % 141) - 70;
    s.push_back({x, y, x + dx, y + dy});  // at most about 99 pixels long
  }
  return s;
}

void lines_ours(benchmark::State &state) {
  const std::vector<Segment> s = segments();
  LumoraBitmap *b = LumoraBitmap_new();
  LumoraBitmap_resize(b, kW, kH);
  const uint8_t colour[4] = {200, 100, 50, 255};
  for (auto _ : state) {
    for (const Segment &g : s) {
      LumoraBitmap_drawLine(b, colour, 2, nullptr, g.x1, g.y1, 3.0, g.x2, g.y2);
    }
  }
  LumoraBitmap_release(b);
}

void lines_peer(benchmark::State &state) {
  const std::vector<Segment> s = segments();
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t *cr = cairo_create(surface);
  cairo_set_line_width(cr, 3.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgba(cr, 200 / 255.0, 100 / 255.0, 50 / 255.0, 1.0);
  for (auto _ : state) {
    for (const Segment &g : s) {
      // Whole cairo coordinates fall on pixel corners, so the half moves each end to a pixel
      // centre: (100, 100) becomes (100.5, 100.5).
      cairo_move_to(cr, g.x1 + 0.5, g.y1 + 0.5);
      cairo_line_to(cr, g.x2 + 0.5, g.y2 + 0.5);
      // Stroking also clears the path, so each segment is drawn separately with its own caps and
      // does not pile up with the earlier ones.
      cairo_stroke(cr);
    }
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Sides run from 1 to 100, so no rectangle is empty. Braced initialisation evaluates left to
// right, which fixes the order of the four draws and makes a seed give the same list each time.
std::vector<LumoraIntRect> rects(unsigned seed) {
  std::vector<LumoraIntRect> r;
  std::mt19937 rng(seed);
  for (int i = 0; i < 1000; i++) {
    r.push_back({int32_t(rng() % 2000), int32_t(rng() % 2000), int32_t(1 + rng() % 100),
                 int32_t(1 + rng() % 100)});
  }
  return r;
}

void regions_ours(benchmark::State &state) {
  LumoraRegion *a = LumoraRegion_new(), *b = LumoraRegion_new();
  // The region is both source and destination, so it grows by one rectangle per step. Overlaps
  // among the 1000 rectangles are merged here, outside the timed part.
  for (const LumoraIntRect &r : rects(1)) LumoraRegion_unionRect(a, a, r.x, r.y, r.width, r.height);
  for (const LumoraIntRect &r : rects(2)) LumoraRegion_unionRect(b, b, r.x, r.y, r.width, r.height);
  LumoraRegion *u = LumoraRegion_new(), *d = LumoraRegion_new();
  for (auto _ : state) {
    LumoraRegion_union(u, a, b);
    // Subtracting b from the union leaves the part of a that b does not cover. This step reads u,
    // so the union has to come first.
    LumoraRegion_subtract(d, u, b);
    benchmark::DoNotOptimize(LumoraRegion_getCount(d));
  }
  for (LumoraRegion *r : {a, b, u, d}) LumoraRegion_free(r);
}

void regions_peer(benchmark::State &state) {
  pixman_region32_t a, b, u, d;
  // A pixman region must be initialised before it is used, even as a result, and finished
  // afterwards because it may own a heap block of rectangles.
  pixman_region32_init(&a);
  pixman_region32_init(&b);
  pixman_region32_init(&u);
  pixman_region32_init(&d);
  for (const LumoraIntRect &r : rects(1))
    pixman_region32_union_rect(&a, &a, r.x, r.y, r.width, r.height);
  for (const LumoraIntRect &r : rects(2))
    pixman_region32_union_rect(&b, &b, r.x, r.y, r.width, r.height);
  for (auto _ : state) {
    pixman_region32_union(&u, &a, &b);
    pixman_region32_subtract(&d, &u, &b);
    benchmark::DoNotOptimize(pixman_region32_n_rects(&d));
  }
  pixman_region32_fini(&a);
  pixman_region32_fini(&b);
  pixman_region32_fini(&u);
  pixman_region32_fini(&d);
}

}  // namespace

BENCHMARK(lines_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(lines_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(regions_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(regions_peer)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
