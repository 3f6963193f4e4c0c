// The photo formats and the bitmap-to-photo copy against Tk's own, side by side in one run:
// - pngIntoPhoto: `image create photo -data` of a 4000 x 3000 photo-like PNG through
//   "lumora:png", against Tk's "png";
// - gifDecode: a 2000 x 1500 GIF of 216 colours (written by Tk) through "lumora:gif", against
//   Tk's "gif";
// - writePng: `$photo data` of a 2000 x 1500 photo through "lumora:png", against Tk's "png";
//   the counter "bytes" gives each side's output size;
// - greyCopy: a grey 4000 x 3000 bitmap put into a photo, against Tk's photo-to-photo `copy`.
// The interpreter runs Tk on $DISPLAY, or on an X server of the program's own.
#include <tcl.h>
#include <tk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "gltest.h"
#include "lumora/lumoratcl.h"
#include "lumora/lumoratk.h"
#include "lumora/memory.h"
#include "lumora/pixels.h"
#include "qorn_bench.h"

namespace {

using namespace lumorabench;

Tcl_Interp *tkInterp(benchmark::State &state) {
  static Tcl_Interp *interp = []() -> Tcl_Interp * {
    const char *display = gputest::xDisplay();
    if (!display) return nullptr;
    setenv("DISPLAY", display, 1);
    setenv("TCL_LIBRARY", LUMORA_BENCH_TCL_LIBRARY, 0);
    setenv("TK_LIBRARY", LUMORA_BENCH_TK_LIBRARY, 0);
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *i = Tcl_CreateInterp();
    if (Tcl_Init(i) != TCL_OK || Tk_Init(i) != TCL_OK || LumoraTcl_interpInit(i) != TCL_OK ||
        Tcl_Eval(i, "wm withdraw .") != TCL_OK) {
      std::fprintf(stderr, "Tk set-up failed: %s\n", Tcl_GetStringResult(i));
      return nullptr;
    }
    return i;
  }();
  if (!interp) state.SkipWithError("no Tk");
  return interp;
}

Tcl_Obj *bytesObj(const std::string &bytes) {
  return Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(bytes.data()),
                             Tcl_Size(bytes.size()));
}

// Runs the script in a loop with $::data set to the bytes.
void evalLoop(benchmark::State &state, const std::string &bytes, const char *script) {
  Tcl_Interp *i = tkInterp(state);
  if (!i) return;
  Tcl_SetVar2Ex(i, "data", nullptr, bytesObj(bytes), 0);
  Tcl_Obj *code = Tcl_NewStringObj(script, -1);
  Tcl_IncrRefCount(code);
  for (auto _ : state) {
    if (Tcl_EvalObjEx(i, code, 0) != TCL_OK) {
      state.SkipWithError(Tcl_GetStringResult(i));
      break;
    }
  }
  Tcl_DecrRefCount(code);
  Tcl_UnsetVar2(i, "data", nullptr, 0);
}

const std::string &photoPng() {
  static const std::string png = encodedPhoto(4000, 3000, "png");
  return png;
}

void pngIntoPhoto_ours(benchmark::State &state) {
  evalLoop(state, photoPng(), "image delete [image create photo -format lumora:png -data $data]");
}
void pngIntoPhoto_peer(benchmark::State &state) {
  evalLoop(state, photoPng(), "image delete [image create photo -format png -data $data]");
}

// Smooth bands of a 6 x 6 x 6 colour cube, written by Tk's own GIF writer.
const std::string &photoGif(benchmark::State &state) {
  static const std::string gif = [&]() -> std::string {
    Tcl_Interp *i = tkInterp(state);
    if (!i) return "";
    const int w = 2000, h = 1500;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
        p[0] = uint8_t(51 * (x * 6 / w));
        p[1] = uint8_t(51 * (y * 6 / h));
        p[2] = uint8_t(51 * ((x + y) / 97 % 6));
      }
    }
    Tcl_Eval(i, "image create photo gifsource");
    Tk_PhotoImageBlock block{rgb.data(), w, h, w * 3, 3, {0, 1, 2, -1}};
    Tk_PhotoPutBlock(i, Tk_FindPhoto(i, "gifsource"), &block, 0, 0, w, h, TK_PHOTO_COMPOSITE_SET);
    std::string out;
    if (Tcl_Eval(i, "gifsource data -format gif") == TCL_OK) {
      Tcl_Size n = 0;
      const unsigned char *b = Tcl_GetBytesFromObj(nullptr, Tcl_GetObjResult(i), &n);
      if (b) out.assign(reinterpret_cast<const char *>(b), size_t(n));
    }
    Tcl_Eval(i, "image delete gifsource");
    return out;
  }();
  if (gif.empty()) state.SkipWithError("no GIF");
  return gif;
}

