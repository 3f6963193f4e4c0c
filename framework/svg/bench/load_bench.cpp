// Loading a generated sheet of about 450 KB against librsvg's parse of the same bytes.
#include <librsvg/rsvg.h>

#include "qorn_bench.h"
#include "svg_sheet.h"
#include "zynsvg/svg.h"

namespace {

// Times parsing alone, through ZynSVG and through librsvg, on one string that is built on the
// first call and then kept. Both benchmarks fetch it before their loop starts, so building it is
// not measured.
const std::string &document() {
  static const std::string text = svgbench::sheet({});
  return text;
}

void load_ours(benchmark::State &state) {
  const std::string &text = document();
  for (auto _ : state) {
    ZynSVG *svg = ZynSVG_new();
    if (ZynSVG_loadData(svg, text.data(), int64_t(text.size())) != 0) state.SkipWithError("load");
    // Reading the count gives the parsed document a use that the optimizer must keep.
    benchmark::DoNotOptimize(ZynSVG_shapeCount(svg));
    ZynSVG_release(svg);
  }
  // Iterations times document length, so the report can show throughput as well as time.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void load_peer(benchmark::State &state) {
  const std::string &text = document();
  for (auto _ : state) {
    GError *error = nullptr;
    RsvgHandle *h = rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(text.data()),
                                              text.size(), &error);
    if (h == nullptr) {
      state.SkipWithError("rsvg");
      g_clear_error(&error);
      break;
    }
    g_object_unref(h);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

}  // namespace

BENCHMARK(load_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(load_peer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
