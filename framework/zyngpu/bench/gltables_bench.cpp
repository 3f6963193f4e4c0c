// A forwarded GL call against a call through the pointer the lookup function gave, and a
// context's first and later make-current through the binder against the bare EGL call.
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <dlfcn.h>

#include "gltest.h"
#include "qorn_bench.h"

namespace {

using gputest::EGLTarget;

// The library's own eglMakeCurrent, which binds no GL table.
using MakeCurrent = EGLBoolean (*)(EGLDisplay, EGLSurface, EGLSurface, EGLContext);
MakeCurrent bareMakeCurrent() {
  static MakeCurrent fn =
      reinterpret_cast<MakeCurrent>(dlsym(dlopen("libEGL.so.1", RTLD_LAZY), "eglMakeCurrent"));
  return fn;
}

void get_error_ours(benchmark::State &state) {
  EGLTarget t;
  if (!t.make(EGL_OPENGL_ES_API) || !t.current()) return state.SkipWithError("no surfaceless EGL");
  for (auto _ : state) benchmark::DoNotOptimize(glGetError());
  t.release();
  t.destroy();
}
BENCHMARK(get_error_ours);

GLenum (*peerGetError)(void);

void get_error_peer(benchmark::State &state) {
  EGLTarget t;
  if (!t.make(EGL_OPENGL_ES_API) || !t.current()) return state.SkipWithError("no surfaceless EGL");
  peerGetError = reinterpret_cast<GLenum (*)(void)>(eglGetProcAddress("glGetError"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(peerGetError);  // read from memory at each call
    benchmark::DoNotOptimize(peerGetError());
  }
  t.release();
  t.destroy();
}
BENCHMARK(get_error_peer);

const EGLint kGLES2[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};

// The first make-current of a context: the binder makes and resolves its GL table.
template <bool ours>
void firstMakeCurrent(benchmark::State &state) {
  EGLTarget t;
  if (!t.make(EGL_OPENGL_ES_API) || !bareMakeCurrent())
    return state.SkipWithError("no surfaceless EGL");
  for (auto _ : state) {
    state.PauseTiming();
    EGLContext fresh = eglCreateContext(t.display, t.config, EGL_NO_CONTEXT, kGLES2);
    state.ResumeTiming();
    if (ours) {
      eglMakeCurrent(t.display, t.surface, t.surface, fresh);
    } else {
      bareMakeCurrent()(t.display, t.surface, t.surface, fresh);
    }
    state.PauseTiming();
    t.release();
    eglDestroyContext(t.display, fresh);
    state.ResumeTiming();
  }
  t.destroy();
}

void make_current_first_ours(benchmark::State &state) { firstMakeCurrent<true>(state); }
void make_current_first_peer(benchmark::State &state) { firstMakeCurrent<false>(state); }
BENCHMARK(make_current_first_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(make_current_first_peer)->Unit(benchmark::kMicrosecond);

// Later make-currents of one context: the table is found in the cache and bound.
template <bool ours>
void laterMakeCurrent(benchmark::State &state) {
  EGLTarget t;
  if (!t.make(EGL_OPENGL_ES_API) || !t.current() || !bareMakeCurrent())
    return state.SkipWithError("no surfaceless EGL");
  MakeCurrent bare = bareMakeCurrent();
  for (auto _ : state) {
    if (ours) {
      eglMakeCurrent(t.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglMakeCurrent(t.display, t.surface, t.surface, t.context);
    } else {
      bare(t.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      bare(t.display, t.surface, t.surface, t.context);
    }
  }
  t.release();
  t.destroy();
}

void make_current_later_ours(benchmark::State &state) { laterMakeCurrent<true>(state); }
void make_current_later_peer(benchmark::State &state) { laterMakeCurrent<false>(state); }
BENCHMARK(make_current_later_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(make_current_later_peer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
