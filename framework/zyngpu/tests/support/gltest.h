// Helpers of the GPU layer's tests: what a test writes to standard error (the log), an X server
// for the GLX cases, and EGL contexts that need no window system.
#pragma once

#include <EGL/egl.h>

#include <string>

struct _XDisplay;  // Xlib's Display

namespace gputest {

// Collects everything written to file descriptor 2 while it lives (the log goes there).
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;
  // What was written so far; the capture goes on.
  std::string text();

 private:
  int saved_ = -1;
  std::string path_;
};

// How often needle occurs in haystack.
int countOf(const std::string &haystack, const std::string &needle);

// "%p" as the system layer's formatter writes it.
std::string pointerText(const void *p);

// The X display the tests use: $DISPLAY, or an Xvfb started once for the test program (killed at
// exit) with the given extra arguments. Null when neither is possible.
const char *xDisplay(const char *extraArgs = nullptr);

// One connection to that display for the whole test program (thread-safe Xlib), never closed:
// closing it would unload the GL driver, whose memory the leak checker then cannot name. Null
// without a display.
_XDisplay *xConnection();

// The surfaceless Mesa display, initialised once; EGL_NO_DISPLAY when the platform is missing.
EGLDisplay surfacelessDisplay();

// A pbuffer-capable config of the display for the API (EGL_OPENGL_ES_API or EGL_OPENGL_API).
EGLConfig pbufferConfig(EGLDisplay display, EGLenum api);

// A context of the API (OpenGL ES 2 or later, or desktop OpenGL) with a small pbuffer, created
// through the binder's forwarders. make() binds the API on the calling thread first.
struct EGLTarget {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  EGLSurface surface = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;
  bool make(EGLenum api, int width = 8, int height = 8);
  bool current();
  void release();
  void destroy();
};

}  // namespace gputest
