// EGL and GLX context creation against the tests' own libEGL and libGLX (tests/fakes/, found
// through LD_LIBRARY_PATH), for what this machine's drivers cannot show: every extension
// combination and failure of the off-screen EGL context, the display search over many and
// failing devices and missing entry points, the EGL hooks' failures and messages; GLX 1.2, the
// framebuffer-config ranking, the version search with drivers that fail some versions, and X
// errors on a created context (raised for real on the tests' X server).
#include <gtest/gtest.h>
// (EGL, GLX and X after gtest)
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "fakes.h"
#include "gltest.h"
#include "zynbinder/stub_egl.h"
#include "zynbinder/stub_gl.h"
#include "zynbinder/stub_glx.h"
#include "zynbinder/stub_xrender.h"
#include "zyngpu/context.h"
#include "zynsal/log.h"

namespace {

using gputest::countOf;
using gputest::logLine;
using gputest::StderrCapture;

// Tags that logLine puts into the expected text, so a message counts only when it is logged under
// the right component.
constexpr const char *kEGLTag = "zyngpu::eglcontext";
constexpr const char *kGLXTag = "zyngpu::glx";

// Looks up one of the fakes' control functions in a library by its plain name. The handle is never
// closed, so the returned pointer stays valid for the rest of the run. A missing library or symbol
// is recorded as a non-fatal failure, and the result is then null.
template <typename T>
T symbol(const char *library, const char *name) {
  void *handle = dlopen(library, RTLD_NOW);
  void *s = handle ? dlsym(handle, name) : nullptr;
  if (!s) ADD_FAILURE() << library << " is not the tests' own: " << name << " missing";
  return reinterpret_cast<T>(s);
}

// The calls recorded since the last reset, one a line.
std::vector<std::string> lines(const char *text) {
  // std::getline drops the line ends, and a final newline adds no empty entry, so an empty record
  // gives an empty vector. The exact comparisons with a list of calls rely on this.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Compares whole lines, so "eglInitialize device 1" is not found in a record that holds only
// "eglInitialize device 1023".
bool has(const std::vector<std::string> &calls, const std::string &call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Gives the position of the first equal line, or -1 when there is none. Tests compare two
// positions to check the order of calls or that one directly follows the other.
int indexOf(const std::vector<std::string> &calls, const std::string &call) {
  auto it = std::find(calls.begin(), calls.end(), call);
  return it == calls.end() ? -1 : int(it - calls.begin());
}

// ---- EGL ----

class FakeEGL : public ::testing::Test {
 protected:
  // Asking the fake for its script also starts it afresh: settings go back to their defaults and
  // the call record is emptied. Tests therefore ask again between cases and set their fields only
  // afterwards.
  void SetUp() override {
    ASSERT_NE(ZynStubEGL_getGlobal(), nullptr);
    script = symbol<FakeEGLScriptFn>("libEGL.so", "fakeEGLScript")();
    ASSERT_NE(script, nullptr);
  }
  // The current context belongs to the thread and would outlive the test, so it is let go here;
  // the tests that expect EGL_NO_CONTEXT depend on starting without one.
  void TearDown() override { eglMakeCurrent(nullptr, nullptr, nullptr, nullptr); }
  // Copies the record into strings, so the result keeps its content when the fake is reset or
  // records further calls.
  std::vector<std::string> calls() {
    return lines(symbol<FakeCallsFn>("libEGL.so", "fakeEGLCalls")());
  }
  // Turns a display handle into the fake's own name for it, such as "device 3", "surfaceless" or
  // "default", which shows which step of the search produced it.
  static std::string nameOf(void *display) {
    return symbol<FakeEGLDisplayNameFn>("libEGL.so", "fakeEGLDisplayName")(display);
  }
  // The default display, with the record of getting it dropped.
  EGLDisplay defaultDisplay() {
    // Call this before setting script fields, because the reset on the next line would drop them.
    // The display handle itself stays usable after the reset.
    EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    script = symbol<FakeEGLScriptFn>("libEGL.so", "fakeEGLScript")();
    return d;
  }
  FakeEGLScript *script = nullptr;
};

// Runs context creation over the display's extension strings and checks the recorded EGL calls. A
// config is chosen unless EGL_KHR_no_config_context is there, and a PBuffer is used unless
// EGL_KHR_surfaceless_context is there.
TEST_F(FakeEGL, EachExtensionCombinationGetsItsConfigAndSurface) {
  struct Case {
    const char *extensions;
    // The numbers are in hexadecimal, attribute and value in turn, as the fake records them. The
    // list is longer when a PBuffer will be needed.
    const char *choose;  // the eglChooseConfig list, or null for none
    bool pbuffer;        // a PBuffer is made, made current and destroyed at the end
    bool made;
  };
  // The first two rows differ only in order, which must not matter. With no_config alone there is
  // no config to make a PBuffer from, so creation fails. The last row has a name that merely
  // begins like the extension; it must count as absent, so its result equals that of the empty
  // string.
  const Case cases[] = {
      {"EGL_KHR_surfaceless_context EGL_KHR_no_config_context", nullptr, false, true},
      {"EGL_KHR_no_config_context EGL_KHR_surfaceless_context", nullptr, false, true},
      {"EGL_KHR_surfaceless_context", "eglChooseConfig 3040,40", false, true},
      {"EGL_KHR_no_config_context", nullptr, false, false},
      {"", "eglChooseConfig 3033,1,3039,1,3040,40", true, true},
      {nullptr, "eglChooseConfig 3033,1,3039,1,3040,40", true, true},
      {"EGL_KHR_surfaceless_contextX", "eglChooseConfig 3033,1,3039,1,3040,40", true, true},
  };
  gputest::LogLevel all(ZYN_LOG_ALL);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.extensions ? c.extensions : "(none)");
    EGLDisplay display = defaultDisplay();
    // Set after defaultDisplay(), whose reset would otherwise put the default extensions back.
    script->displayExtensions = c.extensions;
    StderrCapture log;
    ZynGPUContext *context = ZynGPU_createOffscreenEGLContext(display);
    // Taken before the release at the end of the loop, so made.back() is the last call of the
    // creation and not one of the destruction.
    const std::vector<std::string> made = calls();
    EXPECT_EQ(context != nullptr, c.made) << log.text();
    const bool chose = c.choose != nullptr;
    // With no list expected, "-" is looked up, a line the fake does not record, so has() gives
    // false as wanted. The config index checked in eglCreateContext then confirms that none was
    // used.
    EXPECT_EQ(has(made, c.choose ? c.choose : "-"), chose);
    EXPECT_EQ(has(made, "eglBindAPI 12448"), true);
    // The fake writes objects as indexes and -1 for none: "config 0" is the chosen config, "config
    // -1" a context made without one.
    EXPECT_EQ(has(made, std::string("eglCreateContext config ") + (chose ? "0" : "-1") +
                            " 3098,3,30fb,1"),
              true);
    if (c.pbuffer) {
      // The surface is destroyed as the last step of creation, while it is still current. EGL
      // allows this: a current surface is really freed only once it is no longer current.
      EXPECT_EQ(made.back(), "eglDestroySurface 0");
      // Adding one to the first position demands that the make-current directly follows the
      // surface's creation.
      EXPECT_EQ(indexOf(made, "eglCreatePbufferSurface 3057,20,3056,20") + 1,
                indexOf(made, "eglMakeCurrent 0 0"));
    } else {
      EXPECT_FALSE(has(made, "eglDestroySurface 0"));
      // Surface -1 with context 0 is the surfaceless make-current. In the failing row it must not
      // appear at all.
      EXPECT_EQ(has(made, "eglMakeCurrent -1 0"), c.made);
    }
    if (c.made) {
      EXPECT_EQ(ZynGPUContext_getEGLDisplay(context), display);
      EXPECT_EQ(eglGetCurrentContext(), ZynGPUContext_getEGLContext(context));
      // The config getter gives null for a context made without a config, so it tells the two ways
      // apart.
      EXPECT_EQ(ZynGPUContext_getEGLConfig(context) != nullptr, chose);
      EXPECT_EQ(ZynGPUContext_getApplication(context), nullptr);
    } else {
      // Only the row with no_config alone comes here. The context exists before the surface is
      // tried, so the failure has to destroy it again, and that is the last call.
      EXPECT_EQ(countOf(log.text(), "failed to create PBuffer surface.\n"), 1) << log.text();
      EXPECT_EQ(made.back(), "eglDestroyContext 0");
      EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    }
    // Also runs with the null of the failing row. For the others it leaves no context current,
    // which the failing row's check for EGL_NO_CONTEXT needs.
    ZynGPUContext_release(context);
  }
}

// Makes creation fail at one step after another, from eglInitialize to the last make-current, and
// checks the single message, the null result and the clean-up that fits how far it had got.
TEST_F(FakeEGL, EveryFailureGivesNullWithItsMessageAndDestroysWhatItMade) {
  struct Case {
    const char *name;
    std::function<void(FakeEGLScript *)> script;
    const char *message;  // null: nothing logged
    // The destroy calls that must appear. An empty list also means that no context may be
    // destroyed, since none was made.
    std::vector<const char *> destroyed;
  };
  // The fake's version is 1.5 unless changed, so minor 100 reads "1.100" and major -1 reads
  // "-1.5". The default extensions lead to a surfaceless context without a config; rows about
  // choosing a config or making a PBuffer therefore empty the extension string first.
  const Case cases[] = {
      {"initialize",
       [](FakeEGLScript *s) { s->initializeFails = true; },
       "eglInitialize failed (error 0x3001)",
       {}},
      {"minor 100",
       [](FakeEGLScript *s) { s->minor = 100; },
       "eglInitialize returned invalid version 1.100",
       {}},
      {"major 0",
       [](FakeEGLScript *s) { s->major = 0, s->minor = 9; },
       "eglInitialize returned invalid version 0.9",
       {}},
      {"major -1",
       [](FakeEGLScript *s) { s->major = -1; },
       "eglInitialize returned invalid version -1.5",
       {}},
      {"choose",
       [](FakeEGLScript *s) { s->displayExtensions = "", s->chooseFails = true; },
       "failed to choose EGL config (0x3004)",
       {}},
      {"no match",
       [](FakeEGLScript *s) { s->displayExtensions = "", s->matches = 0; },
       "no suitable EGL config found",
       {}},
      {"bind", [](FakeEGLScript *s) { s->bindFails = true; }, nullptr, {}},
      {"create",
       [](FakeEGLScript *s) { s->createFails = true; },
       "failed to create EGL context. EGL error: 0x3003",
       {}},
      {"surfaceless current",
       [](FakeEGLScript *s) { s->makeCurrentFails = true; },
       "failed to make surfaceless context current (0x3009)",
       {"eglDestroyContext 0"}},
      {"pbuffer",
       [](FakeEGLScript *s) { s->displayExtensions = "", s->pbufferFails = true; },
       "failed to create PBuffer surface.",
       {"eglDestroyContext 0"}},
      {"pbuffer current",
       [](FakeEGLScript *s) { s->displayExtensions = "", s->makeCurrentFails = true; },
       "failed to make Pbuffer context current (0x3009)",
       {"eglDestroyContext 0", "eglDestroySurface 0"}},
  };
  gputest::LogLevel all(ZYN_LOG_ALL);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EGLDisplay display = defaultDisplay();
    // Applied after defaultDisplay(), so each row starts from the defaults and changes only what
    // it names.
    c.script(script);
    StderrCapture log;
    EXPECT_EQ(ZynGPU_createOffscreenEGLContext(display), nullptr);
    const std::string text = log.text();
    if (c.message) {
      EXPECT_EQ(countOf(text, logLine(ZYN_LOG_WARNING, kEGLTag, c.message)), 1) << text;
    }
    // Counting line ends shows that nothing else was logged. The row "bind" expects none: a
    // failing eglBindAPI gives null silently.
    EXPECT_EQ(countOf(text, "\n"), c.message ? 1 : 0) << text;
    const std::vector<std::string> made = calls();
    for (const char *d : c.destroyed) EXPECT_TRUE(has(made, d)) << d;
    // Checked in both directions: a context that was made is destroyed, and without one there is
    // no destroy call.
    EXPECT_EQ(has(made, "eglDestroyContext 0"), !c.destroyed.empty());
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  }
}

