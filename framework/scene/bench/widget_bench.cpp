// The scene widget against the plain GLX calls a C program would make on the same X server:
// - `.s error` outside a display command (make the context current, glGetError, leave) against
//   glXMakeCurrent, glGetError and the release; the same subcommand inside a display command is
//   reported alone;
// - a 512 x 512 widget redrawn through `.s render` and its display command against a program
//   clearing its own 512 x 512 window and swapping;
// - `.s element` drawing 100,000 triangles from a vertex tensor value made beforehand against
//   glDrawElements of the same client arrays, a frame each (clear, draw, swap);
// - 10,000 `.s vertex` calls inside one display command against a loop of glVertex3f, reported
//   per call;
// - `.s bindattribute` of 300,000-vertex position and colour tensors per frame against
//   glBufferData and glDrawArrays of the same arrays;
// - `texture configure -image` from a 1024 x 1024 photo (the RGBA road, and the luminance one
//   reported alone) against glTexSubImage2D of the same bytes;
// - 1,000 fillRect through the 2D command per frame against the same vector-graphics calls.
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
#include "zyngpu/gltables.h"
#include "zyngpu/texture.h"
#include "zyngpu/vg.h"
#include "zynsal/log.h"
#include "zyntcl/zyntcl.h"
#include "zyntensor/tensor.h"

namespace {

// One interpreter with Tk and the package for the whole program, and one 512 x 512 widget .s.
Tcl_Interp *widgetInterp(benchmark::State &state) {
  // The lambda runs once, at the first call, and its result is kept for later benchmarks. A
  // failure is kept too: after one failed set-up each later call gets null again without another
  // try.
  static Tcl_Interp *interp = []() -> Tcl_Interp * {
    const char *display = gputest::xDisplay();
    if (!display) return nullptr;
    // The display is overwritten, while the two library paths are only defaults (last argument 0)
    // that leave a value from the environment in place. They are set before Tcl_Init and Tk_Init,
    // which look them up.
    setenv("DISPLAY", display, 1);
    setenv("TCL_LIBRARY", SCENE_BENCH_TCL_LIBRARY, 0);
    setenv("TK_LIBRARY", SCENE_BENCH_TK_LIBRARY, 0);
    // Tcl wants this call before the first interpreter is created.
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *i = Tcl_CreateInterp();
    // The steps depend on one another and the chain stops at the first that fails, leaving its
    // message as the interpreter's result for the print below. The script ends with two updates
    // around a pause, so that the window is on the screen before anything is timed.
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
  // Skipping only marks the benchmark as failed and does not leave the caller, so each caller must
  // still test for null and return.
  if (!interp) state.SkipWithError("no Tk widget");
  return interp;
}

// A window of the program's own with a GLX context, as a C program would make them.
struct Plain {
  Display *display = nullptr;
  Window window = 0;
  // Set last, so it stays null when an earlier step fails. Callers test this field alone.
  GLXContext context = nullptr;
};

// Returns the address of a static object and so is never null itself. As with the widget, the
// window is made once and shared by the peer benchmarks.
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
    // The chosen visual may differ from that of the root window, and a window with another visual
    // needs a colormap made for it, or the X server refuses to create it.
    wa.colormap =
        XCreateColormap(p.display, RootWindow(p.display, screen), visual->visual, AllocNone);
    // The left edge at 600 keeps this window clear of the Tk window, which is 520 wide and starts
    // at 0, so neither should cover pixels of the other.
    p.window = XCreateWindow(p.display, RootWindow(p.display, screen), 600, 0, 512, 512, 0,
                             visual->depth, InputOutput, visual->visual, CWColormap, &wa);
    XMapWindow(p.display, p.window);
    // Waits until the server has handled the creation and the mapping, so that their cost does not
    // fall into a timed loop.
    XSync(p.display, False);
    p.context = glXCreateContext(p.display, visual, nullptr, True);
    XFree(visual);
    return p;
  }();
  if (!plain.context) state.SkipWithError("no GLX window");
  return &plain;
}

// Evaluating the same object again lets Tcl reuse the bytecode it stored in it, so repeated frames
// do not pay for compiling the outer script each time.
int eval(Tcl_Interp *interp, Tcl_Obj *script) { return Tcl_EvalObjEx(interp, script, 0); }

