// A frame of 1,000 filled rects and 1,000 stroked circles into 512 x 512 (finished with glFinish)
// through ZynGPUVG against the same calls made straight to the kit on the same context; and an
// empty frame both ways, whose difference is the cost of saving and restoring the host's state.
#include <GL/gl.h>

#include "nanovg.h"
#include "nanovg_gl.h"  // the create and image flags
#include "qorn_bench.h"
#include "target.h"
#include "vg_internal.h"
#include "zyngpu/context.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/vg.h"

namespace {

constexpr int kSize = 512, kShapes = 1000;

void drawFrame(ZynGPUVG *vg);

// The layer's off-screen GL ES context with a frame buffer, made once for the program (and kept:
// the GL driver goes at exit), warmed by a first frame so the driver's shader compilation counts
// for neither side.
bool ready() {
  static bool ok = [] {
    if (!ZynGPU_createOffscreenEGLContext(nullptr)) return false;
    if (!(new vgtest::Target)->make(kSize)) return false;
    ZynGPUVG *vg = ZynGPUVG_new();
    if (!vg) return false;
    drawFrame(vg);
    ZynGPUVG_release(vg);
    return true;
  }();
  return ok;
}

float at(int i, int step) { return float((i * step) % (kSize - 20)); }

void drawFrame(ZynGPUVG *vg) {
  ZynGPUVG_beginFrame(vg, kSize, kSize, 1);
  ZynGPUVG_setFillColor(vg, 0x3080c0ffu);
  for (int i = 0; i < kShapes; ++i) {
    ZynGPUVG_beginPath(vg);
    ZynGPUVG_rect(vg, at(i, 37), at(i, 53), 16, 12);
    ZynGPUVG_fill(vg);
  }
  ZynGPUVG_setStrokeColor(vg, 0xc04020ffu);
  ZynGPUVG_setStrokeWidth(vg, 2);
  for (int i = 0; i < kShapes; ++i) {
    ZynGPUVG_beginPath(vg);
    ZynGPUVG_circle(vg, at(i, 41) + 10, at(i, 59) + 10, 8);
    ZynGPUVG_stroke(vg);
  }
  ZynGPUVG_endFrame(vg);
  glFinish();
}

void frame_ours(benchmark::State &state) {
  if (!ready()) return state.SkipWithError("no off-screen context");
  ZynGPUVG *vg = ZynGPUVG_new();
  for (auto _ : state) drawFrame(vg);
  ZynGPUVG_release(vg);
}
BENCHMARK(frame_ours)->Unit(benchmark::kMillisecond)->UseRealTime();

// The kit's own context for the current one, as the plug-in would pick it.
NVGcontext *kitContext(const ZynGPUVGFlavour **flavour) {
  int32_t version = 0;
  const int32_t api = ZynGPU_getGLVersion(&version);
  *flavour = zyngpu::detail::vgFlavourFor(api, version);
  return *flavour ? (*flavour)->create(NVG_ANTIALIAS | NVG_STENCIL_STROKES) : nullptr;
}

void frame_peer(benchmark::State &state) {
  if (!ready()) return state.SkipWithError("no off-screen context");
  const ZynGPUVGFlavour *flavour = nullptr;
  NVGcontext *kit = kitContext(&flavour);
  if (!kit) return state.SkipWithError("no kit context");
  for (auto _ : state) {
    nvgBeginFrame(kit, kSize, kSize, 1);
    nvgFillColor(kit, nvgRGBA(0x30, 0x80, 0xc0, 0xff));
    for (int i = 0; i < kShapes; ++i) {
      nvgBeginPath(kit);
      nvgRect(kit, at(i, 37), at(i, 53), 16, 12);
      nvgFill(kit);
    }
    nvgStrokeColor(kit, nvgRGBA(0xc0, 0x40, 0x20, 0xff));
    nvgStrokeWidth(kit, 2);
    for (int i = 0; i < kShapes; ++i) {
      nvgBeginPath(kit);
      nvgCircle(kit, at(i, 41) + 10, at(i, 59) + 10, 8);
      nvgStroke(kit);
    }
    nvgEndFrame(kit);
    glFinish();
  }
  flavour->destroy(kit);
}
BENCHMARK(frame_peer)->Unit(benchmark::kMillisecond)->UseRealTime();

void empty_frame_ours(benchmark::State &state) {
  if (!ready()) return state.SkipWithError("no off-screen context");
  ZynGPUVG *vg = ZynGPUVG_new();
  for (auto _ : state) {
    ZynGPUVG_beginFrame(vg, kSize, kSize, 1);
    ZynGPUVG_endFrame(vg);
  }
  ZynGPUVG_release(vg);
}
BENCHMARK(empty_frame_ours)->Unit(benchmark::kMicrosecond);

void empty_frame_peer(benchmark::State &state) {
  if (!ready()) return state.SkipWithError("no off-screen context");
  const ZynGPUVGFlavour *flavour = nullptr;
  NVGcontext *kit = kitContext(&flavour);
  if (!kit) return state.SkipWithError("no kit context");
  for (auto _ : state) {
    nvgBeginFrame(kit, kSize, kSize, 1);
    nvgEndFrame(kit);
  }
  flavour->destroy(kit);
}
BENCHMARK(empty_frame_peer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