// Each row sets up one situation and checks the display found, the messages, and which calls were
// and were not made. The negative lists matter as much as the positive ones: they show that the
// search stops at the first display that works.
TEST_F(FakeEGL, TheDisplaySearchTriesDevicesThenSurfacelessThenTheDefault) {
  struct Case {
    const char *name;
    std::function<void(FakeEGLScript *)> script;
    // Compared by name because the handles mean nothing outside the fake.
    const char *display;  // the fake's name of the result, null for none
    std::vector<std::pair<int32_t, const char *>> logged;  // level and message
    std::vector<const char *> notLogged, called, notCalled;
  };
  const int32_t W = ZYN_LOG_WARNING, I = ZYN_LOG_INFO, D = ZYN_LOG_DEBUG;
  const char *both = "EGL_EXT_device_query EGL_MESA_platform_surfaceless";
  const Case cases[] = {
      {"first device",
       [&](FakeEGLScript *s) { s->clientExtensions = both, s->deviceCount = 2; },
       "device 0",
       {},
       {"failed"},
       {"eglQueryDevicesEXT 0", "eglQueryDevicesEXT 2", "eglInitialize device 0"},
       {"eglInitialize device 1", "eglGetPlatformDisplay 12765", "eglGetDisplay"}},
      {"failing devices",
       [&](FakeEGLScript *s) {
         // The null devices come first and the failing ones after them: 0 and 1 give no display, 2
         // gives one that does not initialise, 3 works. Device 4 must then stay untouched.
         s->clientExtensions = both, s->deviceCount = 5, s->nullDevices = 2;
         s->failingDevices = 1;
       },
       "device 3",
       {{W, "EGL device #0: failed to get display (0x300c)"},
        {W, "EGL device #1: failed to get display (0x300c)"},
        {W, "EGL device #2: failed to initialize display (0x3001)"}},
       {"EGL device #3: failed", "surfaceless display"},
       {"eglInitialize device 2", "eglInitialize device 3"},
       {"eglInitialize device 0", "eglInitialize device 4", "eglGetPlatformDisplay 12765"}},
      {"1030 devices, none initialises",
       [&](FakeEGLScript *s) {
         // More devices than the list can hold: indexes 0 to 1023 are tried and 1024 is not, then
         // the search moves on to the surfaceless display.
         s->clientExtensions = both, s->deviceCount = 1030, s->failingDevices = 1030;
       },
       "surfaceless",
       {{W, "EGL device #1023: failed to initialize display (0x3001)"},
        {I, "EGL surfaceless display created 1.5"}},
       {"EGL device #1024"},
       {"eglQueryDevicesEXT 1024", "eglInitialize device 1023", "eglGetPlatformDisplay 12765"},
       {"eglInitialize device 1024", "eglGetDisplay"}},
      {"no device query in the client extensions",
       [&](FakeEGLScript *s) {
         // Two devices exist, but without EGL_EXT_device_query in the client extensions they must
         // not even be asked for.
         s->clientExtensions = "EGL_MESA_platform_surfaceless", s->deviceCount = 2;
       },
       "surfaceless",
       {},
       {},
       {"eglInitialize surfaceless"},
       {"eglQueryDevicesEXT 0"}},
      {"no eglQueryDevicesEXT",
       [&](FakeEGLScript *s) {
         // The extension is announced but its function cannot be found. The device step is skipped
         // without a message, as if there were no devices.
         s->clientExtensions = both, s->deviceCount = 2, s->queryDevices = false;
       },
       "surfaceless",
       {},
       {},
       {},
       {"eglQueryDevicesEXT 0"}},
      {"no eglGetPlatformDisplayEXT",
       [&](FakeEGLScript *s) {
         // Without this function neither devices nor the surfaceless display are tried, although
         // the extension string offers both, and the default display is used.
         s->clientExtensions = both, s->deviceCount = 2, s->platformDisplayEXT = false;
       },
       "default",
       {},
       {},
       {"eglGetDisplay"},
       {"eglQueryDevicesEXT 0", "eglGetPlatformDisplay 12765"}},
      {"no eglGetPlatformDisplay",
       [&](FakeEGLScript *s) {
         // The device is still tried, so that step does without eglGetPlatformDisplay. The
         // surfaceless step does need it and is passed over silently, which leaves the default
         // display.
         s->clientExtensions = both, s->deviceCount = 1, s->failingDevices = 1;
         s->platformDisplay = false;
       },
       "default",
       {},
       {},
       {"eglInitialize device 0", "eglGetDisplay"},
       {"eglGetPlatformDisplay 12765"}},
      {"no surfaceless display",
       [&](FakeEGLScript *s) { s->clientExtensions = both, s->surfacelessNull = true; },
       "default",
       {{W, "failed to create surfaceless display"}},
       {},
       {"eglGetDisplay"},
       {}},
      {"surfaceless display failing",
       [&](FakeEGLScript *s) { s->clientExtensions = both, s->surfacelessFails = true; },
       "default",
       {{W, "failed to initialize surfaceless display (0x3001)"}},
       {},
       {"eglGetDisplay"},
       {}},
      {"nothing at all",
       [&](FakeEGLScript *s) { s->clientExtensions = nullptr, s->defaultNull = true; },
       nullptr,
       {{W, "no offscreen EGL display found"}},
       {},
       {"eglGetDisplay"},
       {"eglGetPlatformDisplay 12765"}},
      {"client version missing",
       [&](FakeEGLScript *s) { s->clientVersion = nullptr; },
       "default",
       {{D, "EGL client version: undefined"}},
       {"invalid"},
       {},
       {}},
      {"client version empty",
       [&](FakeEGLScript *s) { s->clientVersion = ""; },
       "default",
       {{D, "EGL client version: undefined"}},
       {},
       {},
       {}},
      {"client version of one number",
       [&](FakeEGLScript *s) { s->clientVersion = "1"; },
       "default",
       {{W, "EGL client version: invalid (1)"}},
       {"undefined"},
       {},
       {}},
      {"client version not a number",
       [&](FakeEGLScript *s) { s->clientVersion = "EGL"; },
       "default",
       {{W, "EGL client version: invalid (EGL)"}},
       {},
       {},
       {}},
  };
  gputest::LogLevel all(ZYN_LOG_ALL);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh script for each row; otherwise the settings and calls of the row before would still
    // be there.
    script = symbol<FakeEGLScriptFn>("libEGL.so", "fakeEGLScript")();
    c.script(script);
    StderrCapture log;
    void *display = ZynGPU_getOffscreenEGLDisplay();
    const std::string text = log.text();
    const std::vector<std::string> made = calls();
    if (c.display)
      EXPECT_EQ(nameOf(display), c.display);
    else
      EXPECT_EQ(display, nullptr);
    // Each expected message must appear exactly once, at its own level and under the EGL tag.
    for (const auto &[level, m] : c.logged)
      EXPECT_EQ(countOf(text, logLine(level, kEGLTag, m)), 1) << m << text;
    // These are fragments, matched anywhere in the output, so "failed" rules out a failure message
    // of whatever kind.
    for (const char *m : c.notLogged) EXPECT_EQ(countOf(text, m), 0) << m << text;
    for (const char *call : c.called) EXPECT_TRUE(has(made, call)) << call;
    for (const char *call : c.notCalled) EXPECT_FALSE(has(made, call)) << call;
  }
  // The device list holds at most 1024.
  script = symbol<FakeEGLScriptFn>("libEGL.so", "fakeEGLScript")();
  script->clientExtensions = both;
  script->deviceCount = 1030;
  script->failingDevices = 1030;
  ZynGPU_getOffscreenEGLDisplay();
  // The text stops before the device number, so it counts one line for each device tried and
  // leaves out "eglInitialize surfaceless". The table row looked only at the two ends of the
  // range; this gives the total.
  EXPECT_EQ(countOf(symbol<FakeCallsFn>("libEGL.so", "fakeEGLCalls")(), "eglInitialize device"),
            1024);

  // No display: the context cannot be made.
  script = symbol<FakeEGLScriptFn>("libEGL.so", "fakeEGLScript")();
  script->defaultNull = true;
  StderrCapture log;
  // A null display makes the function search for one itself. With the default display null as well
  // the search finds nothing, and creation stops with its own message.
  EXPECT_EQ(ZynGPU_createOffscreenEGLContext(nullptr), nullptr);
  EXPECT_EQ(countOf(log.text(), "failed to retrieve EGL offscreen display\n"), 1);
}

