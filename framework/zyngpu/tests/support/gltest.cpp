// Helpers of the GPU layer's tests: standard-error capture, an X server, surfaceless EGL targets.
#include "gltest.h"

#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "zynbinder/stub_gl.h"
#include "zynbinder/stub_glx.h"
#include "zyngpu/context.h"
#include "zynsal/format.h"
#include "zynsal/log.h"

// ThreadSanitizer's suppressions for every test program of the layer. Mesa's software rasteriser
// signals a fence from its worker thread while the waiting thread, having read the fence's count
// without its lock, may already destroy it: the report names the rasteriser's mutex and condition
// variable inside swrast_dri.so, a race of the driver's own that the tests cannot avoid (it struck
// about one run in fifty under load and was printed into whatever a test was capturing).
extern "C" const char *__tsan_default_suppressions() { return "race:swrast_dri.so\n"; }

namespace gputest {

// Redirects descriptor 2 itself, so output that bypasses the stderr stream is captured too.
StderrCapture::StderrCapture() {
  char tmpl[] = "/tmp/zyngpu-stderr.XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return;
  path_ = tmpl;
  // Text buffered before the capture must leave for the old destination, or it would land in the
  // file.
  std::fflush(stderr);
  saved_ = dup(2);
  dup2(fd, 2);
  close(fd);
}

StderrCapture::~StderrCapture() {
  if (saved_ >= 0) {
    // Flushed while descriptor 2 still points at the file, so late output does not escape to the
    // restored destination.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  if (!path_.empty()) unlink(path_.c_str());
}

// Reads the file from its start on every call, so the result holds everything since construction,
// not just what is new.
std::string StderrCapture::text() {
  std::fflush(stderr);
  std::ifstream in(path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // The log ends lines with "\r\n" when the process started on a terminal.
  std::string text = ss.str();
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

LogLevel::LogLevel(int32_t threshold) : saved_(ZynLog_getThreshold()) {
  ZynLog_setThreshold(threshold);
}

LogLevel::~LogLevel() { ZynLog_setThreshold(saved_); }

std::string logLine(int32_t level, const char *tag, const std::string &message) {
  static const char letters[] = "?VDIWEF";
  char head[48];
  // Level 4 with tag "Net" gives "W Net", padding up to 23 columns for the tag, then a space.
  // Levels outside 1 to 6 print '?'. A longer tag is not cut until the 48-byte buffer is full.
  std::snprintf(head, sizeof head, "%c %-23s ", letters[level >= 1 && level <= 6 ? level : 0], tag);
  return head + message + "\n";
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty,
// as the search would then never advance.
int countOf(const std::string &haystack, const std::string &needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

// Goes through ZynFormat_snprintf because the spelling of %p differs between formatters.
std::string pointerText(const void *p) {
  char text[40];
  ZynFormat_snprintf(text, sizeof text, "%p", p);
  return text;
}

namespace {

pid_t xvfbPid = 0;

// Runs at exit; the wait reaps the server, so it is gone before the process ends.
void stopXvfb() {
  if (xvfbPid > 0) {
    kill(xvfbPid, SIGTERM);
    waitpid(xvfbPid, nullptr, 0);
  }
}

// One Xvfb on display :number, ready once it writes the number to the descriptor -displayfd
// names; false when it did not start (the number taken meanwhile, no Xvfb).
bool startXvfbOn(int number, const char *extraArgs) {
  int fds[2];
  // The pipe is made without close-on-exec, so its write end survives execvp and Xvfb can write to
  // the number given in its arguments.
  if (pipe(fds) != 0) return false;
  std::vector<std::string> words = {"Xvfb",         ":" + std::to_string(number),
                                    "-displayfd",   std::to_string(fds[1]),
                                    "-screen",      "0",
                                    "1280x1024x24", "-nolisten",
                                    "tcp"};
  if (extraArgs) {
    std::istringstream in(extraArgs);
    for (std::string w; in >> w;) words.push_back(w);
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_WRONLY);
    // The server's own messages are silenced, which also keeps them out of a StderrCapture active
    // in the parent.
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp("Xvfb", argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
    // and flush a second time.
    _exit(127);
  }
  // The parent must drop its write end, or the read below would never see end of file when the
  // server dies early.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  std::string written;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') written += c;
  close(fds[0]);
  // End of file before any digit means the server gave up; the wait reaps it so that no zombie is
  // left for each number tried.
  if (written.empty()) {
    waitpid(pid, nullptr, 0);
    return false;
  }
  xvfbPid = pid;
  std::atexit(stopXvfb);
  setenv("DISPLAY", (":" + written).c_str(), 1);
  return true;
}

// Display numbers from 100 up, starting at a place of the process's own so that test programs
// running side by side rarely meet; never :0 or :77, which belong to others on this machine.
bool startXvfb(const char *extraArgs) {
  // Process 1234 starts at 100 + 434 = 534. Starts lie between 100 and 899, and 64 tries reach 962
  // at most.
  const int first = 100 + static_cast<int>(getpid() % 800);
  for (int i = 0; i < 64; ++i) {
    const int number = first + i;
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    // A lock or socket marks a number as taken and saves a launch. Another server may still claim
    // it after this check; startXvfbOn then fails and the loop moves on.
    if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0) continue;
    if (startXvfbOn(number, extraArgs)) return true;
  }
  return false;
}

// Set on the first attempt whether or not it succeeds, so a machine without Xvfb does not pay for
// 64 tries on every call.
bool triedDisplay = false;

const char *currentDisplay() {
  const char *d = std::getenv("DISPLAY");
  // An empty DISPLAY counts as unset.
  return d && *d ? d : nullptr;
}

}  // namespace

// An existing DISPLAY is used as it is; extraArgs matters only on the first call, and then only
// when a server has to be started.
const char *xDisplay(const char *extraArgs) {
  if (!triedDisplay) {
    triedDisplay = true;
    if (!currentDisplay()) startXvfb(extraArgs);
  }
  return currentDisplay();
}

// Starts a server even when DISPLAY is already set. To affect xConnection() it must run before
// that function's first call, which fixes the connection for the rest of the process.
const char *ownXDisplay(const char *extraArgs) {
  static bool started = false;
  if (!started) {
    started = true;
    // Stops a later xDisplay() from starting a second server.
    triedDisplay = true;
    // On failure DISPLAY is removed, so the caller gets null rather than a display it did not
    // start.
    if (!startXvfb(extraArgs)) unsetenv("DISPLAY");
  }
  return currentDisplay();
}

_XDisplay *xConnection() {
  static Display *connection = [] {
    // Must come before other Xlib calls in the process, because it switches on the locking that
    // lets threads share the connection.
    XInitThreads();
    const char *name = xDisplay();
    return name ? XOpenDisplay(name) : nullptr;
  }();
  return connection;
}

EGLDisplay surfacelessDisplay() {
  // Initialised once and cached, a failure included; targets share this display, so none of them
  // may terminate it.
  static EGLDisplay display = [] {
    EGLDisplay d =
        eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY && !eglInitialize(d, nullptr, nullptr)) d = EGL_NO_DISPLAY;
    return d;
  }();
  return display;
}

// The sizes are minimums, so a channel may have more than 8 bits. An api other than EGL_OPENGL_API
// is matched as OpenGL ES 2. Null means no match.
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

// Creates the objects but does not make them current; current() does that. After false one of the
// two may exist, and destroy() copes because it tests them separately.
bool EGLTarget::make(EGLenum api, int width, int height) {
  display = surfacelessDisplay();
  // eglCreateContext makes a context for the API bound on the calling thread, so the binding has
  // to come first.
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

// Detaches without destroying, so current() can bind the same context again.
void EGLTarget::release() {
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void EGLTarget::destroy() {
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
  // Cleared handles make a second destroy() harmless. The display stays up because it is shared.
  context = EGL_NO_CONTEXT;
  surface = EGL_NO_SURFACE;
}

// Unlike EGLTarget::make, this leaves the context current on success.
bool GLXTarget::make(const ZynGPUConf *conf, int width, int height) {
  display = xConnection();
  if (!display || !ZynStubGLX_getGlobal()) return false;
  void *fbconfig = nullptr;
  context =
      ZynGPUConf_createGLXContext(conf, display, XDefaultScreen(display), 1, nullptr, &fbconfig);
  if (!context || !fbconfig) return false;
  const int size[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
  // Built from the config that the context creation reported, because GLX requires drawable and
  // context to be compatible.
  pbuffer = glXCreatePbuffer(display, static_cast<GLXFBConfig>(fbconfig), size);
  return pbuffer &&
         glXMakeContextCurrent(display, pbuffer, pbuffer, static_cast<GLXContext>(context));
}

void GLXTarget::destroy() {
  if (!display) return;
  // Unbound only when it is this target's context, so another one made current since then is left
  // alone.
  if (glXGetCurrentContext() == context) glXMakeContextCurrent(display, None, None, nullptr);
  if (context) glXDestroyContext(display, static_cast<GLXContext>(context));
  if (pbuffer) glXDestroyPbuffer(display, pbuffer);
  context = nullptr;
  pbuffer = 0;
}

namespace {

// GL entry points are plain functions without an object argument, so they reach the test's FakeGL
// through this pointer; one may live at a time.
FakeGL *fake = nullptr;

const GLubyte *fakeGetString(GLenum name) {
  // The name is part of the key, so a test can queue errors after one particular query: GL_VERSION
  // is "glGetString:7938".
  fake->ran(("glGetString:" + std::to_string(name)).c_str());
  auto it = fake->strings.find(name);
  return it == fake->strings.end() ? nullptr
                                   : reinterpret_cast<const GLubyte *>(it->second.c_str());
}
const GLubyte *fakeGetStringi(GLenum name, GLuint i) {
  fake->ran("glGetStringi");
  if (name != GL_EXTENSIONS || i >= fake->indexedExtensions.size()) return nullptr;
  return reinterpret_cast<const GLubyte *>(fake->indexedExtensions[i].c_str());
}
void fakeGetIntegerv(GLenum name, GLint *value) {
  fake->ran("glGetIntegerv");
  auto it = fake->integers.find(name);
  // A name that was not scripted leaves the caller's value untouched, so code under test sees its
  // own initial value.
  if (it != fake->integers.end()) *value = it->second;
}
GLenum fakeGetError() {
  // Hands out the oldest queued error, one per call, as code that loops until GL_NO_ERROR expects.
  if (fake->errors.empty()) return GL_NO_ERROR;
  const GLenum e = fake->errors.front();
  fake->errors.pop_front();
  return e;
}
void fakeShaderSource(GLuint, GLsizei count, const GLchar *const *strings, const GLint *lengths) {
  ++fake->shaderSourceCalls;
  fake->sources.clear();
  // A null lengths array or a negative length means the string ends at its null character, as in
  // GL itself.
  for (GLsizei i = 0; i < count; ++i)
    fake->sources.emplace_back(strings[i], lengths && lengths[i] >= 0
                                               ? size_t(lengths[i])
                                               : std::char_traits<char>::length(strings[i]));
  fake->ran("glShaderSource");
}
void fakeCompileShader(GLuint) { fake->ran("glCompileShader"); }
// Serves shaders and programs alike, and both are reported to ran() as glGetShaderiv. Names other
// than the two below leave the value unset.
void fakeGetiv(GLuint, GLenum name, GLint *value) {
  fake->ran("glGetShaderiv");
  if (name == GL_COMPILE_STATUS) *value = fake->compileStatus;
  if (name == GL_INFO_LOG_LENGTH) *value = fake->infoLength;
}
void fakeInfoLog(GLuint, GLsizei size, GLsizei *written, GLchar *text) {
  fake->ran("glGetShaderInfoLog");
  // One byte is kept for the terminator, which the written count leaves out: size 5 with a log of
  // "failed" gives "fail" and 4.
  const GLsizei n = std::min<GLsizei>(size - 1, GLsizei(fake->infoLog.size()));
  std::memcpy(text, fake->infoLog.data(), size_t(n));
  text[n] = 0;
  *written = n;
}
// Not zero, because GL returns 0 from glCreateShader to signal failure.
GLuint fakeCreateShader(GLenum) { return 7; }
void fakeDeleteShader(GLuint) {}

void *resolveFake(const char *name) {
  static const std::map<std::string, void *> kEntries = {
      {"glGetString", reinterpret_cast<void *>(fakeGetString)},
      {"glGetStringi", reinterpret_cast<void *>(fakeGetStringi)},
      {"glGetIntegerv", reinterpret_cast<void *>(fakeGetIntegerv)},
      {"glGetError", reinterpret_cast<void *>(fakeGetError)},
      {"glShaderSource", reinterpret_cast<void *>(fakeShaderSource)},
      {"glCompileShader", reinterpret_cast<void *>(fakeCompileShader)},
      {"glGetShaderiv", reinterpret_cast<void *>(fakeGetiv)},
      {"glGetProgramiv", reinterpret_cast<void *>(fakeGetiv)},
      {"glGetShaderInfoLog", reinterpret_cast<void *>(fakeInfoLog)},
      {"glGetProgramInfoLog", reinterpret_cast<void *>(fakeInfoLog)},
      {"glCreateShader", reinterpret_cast<void *>(fakeCreateShader)},
      {"glDeleteShader", reinterpret_cast<void *>(fakeDeleteShader)},
  };
  auto it = kEntries.find(name);
  // Null tells the loader that the fake driver lacks the function.
  return it == kEntries.end() ? nullptr : it->second;
}

}  // namespace

FakeGL::FakeGL() {
  // Set before the table is loaded, since the entry points use it without a null check.
  fake = this;
  table_ = ZynStubGL_new();
  ZynStub_setNameResolver(table_, resolveFake);
  ZynStub_load(table_);
  ZynStubGL_setCurrent(table_);
}

FakeGL::~FakeGL() {
  // The table stops being current before it is released, so nothing is left pointing at it.
  ZynStubGL_setCurrent(nullptr);
  ZynStubGL_release(table_);
  fake = nullptr;
}

void FakeGL::version(const char *text, const char *glsl) {
  strings[GL_VERSION] = text;
  if (glsl) strings[GL_SHADING_LANGUAGE_VERSION] = glsl;
}

// Queues the errors scripted for this call and then forgets them, so they fire once. With {1281,
// 1282} under "glCompileShader", the next compile makes glGetError return 1281, then 1282.
void FakeGL::ran(const char *call) {
  auto it = errorsAfter.find(call);
  if (it == errorsAfter.end()) return;
  errors.insert(errors.end(), it->second.begin(), it->second.end());
  errorsAfter.erase(it);
}

FakeGL *FakeGL::current() { return fake; }

namespace {

std::vector<std::string> recordedSources;
// The real entry point, kept outside the recorder because the replacement is a plain function.
void (*driverShaderSource)(GLuint, GLsizei, const GLchar *const *, const GLint *);

void recordingShaderSource(GLuint s, GLsizei n, const GLchar *const *strings,
                           const GLint *lengths) {
  // Holds the strings of the latest call, not a history.
  recordedSources.clear();
  for (GLsizei i = 0; i < n; ++i)
    recordedSources.emplace_back(
        strings[i], lengths && lengths[i] >= 0 ? size_t(lengths[i]) : std::strlen(strings[i]));
  // Forwarded unchanged, so shaders still compile while being recorded.
  driverShaderSource(s, n, strings, lengths);
}

}  // namespace

// Needs a current GL stub table. The table is remembered, so the destructor restores the entry
// where it was replaced even if another table has become current.
GLEntryOverride::GLEntryOverride(const char *name, void *replacement)
    : table_(ZynStubGL_getCurrent()), index_(ZynStubGL_indexOf(name)) {
  saved_ = ZynStub_getEntry(table_, index_);
  ZynStub_setEntry(table_, index_, replacement);
}

GLEntryOverride::~GLEntryOverride() { ZynStub_setEntry(table_, index_, saved_); }

ShaderSourceRecorder::ShaderSourceRecorder()
    : table_(ZynStubGL_getCurrent()), index_(ZynStubGL_indexOf("glShaderSource")) {
  saved_ = ZynStub_getEntry(table_, index_);
  // Recorders must not nest: a second one would save recordingShaderSource as the driver's
  // function, and the forwarding call would then call itself without end.
  driverShaderSource = reinterpret_cast<decltype(driverShaderSource)>(saved_);
  recordedSources.clear();
  ZynStub_setEntry(table_, index_, reinterpret_cast<void *>(recordingShaderSource));
}

ShaderSourceRecorder::~ShaderSourceRecorder() { ZynStub_setEntry(table_, index_, saved_); }

const std::vector<std::string> &ShaderSourceRecorder::strings() const { return recordedSources; }

}  // namespace gputest
