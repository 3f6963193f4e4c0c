// Helpers of the GPU layer's tests: standard-error capture, an X server, surfaceless EGL targets.
#include "gltest.h"

#include <EGL/eglext.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "zynsal/format.h"

namespace gputest {

StderrCapture::StderrCapture() {
  char tmpl[] = "/tmp/zyngpu-stderr.XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return;
  path_ = tmpl;
  std::fflush(stderr);
  saved_ = dup(2);
  dup2(fd, 2);
  close(fd);
}

StderrCapture::~StderrCapture() {
  if (saved_ >= 0) {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  if (!path_.empty()) unlink(path_.c_str());
}

std::string StderrCapture::text() {
  std::fflush(stderr);
  std::ifstream in(path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int countOf(const std::string &haystack, const std::string &needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

std::string pointerText(const void *p) {
  char text[40];
  ZynFormat_snprintf(text, sizeof text, "%p", p);
  return text;
}

namespace {

pid_t xvfbPid = 0;

void stopXvfb() {
  if (xvfbPid > 0) {
    kill(xvfbPid, SIGTERM);
    waitpid(xvfbPid, nullptr, 0);
  }
}

// Xvfb picks a free display and writes its number to the descriptor -displayfd names.
bool startXvfb(const char *extraArgs) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::vector<std::string> words = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                    "-screen",   "0",          "1280x1024x24",
                                    "-nolisten", "tcp"};
  if (extraArgs) {
    std::istringstream in(extraArgs);
    for (std::string w; in >> w;) words.push_back(w);
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    waitpid(pid, nullptr, 0);
    return false;
  }
  xvfbPid = pid;
  std::atexit(stopXvfb);
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

}  // namespace

const char *xDisplay(const char *extraArgs) {
  static bool tried = false;
  if (!tried) {
    tried = true;
    const char *d = std::getenv("DISPLAY");
    if (!d || !*d) startXvfb(extraArgs);
  }
  const char *d = std::getenv("DISPLAY");
  return d && *d ? d : nullptr;
}

_XDisplay *xConnection() {
  static Display *connection = [] {
    XInitThreads();
    const char *name = xDisplay();
    return name ? XOpenDisplay(name) : nullptr;
  }();
  return connection;
}

EGLDisplay surfacelessDisplay() {
  static EGLDisplay display = [] {
    EGLDisplay d =
        eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY && !eglInitialize(d, nullptr, nullptr)) d = EGL_NO_DISPLAY;
    return d;
  }();
  return display;
}

EGLConfig pbufferConfig(EGLDisplay display, EGLenum api) {
  const EGLint attributes[] = {EGL_SURFACE_TYPE,
                               EGL_PBUFFER_BIT,
                               EGL_RENDERABLE_TYPE,
                               api == EGL_OPENGL_API ? EGL_OPENGL_BIT : EGL_OPENGL_ES2_BIT,
                               EGL_RED_SIZE,
                               8,
                               EGL_GREEN_SIZE,
                               8,
                               EGL_BLUE_SIZE,
                               8,
                               EGL_ALPHA_SIZE,
                               8,
                               EGL_NONE};
  EGLConfig config = nullptr;
  EGLint n = 0;
  if (!eglChooseConfig(display, attributes, &config, 1, &n) || n < 1) return nullptr;
  return config;
}

bool EGLTarget::make(EGLenum api, int width, int height) {
  display = surfacelessDisplay();
  if (display == EGL_NO_DISPLAY || !eglBindAPI(api)) return false;
  config = pbufferConfig(display, api);
  if (!config) return false;
  const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  surface = eglCreatePbufferSurface(display, config, size);
  const EGLint es[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
  context = eglCreateContext(display, config, EGL_NO_CONTEXT, api == EGL_OPENGL_API ? nullptr : es);
  return surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT;
}

bool EGLTarget::current() { return eglMakeCurrent(display, surface, surface, context) == EGL_TRUE; }

void EGLTarget::release() {
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void EGLTarget::destroy() {
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
  context = EGL_NO_CONTEXT;
  surface = EGL_NO_SURFACE;
}

}  // namespace gputest