// Covers the context's make-current, done-current and destroy hooks. Destroying must clear the
// thread's current context only if it is the one being destroyed.
TEST_F(FakeEGL, TheHooksReportFailuresAndDestroyLetsGoOnlyOfTheirOwnContext) {
  gputest::LogLevel all(ZYN_LOG_ALL);
  EGLDisplay display = defaultDisplay();
  ZynGPUContext *c = ZynGPU_createOffscreenEGLContext(display);
  ASSERT_NE(c, nullptr);
  // The messages name the context by its address, so the expected lines need the same text.
  const std::string self = gputest::pointerText(c);
  {
    StderrCapture log;
    // Each switch is on for a single call. makeCurrentFails and clearFails are separate, so
    // binding and clearing can fail with different error codes, 0x3009 and 0x3002.
    script->makeCurrentFails = true;
    EXPECT_EQ(ZynGPUContext_makeCurrent(c), -1);
    script->makeCurrentFails = false;
    script->clearFails = true;
    EXPECT_EQ(ZynGPUContext_doneCurrent(c), -1);
    script->clearFails = false;
    EXPECT_EQ(countOf(log.text(), logLine(ZYN_LOG_WARNING, kEGLTag,
                                          "eglMakeCurrent failed " + self + " (0x3009)")),
              1)
        << log.text();
    EXPECT_EQ(countOf(log.text(), logLine(ZYN_LOG_WARNING, kEGLTag,
                                          "eglClearCurrent failed " + self + " (0x3002)")),
              1);
  }
  // Current: cleared, then destroyed.
  script = symbol<FakeEGLScriptFn>("libEGL.so", "fakeEGLScript")();
  ZynGPUContext_release(c);
  // The failed clear above left the context current, so the release clears it first. The whole
  // record is compared, which also fixes the order and rules out further calls.
  EXPECT_EQ(calls(), (std::vector<std::string>{"eglMakeCurrent -1 -1", "eglDestroyContext 0"}));
  // Another context current: that one stays.
  ZynGPUContext *a = ZynGPU_createOffscreenEGLContext(display);
  // Making b also makes it current in place of a, so the release of a must be a bare destroy, with
  // no eglMakeCurrent in the record.
  ZynGPUContext *b = ZynGPU_createOffscreenEGLContext(display);
  ASSERT_TRUE(a && b);
  script = symbol<FakeEGLScriptFn>("libEGL.so", "fakeEGLScript")();
  ZynGPUContext_release(a);
  EXPECT_EQ(calls(), (std::vector<std::string>{"eglDestroyContext 0"}));
  EXPECT_EQ(eglGetCurrentContext(), ZynGPUContext_getEGLContext(b));
  ZynGPUContext_release(b);
}

