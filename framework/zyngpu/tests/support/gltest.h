// Helpers of the GPU layer's tests: what a test writes to standard error (the log), an X server
// for the GLX cases, and EGL contexts that need no window system.
#pragma once

#include <EGL/egl.h>

#include <string>

struct _XDisplay;  // Xlib's Display
struct ZynGPUConf;

namespace gputest {

// Collects everything written to file descriptor 2 while it lives (the log goes there).
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;
  // What was written so far, lines ending in "\n"; the capture goes on.
  std::string text();

 private:
  int saved_ = -1;
  std::string path_;
};

// Sets the log threshold while it lives (restoring the one before).
class LogLevel {
 public:
  explicit LogLevel(int32_t threshold);
  ~LogLevel();
  LogLevel(const LogLevel &) = delete;
  LogLevel &operator=(const LogLevel &) = delete;

 private:
  int32_t saved_;
};

// How often needle occurs in haystack.
int countOf(const std::string &haystack, const std::string &needle);

// A log line from its level letter on, as the log writes it: "W zyngpu::egl <padding> message\n".
std::string logLine(int32_t level, const char *tag, const std::string &message);

// "%p" as the system layer's formatter writes it.
std::string pointerText(const void *p);

// The X display the tests use: $DISPLAY, or an Xvfb started once for the test program (killed at
// exit) with the given extra arguments. Null when neither is possible.
const char *xDisplay(const char *extraArgs = nullptr);

// An Xvfb of the test program's own (started once, with the extra arguments), even when DISPLAY
// names another server: DISPLAY then names this one, for the tests that change root properties
// or play the window manager. Null without Xvfb.
const char *ownXDisplay(const char *extraArgs = nullptr);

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

// A GLX context of ZynGPUConf_createGLXContext for pbuffers, made current on a small pbuffer of
// xConnection(). make() gives false without X or GLX.
struct GLXTarget {
  _XDisplay *display = nullptr;
  void *context = nullptr;  // GLXContext
  unsigned long pbuffer = 0;
  bool make(const ZynGPUConf *conf, int width = 8, int height = 8);
  void destroy();
};

}  // namespace gputest

#include <deque>
#include <initializer_list>
#include <map>
#include <vector>

#include "zynbinder/stub.h"

namespace gputest {

// A GL "driver" of the tests' own, bound as the calling thread's GL table while it lives: the
// queries answer what the test put in, errors come from a queue, and the shader calls record
// what they are given. Names it does not define stay unresolved in the table. One at a time.
struct FakeGL {
  std::map<unsigned, std::string> strings;     // glGetString; absent names answer null
  std::map<unsigned, int> integers;            // glGetIntegerv
  std::vector<std::string> indexedExtensions;  // glGetStringi(GL_EXTENSIONS, i)
  std::deque<unsigned> errors;                 // glGetError, front first
  // Errors left pending by a named call ("glGetString:<name>" for one string).
  std::map<std::string, std::vector<unsigned>> errorsAfter;
  std::vector<std::string> sources;  // the strings of the last glShaderSource, at their lengths
  int shaderSourceCalls = 0;
  int compileStatus = 1;  // GL_COMPILE_STATUS
  int infoLength = 0;     // GL_INFO_LOG_LENGTH
  std::string infoLog;

  FakeGL();
  ~FakeGL();
  FakeGL(const FakeGL &) = delete;
  FakeGL &operator=(const FakeGL &) = delete;
  // Sets GL_VERSION and, when given, GL_SHADING_LANGUAGE_VERSION.
  void version(const char *text, const char *glsl = nullptr);
  // The call ran: queue the errors it leaves.
  void ran(const char *call);
  static FakeGL *current();

 private:
  ZynStub *table_ = nullptr;
};

// While it lives, the entry of a GL name in the calling thread's GL table is replacement;
// original() is the entry before.
class GLEntryOverride {
 public:
  GLEntryOverride(const char *name, void *replacement);
  ~GLEntryOverride();
  GLEntryOverride(const GLEntryOverride &) = delete;
  GLEntryOverride &operator=(const GLEntryOverride &) = delete;
  void *original() const { return saved_; }

 private:
  ZynStub *table_;
  int32_t index_;
  void *saved_;
};

// While it lives, glShaderSource of the calling thread's GL table records the strings it is given
// (each at its length) and then hands them to the driver's own entry.
class ShaderSourceRecorder {
 public:
  ShaderSourceRecorder();
  ~ShaderSourceRecorder();
  ShaderSourceRecorder(const ShaderSourceRecorder &) = delete;
  ShaderSourceRecorder &operator=(const ShaderSourceRecorder &) = delete;
  // The strings of the last call.
  const std::vector<std::string> &strings() const;

 private:
  ZynStub *table_;
  int32_t index_;
  void *saved_;
};

}  // namespace gputest
