// Off-screen OpenGL ES contexts on this machine's EGL, with no X server: the display the device
// road finds, the context current on the caller, both hooks, release while current and not,
// contexts on two threads, the context records, and the config log.
#include <gtest/gtest.h>
// (EGL and GL after gtest)
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "gltest.h"
#include "zynbinder/stub_gl.h"
#include "zyngpu/context.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zynsal/log.h"

namespace {

using gputest::countOf;
using gputest::StderrCapture;

// Off-screen contexts must not need a window system.
const bool kNoDisplay = [] { return unsetenv("DISPLAY") == 0; }();

// Whether EGL still knows the context (a destroyed one cannot be made current).
bool alive(EGLDisplay display, EGLContext context) {
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    return false;
  }
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  return true;
}

TEST(OffscreenEGL, TheDeviceRoadGivesAnES31ContextWithoutConfigOrSurface) {
  ASSERT_TRUE(kNoDisplay);
  gputest::LogLevel all(ZYN_LOG_ALL);
  StderrCapture log;
  ZynGPUContext *c = ZynGPU_createOffscreenEGLContext(nullptr);
  ASSERT_NE(c, nullptr) << log.text();
  EGLDisplay display = ZynGPUContext_getEGLDisplay(c);
  EXPECT_EQ(ZynGPUContext_getPlatform(c), ZYNGPU_PLATFORM_EGL);
  EXPECT_EQ(ZynGPUContext_getApplication(c), nullptr);
  EXPECT_EQ(ZynGPUContext_getEGLConfig(c), nullptr);  // Mesa lists surfaceless and no-config
  EXPECT_EQ(eglGetCurrentContext(), ZynGPUContext_getEGLContext(c));
  EXPECT_EQ(eglGetCurrentDisplay(), display);
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE);
  int32_t version = 0;
  EXPECT_EQ(ZynGPU_getGLVersion(&version), 2);
  EXPECT_GE(version, 310);

  // The display is the first device's, the software one on this machine.
  auto queryDevices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto displayAttribute = reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(
      eglGetProcAddress("eglQueryDisplayAttribEXT"));
  auto deviceString = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  ASSERT_TRUE(queryDevices && displayAttribute && deviceString);
  EGLDeviceEXT first = nullptr;
  EGLint n = 0;
  ASSERT_TRUE(queryDevices(1, &first, &n));
  EGLAttrib device = 0;
  ASSERT_TRUE(displayAttribute(display, EGL_DEVICE_EXT, &device));
  EXPECT_EQ(reinterpret_cast<EGLDeviceEXT>(device), first);
  EXPECT_TRUE(ZynGPU_hasExtension(deviceString(first, EGL_EXTENSIONS), "EGL_MESA_device_software"));
  EXPECT_EQ(countOf(log.text(), "surfaceless display"), 0) << log.text();

  // Released while current: the thread is left without context and GL table.
  EGLContext context = static_cast<EGLContext>(ZynGPUContext_getEGLContext(c));
  ZynGPUContext_release(c);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
  EXPECT_FALSE(alive(display, context));
}

TEST(OffscreenEGL, TheHooksMakeCurrentAndClearAndReleaseDestroys) {
  ZynGPUContext *c = ZynGPU_createOffscreenEGLContext(nullptr);
  ASSERT_NE(c, nullptr);
  EGLDisplay display = ZynGPUContext_getEGLDisplay(c);
  EGLContext context = static_cast<EGLContext>(ZynGPUContext_getEGLContext(c));
  EXPECT_EQ(ZynGPUContext_doneCurrent(c), 0);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
  EXPECT_EQ(ZynGPU_getGLVersion(nullptr), 0);
  EXPECT_EQ(ZynGPUContext_makeCurrent(c), 0);
  EXPECT_EQ(eglGetCurrentContext(), context);
  EXPECT_EQ(ZynGPU_getGLVersion(nullptr), 2);
  EXPECT_EQ(ZynGPUContext_doneCurrent(c), 0);
  ZynGPUContext_release(c);  // not current anywhere
  EXPECT_FALSE(alive(display, context));
}

TEST(OffscreenEGL, ReleasingAnotherContextKeepsTheCurrentOne) {
  ZynGPUContext *other = ZynGPU_createOffscreenEGLContext(nullptr);
  ZynGPUContext *c = ZynGPU_createOffscreenEGLContext(nullptr);
  ASSERT_TRUE(other && c);
  EGLContext context = static_cast<EGLContext>(ZynGPUContext_getEGLContext(c));
  ZynGPUContext_release(other);
  EXPECT_EQ(eglGetCurrentContext(), context);
  EXPECT_EQ(ZynGPU_getGLVersion(nullptr), 2);
  ZynGPUContext_release(c);
  EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
}

