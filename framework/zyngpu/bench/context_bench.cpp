// Context creation and textures against the plain calls a program would make:
// - the off-screen EGL context (device probing included) against a surfaceless display, one
//   context without config and making it current, through the library's own entry points;
// - a GLX context without a version (config ranking, the version search and its failed first
//   attempt) against one glXCreateContextAttribsARB of the version the search ends with;
// - a 1024 x 1024 RGBA texture with the test pattern against the same GL calls made directly
//   with the pattern made beforehand.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "gltest.h"
#include "qorn_bench.h"
#include "zynbinder/stub_egl.h"
#include "zyngpu/context.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/texture.h"
#include "zynsal/log.h"

namespace {

// The library's own entry, as a program linked against it would call it.
template <typename F>
F raw(const char *name) {
  // Called for its effect, as the result is dropped, and placed before the entry is looked up by
  // index.
  ZynStubEGL_getGlobal();
  // The cast is unchecked, so F must match the real signature of the named function. Callers test
  // the result for null before they use it.
  return reinterpret_cast<F>(ZynStubEGL_getEntry(ZynStubEGL_indexOf(name)));
}

void offscreen_egl_context_ours(benchmark::State &state) {
  // Silences the log while the benchmark runs, so that writing messages is not part of the
  // measured time.
  gputest::LogLevel quiet(ZYN_LOG_NONE);
  for (auto _ : state) {
    ZynGPUContext *c = ZynGPU_createOffscreenEGLContext(nullptr);
    if (!c) return state.SkipWithError("no off-screen EGL context");
    ZynGPUContext_release(c);
  }
}
BENCHMARK(offscreen_egl_context_ours)->Unit(benchmark::kMicrosecond);

// The entry points are looked up before the loop, so the timing covers the EGL calls alone.
void offscreen_egl_context_peer(benchmark::State &state) {
  auto getProc = raw<PFNEGLGETPROCADDRESSPROC>("eglGetProcAddress");
  auto initialize = raw<PFNEGLINITIALIZEPROC>("eglInitialize");
  auto bindAPI = raw<PFNEGLBINDAPIPROC>("eglBindAPI");
  auto create = raw<PFNEGLCREATECONTEXTPROC>("eglCreateContext");
  auto makeCurrent = raw<PFNEGLMAKECURRENTPROC>("eglMakeCurrent");
  auto destroy = raw<PFNEGLDESTROYCONTEXTPROC>("eglDestroyContext");
  auto platformDisplay =
      getProc ? reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(getProc("eglGetPlatformDisplay"))
              : nullptr;
  if (!platformDisplay || !initialize || !create || !makeCurrent || !destroy || !bindAPI)
    return state.SkipWithError("no EGL");
  // Name and value pairs ended by EGL_NONE, asking for an OpenGL ES 3.1 context.
  const EGLint es31[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
  for (auto _ : state) {
    EGLDisplay d = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    // Repeated in each round because connecting is part of the compared work; EGL permits it on a
    // display that is already initialized.
    initialize(d, &major, &minor);
    // Must come before the creation, since EGL creates a context for the API bound at that moment.
    bindAPI(EGL_OPENGL_ES_API);
    EGLContext c = create(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, es31);
    if (!c || !makeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, c))
      return state.SkipWithError("no surfaceless context");
    // A context that is still current is not destroyed until it is let go, so it is unbound first.
    // Otherwise contexts would outlive their round.
    makeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    destroy(d, c);
  }
}
BENCHMARK(offscreen_egl_context_peer)->Unit(benchmark::kMicrosecond);

// On failure the benchmark is already marked as skipped, so callers just return when they get
// null.
Display *glxDisplay(benchmark::State &state) {
  Display *d = gputest::xConnection();
  if (!d) state.SkipWithError("no X server");
  return d;
}

void glx_context_ours(benchmark::State &state) {
  Display *d = glxDisplay(state);
  if (!d) return;
  gputest::LogLevel quiet(ZYN_LOG_NONE);
  for (auto _ : state) {
    void *c = ZynGPUConf_createGLXContext(nullptr, d, XDefaultScreen(d), 0, nullptr, nullptr);
    if (!c) return state.SkipWithError("no GLX context");
    // Destroying the context is part of the measured round here and in the peer, which keeps the
    // two comparable.
    glXDestroyContext(d, static_cast<GLXContext>(c));
  }
}
BENCHMARK(glx_context_ours)->Unit(benchmark::kMicrosecond);

// One creation through the searching function, outside the timing, finds the config and the
// version. The loop then repeats just the direct call with that result.
void glx_context_peer(benchmark::State &state) {
  Display *d = glxDisplay(state);
  if (!d) return;
  // The version and config the search ends with.
  void *fbconfig = nullptr;
  void *first = ZynGPUConf_createGLXContext(nullptr, d, XDefaultScreen(d), 0, nullptr, &fbconfig);
  if (!first) return state.SkipWithError("no GLX context");
  auto createAttribs = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
      glXGetProcAddress(reinterpret_cast<const GLubyte *>("glXCreateContextAttribsARB")));
  const int size[] = {GLX_PBUFFER_WIDTH, 4, GLX_PBUFFER_HEIGHT, 4, None};
  // The version can be queried only with a current context, and the small pbuffer gives it
  // something to draw to without a window.
  GLXPbuffer pbuffer = glXCreatePbuffer(d, static_cast<GLXFBConfig>(fbconfig), size);
  glXMakeContextCurrent(d, pbuffer, pbuffer, static_cast<GLXContext>(first));
  int32_t version = 0;
  ZynGPU_getGLVersion(&version);
  // Unbinds the context before the pbuffer and the context itself are destroyed.
  glXMakeContextCurrent(d, None, None, nullptr);
  glXDestroyPbuffer(d, pbuffer);
  glXDestroyContext(d, static_cast<GLXContext>(first));
  // The version is packed as a number such as 460: divided by 100 it gives major 4, and 460 / 10 %
  // 10 gives minor 6.
  const int attributes[] = {GLX_CONTEXT_PROFILE_MASK_ARB,
                            GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                            GLX_CONTEXT_MAJOR_VERSION_ARB,
                            version / 100,
                            GLX_CONTEXT_MINOR_VERSION_ARB,
                            version / 10 % 10,
                            GLX_RENDER_TYPE,
                            GLX_RGBA_TYPE,
                            None};
  for (auto _ : state) {
    GLXContext c = createAttribs(d, static_cast<GLXFBConfig>(fbconfig), nullptr, True, attributes);
    if (!c) return state.SkipWithError("no context of that version");
    glXDestroyContext(d, c);
  }
  // The label shows which version was compared, as it depends on the machine.
  state.SetLabel("GL " + std::to_string(version));
}
BENCHMARK(glx_context_peer)->Unit(benchmark::kMicrosecond);

