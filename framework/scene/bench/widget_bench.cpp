// The scene widget against the plain GLX calls a C program would make on the same X server:
// - `.s error` outside a display command (make the context current, glGetError, leave) against
//   glXMakeCurrent, glGetError and the release; the same subcommand inside a display command is
//   reported alone;
// - a 512 x 512 widget redrawn through `.s render` and its display command against a program
//   clearing its own 512 x 512 window and swapping;
// - `.s element` drawing 100,000 triangles from a vertex tensor value made beforehand against
//   glDrawElements of the same client arrays, a frame each (clear, draw, swap);
// - 10,000 `.s vertex` calls inside one display command against a loop of glVertex3f, reported
//   per call.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gltest.h"
#include "qorn_bench.h"
#include "scene/scene.h"
#include "zynsal/log.h"
#include "zyntcl/zyntcl.h"
#include "zyntensor/tensor.h"

namespace {

// One interpreter with Tk and the package for the whole program, and one 512 x 512 widget .s.
Tcl_Interp *widgetInterp(benchmark::State &state) {
  static Tcl_Interp *interp = []() -> Tcl_Interp * {
    const char *display = gputest::xDisplay();
    if (!display) return nullptr;
    setenv("DISPLAY", display, 1);
    setenv("TCL_LIBRARY", SCENE_BENCH_TCL_LIBRARY, 0);
    setenv("TK_LIBRARY", SCENE_BENCH_TK_LIBRARY, 0);
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *i = Tcl_CreateInterp();
    if (Tcl_Init(i) != TCL_OK || Tk_Init(i) != TCL_OK || ScenePkg_interpInit(i) != TCL_OK ||
        Tcl_Eval(i,
                 "wm geometry . 520x520+0+0\n"
                 "scene .s -width 512 -height 512 -displaycommand {set ::drawn 1}\n"
                 "pack .s\n"
                 "update; after 100; update") != TCL_OK) {
      std::fprintf(stderr, "widget set-up failed: %s\n", Tcl_GetStringResult(i));
      return nullptr;
    }
    return i;
  }();
  if (!interp) state.SkipWithError("no Tk widget");
  return interp;
}

// A window of the program's own with a GLX context, as a C program would make them.
struct Plain {
  Display *display = nullptr;
  Window window = 0;
  GLXContext context = nullptr;
};

Plain *plainWindow(benchmark::State &state) {
  static Plain plain = [] {
    Plain p;
    p.display = gputest::xConnection();
    if (!p.display) return p;
    int attributes[] = {
        GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 1, GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1, None};
    const int screen = DefaultScreen(p.display);
    XVisualInfo *visual = glXChooseVisual(p.display, screen, attributes);
    if (!visual) return p;
    XSetWindowAttributes wa{};
    wa.colormap =
        XCreateColormap(p.display, RootWindow(p.display, screen), visual->visual, AllocNone);
    p.window = XCreateWindow(p.display, RootWindow(p.display, screen), 600, 0, 512, 512, 0,
                             visual->depth, InputOutput, visual->visual, CWColormap, &wa);
    XMapWindow(p.display, p.window);
    XSync(p.display, False);
    p.context = glXCreateContext(p.display, visual, nullptr, True);
    XFree(visual);
    return p;
  }();
  if (!plain.context) state.SkipWithError("no GLX window");
  return &plain;
}

int eval(Tcl_Interp *interp, Tcl_Obj *script) { return Tcl_EvalObjEx(interp, script, 0); }

Tcl_Obj *script(const char *text) {
  Tcl_Obj *s = Tcl_NewStringObj(text, -1);
  Tcl_IncrRefCount(s);
  return s;
}

void error_ours(benchmark::State &state) {
  Tcl_Interp *interp = widgetInterp(state);
  if (!interp) return;
  Tcl_Obj *words[] = {script(".s"), script("error")};
  for (auto _ : state) {
    if (Tcl_EvalObjv(interp, 2, words, 0) != TCL_OK) return state.SkipWithError("error failed");
  }
  for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
}
BENCHMARK(error_ours)->Unit(benchmark::kMicrosecond);

void error_peer(benchmark::State &state) {
  Plain *p = plainWindow(state);
  if (!p->context) return;
  for (auto _ : state) {
    glXMakeCurrent(p->display, p->window, p->context);
    benchmark::DoNotOptimize(glGetError());
    glXMakeCurrent(p->display, None, nullptr);
  }
}
BENCHMARK(error_peer)->Unit(benchmark::kMicrosecond);

// 10,000 `.s error` inside one display command: the time of one frame.
void error_in_display(benchmark::State &state) {
  Tcl_Interp *interp = widgetInterp(state);
  if (!interp) return;
  Tcl_Obj *frame = script(
      ".s configure -displaycommand {for {set i 0} {$i < 10000} {incr i} {.s error}; "
      "set ::drawn 1}; .s render; vwait ::drawn");
  for (auto _ : state) {
    if (eval(interp, frame) != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(interp));
  }
  // Seconds per `.s error` call.
  state.counters["per_call"] = benchmark::Counter(
      10000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  Tcl_DecrRefCount(frame);
  eval(interp, script(".s configure -displaycommand {set ::drawn 1}"));
}
BENCHMARK(error_in_display)->Unit(benchmark::kMillisecond);

void redraw_ours(benchmark::State &state) {
  Tcl_Interp *interp = widgetInterp(state);
  if (!interp) return;
  Tcl_Obj *frame = script(".s configure -displaycommand {set ::drawn 1}; .s render; vwait ::drawn");
  for (auto _ : state) {
    if (eval(interp, frame) != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(interp));
  }
  Tcl_DecrRefCount(frame);
}
BENCHMARK(redraw_ours)->Unit(benchmark::kMillisecond);

void redraw_peer(benchmark::State &state) {
  Plain *p = plainWindow(state);
  if (!p->context) return;
  glXMakeCurrent(p->display, p->window, p->context);
  for (auto _ : state) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glXSwapBuffers(p->display, p->window);
  }
  glXMakeCurrent(p->display, None, nullptr);
}
BENCHMARK(redraw_peer)->Unit(benchmark::kMillisecond);

// 100,000 triangles over a 256 x 256 grid of vertices in the unit square, their indices as
// 16-bit numbers.
constexpr int kGrid = 256, kTriangles = 100000;

struct Mesh {
  std::vector<float> vertices;
  std::vector<GLushort> indices;
  Mesh() {
    for (int y = 0; y < kGrid; y++) {
      for (int x = 0; x < kGrid; x++) {
        vertices.insert(vertices.end(), {x * 2.0f / kGrid - 1, y * 2.0f / kGrid - 1, 0});
      }
    }
    for (int t = 0; indices.size() < size_t(kTriangles) * 3; t++) {
      const int x = t % (kGrid - 1), y = (t / (kGrid - 1)) % (kGrid - 1);
      const GLushort a = GLushort(y * kGrid + x);
      indices.insert(indices.end(), {a, GLushort(a + 1), GLushort(a + kGrid)});
    }
  }
};

const Mesh &mesh() {
  static const Mesh m;
  return m;
}

void element_ours(benchmark::State &state) {
  Tcl_Interp *interp = widgetInterp(state);
  if (!interp) return;
  const Mesh &m = mesh();
  ZynTensor *t = ZynTensor_create(ZYN_TENSOR_FLOAT, 0, 2, kGrid * kGrid, 3);
  std::memcpy(ZynTensor_getPointerv(t, 0, nullptr), m.vertices.data(),
              m.vertices.size() * sizeof(float));
  Tcl_SetVar2Ex(interp, "vertices", nullptr, Tcl_NewTensorObj(t), 0);
  ZynTensor_release(t);
  Tcl_Obj *indices = Tcl_NewListObj(0, nullptr);
  for (GLushort i : m.indices) Tcl_ListObjAppendElement(nullptr, indices, Tcl_NewWideIntObj(i));
  Tcl_SetVar2Ex(interp, "indices", nullptr, indices, 0);
  Tcl_Obj *frame = script(
      ".s configure -displaycommand {.s clearcolor; "
      ".s element triangles -vertices $::vertices -indices $::indices; set ::drawn 1}; "
      ".s render; vwait ::drawn");
  for (auto _ : state) {
    if (eval(interp, frame) != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(interp));
  }
  Tcl_DecrRefCount(frame);
  state.SetLabel("100000 triangles");
}
BENCHMARK(element_ours)->Unit(benchmark::kMillisecond);

void element_peer(benchmark::State &state) {
  Plain *p = plainWindow(state);
  if (!p->context) return;
  const Mesh &m = mesh();
  glXMakeCurrent(p->display, p->window, p->context);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, m.vertices.data());
    glDrawElements(GL_TRIANGLES, GLsizei(m.indices.size()), GL_UNSIGNED_SHORT, m.indices.data());
    glDisableClientState(GL_VERTEX_ARRAY);
    glXSwapBuffers(p->display, p->window);
  }
  glXMakeCurrent(p->display, None, nullptr);
}
BENCHMARK(element_peer)->Unit(benchmark::kMillisecond);