// Checks the name logged for each EGL error code, then the config listing when the query fails,
// finds no configs, and finds two.
TEST_F(FakeEGL, DiagnosticsNameErrorsAndLogWhatTheConfigsReport) {
  gputest::LogLevel all(ZYN_LOG_ALL);
  auto setError = symbol<FakeEGLSetErrorFn>("libEGL.so", "fakeEGLSetError");
  // The last two entries, 0x300F and 0x2FFF, lie directly outside the known range 0x3000 to 0x300E
  // and must give the fallback name.
  const std::pair<EGLint, const char *> names[] = {
      {0x3000, "EGL_SUCCESS"},           {0x3001, "EGL_NOT_INITIALIZED"},
      {0x3002, "EGL_BAD_ACCESS"},        {0x3003, "EGL_BAD_ALLOC"},
      {0x3004, "EGL_BAD_ATTRIBUTE"},     {0x3005, "EGL_BAD_CONFIG"},
      {0x3006, "EGL_BAD_CONTEXT"},       {0x3007, "EGL_BAD_CURRENT_SURFACE"},
      {0x3008, "EGL_BAD_DISPLAY"},       {0x3009, "EGL_BAD_MATCH"},
      {0x300A, "EGL_BAD_NATIVE_PIXMAP"}, {0x300B, "EGL_BAD_NATIVE_WINDOW"},
      {0x300C, "EGL_BAD_PARAMETER"},     {0x300D, "EGL_BAD_SURFACE"},
      {0x300E, "EGL_CONTEXT_LOST"},      {0x300F, "EGL_UNKNOWN"},
      {0x2FFF, "EGL_UNKNOWN"},
  };
  for (const auto &[code, name] : names) {
    setError(code);
    StderrCapture log;
    ZynGPU_logEGLError();
    char line[96];
    // The message names eglGetConfigs whatever call caused the error, so that part of the expected
    // text is fixed. The longest line here has 62 characters and fits the buffer.
    std::snprintf(line, sizeof line, "EGL error 0x%x (%s) from: eglGetConfigs", unsigned(code),
                  name);
    EXPECT_EQ(countOf(log.text(), logLine(ZYN_LOG_WARNING, "zyngpu::egl", line)), 1) << log.text();
  }

  EGLDisplay display = defaultDisplay();
  {
    script->getConfigsFails = true;
    StderrCapture log;
    // The result is 1 here and in the two cases below, so it does not tell whether configs were
    // found; only the log does.
    EXPECT_EQ(ZynGPU_logEGLConfigs(display), 1);
    EXPECT_EQ(countOf(log.text(), "EGL_VERSION = 1.5 fake (1.50)\n"), 1) << log.text();
    EXPECT_EQ(countOf(log.text(), "EGL error 0x3001 (EGL_NOT_INITIALIZED) from: eglGetConfigs\n"),
              1);
    EXPECT_EQ(countOf(log.text(), "failed to get EGL configs\n"), 1);
    EXPECT_EQ(countOf(log.text(), "Number of"), 0);
  }
  {
    script->getConfigsFails = false;
    // The query succeeds but reports no configs: the general failure message appears, without an
    // EGL error line because there is no error to name.
    script->configCount = 0;
    StderrCapture log;
    EXPECT_EQ(ZynGPU_logEGLConfigs(display), 1);
    EXPECT_EQ(countOf(log.text(), "EGL error"), 0);
    EXPECT_EQ(countOf(log.text(), "failed to get EGL configs\n"), 1);
  }
  script->configCount = 2;
  StderrCapture log;
  EXPECT_EQ(ZynGPU_logEGLConfigs(display), 1);
  const std::string text = log.text();
  EXPECT_EQ(countOf(text, "Number of EGL configuration: 2\n"), 1) << text;
  EXPECT_EQ(countOf(text, "Configuration 0\n"), 1);
  EXPECT_EQ(countOf(text, "Configuration 1\n"), 1);
  // The fake reports each attribute's low byte and lacks EGL_LEVEL; the one after still shows.
  EXPECT_EQ(countOf(text, " EGL_BUFFER_SIZE: 32 (0x20)\n"), 2);
  // EGL_CONFORMANT is 0x3042, whose low byte 0x42 is 66. The count is 2 because each of the two
  // configs prints it.
  EXPECT_EQ(countOf(text, " EGL_CONFORMANT: 66 (0x42)\n"), 2);
  EXPECT_EQ(countOf(text, " EGL_LEVEL"), 0);
  EXPECT_EQ(countOf(text, " EGL_MAX_PBUFFER_HEIGHT: 42 (0x2a)\n"), 2);
  // Each of the two configs prints 31 attributes with one ": " apiece, which is 62, and the line
  // "Number of EGL configuration: 2" adds one, so 63 in all.
  EXPECT_EQ(countOf(text, ": "), 2 * 31 + 1);
}