void gifDecode_ours(benchmark::State &state) {
  evalLoop(state, photoGif(state),
           "image delete [image create photo -format lumora:gif -data $data]");
}
void gifDecode_peer(benchmark::State &state) {
  evalLoop(state, photoGif(state), "image delete [image create photo -format gif -data $data]");
}

void writeThrough(benchmark::State &state, const char *format) {
  Tcl_Interp *i = tkInterp(state);
  if (!i) return;
  static const std::string png = encodedPhoto(2000, 1500, "png");
  Tcl_SetVar2Ex(i, "data", nullptr, bytesObj(png), 0);
  if (Tcl_Eval(i, "image create photo writesource -format lumora:png -data $data") != TCL_OK) {
    state.SkipWithError(Tcl_GetStringResult(i));
    return;
  }
  const std::string script = std::string("writesource data -format ") + format;
  Tcl_Size bytes = 0;
  for (auto _ : state) {
    if (Tcl_Eval(i, script.c_str()) != TCL_OK) {
      state.SkipWithError(Tcl_GetStringResult(i));
      break;
    }
    Tcl_GetBytesFromObj(nullptr, Tcl_GetObjResult(i), &bytes);
  }
  state.counters["bytes"] = double(bytes);
  Tcl_Eval(i, "image delete writesource");
}

void writePng_ours(benchmark::State &state) { writeThrough(state, "lumora:png"); }
void writePng_peer(benchmark::State &state) { writeThrough(state, "png"); }

constexpr int kGreyWidth = 4000, kGreyHeight = 3000;

// The target photo "greytarget" of the grey size; the peer's source photo too when asked.
Tcl_Interp *greyPhotos(benchmark::State &state, bool source) {
  Tcl_Interp *i = tkInterp(state);
  if (!i) return nullptr;
  const std::string size = std::to_string(kGreyWidth) + " -height " + std::to_string(kGreyHeight);
  Tcl_Eval(i, ("image create photo greytarget -width " + size).c_str());
  if (source) {
    Tcl_Eval(i, ("image create photo greysource -width " + size).c_str());
    Tcl_Eval(i, "greysource put #808080 -to 0 0 4000 3000");
  }
  return i;
}

void greyCopy_ours(benchmark::State &state) {
  Tcl_Interp *i = greyPhotos(state, false);
  if (!i) return;
  std::vector<uint8_t> grey(size_t(kGreyWidth) * kGreyHeight);
  for (size_t k = 0; k < grey.size(); k++) grey[k] = uint8_t(k * 7 % 251);
  LumoraBitmap *bitmap = LumoraBitmap_newFromBuffer(LUMORA_MODE_GRAY, kGreyWidth, kGreyHeight,
                                                    kGreyWidth, grey.data());
  Tk_PhotoHandle photo = Tk_FindPhoto(i, "greytarget");
  for (auto _ : state) {
    if (LumoraTk_putBitmapToPhoto(i, bitmap, photo, 0, 0, kGreyWidth, kGreyHeight, 0, 0) != 0) {
      state.SkipWithError("put failed");
      break;
    }
  }
  LumoraBitmap_release(bitmap);
  Tcl_Eval(i, "image delete greytarget");
}

void greyCopy_peer(benchmark::State &state) {
  Tcl_Interp *i = greyPhotos(state, true);
  if (!i) return;
  for (auto _ : state) {
    if (Tcl_Eval(i, "greytarget copy greysource") != TCL_OK) {
      state.SkipWithError(Tcl_GetStringResult(i));
      break;
    }
  }
  Tcl_Eval(i, "image delete greytarget greysource");
}

BENCHMARK(pngIntoPhoto_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(pngIntoPhoto_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(gifDecode_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(gifDecode_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(writePng_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(writePng_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(greyCopy_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(greyCopy_peer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