// The returned object carries one reference that belongs to the caller, who gives it back with
// Tcl_DecrRefCount. Without that reference the first evaluation could free the object.
Tcl_Obj *script(const char *text) {
  Tcl_Obj *s = Tcl_NewStringObj(text, -1);
  Tcl_IncrRefCount(s);
  return s;
}

void error_ours(benchmark::State &state) {
  Tcl_Interp *interp = widgetInterp(state);
  if (!interp) return;
  // The command is passed as ready words, so Tcl_EvalObjv has no text to parse and the loop times
  // the command itself.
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
    // Taking and dropping the context belongs inside the loop here, as the counterpart of a
    // subcommand called outside a display command. The other peers take it once before their
    // loops.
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
  // The display command runs from the event loop, which vwait keeps going until ::drawn is
  // written. Writing the same value again is enough, because vwait waits for a write and not for a
  // change.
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
  // Puts the short display command back, so that a later redraw of the widget does not run the
  // loop of 10,000 calls again.
  eval(interp, script(".s configure -displaycommand {set ::drawn 1}"));
}
BENCHMARK(error_in_display)->Unit(benchmark::kMillisecond);

void redraw_ours(benchmark::State &state) {
  Tcl_Interp *interp = widgetInterp(state);
  if (!interp) return;
  // The configure call is part of the timed script, so a frame here costs setting the command,
  // asking for the redraw and waiting for it.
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
  // Made current once outside the loop, so a pass holds only the clear and the swap.
  glXMakeCurrent(p->display, p->window, p->context);
  for (auto _ : state) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glXSwapBuffers(p->display, p->window);
  }
  // Leaves no context current on this thread for the benchmark that follows.
  glXMakeCurrent(p->display, None, nullptr);
}
BENCHMARK(redraw_peer)->Unit(benchmark::kMillisecond);

// 100,000 triangles over a 256 x 256 grid of vertices in the unit square, their indices as
// 16-bit numbers.
constexpr int kGrid = 256, kTriangles = 100000;