// ---- GLX ----

int otherErrors = 0;
// Stands for the program's own X error handler. An error that reaches it was not caught by the
// context creation, and TearDown fails the test for it. Xlib ignores the return value.
int countError(Display *, XErrorEvent *) {
  ++otherErrors;
  return 0;
}
// A request the server refuses (no such pixmap): its error arrives at the next XSync.
void raiseXError(void *display) { XFreePixmap(static_cast<Display *>(display), 0x1fffffff); }

// Uses a real X connection with a fake GLX library, so visuals and X errors are genuine while the
// driver's answers are scripted. The fixture also checks around each test that the library puts
// the program's X error handler back.
class FakeGLX : public ::testing::Test {
 protected:
  void SetUp() override {
    display = gputest::xConnection();
    // Skipping ends SetUp and leaves out the test body, but TearDown still runs, which is why that
    // one checks the display first.
    if (!display) GTEST_SKIP() << "no X server";
    ASSERT_NE(ZynStubGLX_getGlobal(), nullptr);
    script = symbol<FakeGLXScriptFn>("libGLX.so", "fakeGLXScript")();
    ASSERT_NE(script, nullptr);
    findVisuals();
    script->visuals[0] = plain;
    script->visuals[1] = alpha;
    // A Visual the server has never heard of, so looking up its picture format finds nothing.
    script->visuals[2] = &stranger;
    otherErrors = 0;
    before = XSetErrorHandler(countError);
  }
  void TearDown() override {
    if (!display) return;
    // XSetErrorHandler returns the handler that was installed until now. Something other than
    // countError here means the library replaced it and did not put it back.
    EXPECT_EQ(XSetErrorHandler(before), countError);
    EXPECT_EQ(otherErrors, 0);
  }

  // A visual without alpha and, when the server has one, a 32-bit one with alpha.
  void findVisuals() {
    plain = XDefaultVisual(display, XDefaultScreen(display));
    XVisualInfo want{};
    want.depth = 32;
    int n = 0;
    XVisualInfo *found = XGetVisualInfo(display, VisualDepthMask, &want, &n);
    // Ends at the first visual whose format has an alpha mask. If there is none, alpha stays null
    // and the ranking test is skipped.
    for (int i = 0; i < n && !alpha; ++i) {
      XRenderPictFormat *f = XRenderFindVisualFormat(display, found[i].visual);
      if (f && f->direct.alphaMask > 0) alpha = found[i].visual;
    }
    // Frees only the list. The Visual kept from it belongs to the display connection and stays
    // valid.
    if (found) XFree(found);
  }

  struct Result {
    GLXContext context;
    void *visual, *fbconfig;
    std::string log;
    std::vector<std::string> calls;
  };
  // Runs one creation and gathers the context, both outputs, the log and the GLX calls. The
  // context is not destroyed here; that is left to the caller.
  Result create(const ZynGPUConf *conf, int pbuffer = 0, int screen = 0) {
    gputest::LogLevel all(ZYN_LOG_ALL);
    StderrCapture log;
    Result r{};
    // Both outputs start at the address of a member, so a test can tell "set to null" from "not
    // touched".
    r.visual = r.fbconfig = &sentinel;
    r.context = static_cast<GLXContext>(
        ZynGPUConf_createGLXContext(conf, display, screen, pbuffer, &r.visual, &r.fbconfig));
    r.log = log.text();
    r.calls = lines(symbol<FakeCallsFn>("libGLX.so", "fakeGLXCalls")());
    // The caller owns the returned visual, so it is freed here unless it is null or still the
    // sentinel. Afterwards r.visual may only be compared, not followed.
    if (r.visual != &sentinel && r.visual) XFree(r.visual);
    return r;
  }
  // The fake hands out the addresses of its script's entries as framebuffer configs, so comparing
  // pointers tells which one was chosen.
  void *configOf(int i) { return &script->configs[i]; }

  Display *display = nullptr;
  FakeGLXScript *script = nullptr;
  Visual *plain = nullptr, *alpha = nullptr;
  Visual stranger{};
  int sentinel = 0;
  XErrorHandler before = nullptr;
};

