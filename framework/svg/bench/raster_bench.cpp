// Loading and rendering generated sheets against librsvg rendering the same bytes into a cairo
// image surface of the same size.
#include <librsvg/rsvg.h>

#include <cstring>
#include <vector>

#include "qorn_bench.h"
#include "svg_sheet.h"
#include "zynsvg/svg.h"

namespace {

// Times parsing plus rendering as one unit of work, since both sides load the document afresh in
// each iteration. ZynSVG hands out its picture in bands, which copyRows gathers in a Target, so
// both sides end with a whole picture in memory. The sheet text, the Target and the cairo surface
// are made before the loop and reused.
struct Target {
  std::vector<uint8_t> pixels;
  int width;
};

int copyRows(ZynSVG *, void *user, int32_t first, int32_t width, int32_t rows, int32_t stride,
             const uint8_t *px) {
  auto *t = static_cast<Target *>(user);
  for (int32_t y = 0; y < rows; y++) {
    // The target rows are packed without gaps while the band has its own stride: at width 1000,
    // target row 2 starts at byte 8000.
    memcpy(&t->pixels[(size_t(first + y) * width) * 4], px + size_t(y) * stride, size_t(width) * 4);
  }
  return 0;
}

const std::string &smallSheet() {
  static const std::string text = svgbench::sheet({});
  return text;
}

std::string largeSheet(int size) {
  svgbench::SheetSpec spec;
  spec.size = size;
  spec.paths = 0;
  spec.large = 2500;
  return svgbench::sheet(spec);
}

void rasterOurs(benchmark::State &state, const std::string &text, int size) {
  // Four bytes a pixel, so size 4000 needs 64,000,000 bytes; the leading cast keeps the product in
  // size_t.
  Target t{std::vector<uint8_t>(size_t(size) * size * 4), size};
  for (auto _ : state) {
    ZynSVG *svg = ZynSVG_new();
    // The short circuit keeps a document that failed to load from being rendered.
    if (ZynSVG_loadData(svg, text.data(), int64_t(text.size())) != 0 ||
        ZynSVG_raster(svg, copyRows, &t, size, size, 0, 0, ZynSVG_width(svg), ZynSVG_height(svg),
                      0) != 0) {
      state.SkipWithError("render");
    }
    ZynSVG_release(svg);
  }
}

void rasterPeer(benchmark::State &state, const std::string &text, int size) {
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  for (auto _ : state) {
    GError *error = nullptr;
    RsvgHandle *h = rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(text.data()),
                                              text.size(), &error);
    if (h == nullptr) {
      g_clear_error(&error);
      state.SkipWithError("rsvg");
      break;
    }
    cairo_t *cr = cairo_create(surface);
    // The surface still holds the previous iteration's picture, so it is cleared to transparent
    // before drawing over it.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    RsvgRectangle viewport = {0, 0, double(size), double(size)};
    if (!rsvg_handle_render_document(h, cr, &viewport, &error)) {
      g_clear_error(&error);
      state.SkipWithError("rsvg render");
    }
    cairo_destroy(cr);
    // Completes pending drawing while the clock still runs.
    cairo_surface_flush(surface);
    g_object_unref(h);
  }
  cairo_surface_destroy(surface);
}

void sheet_ours(benchmark::State &state) { rasterOurs(state, smallSheet(), 1000); }
void sheet_peer(benchmark::State &state) { rasterPeer(state, smallSheet(), 1000); }
void large1000_ours(benchmark::State &state) { rasterOurs(state, largeSheet(1000), 1000); }
void large1000_peer(benchmark::State &state) { rasterPeer(state, largeSheet(1000), 1000); }
void large4000_ours(benchmark::State &state) { rasterOurs(state, largeSheet(4000), 4000); }
void large4000_peer(benchmark::State &state) { rasterPeer(state, largeSheet(4000), 4000); }

}  // namespace

BENCHMARK(sheet_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(sheet_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(large1000_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(large1000_peer)->Unit(benchmark::kMillisecond);
// A fixed count of two replaces the automatic one and bounds the run time at this size.
BENCHMARK(large4000_ours)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(large4000_peer)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
