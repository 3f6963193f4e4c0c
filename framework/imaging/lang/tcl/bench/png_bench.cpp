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

#include "lumora/lumoratcl.h"
#include "lumora/memory.h"
#include "lumora/pixels.h"
#include "qorn_bench.h"

namespace {

// Smooth gradients with a little noise: compresses about as well as a photograph.
std::vector<uint8_t> photo(int w, int h) {
  std::vector<uint8_t> v(size_t(w) * h * 3);
  std::mt19937 rng(7);
  uint8_t *p = v.data();
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const int n = int(rng() % 9) - 4;
      const double s = std::sin(x * 0.002) * std::cos(y * 0.003);
      *p++ = uint8_t(std::clamp(int(x * 200.0 / w + 30 * s) + n, 0, 255));
      *p++ = uint8_t(std::clamp(int(y * 220.0 / h + 20 * s) + n, 0, 255));
      *p++ = uint8_t(std::clamp(int(128 + 100 * s) + n, 0, 255));
    }
  }
  return v;
}

LumoraBitmap *rgbBitmap(int w, int h) {
  const std::vector<uint8_t> pixels = photo(w, h);
  LumoraBitmap *b = LumoraBitmap_newRGB();
  LumoraBitmap_resize(b, w, h);
  LumoraBitmap_putRows(b, pixels.data(), w, h, w * 3, LUMORA_MODE_RGB);
  return b;
}

Tcl_Interp *interp() {
  static Tcl_Interp *i = [] {
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *t = Tcl_CreateInterp();
    LumoraTcl_interpInit(t);
    return t;
  }();
  return i;
}

const std::string &photoPng() {
  static const std::string png = [] {
    interp();  // the package's Tcl calls go through the stub table the init sets up
    LumoraBitmap *b = rgbBitmap(4000, 3000);
    Tcl_Obj *bytes = LumoraTcl_saveToByteArray(b, "png");
    LumoraBitmap_release(b);
    Tcl_Size n = 0;
    const unsigned char *p = Tcl_GetBytesFromObj(nullptr, bytes, &n);
    std::string s(reinterpret_cast<const char *>(p), size_t(n));
    Tcl_DecrRefCount(bytes);
    return s;
  }();
  return png;
}

void loadThroughTheCommand(benchmark::State &state) {
  const std::string &png = photoPng();
  Tcl_Interp *i = interp();
  Tcl_Eval(i, "lumora create img");
  Tcl_Obj *words[] = {Tcl_NewStringObj("img", -1), Tcl_NewStringObj("load", -1),
                      Tcl_NewStringObj("-data", -1),
                      Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(png.data()),
                                          Tcl_Size(png.size()))};
  for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
  for (auto _ : state) {
    if (Tcl_EvalObjv(i, 4, words, 0) != TCL_OK) state.SkipWithError(Tcl_GetStringResult(i));
  }
  for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
  Tcl_Eval(i, "lumora delete img");
}

void pngLoad_ours(benchmark::State &state) { loadThroughTheCommand(state); }
void pngLoadPillow_ours(benchmark::State &state) { loadThroughTheCommand(state); }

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

// Runs Pillow on a file and gives its mean seconds per run and the bytes it wrote, or -1.
std::pair<double, double> pillow(const std::string &script, const std::string &data,
                                 const std::string &args) {
  char dir[] = "/tmp/pngbenchXXXXXX";
  if (!mkdtemp(dir)) return {-1, 0};
  const std::string file = std::string(dir) + "/in", code = std::string(dir) + "/run.py";
  FILE *f = fopen(file.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  f = fopen(code.c_str(), "w");
  fputs(script.c_str(), f);
  fclose(f);
  // Debian's interpreter has python3-pil; a python3 earlier on PATH may not.
  const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const std::string cmd =
      std::string(python) + " " + code + " " + file + " " + args + " 2>/dev/null";
  double seconds = -1, bytes = 0;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    if (fscanf(p, "%lf %lf", &seconds, &bytes) != 2) seconds = -1;
    pclose(p);
  }
  std::remove(file.c_str());
  std::remove(code.c_str());
  rmdir(dir);
  return {seconds, bytes};
}

void reportPillow(benchmark::State &state, std::pair<double, double> r) {
  if (r.first < 0) {
    state.SkipWithError("Pillow is not available");
    return;
  }
  for (auto _ : state) state.SetIterationTime(r.first);
  if (r.second > 0) state.counters["bytes"] = r.second;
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
