// PNG through the lumora package against its peers, side by side in one run:
// - pngLoad: `img load -data` of a 4000 x 3000 photo-like RGB PNG, against a bare decode with the
//   same libpng archive into one RGBA buffer;
// - pngLoadPillow: the same load, against Pillow's Image.open(...).load();
// - pngSave: saving a 2000 x 1500 rgb bitmap as PNG, against Pillow's save(format="PNG"); the
//   counter "bytes" gives each side's output size.
// Pillow is timed by a Python process of its own, which reports the mean time of its runs; where
// Python or Pillow is missing the Pillow peers are skipped.
#include <png.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lumora/lumoratcl.h"
#include "lumora/memory.h"
#include "lumora/pixels.h"
#include "qorn_bench.h"

namespace {

using namespace lumorabench;

const std::string &photoPng() {
  static const std::string png = encodedPhoto(4000, 3000, "png");
  return png;
}

void pngLoad_ours(benchmark::State &state) { loadThroughTheCommand(state, photoPng()); }
void pngLoadPillow_ours(benchmark::State &state) { loadThroughTheCommand(state, photoPng()); }

struct Reader {
  const std::string *png;
  size_t at;
};

void readBytes(png_structp p, png_bytep out, size_t n) {
  auto *r = static_cast<Reader *>(png_get_io_ptr(p));
  if (r->at + n > r->png->size()) png_error(p, "short");
  memcpy(out, r->png->data() + r->at, n);
  r->at += n;
}

void pngLoad_peer(benchmark::State &state) {
  const std::string &png = photoPng();
  std::vector<uint8_t> image;
  std::vector<png_bytep> rows;
  for (auto _ : state) {
    Reader r{&png, 0};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
      png_destroy_read_struct(&p, &info, nullptr);
      state.SkipWithError("libpng failed");
      break;
    }
    png_set_read_fn(p, &r, readBytes);
    png_read_info(p, info);
    png_set_expand(p);
    png_set_strip_16(p);
    png_set_filler(p, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(p, info);
    const size_t w = png_get_image_width(p, info), h = png_get_image_height(p, info);
    image.resize(w * h * 4);
    rows.resize(h);
    for (size_t y = 0; y < h; y++) rows[y] = image.data() + y * w * 4;
    png_read_image(p, rows.data());
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    benchmark::DoNotOptimize(image.data());
  }
}

void pngLoadPillow_peer(benchmark::State &state) {
  reportPillow(state, pillow(R"(import io, sys, time
from PIL import Image
data = open(sys.argv[1], 'rb').read()
Image.open(io.BytesIO(data)).load()
t = time.perf_counter()
for _ in range(5):
    Image.open(io.BytesIO(data)).load()
print((time.perf_counter() - t) / 5, 0)
)",
                             photoPng(), ""));
}

constexpr int kSaveW = 2000, kSaveH = 1500;

void pngSave_ours(benchmark::State &state) {
  interp();
  LumoraBitmap *b = rgbBitmap(kSaveW, kSaveH);
  Tcl_Size size = 0;
  for (auto _ : state) {
    Tcl_Obj *bytes = LumoraTcl_saveToByteArray(b, "png");
    if (!bytes) {
      state.SkipWithError("save failed");
      break;
    }
    Tcl_GetBytesFromObj(nullptr, bytes, &size);
    Tcl_DecrRefCount(bytes);
  }
  state.counters["bytes"] = double(size);
  LumoraBitmap_release(b);
}

void pngSave_peer(benchmark::State &state) {
  const std::vector<uint8_t> pixels = photo(kSaveW, kSaveH);
  reportPillow(state, pillow(R"(import io, sys, time
from PIL import Image
im = Image.frombytes('RGB', (int(sys.argv[2]), int(sys.argv[3])), open(sys.argv[1], 'rb').read())
out = io.BytesIO()
im.save(out, format='PNG')
t = time.perf_counter()
for _ in range(3):
    out = io.BytesIO()
    im.save(out, format='PNG')
print((time.perf_counter() - t) / 3, len(out.getvalue()))
)",
                             std::string(pixels.begin(), pixels.end()),
                             std::to_string(kSaveW) + " " + std::to_string(kSaveH)));
}

}  // namespace

BENCHMARK(pngLoad_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(pngLoad_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(pngLoadPillow_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(pngLoadPillow_peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(pngSave_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(pngSave_peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

BENCHMARK_MAIN();