// The choice shows in the score: 64 for a visual with alpha, plus the sample count up to 32 when
// the config has sample buffers. The test needs a real visual with alpha.
TEST_F(FakeGLX, TheHighestScoringConfigWinsAndTiesGoToTheEarlier) {
  if (!alpha) GTEST_SKIP() << "no visual with alpha";
  struct Case {
    std::vector<FakeGLXConfig> configs;  // visual 0 plain, 1 with alpha, 2 unknown to X
    int chosen;
  };
  // Each config gives its visual, samples and sample buffers. In the third row 64 samples count as
  // 32 and lose to the 64 for alpha. In the fourth, 64 and 33 samples both count as 32, so the
  // first stays. In the last, a config without a visual but with one sample beats the one whose
  // visual is unknown.
  const Case cases[] = {
      {{{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 4, 1}}, 3},  // 64 + 4
      {{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, 1},              // equal alpha: the earlier
      {{{0, 64, 1}, {1, 0, 0}}, 1},                        // samples count 32 at most
      {{{0, 64, 1}, {0, 33, 1}}, 0},                       // both 32
      {{{0, 8, 0}, {0, 2, 1}}, 1},                         // samples without buffers count 0
      {{{0, 0, 0}, {0, 0, 0}}, 0},
      {{{2, 0, 0}, {-1, 1, 1}}, 1},
  };
  for (const Case &c : cases) {
    script = symbol<FakeGLXScriptFn>("libGLX.so", "fakeGLXScript")();
    script->visuals[0] = plain;
    script->visuals[1] = alpha;
    script->visuals[2] = &stranger;
    script->configCount = int(c.configs.size());
    for (size_t i = 0; i < c.configs.size(); ++i) script->configs[i] = c.configs[i];
    Result r = create(nullptr);
    SCOPED_TRACE(r.log);
    ASSERT_NE(r.context, nullptr);
    EXPECT_EQ(r.fbconfig, configOf(c.chosen));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The first version tried succeeds, which makes that attempt the last call.
    EXPECT_EQ(r.calls.back().rfind("glXCreateContextAttribsARB " + std::to_string(c.chosen), 0),
              0u);
    // Only the last row has the unknown visual, at index 0, so the warning must appear there and
    // nowhere else.
    const bool unknown = c.configs[0].visual == 2;
    EXPECT_EQ(countOf(r.log, logLine(ZYN_LOG_WARNING, kGLXTag,
                                     "GLXFBConfig 0: can't get X visual format")),
              unknown ? 1 : 0);
  }
}

// Checks the exact sequence of versions tried, the mask sent with each, and when creation falls
// back to glXCreateNewContext.
TEST_F(FakeGLX, TheVersionSearchAndItsProfileMasks) {
  struct Case {
    const char *name;
    const char *extensions;
    int api, major, minor;  // the request (api 0: none)
    // The highest version the fake driver accepts, written as 410 for 4.1; 0 sets no limit. OpenGL
    // ES has its own.
    int maxVersion, maxESVersion;
    std::vector<std::string> attempts;  // "<version> mask <mask>"
    const char *logged;
    bool newContext;  // ended with glXCreateNewContext
  };
  const char *profiles = "GLX_ARB_create_context GLX_ARB_create_context_profile";
  // Without a request the search walks down from 4.6: a limit of 410 makes 4.6 to 4.2 fail and 4.1
  // succeed on the sixth attempt. An exact version is tried once, and a failure goes straight to
  // glXCreateNewContext rather than to lower versions. The mask is 0 when the profile extension is
  // missing, and 4 for OpenGL ES.
  const Case cases[] = {
      {"driver failing 4.6 to 4.2",
       profiles,
       0,
       0,
       0,
       410,
       0,
       {"4.6 mask 2", "4.5 mask 2", "4.4 mask 2", "4.3 mask 2", "4.2 mask 2", "4.1 mask 2"},
       "Created GLX context 410 (0.0 requested) using GLX_ARB_create_context",
       false},
      {"no profile extension",
       "GLX_ARB_create_context",
       1,
       0,
       0,
       0,
       0,
       {"4.6 mask 0"},
       "Created GLX context 460 (0.0 requested) using GLX_ARB_create_context",
       false},
      {"OpenGL ES",
       profiles,
       2,
       0,
       0,
       0,
       300,
       {"3.2 mask 4", "3.1 mask 4", "3.0 mask 4"},
       "Created GLX context 300 (0.0 requested) using GLX_ARB_create_context",
       false},
      {"exact version", profiles, 1, 3, 3, 0, 0, {"3.3 mask 0"}, "created GL 3.3 context", false},
      {"exact OpenGL ES version",
       profiles,
       2,
       3,
       0,
       0,
       0,
       {"3.0 mask 4"},
       "created GL 3.0 context",
       false},
      {"exact version failing",
       profiles,
       1,
       4,
       6,
       450,
       0,
       {"4.6 mask 0"},
       "Created GLX context using glXCreateNewContext",
       true},
      {"every version failing",
       profiles,
       0,
       0,
       0,
       100,
       0,
       {"4.6 mask 2", "4.5 mask 2", "4.4 mask 2", "4.3 mask 2", "4.2 mask 2", "4.1 mask 2",
        "4.0 mask 2", "3.3 mask 2", "3.2 mask 2", "3.1 mask 2", "3.0 mask 2", "2.1 mask 2",
        "2.0 mask 2"},
       "Created GLX context using glXCreateNewContext",
       true},
      {"no GLX_ARB_create_context",
       "GLX_ARB_create_context_profile",
       0,
       0,
       0,
       0,
       0,
       {},
       "Created GLX context using glXCreateNewContext",
       true},
      {"no extensions",
       nullptr,
       0,
       0,
       0,
       0,
       0,
       {},
       "Created GLX context using glXCreateNewContext",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    script = symbol<FakeGLXScriptFn>("libGLX.so", "fakeGLXScript")();
    script->extensions = c.extensions;
    script->maxVersion = c.maxVersion;
    script->maxESVersion = c.maxESVersion;
    // Stays null for api 0, which tests creation without a configuration; the release below then
    // gets null as well.
    ZynGPUConf *conf = nullptr;
    if (c.api) {
      conf = ZynGPUConf_new();
      ZynGPUConf_setAPI(conf, c.api);
      // A major of 0 leaves the version unset. That is logged as "0.0 requested" and starts the
      // search instead of a single attempt.
      if (c.major && c.api == 1) ZynGPUConf_setGLVersion(conf, c.major, c.minor);
      if (c.major && c.api == 2) ZynGPUConf_setGLESVersion(conf, c.major, c.minor);
    }
    Result r = create(conf);
    ZynGPUConf_release(conf);
    ASSERT_NE(r.context, nullptr) << r.log;
    std::vector<std::string> attempts;
    // Keeps only the attempts made with config 0 and cuts off the common prefix, leaving for
    // example "4.6 mask 2". Comparing the whole list checks order and number too.
    for (const std::string &call : r.calls)
      if (call.rfind("glXCreateContextAttribsARB 0 ", 0) == 0)
        attempts.push_back(call.substr(std::strlen("glXCreateContextAttribsARB 0 ")));
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(countOf(r.log, logLine(ZYN_LOG_DEBUG, kGLXTag, c.logged)), 1) << r.log;
    EXPECT_EQ(has(r.calls, "glXCreateNewContext 0"), c.newContext);
    EXPECT_EQ(r.fbconfig, configOf(0));
  }
  // Present in the extensions but not resolvable: glXCreateNewContext.
  script = symbol<FakeGLXScriptFn>("libGLX.so", "fakeGLXScript")();
  script->createContextAttribs = false;
  Result r = create(nullptr);
  EXPECT_NE(r.context, nullptr);
  EXPECT_TRUE(has(r.calls, "glXCreateNewContext 0"));
  // The function that could not be found is not mentioned in the log at all.
  EXPECT_EQ(countOf(r.log, "glXCreateContextAttribsARB"), 0);
}

TEST_F(FakeGLX, AnXErrorOnACreatedContextDestroysItAndTheSearchGoesOn) {
  // The 4.6 context is created, but an X error comes with it. Such a context must not be used even
  // though its handle is not null.
  script->errorVersion = 460;
  // The request is sent on the real connection, so the error takes Xlib's normal way to whichever
  // handler is installed. It has to be the library's: TearDown fails if countError has seen one.
  script->raiseXError = raiseXError;
  Result r = create(nullptr);
  ASSERT_NE(r.context, nullptr) << r.log;
  EXPECT_EQ(countOf(r.log, logLine(ZYN_LOG_DEBUG, kGLXTag,
                                   "created GL 4.6 context but X11 error 1 occured")),
            1)
      << r.log;
  EXPECT_EQ(countOf(r.log, logLine(ZYN_LOG_DEBUG, kGLXTag, "created GL 4.5 context")), 1);
  EXPECT_EQ(countOf(r.log, "Created GLX context 450 (0.0 requested)"), 1);
  const int destroyed = indexOf(r.calls, "glXDestroyContext 0");
  EXPECT_GT(destroyed, indexOf(r.calls, "glXCreateContextAttribsARB 0 4.6 mask 2"));
  // The destroy comes directly before the 4.5 attempt, so the rejected context is gone before the
  // next one is made.
  EXPECT_EQ(destroyed + 1, indexOf(r.calls, "glXCreateContextAttribsARB 0 4.5 mask 2"));
  // The errors of glXCreateNewContext too; the legacy path then makes the context.
  script = symbol<FakeGLXScriptFn>("libGLX.so", "fakeGLXScript")();
  // Without extensions the version search is left out and glXCreateNewContext is the first to be
  // tried.
  script->extensions = "";
  script->newContextError = true;
  script->raiseXError = raiseXError;
  r = create(nullptr);
  EXPECT_NE(r.context, nullptr);
  EXPECT_TRUE(has(r.calls, "glXDestroyContext 0"));
  // The line end is part of the text, so only the message that ends in glXCreateContext counts.
  EXPECT_EQ(countOf(r.log, "Created GLX context using glXCreateContext\n"), 1) << r.log;
  EXPECT_EQ(countOf(r.log, "glXCreateNewContext\n"), 0);
}

TEST_F(FakeGLX, OlderServersAndEmptyAnswersTakeTheLegacyPathOrNone) {
  // GLX 1.2: no framebuffer configs; the legacy visual unless a pbuffer is wanted.
  script->minor = 2;
  Result r = create(nullptr, 0);
  ASSERT_NE(r.context, nullptr);
  // The whole record: no framebuffer configs are asked for and no versions tried, only the visual
  // is chosen and the context made.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"glXQueryVersion", "glXQueryExtensionsString 0",
                                               "glXChooseVisual 0", "glXCreateContext"}));
  EXPECT_EQ(
      countOf(r.log, logLine(ZYN_LOG_DEBUG, kGLXTag, "Created GLX context using glXCreateContext")),
      1);
  // It began as the sentinel, so null shows that the library wrote to it.
  EXPECT_EQ(r.fbconfig, nullptr);
  EXPECT_NE(r.visual, nullptr);
  script = symbol<FakeGLXScriptFn>("libGLX.so", "fakeGLXScript")();
  script->minor = 2;
  r = create(nullptr, 1);
  EXPECT_EQ(r.context, nullptr);
  EXPECT_EQ(r.visual, nullptr);
  EXPECT_EQ(r.fbconfig, nullptr);
  // A pbuffer was asked for, so the legacy path must not even look for a visual.
  EXPECT_FALSE(has(r.calls, "glXChooseVisual 0"));

  // glXQueryVersion failing leaves the outputs to the legacy path, or alone.
  script = symbol<FakeGLXScriptFn>("libGLX.so", "fakeGLXScript")();
  script->queryVersionFails = true;
  r = create(nullptr, 1);
  EXPECT_EQ(r.context, nullptr);
  // Unlike under GLX 1.2, where both outputs become null, a failed version query with a pbuffer
  // wanted leaves them as the caller set them.
  EXPECT_EQ(r.visual, &sentinel);
  EXPECT_EQ(r.fbconfig, &sentinel);
  script = symbol<FakeGLXScriptFn>("libGLX.so", "fakeGLXScript")();
  script->queryVersionFails = true;
  script->chooseVisualNull = true;
  r = create(nullptr, 0);
  EXPECT_EQ(r.context, nullptr);
  // Without a pbuffer the legacy path does run, and it stores the null visual it was given before
  // it gives up.
  EXPECT_EQ(r.visual, nullptr);
  EXPECT_EQ(countOf(r.log, logLine(ZYN_LOG_DEBUG, kGLXTag, "failed to choose pixel format")), 1);

  // No config list: the search goes on with no config.
  script = symbol<FakeGLXScriptFn>("libGLX.so", "fakeGLXScript")();
  script->chooseNull = true;
  r = create(nullptr, 0);
  EXPECT_NE(r.context, nullptr);
  EXPECT_EQ(countOf(r.log, logLine(ZYN_LOG_DEBUG, kGLXTag,
                                   "Failed to retrieve list of framebuffer configs")),
            1);
  // Config -1 is the fake's way of writing no config. The version search still runs, and both
  // outputs end up null.
  EXPECT_TRUE(has(r.calls, "glXCreateContextAttribsARB -1 4.6 mask 2"));
  EXPECT_EQ(r.fbconfig, nullptr);
  EXPECT_EQ(r.visual, nullptr);
}

