// A process where libEGL and libGLX cannot be opened: the GPU layer's queries treat the missing
// libraries as misses instead of calling a forwarder that would stop the process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "gltest.h"
#include "zyngpu/conf.h"
#include "zyngpu/context.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zyngpu/kmsdrm.h"
#include "zynsal/log.h"

// Every dlopen of the binder lands here first (the executable's definition wins over libc's).
extern "C" void *dlopen(const char *file, int mode) {
  using Open = void *(*)(const char *, int);
  static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  if (file && (!std::strncmp(file, "libEGL.so", 9) || !std::strncmp(file, "libGLX.so", 9) ||
               !std::strcmp(file, "libGL.so.1")))
    return nullptr;
  return real(file, mode);
}

namespace {

TEST(NoGLLibraries, LookupsMissAndQueriesAnswerNo) {
  gputest::LogLevel debug(ZYN_LOG_DEBUG);
  gputest::StderrCapture log;
  EXPECT_EQ(ZynGPU_getProcAddress("glClear"), nullptr);
  EXPECT_TRUE(std::regex_search(
      log.text(), std::regex(" W zyngpu::procaddr +ZynGPU_getProcAddress\\('glClear'\\) failed")))
      << log.text();
  EXPECT_EQ(ZynGPU_hasEGLExtension(nullptr, "EGL_MESA_platform_surfaceless"), 0);
  EXPECT_EQ(ZynGPU_hasGLXExtension(reinterpret_cast<void *>(0x10), 0, "GLX_ARB_create_context"), 0);
  EXPECT_EQ(ZynGPU_getGLVersionNumber(), 0);
  EXPECT_EQ(ZynGPU_enableGLDebugOutput(1), -1);
}

// Whatever pointer a caller hands in, the entry points that need EGL or GLX give their failure
// result instead of calling a forwarder of a library that is not there.
TEST(NoGLLibraries, ContextsAndConfigsFailCleanly) {
  gputest::StderrCapture log;
  void *display = reinterpret_cast<void *>(0x10);
  EXPECT_EQ(ZynGPU_getOffscreenEGLDisplay(), nullptr);
  EXPECT_EQ(ZynGPU_createOffscreenEGLContext(nullptr), nullptr);
  EXPECT_EQ(ZynGPU_createOffscreenEGLContext(display), nullptr);
  ZynGPUConf *conf = ZynGPUConf_new();
  void *configs[4] = {};
  EXPECT_EQ(ZynGPUConf_chooseEGLConfig(display, 0, conf, configs, 4), 0);
  void *visual = display, *fbconfig = display;
  EXPECT_EQ(ZynGPUConf_createGLXContext(conf, display, 0, 0, &visual, &fbconfig), nullptr);
  ZynGPUConf_release(conf);
  EXPECT_EQ(ZynGPU_logEGLConfigs(display), 1);
  ZynGPU_logEGLConfig(display, nullptr);
  ZynGPU_logEGLError();
  const std::string text = log.text();
  EXPECT_TRUE(std::regex_search(text, std::regex(" W zyngpu::eglcontext +libEGL not available")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(" W zyngpu::glx +libGLX not available"))) << text;
}

// Without EGL the KMS/DRM back end does not open (and reaches no missing entry later).
TEST(NoGLLibraries, KmsBackendDoesNotOpen) {
  ZynGPUApplication *app = ZynGPUApplication_new();
  EXPECT_EQ(ZynGPUBackendKMSDRM_open(app), -1);
  EXPECT_EQ(ZynGPUApplication_getUserData(app), nullptr);
  EXPECT_EQ(ZynGPUKMS_openDevice(nullptr), nullptr);
  EXPECT_EQ(ZynGPUKMS_getEGLDisplay(nullptr), nullptr);
  ZynGPUApplication_terminate(app);
  ZynGPUApplication_release(app);
}

}  // namespace
