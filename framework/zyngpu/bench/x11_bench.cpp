// The X11 back end against what a program would do without it, on the same X server and driver:
// - one frame of a continuously redrawn 640 x 480 GL view that only clears (a main-loop pass:
//   event pump, render, swap) against a minimal GLX program clearing and swapping a window of
//   that size;
// - the CPU time qorn spends over 5 s on a script that holds an open, idle zyngpu handle against
//   the same script without the handle (the manual time of these two is CPU seconds).
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gltest.h"
#include "qorn_bench.h"
#include "zyngpu/view.h"
#include "zyngpu/window.h"
#include "zyngpu/x11.h"
#include "zynsal/log.h"

namespace {

void frame_ours(benchmark::State &state) {
  gputest::LogLevel quiet(ZYN_LOG_NONE);
  if (!gputest::xDisplay()) return state.SkipWithError("no X server");
  ZynGPUApplication *app = ZynGPUApplication_new();
  if (ZynGPUApplication_open(app, nullptr) != 0) {
    ZynGPUApplication_release(app);
    return state.SkipWithError("no X11 application");
  }
  ZynGPUWindow *window = ZynGPUApplication_createWindow(app, nullptr, nullptr);
  ZynGPUView *view = window ? ZynGPUWindow_createView(window, nullptr, nullptr) : nullptr;
  if (view) {
    ZynGPUView_setBackground(view, 0x336699FF);
    ZynGPUView_setContinuousRedraw(view, 1);
    ZynGPUView_map(view);
    ZynGPUWindow_open(window);
    for (int i = 0; i < 50 && !ZynGPUView_isMapped(view); ++i) ZynGPUApplication_iterate(app);
  }
  if (!view || !ZynGPUView_isMapped(view)) {
    state.SkipWithError("no mapped GL view");
  } else {
    for (auto _ : state) ZynGPUApplication_iterate(app);
  }
  ZynGPUView_release(view);
  ZynGPUWindow_release(window);
  ZynGPUApplication_terminate(app);
  ZynGPUApplication_release(app);
}
BENCHMARK(frame_ours)->Unit(benchmark::kMicrosecond);

void frame_peer(benchmark::State &state) {
  Display *display = gputest::xDisplay() ? XOpenDisplay(nullptr) : nullptr;
  if (!display) return state.SkipWithError("no X server");
  int attributes[] = {
      GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
  XVisualInfo *visual = glXChooseVisual(display, DefaultScreen(display), attributes);
  if (!visual) {
    XCloseDisplay(display);
    return state.SkipWithError("no GLX visual");
  }
  const Window root = RootWindow(display, visual->screen);
  XSetWindowAttributes set{};
  set.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
  const Window window = XCreateWindow(display, root, 0, 0, 640, 480, 0, visual->depth, InputOutput,
                                      visual->visual, CWColormap, &set);
  XMapWindow(display, window);
  GLXContext context = glXCreateContext(display, visual, nullptr, True);
  glXMakeCurrent(display, window, context);
  glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    glXSwapBuffers(display, window);
  }
  glXMakeCurrent(display, None, nullptr);
  glXDestroyContext(display, context);
  XDestroyWindow(display, window);
  XFreeColormap(display, set.colormap);
  XFree(visual);
  XCloseDisplay(display);
}
BENCHMARK(frame_peer)->Unit(benchmark::kMicrosecond);

// The user and system CPU seconds of one qorn run of the script, -1 when it cannot run.
double cpuSecondsOf(const std::string &script) {
  const std::string path = "/tmp/zyngpu-idle-" + std::to_string(getpid()) + ".tcl";
  if (FILE *f = std::fopen(path.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  } else {
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    execl(QORN_EXE, QORN_EXE, path.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  const bool ran = child > 0 && wait4(child, &status, 0, &usage) == child && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0;
  unlink(path.c_str());
  if (!ran) return -1;
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void idle(benchmark::State &state, bool handle) {
  if (!gputest::xDisplay()) return state.SkipWithError("no X server");
  std::string script = "package require zyngpu\n";
  if (handle) script += "set a [zyngpu create]\n$a\n";
  script += "after 5000 {set done 1}\nvwait done\n";
  double cpu = 0;
  for (auto _ : state) {
    cpu = cpuSecondsOf(script);
    if (cpu < 0) return state.SkipWithError("qorn did not run the script");
    state.SetIterationTime(cpu);
  }
  state.counters["cpu_percent_of_a_core"] = cpu / 5.0 * 100.0;
}
void idle_handle_ours(benchmark::State &state) { idle(state, true); }
void idle_handle_peer(benchmark::State &state) { idle(state, false); }
BENCHMARK(idle_handle_ours)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(idle_handle_peer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