TEST_F(FakeGLX, ExtensionsComeFromTheScreenAskedConfigsFromTheDefaultScreen) {
  // Screen 3 is only passed on: the extension query gets it, while the config query still names
  // screen 0.
  Result r = create(nullptr, 0, 3);
  EXPECT_TRUE(has(r.calls, "glXQueryExtensionsString 3"));
  EXPECT_TRUE(has(r.calls, "glXChooseFBConfig 0 drawable 1"));
  script = symbol<FakeGLXScriptFn>("libGLX.so", "fakeGLXScript")();
  r = create(nullptr, 1);
  // Asking for a pbuffer changes the drawable value in the config query from 1 to 4.
  EXPECT_TRUE(has(r.calls, "glXChooseFBConfig 0 drawable 4"));
}

// Xlib has one error handler for the whole process, while each creation installs its own for a
// time. If two overlapped, one could save the other's handler as the program's and put that back
// at the end.
TEST_F(FakeGLX, CreationsOnTwoDisplaysAtOnceLeaveTheProgramsHandler) {
  Display *second = XOpenDisplay(gputest::xDisplay());
  ASSERT_NE(second, nullptr);
  script->extensions = "";  // glXCreateNewContext only: quick attempts
  auto run = [](Display *d) {
    // Null outputs are accepted. The contexts are dropped, since only the handler left behind
    // matters here.
    for (int i = 0; i < 300; ++i) ZynGPUConf_createGLXContext(nullptr, d, 0, 0, nullptr, nullptr);
  };
  gputest::LogLevel quiet(ZYN_LOG_NONE);
  std::thread other(run, second);
  run(display);
  // The thread uses the second connection until it ends, so it must be joined before the
  // connection is closed.
  other.join();
  XCloseDisplay(second);
  // TearDown checks that the handler installed before is the one in place.
}

