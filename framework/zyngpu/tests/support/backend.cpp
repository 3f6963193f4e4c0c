// The tests' own back end: see backend.h.
#include "backend.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <map>

#include "zyngpu_internal.h"
#include "zynsal/format.h"

namespace gputest {

namespace {

// Shared by the whole process: calls() hands out this vector itself, and constructing a
// TestBackend empties it.
std::vector<std::string> recorded;

// With id 3, what "resize" and more "640x480" this records "slot resize #3 640x480"; an empty more
// leaves no trailing space.
void note(ZynGPUView *v, const char *what, const std::string &more = "") {
  recorded.push_back(std::string("slot ") + what + " #" + std::to_string(ZynGPUView_getId(v)) +
                     (more.empty() ? "" : " " + more));
}

// One framebuffer object per GL view, sized to its surface.
struct Target {
  GLuint fbo = 0, texture = 0;
  int32_t w = 0, h = 0;
};
// Keyed by view address, so an entry that outlived its view would pass its size and GL names to a
// later view at the same address.
std::map<ZynGPUView *, Target> targets;

// Needs the GL context current already, which is why onMakeCurrent calls it last.
void bindTarget(ZynGPUView *v) {
  Target &t = targets[v];
  // A surface of 0x0 gets a 1x1 texture, because a zero-sized attachment would make the
  // framebuffer incomplete.
  const int32_t w = std::max(1, ZynGPUView_getSurfaceWidth(v)),
                h = std::max(1, ZynGPUView_getSurfaceHeight(v));
  if (!t.fbo) {
    glGenFramebuffers(1, &t.fbo);
    glGenTextures(1, &t.texture);
  }
  // A fresh Target has size 0x0 and w and h are at least 1, so the first call allocates storage;
  // later calls do so again after a resize, which discards the old pixels.
  if (t.w != w || t.h != h) {
    glBindTexture(GL_TEXTURE_2D, t.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    t.w = w, t.h = h;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
  glViewport(0, 0, w, h);
}

ZynGPUWindow *createWindow(ZynGPUApplication *app, ZynGPUConf *, void *) {
  return ZynGPUWindow_new(app);
}

ZynGPUView *createView(ZynGPUApplication *app, ZynGPUWindow *, ZynGPUConf *conf, void *) {
  ZynGPUView *v = ZynGPUView_new(app);
  if (ZynGPUConf_getKind(conf) == 1) {
    ZynGPUView_setEngine(v, ZYNGPU_ENGINE_2D);
  } else if (conf) {
    // A null conf, which view() passes for ZYNGPU_ENGINE_USER, must not get here: the view would
    // then count as an EGL one.
    ZynGPUView_setEngine(v, ZYNGPU_ENGINE_OPENGL);
    ZynGPUView_setPlatform(v, ZYNGPU_PLATFORM_EGL);
  }
  return v;
}

void onDestroy(ZynGPUView *v) { note(v, "onDestroy"); }
int onResize(ZynGPUView *v, int32_t w, int32_t h) {
  note(v, "resize", std::to_string(w) + "x" + std::to_string(h));
  return ZynGPUView_setSize(v, w, h);
}
int onMove(ZynGPUView *v, int32_t x, int32_t y) {
  note(v, "move", std::to_string(x) + "," + std::to_string(y));
  return ZynGPUView_setPosition(v, x, y);
}
int onMap(ZynGPUView *v) {
  note(v, "map");
  // Returning 0 without the setter reports success while the view's state is unchanged, so a test
  // can play the late answer itself.
  return TestBackend::mapAsync ? 0 : ZynGPUView_setMapped(v);
}
int onUnmap(ZynGPUView *v) {
  note(v, "unmap");
  return TestBackend::mapAsync ? 0 : ZynGPUView_setUnmapped(v);
}
void onFocus(ZynGPUView *v, int32_t on) { note(v, "focus", std::to_string(on)); }
int onRaise(ZynGPUView *v) {
  note(v, "raise");
  return ZynGPUView_postRaised(v);
}
// Platforms other than EGL touch no GL and return the switch, 0 by default. EGL views share one
// context and differ in the framebuffer bound here.
int onMakeCurrent(ZynGPUView *v, int32_t platform) {
  note(v, "makeCurrent", std::to_string(platform));
  if (platform != ZYNGPU_PLATFORM_EGL) return TestBackend::failMakeCurrent;
  EGLTarget &t = TestBackend::gl();
  if (!t.context && !t.make(EGL_OPENGL_ES_API)) return -1;
  if (!t.current()) return -1;
  bindTarget(v);
  return 0;
}
int onLeaveCurrent(ZynGPUView *v, ZynThreadId) {
  note(v, "leaveCurrent");
  // A refusal returns before release(), so the context stays current.
  if (TestBackend::refuseLeave) return TestBackend::refuseLeave;
  if (ZynGPUView_getPlatform(v) == ZYNGPU_PLATFORM_EGL) TestBackend::gl().release();
  return 0;
}
int onSwap(ZynGPUView *v) {
  note(v, "swap");
  return 0;
}
void onSwapInterval(ZynGPUView *v, int32_t n) { note(v, "swapInterval", std::to_string(n)); }
int onWritePixels(ZynGPUView *v, int32_t mode, int32_t x, int32_t y, int32_t w, int32_t h,
                  int32_t stride, const void *pixels) {
  const auto *p = static_cast<const uint8_t *>(pixels);
  char first[16];
  // Needs at least four readable bytes: ff 00 00 ff is recorded as "ff0000ff", enough to tell
  // which pixels arrived.
  ZynFormat_snprintf(first, sizeof first, "%02x%02x%02x%02x", p[0], p[1], p[2], p[3]);
  note(v, "writePixels",
       std::to_string(mode) + " " + std::to_string(x) + "," + std::to_string(y) + " " +
           std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(stride) + " " +
           first);
  return 0;
}

}  // namespace

bool TestBackend::mapAsync = false;
int32_t TestBackend::refuseLeave = 0;
int32_t TestBackend::failMakeCurrent = 0;

std::vector<std::string> &TestBackend::calls() { return recorded; }

EGLTarget &TestBackend::gl() {
  // Built on the first call and kept across TestBackend instances, so the context is made once and
  // reused.
  static EGLTarget target;
  return target;
}

TestBackend::TestBackend(bool withSlots) : app_(ZynGPUApplication_new()) {
  recorded.clear();
  // The switches are static, so they are reset here to keep one test's settings out of the next;
  // set them after constructing.
  mapAsync = false;
  refuseLeave = 0;
  failMakeCurrent = 0;
  ZynGPUApplication_setWindowSystem(app_, ZYNGPU_WS_USER);
  ZynGPUApplication_setCreateWindowCallback(app_, createWindow);
  ZynGPUApplication_setCreateViewCallback(app_, createView);
  // Without slots the factories above still work, but the view operations stay as the application
  // made them and nothing is recorded.
  if (!withSlots) return;
  ZynGPUViewOps *ops = ZynGPUApplication_getViewOps(app_);
  ZynGPUViewOps_setOnDestroy(ops, onDestroy);
  ZynGPUViewOps_setOnResize(ops, onResize);
  ZynGPUViewOps_setOnMove(ops, onMove);
  ZynGPUViewOps_setOnMap(ops, onMap);
  ZynGPUViewOps_setOnUnmap(ops, onUnmap);
  ZynGPUViewOps_setOnFocus(ops, onFocus);
  ZynGPUViewOps_setOnRaise(ops, onRaise);
  ZynGPUViewOps_setOnCreateContext(ops, onMakeCurrent);
  ZynGPUViewOps_setOnLeaveCurrent(ops, onLeaveCurrent);
  ZynGPUViewOps_setOnSwapBuffers(ops, onSwap);
  ZynGPUViewOps_setOnSwapInterval(ops, onSwapInterval);
  ZynGPUViewOps_setOnWritePixels(ops, onWritePixels);
}

TestBackend::~TestBackend() {
  ZynGPUApplication_terminate(app_);
  ZynGPUApplication_release(app_);
  targets.clear();
}

ZynGPUWindow *TestBackend::window(int32_t w, int32_t h) {
  ZynGPUWindow *window = ZynGPUApplication_createWindow(app_, nullptr, nullptr);
  zyngpu::detail::applyWindowSize(window, w, h);
  return window;
}

ZynGPUView *TestBackend::view(ZynGPUWindow *window, int32_t engine) {
  ZynGPUConf *conf = ZynGPUConf_new();
  // Kind 1 is the value createView tests to pick the 2D engine.
  if (engine == ZYNGPU_ENGINE_2D) ZynGPUConf_setKind(conf, 1);
  ZynGPUView *v =
      ZynGPUWindow_createView(window, engine == ZYNGPU_ENGINE_USER ? nullptr : conf, nullptr);
  ZynGPUConf_release(conf);
  if (v) ZynGPUView_release(v);  // the root's layout holds it
  return v;
}

uint32_t readPixel(int32_t x, int32_t y) {
  uint8_t p[4] = {};
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  // The casts come before the shifts because a byte promotes to signed int, which 255 << 24 would
  // overflow. Bytes 255, 128, 0, 255 give 0xff8000ff.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace gputest