TEST(OffscreenEGL, ContextsOnTwoThreadsAreEachCurrentOnTheirOwn) {
  ZynGPUContext *mine = ZynGPU_createOffscreenEGLContext(nullptr);
  ASSERT_NE(mine, nullptr);
  EGLContext myContext = static_cast<EGLContext>(ZynGPUContext_getEGLContext(mine));
  std::thread([&] {
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    ZynGPUContext *theirs = ZynGPU_createOffscreenEGLContext(nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(eglGetCurrentContext(), ZynGPUContext_getEGLContext(theirs));
    EXPECT_NE(eglGetCurrentContext(), myContext);
    int32_t version = 0;
    EXPECT_EQ(ZynGPU_getGLVersion(&version), 2);
    EXPECT_GE(version, 310);
    glClearColor(1, 0, 0, 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ZynGPUContext_release(theirs);
    EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
  }).join();
  EXPECT_EQ(eglGetCurrentContext(), myContext);
  EXPECT_EQ(ZynGPU_getGLVersion(nullptr), 2);
  ZynGPUContext_release(mine);
}

TEST(ContextRecords, GettersAndHooksAnswerOnlyForTheirPlatform) {
  int display = 0, context = 0, config = 0;
  ZynGPUContext *empty = ZynGPUContext_newEGL(nullptr);
  ZynGPUContext *egl = ZynGPUContext_wrapEGL(nullptr, &display, &context, &config);
  ZynGPUContext *glx = ZynGPUContext_wrapGLX(nullptr, &display, &context);
  ASSERT_TRUE(empty && egl && glx);
  EXPECT_EQ(ZynGPUContext_getEGLDisplay(empty), nullptr);
  EXPECT_EQ(ZynGPUContext_getEGLDisplay(egl), &display);
  EXPECT_EQ(ZynGPUContext_getEGLContext(egl), &context);
  EXPECT_EQ(ZynGPUContext_getEGLConfig(egl), &config);
  EXPECT_EQ(ZynGPUContext_getGLXDisplay(egl), nullptr);
  EXPECT_EQ(ZynGPUContext_getGLXDisplay(glx), &display);
  EXPECT_EQ(ZynGPUContext_getGLXContext(glx), &context);
  EXPECT_EQ(ZynGPUContext_getEGLContext(glx), nullptr);
  EXPECT_EQ(ZynGPUContext_getPlatform(glx), ZYNGPU_PLATFORM_GLX);
  // No display or no context: the EGL hook refuses; GLX contexts have no current hook.
  EXPECT_EQ(ZynGPUContext_makeCurrent(empty), -1);
  EXPECT_EQ(ZynGPUContext_doneCurrent(empty), -1);
  EXPECT_EQ(ZynGPUContext_makeCurrent(glx), 0);
  // The GLX hook destroys nothing without a live application; the EGL one of a record without
  // display only frees the record.
  ZynGPUContext_release(glx);
  ZynGPUContext_release(empty);
  ZynGPUContext_release(ZynGPUContext_wrapEGL(nullptr, nullptr, &context, nullptr));
  // EGL refuses a display it does not know; the record is freed all the same.
  ZynGPUContext_release(egl);
}

TEST(EGLDiagnostics, TheConfigLogNamesTheVersionTheCountAndEachAttribute) {
  ZynGPUContext *c = ZynGPU_createOffscreenEGLContext(nullptr);
  ASSERT_NE(c, nullptr);
  EGLDisplay display = ZynGPUContext_getEGLDisplay(c);
  EGLint count = 0;
  ASSERT_TRUE(eglGetConfigs(display, nullptr, 0, &count));
  ASSERT_GT(count, 0);
  const char *version = eglQueryString(display, EGL_VERSION);
  const int32_t v = ZynGPU_parseVersion(version);
  gputest::LogLevel all(ZYN_LOG_ALL);
  StderrCapture log;
  EXPECT_EQ(ZynGPU_logEGLConfigs(display), 1);
  const std::string text = log.text();
  EXPECT_EQ(countOf(text, "EGL_VERSION = " + std::string(version) + " (" + std::to_string(v / 100) +
                              "." + std::to_string(v % 100) + ")"),
            1)
      << text;
  EXPECT_EQ(countOf(text, "Number of EGL configuration: " + std::to_string(count)), 1);
  EXPECT_EQ(countOf(text, "Configuration " + std::to_string(count - 1) + "\n"), 1) << text;
  EXPECT_EQ(countOf(text, "Configuration " + std::to_string(count) + "\n"), 0);
  EXPECT_EQ(countOf(text, " EGL_CONFIG_ID: "), count);
  EXPECT_EQ(countOf(text, " EGL_RENDERABLE_TYPE: "), count);
  // " %s: %d (0x%x)" with the value twice.
  EGLConfig first = nullptr;
  EGLint one = 0;
  eglGetConfigs(display, &first, 1, &one);
  EGLint id = 0;
  eglGetConfigAttrib(display, first, EGL_CONFIG_ID, &id);
  char line[64];
  std::snprintf(line, sizeof line, " EGL_CONFIG_ID: %d (0x%x)", id, unsigned(id));
  EXPECT_GE(countOf(text, line), 1);
  ZynGPUContext_release(c);
}

}  // namespace