// A make-current that fails after the library let the old context go: the thread's GL table
// follows what GLX reports as current, so it no longer reaches the old context's entries.
TEST_F(FakeGLX, AFailedMakeCurrentStillRebindsTheThreadsTable) {
  GLXContext a = create(nullptr).context, b = create(nullptr).context;
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(glXMakeCurrent(display, 5, a));
  ASSERT_NE(ZynStubGL_getCurrent(), nullptr);
  // Both entry points, glXMakeCurrent and glXMakeContextCurrent, must rebind the table, so the
  // same steps run for each.
  for (bool contextCall : {false, true}) {
    // Needed again in the second round, because the failed call of the first leaves no context
    // current.
    ASSERT_TRUE(glXMakeCurrent(display, 5, a));
    ZynStub *old = ZynStubGL_getCurrent();
    script->makeCurrentFails = true;
    const Bool made =
        contextCall ? glXMakeContextCurrent(display, 5, 5, b) : glXMakeCurrent(display, 5, b);
    script->makeCurrentFails = false;
    EXPECT_FALSE(made);
    // The fake drops the old context when the call fails, which is the situation this test needs;
    // the table checked next has to be empty too.
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
    EXPECT_EQ(ZynStubGL_getCurrent(), nullptr) << "still " << old << " after a failed call";
  }
  glXMakeCurrent(display, None, nullptr);
  glXDestroyContext(display, a);
  glXDestroyContext(display, b);
}

// Wraps GLX contexts made elsewhere and checks what releasing the wrapper does to them: a destroy,
// with a clear before it if the context is current, while the application is open, and nothing
// otherwise.
TEST_F(FakeGLX, TheDestroyHookNeedsALiveApplication) {
  gputest::TestBackend backend;
  ZynGPUApplication *app = backend.app();
  ASSERT_TRUE(ZynGPUApplication_isOpen(app));
  Result r = create(nullptr);
  GLXContext other = create(nullptr).context;
  ASSERT_TRUE(r.context && other);
  script = symbol<FakeGLXScriptFn>("libGLX.so", "fakeGLXScript")();
  auto calls = [] { return lines(symbol<FakeCallsFn>("libGLX.so", "fakeGLXCalls")()); };

  // The wrapper owns the GLX context and destroys it on release. The fake accepts the same handle
  // again afterwards, so r.context serves in the later steps too; a real driver would not allow
  // that.
  ZynGPUContext_release(ZynGPUContext_wrapGLX(app, display, r.context));
  EXPECT_EQ(calls(), (std::vector<std::string>{"glXDestroyContext 0"}));
  // Current on this thread: cleared first; another current context stays.
  glXMakeCurrent(display, 5, r.context);
  script = symbol<FakeGLXScriptFn>("libGLX.so", "fakeGLXScript")();
  ZynGPUContext_release(ZynGPUContext_wrapGLX(app, display, r.context));
  // Clearing comes before destroying, because GLX keeps a context alive for as long as it is
  // current.
  EXPECT_EQ(calls(), (std::vector<std::string>{"glXMakeCurrent 0 -1", "glXDestroyContext 0"}));
  glXMakeCurrent(display, 5, other);
  script = symbol<FakeGLXScriptFn>("libGLX.so", "fakeGLXScript")();
  ZynGPUContext_release(ZynGPUContext_wrapGLX(app, display, r.context));
  EXPECT_EQ(calls(), (std::vector<std::string>{"glXDestroyContext 0"}));
  EXPECT_EQ(glXGetCurrentContext(), other);
  // Lets go of the other context, so that the last part runs with nothing current.
  glXMakeCurrent(display, None, nullptr);

  // Without an application, or after it terminated, the display may be gone: nothing is done.
  script = symbol<FakeGLXScriptFn>("libGLX.so", "fakeGLXScript")();
  ZynGPUContext_release(ZynGPUContext_wrapGLX(nullptr, display, r.context));
  // Wrapped while the application is open but released after it has ended, so the hook must look
  // at the application's state at release time.
  ZynGPUContext *late = ZynGPUContext_wrapGLX(app, display, r.context);
  ZynGPUApplication_terminate(app);
  ZynGPUContext_release(late);
  // One check for both releases: neither the wrapper without an application nor the late one made
  // a GLX call.
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

}  // namespace
