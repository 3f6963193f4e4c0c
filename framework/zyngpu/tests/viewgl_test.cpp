// The GL side of views: nested make-current on one thread, what the outermost entry applies,
// the information block, render results, continuous redraw, clears that read back from a
// surfaceless context, fills and pixel writes through the back end, surface events and what
// the renderer is given.
#include <gtest/gtest.h>
// (GL after gtest)
#include <GL/gl.h>
#include <GL/glext.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "gltest.h"
#include "zyngpu/input.h"
#include "zyngpu/view.h"
#include "zyngpu/window.h"
#include "zynsal/log.h"

namespace {

using gputest::StderrCapture;
using gputest::TestBackend;
using L = std::vector<std::string>;

L slotsOf(const char *prefix) {
  L out;
  for (const std::string &c : TestBackend::calls())
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

TEST(ViewGL, MakeCurrentNestsOnOneThread) {
  TestBackend b;
  ZynGPUWindow *w = b.window();
  ZynGPUView *v = b.view(w);
  ASSERT_EQ(ZynGPUView_makeCurrent(v), 0);
  ASSERT_EQ(ZynGPUView_makeCurrent(v), 0);
  EXPECT_EQ(ZynGPUView_getCurrentDepth(v), 2);
  ZynGPUView *current = ZynGPUApplication_getCurrentView(b.app());
  EXPECT_EQ(current, v);
  ZynGPUView_release(current);
  gputest::LogLevel all(ZYN_LOG_ALL);
  {
    StderrCapture log;
    std::thread([&] { EXPECT_EQ(ZynGPUView_makeCurrent(v), -1); }).join();
    EXPECT_NE(log.text().find("view already current in another thread"), std::string::npos);
  }
  EXPECT_EQ(ZynGPUView_leaveCurrent(v), 0);
  EXPECT_EQ(ZynGPUView_getCurrentDepth(v), 1);
  EXPECT_EQ(ZynGPUView_leaveCurrent(v), 0);
  EXPECT_EQ(ZynGPUView_getCurrentDepth(v), 0);
  EXPECT_EQ(ZynGPUApplication_getCurrentView(b.app()), nullptr);
  StderrCapture log;
  EXPECT_EQ(ZynGPUView_leaveCurrent(v), -1);
  EXPECT_NE(log.text().find("leaveCurrent() called on non current view"), std::string::npos);
  // A back end that refuses to release keeps the view current.
  ZynGPUView_makeCurrent(v);
  TestBackend::refuseLeave = 3;
  EXPECT_EQ(ZynGPUView_leaveCurrent(v), 3);
  EXPECT_EQ(ZynGPUView_getCurrentDepth(v), 1);
  TestBackend::refuseLeave = 0;
  EXPECT_EQ(ZynGPUView_forceLeaveCurrent(v), 0);
  ZynGPUWindow_release(w);
}

TEST(ViewGL, TheOutermostEntryAppliesSwapIntervalAndDebugBits) {
  TestBackend b;
  ZynGPUWindow *w = b.window();
  ZynGPUView *v = b.view(w);
  const std::string id = std::to_string(ZynGPUView_getId(v));
  ZynGPUView_setSwapInterval(v, -3);
  ZynGPUView_enableDebug(v, 1);
  gputest::LogLevel all(ZYN_LOG_ALL);
  StderrCapture log;
  ZynGPUView_makeCurrent(v);
  ZynGPUView_makeCurrent(v);  // nested: nothing again
  EXPECT_EQ(slotsOf("slot swapInterval"), (L{"slot swapInterval #" + id + " 1"}));
  ZynGPUView_setSwapInterval(v, 0);  // current here: applied at once
  EXPECT_EQ(slotsOf("slot swapInterval").back(), "slot swapInterval #" + id + " 0");
  ZynGPUView_leaveCurrent(v);
  ZynGPUView_leaveCurrent(v);
  ZynGPUView_makeCurrent(v);  // the block is logged once only
  ZynGPUView_leaveCurrent(v);
  const std::string text = log.text();
  EXPECT_EQ(gputest::countOf(text, "View #" + id + " ("), 1) << text;
  for (const char *line : {"- System: USER", "- Platform: NONE", "- Engine: NONE"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(ZynGPUView_debugFlag(v, 2, 2), 1);  // toggled on
  EXPECT_EQ(ZynGPUView_debugFlag(v, 2, 9), 1);  // tested
  EXPECT_EQ(ZynGPUView_debugFlag(v, 2, 0), 0);
  EXPECT_EQ(ZynGPUView_enableDebug(v, 4), -1);
  ZynGPUWindow_release(w);
}

int redraws = 0;
ZynGPUView *rendering = nullptr;
int innerResult = 0;
void countRedraw(ZynGPUView *v) {
  ++redraws;
  if (v == rendering) innerResult = ZynGPUView_render(v);  // re-entered
}

TEST(ViewGL, RenderResults) {
  TestBackend b;
  ZynGPUWindow *w = b.window();
  ZynGPUView *v = b.view(w);
  ZynGPUView_setRedrawCallback(v, countRedraw);
  redraws = 0;
  EXPECT_EQ(ZynGPUView_render(v), 2);  // not mapped: nothing touched
  EXPECT_EQ(redraws, 0);
  ZynGPUView_map(v);  // the parent's redisplay reaches the view and draws it
  EXPECT_EQ(redraws, 1);
  redraws = 0;
  EXPECT_EQ(ZynGPUView_render(v), 2);  // mapped, nothing pending
  ZynGPUView_postRedisplay(v);         // on the owner thread this renders at once
  EXPECT_EQ(redraws, 1);
  EXPECT_FALSE(ZynGPUView_hasPendingRedisplay(v));
  rendering = v;
  ZynGPUView_setContinuousRedraw(v, 1);
  EXPECT_EQ(ZynGPUView_render(v), 0);
  EXPECT_EQ(innerResult, 1);
  rendering = nullptr;
  ZynGPUView_setPlatform(v, ZYNGPU_PLATFORM_GLX);
  TestBackend::failMakeCurrent = -1;
  EXPECT_EQ(ZynGPUView_render(v), -1);
  TestBackend::failMakeCurrent = 0;
  ZynGPUView_setPlatform(v, ZYNGPU_PLATFORM_NONE);
  // Continuous views are drawn on every pass without a request.
  redraws = 0;
  for (int i = 0; i < 3; ++i) ZynGPUApplication_iterate(b.app());
  EXPECT_EQ(redraws, 3);
  ZynGPUView_setContinuousRedraw(v, 0);
  for (int i = 0; i < 3; ++i) ZynGPUApplication_iterate(b.app());
  EXPECT_EQ(redraws, 3);
  ZynGPUWindow_release(w);
}

// A GL view of 8 x 8 surface pixels on the surfaceless context.
struct GLView {
  TestBackend b;
  ZynGPUWindow *w = b.window(16, 16);
  ZynGPUView *v = nullptr;
  bool ok = false;
  GLView() {
    if (!TestBackend::gl().make(EGL_OPENGL_ES_API)) return;
    v = b.view(w, ZYNGPU_ENGINE_OPENGL);
    ZynGPUView_map(v);
    ZynGPUView_setSurfaceSize(v, 8, 8);
    ZynGPUView_attachSurface(v);
    ok = ZynGPUView_getGLVersion(v, nullptr) == 2;
  }
  ~GLView() { ZynGPUWindow_release(w); }
  uint32_t pixel(int32_t x, int32_t yFromTop) {
    ZynGPUView_makeCurrent(v);
    const uint32_t p = gputest::readPixel(x, 8 - 1 - yFromTop);
    ZynGPUView_leaveCurrent(v);
    return p;
  }
};

TEST(ViewGL, ClearsReadBack) {
  GLView g;
  if (!g.ok) GTEST_SKIP() << "no surfaceless EGL here";
  EXPECT_EQ(ZynGPUView_clear(g.v), 0);
  EXPECT_EQ(g.pixel(0, 0), 0x800000FFu);       // the default background
  ZynGPUView_setBackground(g.v, 0x00FF0080u);  // premultiplied by its alpha
  const int32_t rect[4] = {2, 1, 3, 2};
  EXPECT_EQ(ZynGPUView_clearRect(g.v, rect), 0);
  EXPECT_EQ(g.pixel(2, 1), 0x00800080u);
  EXPECT_EQ(g.pixel(4, 2), 0x00800080u);
  EXPECT_EQ(g.pixel(5, 1), 0x800000FFu);
  EXPECT_EQ(g.pixel(2, 3), 0x800000FFu);
  // The scissor is off again and covers the whole surface.
  ZynGPUView_makeCurrent(g.v);
  GLint box[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  EXPECT_EQ(box[2], 8);
  EXPECT_EQ(box[3], 8);
  ZynGPUView_leaveCurrent(g.v);
  const int32_t outside[4] = {20, 20, 5, 5};
  EXPECT_EQ(ZynGPUView_clearRect(g.v, outside), 0);
  EXPECT_EQ(g.pixel(7, 7), 0x800000FFu);
  EXPECT_EQ(glGetError(), 0u);
}

int32_t surfaceEvents[3];
int noteSurface(void *, ZynGPUEvent *e, void *) {
  const int32_t t = ZynGPUEvent_getType(e);
  if (t >= ZYNGPU_EVENT_SURFACE_ATTACHED && t <= ZYNGPU_EVENT_SURFACE_RESIZED) {
    int32_t a, b;
    ZynGPUEvent_getData(e, &a, &b);
    surfaceEvents[t - ZYNGPU_EVENT_SURFACE_ATTACHED] = a * 1000 + b;
  }
  return 0;
}

struct Seen {
  int32_t w = 0, h = 0, px = 0, py = 0;
  float sx = 0, sy = 0;
  ZynGPUView *view = nullptr;
} seen;
int drawNode(ZynGPURenderer *r) {
  seen.w = ZynGPURenderer_getWidth(r);
  seen.h = ZynGPURenderer_getHeight(r);
  seen.sx = ZynGPURenderer_getScaleX(r);
  seen.sy = ZynGPURenderer_getScaleY(r);
  seen.px = ZynGPURenderer_getPointerX(r);
  seen.py = ZynGPURenderer_getPointerY(r);
  seen.view = ZynGPURenderer_getView(r);
  return 0;
}

TEST(ViewGL, SurfaceEventsAndWhatTheRendererIsGiven) {
  GLView g;
  if (!g.ok) GTEST_SKIP() << "no surfaceless EGL here";
  ZynGPUView_addImmediateEventHandler(g.v, noteSurface, nullptr);
  ZynGPUView_setSurfaceSize(g.v, 32, 24);
  ZynGPUView_detachSurface(g.v);
  ZynGPUView_attachSurface(g.v);
  EXPECT_EQ(surfaceEvents[0], 32024);  // attached
  EXPECT_EQ(surfaceEvents[1], 32024);  // detached
  EXPECT_EQ(surfaceEvents[2], 32024);  // resized
  ZynGPUView_setSurfaceSize(g.v, -1, 5);
  EXPECT_EQ(surfaceEvents[2], 0);
  ZynGPUView_setSurfaceSize(g.v, 32, 24);
  // The view is 16 x 16 in layout units (the whole window), its surface 32 x 24 pixels.
  ZynGPUInputManager *m = ZynGPUApplication_getInputManager(g.b.app());
  ZynGPUInputManager_pointerMotion(m, g.v, 4, 8, 0);
  ZynGPURenderer *r = ZynGPUView_getRenderer(g.v);
  ZynGPURenderer_setDrawCallback(r, drawNode);
  ZynGPUView_postRedisplay(g.v);
  EXPECT_EQ(seen.w, 32);
  EXPECT_EQ(seen.h, 24);
  EXPECT_FLOAT_EQ(seen.sx, 2.0f);
  EXPECT_FLOAT_EQ(seen.sy, 1.5f);
  EXPECT_EQ(seen.px, 8);
  EXPECT_EQ(seen.py, 12);
  EXPECT_EQ(seen.view, g.v);
  EXPECT_EQ(ZynGPURenderer_getView(r), nullptr);  // bound for the render only
  EXPECT_EQ(ZynGPURenderer_getFrameCount(r), 1u);
}

TEST(ViewGL, FillsAndPixelWritesThroughTheBackEnd) {
  TestBackend b;
  ZynGPUWindow *w = b.window();
  ZynGPUView *v = b.view(w, ZYNGPU_ENGINE_2D);
  const std::string id = std::to_string(ZynGPUView_getId(v));
  TestBackend::calls().clear();
  EXPECT_EQ(ZynGPUView_fill(v, 0, -3, 0, 5, 2, 0x11223344u), 0);
  EXPECT_EQ(ZynGPUView_fill(v, 0, -10, 0, 5, 2, 0x11223344u), 0);  // nothing left
  EXPECT_EQ(ZynGPUView_fill(v, 0, 1, 1, 0, 2, 0x11223344u), 0);
  EXPECT_EQ(slotsOf("slot writePixels"), (L{"slot writePixels #" + id + " 2 0,0 2x2 8 11223344"}));
  // Wide fills go in bands of the rows that fit 32 KiB: 81 rows of 400 bytes.
  TestBackend::calls().clear();
  EXPECT_EQ(ZynGPUView_fill(v, 2, 0, 0, 100, 200, 0xFF0000FFu), 0);
  EXPECT_EQ(slotsOf("slot writePixels"),
            (L{"slot writePixels #" + id + " 1 0,0 100x81 400 ff0000ff",
               "slot writePixels #" + id + " 1 0,81 100x81 400 ff0000ff",
               "slot writePixels #" + id + " 1 0,162 100x38 400 ff0000ff"}));
  EXPECT_EQ(ZynGPUView_fill(v, 1, 0, 0, 0x40000000, 1, 0), -1);  // its row would not fit
  // Negative offsets skip into the source: pixel (2, 1) of a 4 x 3 buffer comes first.
  uint8_t pixels[3][4][4] = {};
  pixels[1][2][0] = 0xAB;
  TestBackend::calls().clear();
  EXPECT_EQ(ZynGPUView_writePixels(v, 0, -2, -1, 4, 3, 16, pixels), 0);
  EXPECT_EQ(slotsOf("slot writePixels"), (L{"slot writePixels #" + id + " 2 0,0 2x2 16 ab000000"}));
  EXPECT_EQ(ZynGPUView_writePixels(v, 1, -4, 0, 4, 3, 16, pixels), 0);
  EXPECT_EQ(ZynGPUView_writePixels(v, 1, 0, 0, 4, 3, 16, nullptr), -1);
  EXPECT_EQ(ZynGPUView_fill(ZynGPUWindow_getRootView(w), 1, 0, 0, 1, 1, 0), -1);  // a root
  ZynGPUWindow_release(w);
}

}  // namespace
