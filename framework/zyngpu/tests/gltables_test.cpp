// GL entry tables on real contexts: a context made current through the binder's forwarders gets
// one table, made once whatever thread binds it later, each thread calls its own context's GL,
// and destroying a context drops its table without freeing one still bound somewhere.
#include <gtest/gtest.h>
// (GL and Xlib after gtest: Xlib's macros would break gtest's templates)
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "gltest.h"
#include "zynbinder/stub_gl.h"
#include "zyngpu/gltables.h"
#include "zynsal/log.h"

namespace {

using gputest::countOf;
using gputest::EGLTarget;
using gputest::pointerText;
using gputest::StderrCapture;

// Clears the bound surface to a pure colour and reads one pixel back. GL dithers by default, so
// only components of 0 or 1 come back exactly.
bool clearsTo(float r, float g, float b) {
  glClearColor(r, g, b, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  unsigned char pixel[4] = {1, 2, 3, 4};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  return pixel[0] == r * 255 && pixel[1] == g * 255 && pixel[2] == b * 255 && pixel[3] == 255 &&
         glGetError() == GL_NO_ERROR;
}

class LogAtDebug : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ZynLog_getThreshold();
    ZynLog_setThreshold(ZYN_LOG_DEBUG);
  }
  void TearDown() override { ZynLog_setThreshold(saved_); }

 private:
  int32_t saved_ = 0;
};

struct ApiCase {
  const char *what;
  EGLenum api;
  const char *line;  // the announcement, up to the version
};

class EGLTables : public LogAtDebug, public ::testing::WithParamInterface<ApiCase> {};

TEST_P(EGLTables, OneTablePerContextWhateverThreadBindsIt) {
  const ApiCase &c = GetParam();
  EGLTarget t;
  if (!t.make(c.api)) GTEST_SKIP() << "no surfaceless EGL here";
  StderrCapture log;
  ASSERT_TRUE(t.current());
  ZynStub *table = ZynStubGL_getCurrent();
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(clearsTo(1, 0, 1));
  // Released and made current again: the same table, no second announcement.
  t.release();
  EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
  ASSERT_TRUE(t.current());
  EXPECT_EQ(ZynStubGL_getCurrent(), table);
  t.release();
  ZynStub *there = nullptr;
  bool clearedThere = false;
  std::thread([&] {
    eglBindAPI(c.api);
    if (!t.current()) return;
    there = ZynStubGL_getCurrent();
    clearedThere = clearsTo(0, 1, 0);
    t.release();
  }).join();
  EXPECT_EQ(there, table);
  EXPECT_TRUE(clearedThere);
  const std::string text = log.text();
  EXPECT_EQ(countOf(text, "initializing"), 1) << text;
  const std::string end = " context " + pointerText(t.context);
  EXPECT_EQ(countOf(text, c.line), 1) << text;
  EXPECT_NE(text.find(end), std::string::npos) << text;
  EXPECT_NE(text.find(" D zyngpu::glhelper"), std::string::npos) << text;  // level 2
  t.destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Apis, EGLTables,
    ::testing::Values(ApiCase{"GLES", EGL_OPENGL_ES_API, "initializing GLES for EGL v1."},
                      ApiCase{"GL", EGL_OPENGL_API, "initializing GL for EGL v1."}),
    [](const ::testing::TestParamInfo<ApiCase> &i) { return std::string(i.param.what); });

// A GLX pbuffer context on the test's X server.
struct GLXTarget {
  Display *display = nullptr;
  GLXPbuffer pbuffer = 0;
  GLXContext context = nullptr;

  bool make() {
    int major = 0, minor = 0;
    display = gputest::xConnection();
    if (!display || !glXQueryVersion(display, &major, &minor)) return false;
    const int attributes[] = {GLX_DRAWABLE_TYPE,
                              GLX_PBUFFER_BIT,
                              GLX_RENDER_TYPE,
                              GLX_RGBA_BIT,
                              GLX_RED_SIZE,
                              8,
                              GLX_GREEN_SIZE,
                              8,
                              GLX_BLUE_SIZE,
                              8,
                              None};
    int n = 0;
    GLXFBConfig *configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &n);
    if (!configs || n < 1) return false;
    const int size[] = {GLX_PBUFFER_WIDTH, 8, GLX_PBUFFER_HEIGHT, 8, None};
    pbuffer = glXCreatePbuffer(display, configs[0], size);
    context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
    XFree(configs);
    return pbuffer && context;
  }
  bool current() { return glXMakeContextCurrent(display, pbuffer, pbuffer, context); }
  void release() { glXMakeCurrent(display, None, nullptr); }
  void destroy() {
    if (context) glXDestroyContext(display, context);
    if (pbuffer) glXDestroyPbuffer(display, pbuffer);
    *this = GLXTarget();
  }
};

class GLXTables : public LogAtDebug {};