constexpr int kSide = 1024;

// The context is made once outside the loop, so each round covers creating, filling and deleting
// one texture.
void texture_pattern_ours(benchmark::State &state) {
  ZynGPUContext *c = ZynGPU_createOffscreenEGLContext(nullptr);
  if (!c) return state.SkipWithError("no off-screen EGL context");
  for (auto _ : state) {
    uint32_t texture = 0;
    ZynGPU_createTexture(kSide, kSide, 1, &texture);
    // The last argument has the same value as s in the peer below.
    ZynGPU_fillTextureTestPattern(texture, kSide, kSide, 1, 5);
    glDeleteTextures(1, &texture);
  }
  ZynGPUContext_release(c);
}
BENCHMARK(texture_pattern_ours)->Unit(benchmark::kMicrosecond);

// The pattern is made once: only the GL calls are measured.
void texture_pattern_peer(benchmark::State &state) {
  ZynGPUContext *c = ZynGPU_createOffscreenEGLContext(nullptr);
  if (!c) return state.SkipWithError("no off-screen EGL context");
  // Widened before multiplying, so the size is computed in size_t: 1024 * 1024 * 4 bytes, or 4
  // MiB.
  std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4);
  const int s = 5;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      uint8_t *p = &pixels[(size_t(y) * kSide + x) * 4];
      // Squares of 32 pixels, shifted by s. With s at 5 the first column change comes at x = 27,
      // where (5 + 27) / 32 turns 1; at y = 0 the sum is then 1, which is odd, and the pixel is
      // 192, 0, 128.
      const bool odd = ((s + x) / 32 + (s + y) / 32) % 2;
      p[0] = odd ? 192 : 128, p[1] = 0, p[2] = odd ? 128 : 192, p[3] = 255;
    }
  for (auto _ : state) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // Rows lie in memory without padding, which an alignment of 1 states for any width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Null data reserves the storage without filling it; the pixels follow in the separate upload
    // below.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glActiveTexture(GL_TEXTURE0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glDeleteTextures(1, &texture);
  }
  ZynGPUContext_release(c);
}
BENCHMARK(texture_pattern_peer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
