// BMP, GIF and text through the lumora package against Pillow, side by side in one run:
// - bmpLoad: `img load -data` of a 4000 x 3000 24-bit BMP, against Image.open(...).load();
// - bmpSave: saving that picture as BMP, against Pillow's BMP save;
// - gifLoad: `img load -data` of a 4000 x 3000 256-colour GIF (written by Pillow), against
//   Pillow's load; gifLoadGiftopnm: the same beside netpbm's giftopnm;
// - text: 10,000 `img text` strings "Hello, world 123" at 16 px into 1920 x 1080, against
//   ImageDraw.text with the same font file.
// Pillow runs in a Python process of its own; where it is missing its peers are skipped.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lumora/font.h"
#include "qorn_bench.h"

namespace {

using namespace lumorabench;

constexpr int kW = 4000, kH = 3000;

const std::string &photoBmp() {
  static const std::string bmp = encodedPhoto(kW, kH, "bmp");
  return bmp;
}

const char *kPillowLoad = R"(import io, sys, time
from PIL import Image
data = open(sys.argv[1], 'rb').read()
Image.open(io.BytesIO(data)).load()
t = time.perf_counter()
for _ in range(3):
    Image.open(io.BytesIO(data)).load()
print((time.perf_counter() - t) / 3, 0)
)";

void bmpLoad_ours(benchmark::State &state) { loadThroughTheCommand(state, photoBmp()); }
void bmpLoad_peer(benchmark::State &state) {
  reportPillow(state, pillow(kPillowLoad, photoBmp(), ""));
}
void bmpSave_ours(benchmark::State &state) { saveThroughThePackage(state, "bmp", kW, kH); }

void bmpSave_peer(benchmark::State &state) {
  const std::vector<uint8_t> px = photo(kW, kH);
  reportPillow(state, pillow(R"(import io, sys, time
from PIL import Image
im = Image.frombytes('RGB', (int(sys.argv[2]), int(sys.argv[3])), open(sys.argv[1], 'rb').read())
t = time.perf_counter()
for _ in range(3):
    out = io.BytesIO()
    im.save(out, format='BMP')
print((time.perf_counter() - t) / 3, len(out.getvalue()))
)",
                             std::string(px.begin(), px.end()),
                             std::to_string(kW) + " " + std::to_string(kH)));
}

// The photo quantised to 256 colours and written as GIF by Pillow (empty without it).
const std::string &photoGif() {
  static const std::string gif = [] {
    const std::vector<uint8_t> px = photo(kW, kH);
    const std::string out = "/tmp/lumorabench.gif";
    pillow("import sys\nfrom PIL import Image\nim = Image.frombytes('RGB', (" + std::to_string(kW) +
               ", " + std::to_string(kH) +
               "), open(sys.argv[1], 'rb').read())\n"
               "im.quantize(256).save('" +
               out + "', format='GIF')\nprint(0, 0)\n",
           std::string(px.begin(), px.end()), "");
    std::string bytes;
    if (FILE *f = fopen(out.c_str(), "rb")) {
      char buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
      fclose(f);
      std::remove(out.c_str());
    }
    return bytes;
  }();
  return gif;
}

void gifLoad_ours(benchmark::State &state) {
  if (photoGif().empty()) {
    state.SkipWithError("Pillow is not available to write the GIF");
    return;
  }
  loadThroughTheCommand(state, photoGif());
}

void gifLoad_peer(benchmark::State &state) {
  if (photoGif().empty()) {
    state.SkipWithError("Pillow is not available");
    return;
  }
  reportPillow(state, pillow(kPillowLoad, photoGif(), ""));
}

void gifLoadGiftopnm_ours(benchmark::State &state) { gifLoad_ours(state); }
void gifLoadGiftopnm_peer(benchmark::State &state) {
  if (photoGif().empty()) {
    state.SkipWithError("Pillow is not available to write the GIF");
    return;
  }
  reportTool(state, toolSeconds("giftopnm IN > OUT", photoGif(), 3));
}

void text_ours(benchmark::State &state) {
  Tcl_Interp *i = interp();
  Tcl_Eval(i,
           "lumora create page; page resize 1920 1080; set f [lumorafont create];"
           "proc texts {f} { for {set k 0} {$k < 10000} {incr k} {"
           " page text [expr {$k * 37 % 1800}] [expr {$k * 13 % 1060 + 16}] -font $f -size 16"
           " -text {Hello, world 123} } }");
  for (auto _ : state) {
    if (Tcl_Eval(i, "texts $f") != TCL_OK) state.SkipWithError(Tcl_GetStringResult(i));
  }
  Tcl_Eval(i, "lumora delete page; lumorafont delete $f");
}

void text_peer(benchmark::State &state) {
  int32_t size = 0;
  const uint8_t *font = LumoraFonts_getDefault(&size);
  reportPillow(state, pillow(R"(import io, sys, time
from PIL import Image, ImageDraw, ImageFont
font = ImageFont.truetype(sys.argv[1], 16)
im = Image.new('RGBA', (1920, 1080))
d = ImageDraw.Draw(im)
t = time.perf_counter()
for k in range(10000):
    d.text((k * 37 % 1800, k * 13 % 1060), 'Hello, world 123', font=font, fill=(255, 255, 255, 255))
print(time.perf_counter() - t, 0)
)",
                             std::string(reinterpret_cast<const char *>(font), size_t(size)), ""));
}

}  // namespace

BENCHMARK(bmpLoad_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(bmpLoad_peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(bmpSave_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(bmpSave_peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(gifLoad_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(gifLoad_peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(gifLoadGiftopnm_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(gifLoadGiftopnm_peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(text_ours)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(text_peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

BENCHMARK_MAIN();