// Built once by mesh() and read by both sides, so they draw the same triangles. The vertices are
// three floats each, row by row.
struct Mesh {
  std::vector<float> vertices;
  std::vector<GLushort> indices;
  Mesh() {
    for (int y = 0; y < kGrid; y++) {
      for (int x = 0; x < kGrid; x++) {
        // Maps a grid position to clip coordinates: column 0 gives -1, column 128 gives 0 and
        // column 255 gives 0.9921875. The depth is 0 throughout.
        vertices.insert(vertices.end(), {x * 2.0f / kGrid - 1, y * 2.0f / kGrid - 1, 0});
      }
    }
    // One triangle per pass until there are 300,000 indices. The grid has 255 * 255 = 65,025
    // cells, so the last 34,975 triangles go over the first cells again.
    for (int t = 0; indices.size() < size_t(kTriangles) * 3; t++) {
      // Both numbers stay at or below 254, so the neighbour to the right and the one in the next
      // row exist. For t = 300 they are x = 45 and y = 1, which gives the indices 301, 302 and
      // 557.
      const int x = t % (kGrid - 1), y = (t / (kGrid - 1)) % (kGrid - 1);
      // The highest index used is 254 * 256 + 254 + 256 = 65,534, which still fits in 16 bits. A
      // larger grid would need a wider index type here and in glDrawElements.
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
  // The tensor was created with 65,536 rows of 3 floats, the same size as the vertex array, so one
  // copy fills it.
  std::memcpy(ZynTensor_getPointerv(t, 0, nullptr), m.vertices.data(),
              m.vertices.size() * sizeof(float));
  Tcl_SetVar2Ex(interp, "vertices", nullptr, Tcl_NewTensorObj(t), 0);
  // The program gives up its own reference here. From now on the value in the Tcl variable is what
  // the frames draw from.
  ZynTensor_release(t);
  Tcl_Obj *indices = Tcl_NewListObj(0, nullptr);
  // The list is filled before it goes into the variable, because Tcl allows appending only to a
  // list object that is not shared.
  for (GLushort i : m.indices) Tcl_ListObjAppendElement(nullptr, indices, Tcl_NewWideIntObj(i));
  Tcl_SetVar2Ex(interp, "indices", nullptr, indices, 0);
  // The inner braces delay the two variables until the display command runs. The script thus holds
  // only their names, and no text of 300,000 indices is built.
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
    // No buffer object is bound, so the pointer is an address in the program's memory and the
    // vertices are handed over again in each frame.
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
  // The points share one position, which keeps the drawing small beside the cost of the 10,000
  // calls.
  Tcl_Obj *frame = script(
      ".s configure -displaycommand {.s begin points; "
      "for {set i 0} {$i < 10000} {incr i} {.s vertex 0.5 0.5 0}; .s end; set ::drawn 1}; "
      ".s render; vwait ::drawn");
  for (auto _ : state) {
    if (eval(interp, frame) != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(interp));
  }
  Tcl_DecrRefCount(frame);
  // The flags divide the measured time by passes times 10,000. A frame of 5 ms would show as 0.5
  // microseconds per call, with the redraw and the wait spread over the calls as well.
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
  // The same division as on the Tcl side, so the two figures can be set side by side.
  state.counters["per_call"] = benchmark::Counter(
      10000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(vertex_peer)->Unit(benchmark::kMillisecond);

// ---- Attributes, textures and the 2D context ----

constexpr int kAttributeVertices = 300000;

// Values repeat after 97 elements, from -1 upwards: with a step of 0.02 they reach 0.92, and
// element 100 holds 3 * 0.02 - 1 = -0.94. The product of rows and columns is taken in 64 bits. The
// caller releases the tensor.
ZynTensor *filledTensor(int32_t rows, int32_t columns, float step) {
  ZynTensor *t = ZynTensor_create(ZYN_TENSOR_FLOAT, 0, 2, rows, columns);
  auto *f = static_cast<float *>(ZynTensor_getPointerv(t, 0, nullptr));
  for (int64_t i = 0; i < int64_t(rows) * columns; i++) f[i] = float(i % 97) * step - 1;
  return t;
}

// The names position and colour must match the words given to bindattribute and the lookups in the
// peer. DECL_IN and its like are not GLSL, so the peer builds its shaders through
// ZynGPU_createShader instead of plain GL calls.
const char kAttributeVertex[] =
    "DECL_IN vec3 position;\nDECL_IN vec4 colour;\nDECL_VARYING vec4 c;\n"
    "void main() { c = colour; gl_Position = vec4(position, 1.0); }\n";
const char kAttributeFragment[] = "DECL_VARYING vec4 c;\nvoid main() { FRAGMENTOUTPUT = c; }\n";

void bindattribute_ours(benchmark::State &state) {
  Tcl_Interp *interp = widgetInterp(state);
  if (!interp) return;
  ZynTensor *positions = filledTensor(kAttributeVertices, 3, 0.02f);
  ZynTensor *colours = filledTensor(kAttributeVertices, 4, 0.01f);
  Tcl_SetVar2Ex(interp, "positions", nullptr, Tcl_NewTensorObj(positions), 0);
  Tcl_SetVar2Ex(interp, "colours", nullptr, Tcl_NewTensorObj(colours), 0);
  ZynTensor_release(positions);
  ZynTensor_release(colours);
  Tcl_SetVar2(interp, "vertexSource", nullptr, kAttributeVertex, 0);
  Tcl_SetVar2(interp, "fragmentSource", nullptr, kAttributeFragment, 0);
  // The program is made in the first frame, inside the display command, and kept in ::program.
  // Later frames find it through info exists, also when the benchmark library calls this function
  // again, since the interpreter lives on.
  Tcl_Obj *frame = script(
      ".s configure -displaycommand {.s clearcolor; "
      "if {![info exists ::program]} {set ::program [.s program create -vertex $::vertexSource "
      "-fragment $::fragmentSource]}; .s program use $::program; "
      ".s bindattribute triangles position $::positions colour $::colours; .s program use; "
      "set ::drawn 1}; .s render; vwait ::drawn");
  for (auto _ : state) {
    if (eval(interp, frame) != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(interp));
  }
  Tcl_DecrRefCount(frame);
  state.SetLabel("300000 vertices");
}
BENCHMARK(bindattribute_ours)->Unit(benchmark::kMillisecond);

void bindattribute_peer(benchmark::State &state) {
  Plain *p = plainWindow(state);
  if (!p->context) return;
  // Must come before the shader, program and buffer calls below, which act on the current context.
  glXMakeCurrent(p->display, p->window, p->context);
  ZynTensor *positions = filledTensor(kAttributeVertices, 3, 0.02f);
  ZynTensor *colours = filledTensor(kAttributeVertices, 4, 0.01f);
  const char *vertexSource = kAttributeVertex, *fragmentSource = kAttributeFragment;
  const GLuint vertex = ZynGPU_createShader(GL_VERTEX_SHADER, 1, &vertexSource, nullptr);
  const GLuint fragment = ZynGPU_createShader(GL_FRAGMENT_SHADER, 1, &fragmentSource, nullptr);
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // Locations are known only after the program is linked.
  const GLint position = glGetAttribLocation(program, "position");
  const GLint colour = glGetAttribLocation(program, "colour");
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  // 300,000 vertices of 3 floats are 3,600,000 bytes, and the colours with 4 floats are 4,800,000.
  const GLsizeiptr positionBytes = GLsizeiptr(ZynTensor_getByteSize(positions));
  const GLsizeiptr colourBytes = GLsizeiptr(ZynTensor_getByteSize(colours));
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // Allocates the store anew in each frame without data. The next two calls then place the
    // positions at the start and the colours right behind them.
    glBufferData(GL_ARRAY_BUFFER, positionBytes + colourBytes, nullptr, GL_STATIC_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, positionBytes,
                    ZynTensor_getPointerv(positions, 0, nullptr));
    glBufferSubData(GL_ARRAY_BUFFER, positionBytes, colourBytes,
                    ZynTensor_getPointerv(colours, 0, nullptr));
    glEnableVertexAttribArray(GLuint(position));
    glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glEnableVertexAttribArray(GLuint(colour));
    // With a buffer bound the last argument is a byte offset, here 3,600,000, where the colours
    // begin. The stride of 16 is four floats, as the 12 above is three.
    glVertexAttribPointer(GLuint(colour), 4, GL_FLOAT, GL_FALSE, 16,
                          reinterpret_cast<const void *>(positionBytes));
    glDrawArrays(GL_TRIANGLES, 0, kAttributeVertices);
    // The attribute, buffer and program state is undone within the frame, so that each pass starts
    // from the same state.
    glDisableVertexAttribArray(GLuint(position));
    glDisableVertexAttribArray(GLuint(colour));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(0);
    glXSwapBuffers(p->display, p->window);
  }
  // The deletions need the context and therefore come before it is given up at the end.
  glDeleteBuffers(1, &buffer);
  glDeleteProgram(program);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  ZynTensor_release(positions);
  ZynTensor_release(colours);
  glXMakeCurrent(p->display, None, nullptr);
}
BENCHMARK(bindattribute_peer)->Unit(benchmark::kMillisecond);

// A 1024 x 1024 photo and, once, textures of it in the widget.
bool photoTextures(Tcl_Interp *interp) {
  // Runs the script at the first call only and keeps the outcome for the later one. The two upload
  // benchmarks share the photo, and each has its own texture in a global variable.
  static bool made =
      Tcl_Eval(interp,
               "image create photo big -width 1024 -height 1024\n"
               "big put #336699 -to 0 0 1024 1024\n"
               "set ::rgbaTexture [.s texture create -image big]\n"
               "set ::lumTexture [.s texture create -image big -format luminance]") == TCL_OK;
  return made;
}

void texture_upload_ours(benchmark::State &state) {
  Tcl_Interp *interp = widgetInterp(state);
  // The order of the tests matters: with no interpreter the second one is not evaluated, so the
  // script is not run on null.
  if (!interp || !photoTextures(interp)) return state.SkipWithError("no photo texture");
  // The finish call is timed too, as the counterpart of glFinish in the peer.
  Tcl_Obj *upload = script(".s texture configure $::rgbaTexture -image big; .s finish");
  for (auto _ : state) {
    if (eval(interp, upload) != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(interp));
  }
  Tcl_DecrRefCount(upload);
}
BENCHMARK(texture_upload_ours)->Unit(benchmark::kMillisecond);

void texture_upload_peer(benchmark::State &state) {
  Plain *p = plainWindow(state);
  if (!p->context) return;
  glXMakeCurrent(p->display, p->window, p->context);
  // Four bytes per pixel make 4,194,304 bytes, the same amount that the upload below reads.
  std::vector<uint8_t> pixels(size_t(1024) * 1024 * 4, 0x66);
  GLuint texture = 0;
  // The storage is made once outside the loop. Inside it glTexSubImage2D only replaces the
  // contents, which must lie within this size.
  ZynGPU_createTexture(1024, 1024, ZYNGPU_PIXELS_RGBA, &texture);
  for (auto _ : state) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1024, 1024, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Waits until the upload has been carried out. Without it the loop could time only the queuing
    // of commands.
    glFinish();
  }
  glDeleteTextures(1, &texture);
  glXMakeCurrent(p->display, None, nullptr);
}
BENCHMARK(texture_upload_peer)->Unit(benchmark::kMillisecond);

// Uses the same photo and steps as the RGBA case, so the difference between the two comes from the
// texture's format.
void texture_upload_luminance(benchmark::State &state) {
  Tcl_Interp *interp = widgetInterp(state);
  if (!interp || !photoTextures(interp)) return state.SkipWithError("no photo texture");
  Tcl_Obj *upload = script(".s texture configure $::lumTexture -image big; .s finish");
  for (auto _ : state) {
    if (eval(interp, upload) != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(interp));
  }
  Tcl_DecrRefCount(upload);
}
BENCHMARK(texture_upload_luminance)->Unit(benchmark::kMillisecond);

void fillrect_ours(benchmark::State &state) {
  Tcl_Interp *interp = widgetInterp(state);
  if (!interp) return;
  // The last rectangle starts at x = 499 and y = 499 and is 12 by 9, so it ends at 511 and 508 and
  // the whole set stays inside the 512 x 512 widget. Fetching the 2D command is part of each timed
  // pass.
  Tcl_Obj *frame = script(
      "set ::ctx [.s context2d]; .s configure -displaycommand {.s clearcolor; $::ctx beginframe; "
      "$::ctx setfill {0.2 0.4 0.6}; "
      "for {set i 0} {$i < 1000} {incr i} {$::ctx fillRect [expr {$i % 500}] [expr {$i / 2}] 12 "
      "9}; "
      "$::ctx endframe; set ::drawn 1}; .s render; vwait ::drawn");
  for (auto _ : state) {
    if (eval(interp, frame) != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(interp));
  }
  Tcl_DecrRefCount(frame);
  state.SetLabel("1000 fillRect");
}
BENCHMARK(fillrect_ours)->Unit(benchmark::kMillisecond);

void fillrect_peer(benchmark::State &state) {
  Plain *p = plainWindow(state);
  if (!p->context) return;
  glXMakeCurrent(p->display, p->window, p->context);
  // Made once with the context current and used for all the frames, so its set-up is not timed.
  ZynGPUVG *vg = ZynGPUVG_new();
  if (!vg) return state.SkipWithError("no vector graphics");
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    ZynGPUVG_beginFrame(vg, 512, 512, 1);
    // 51, 102 and 153 are 0.2, 0.4 and 0.6 of 255, the fill colour given on the Tcl side.
    ZynGPUVG_setFillColor(vg, ZynGPUVG_packColor(51, 102, 153, 256));
    for (int i = 0; i < 1000; i++) {
      // Each rectangle gets a path and a fill of its own, so a frame makes 1,000 fills and not one
      // fill of a path with 1,000 rectangles.
      ZynGPUVG_save(vg);
      ZynGPUVG_beginPath(vg);
      // The halving is done on integers before the conversion, like the Tcl expression, so both
      // sides place the rectangles alike.
      ZynGPUVG_rect(vg, float(i % 500), float(i / 2), 12, 9);
      ZynGPUVG_closePath(vg);
      ZynGPUVG_fill(vg);
      ZynGPUVG_restore(vg);
    }
    ZynGPUVG_endFrame(vg);
    glXSwapBuffers(p->display, p->window);
  }
  // Released while its context is still current, since deleting GL objects acts on the current
  // context.
  ZynGPUVG_release(vg);
  glXMakeCurrent(p->display, None, nullptr);
}
BENCHMARK(fillrect_peer)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