TEST_F(GLXTables, APbufferContextGetsOneTable) {
  GLXTarget t;
  if (!t.make()) GTEST_SKIP() << "no GLX on an X server here";
  StderrCapture log;
  ASSERT_TRUE(t.current());
  ZynStub *table = ZynStubGL_getCurrent();
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(clearsTo(0, 0, 1));
  t.release();
  EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
  ZynStub *there = nullptr;
  bool clearedThere = false;
  std::thread([&] {
    if (!t.current()) return;
    there = ZynStubGL_getCurrent();
    clearedThere = clearsTo(1, 1, 0);
    t.release();
  }).join();
  EXPECT_EQ(there, table);
  EXPECT_TRUE(clearedThere);
  const std::string text = log.text();
  EXPECT_EQ(countOf(text, "initializing"), 1) << text;
  EXPECT_EQ(countOf(text, "initializing GL for GLX v1.4 context " + pointerText(t.context)), 1)
      << text;
  t.destroy();
}

TEST(GLTables, TwoThreadsCallTheirOwnContexts) {
  EGLTarget es;
  GLXTarget desktop;
  if (!es.make(EGL_OPENGL_ES_API)) GTEST_SKIP() << "no surfaceless EGL here";
  if (!desktop.make()) GTEST_SKIP() << "no GLX on an X server here";
  // Both contexts are current at the same time, each on its own thread.
  std::atomic<int> ready{0};
  std::string esVersion, glxVersion;
  auto run = [&](auto &target, std::string &version) {
    if (!target.current()) return ++ready, void();
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    const char *v = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    version = v ? v : "";
    target.release();
  };
  std::thread a([&] {
    eglBindAPI(EGL_OPENGL_ES_API);
    run(es, esVersion);
  });
  std::thread b([&] { run(desktop, glxVersion); });
  a.join();
  b.join();
  EXPECT_EQ(esVersion.rfind("OpenGL ES ", 0), 0u) << esVersion;
  EXPECT_FALSE(glxVersion.empty());
  EXPECT_EQ(glxVersion.find("OpenGL ES"), std::string::npos) << glxVersion;
  es.destroy();
  desktop.destroy();
}

TEST(GLTables, WithoutAContextTheErrorQueryAnswersAndCallsStop) {
  EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
  EXPECT_EQ(glGetError(), 0u);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(glClear(GL_COLOR_BUFFER_BIT), ::testing::KilledBySignal(SIGTRAP),
              "zynbinder::gl +cannot call glClear: no context is current on this thread");
}

TEST(GLTables, DestroyingTheCurrentContextLeavesTheThreadWithoutATable) {
  EGLTarget t;
  if (!t.make(EGL_OPENGL_ES_API)) GTEST_SKIP() << "no surfaceless EGL here";
  ASSERT_TRUE(t.current());
  ASSERT_NE(ZynStubGL_getCurrent(), nullptr);
  EXPECT_EQ(eglDestroyContext(t.display, t.context), EGL_TRUE);
  EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
  EXPECT_EQ(glGetError(), 0u);
  t.context = EGL_NO_CONTEXT;
  t.release();
  t.destroy();
}

TEST(GLTables, ATableStaysAliveWhileAnotherThreadHasItBound) {
  EGLTarget t;
  if (!t.make(EGL_OPENGL_ES_API)) GTEST_SKIP() << "no surfaceless EGL here";
  std::atomic<int> step{0};
  bool clearedAfter = false;
  ZynStub *bound = nullptr;
  std::thread other([&] {
    eglBindAPI(EGL_OPENGL_ES_API);
    if (t.current()) bound = ZynStubGL_getCurrent();
    step = 1;
    while (step.load() < 2) std::this_thread::yield();
    // Its cache entry is gone; this thread's reference keeps the table, and EGL keeps the
    // context until it is released here.
    clearedAfter = bound && ZynStubGL_getCurrent() == bound && clearsTo(1, 0, 0);
    t.release();
  });
  while (step.load() < 1) std::this_thread::yield();
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(eglDestroyContext(t.display, t.context), EGL_TRUE);
  step = 2;
  other.join();
  EXPECT_TRUE(clearedAfter);
  t.context = EGL_NO_CONTEXT;
  t.destroy();
}

TEST(GLTables, DestroyReturnsTheLibrarysResult) {
  EGLTarget t;
  if (!t.make(EGL_OPENGL_ES_API)) GTEST_SKIP() << "no surfaceless EGL here";
  // Never current: nothing cached, EGL's own result comes back; then a context that is gone.
  EXPECT_EQ(eglDestroyContext(t.display, t.context), EGL_TRUE);
  EXPECT_EQ(eglDestroyContext(t.display, t.context), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
  t.context = EGL_NO_CONTEXT;
  t.destroy();
}

TEST(GLTables, MakeCurrentWithNoContextBindsNone) {
  EGLTarget t;
  if (!t.make(EGL_OPENGL_ES_API)) GTEST_SKIP() << "no surfaceless EGL here";
  ASSERT_TRUE(t.current());
  ASSERT_NE(ZynStubGL_getCurrent(), nullptr);
  // A failing call still follows what EGL reports as current: here still the context.
  EXPECT_EQ(eglMakeCurrent(t.display, t.surface, t.surface, reinterpret_cast<EGLContext>(8)),
            EGL_FALSE);
  EXPECT_EQ(ZynStubGL_getCurrent() != nullptr, eglGetCurrentContext() != EGL_NO_CONTEXT);
  t.release();
  EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
  t.destroy();
}

}  // namespace