// 10,000 vertices between begin and end in one display command; per_call is the time of one.
void vertex_ours(benchmark::State &state) {
  Tcl_Interp *interp = widgetInterp(state);
  if (!interp) return;
  Tcl_Obj *frame = script(
      ".s configure -displaycommand {.s begin points; "
      "for {set i 0} {$i < 10000} {incr i} {.s vertex 0.5 0.5 0}; .s end; set ::drawn 1}; "
      ".s render; vwait ::drawn");
  for (auto _ : state) {
    if (eval(interp, frame) != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(interp));
  }
  Tcl_DecrRefCount(frame);
  state.counters["per_call"] = benchmark::Counter(
      10000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(vertex_ours)->Unit(benchmark::kMillisecond);

void vertex_peer(benchmark::State &state) {
  Plain *p = plainWindow(state);
  if (!p->context) return;
  glXMakeCurrent(p->display, p->window, p->context);
  for (auto _ : state) {
    glBegin(GL_POINTS);
    for (int i = 0; i < 10000; i++) glVertex3f(0.5f, 0.5f, 0);
    glEnd();
    glXSwapBuffers(p->display, p->window);
  }
  glXMakeCurrent(p->display, None, nullptr);
  state.counters["per_call"] = benchmark::Counter(
      10000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(vertex_peer)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
