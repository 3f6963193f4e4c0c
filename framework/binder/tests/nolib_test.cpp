// A process in which no graphics library can be opened: it runs, the probes report the features
// as missing, the wrappers return null, and the first call of a missing entry stops the process
// with one fatal line naming the module and the entry.
#include <gtest/gtest.h>
// (Xlib after gtest: its macros would break gtest's templates)
#define CL_TARGET_OPENCL_VERSION 300
#include <CL/cl.h>
#include <EGL/egl.h>
#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/scrnsaver.h>
#include <dlfcn.h>
#include <gbm.h>
#include <signal.h>
#include <xf86drmMode.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>

#include "zynbinder/stub_opencl.h"
#include "zynbinder/stub_x11.h"
#include "zynbinder/stub_xrandr.h"

// Every dlopen of the binder lands here first (the executable's definition wins over libc's).
// Names in the blocked set fail as a missing file would.
namespace {
std::set<std::string> blocked = {
    "libX11.so",          "libX11.so.6",        "libXft.so",       "libXft.so.2",
    "libfontconfig.so",   "libfontconfig.so.1", "libXrandr.so",    "libXrandr.so.2",
    "libXrandr.so.1",     "libXrender.so",      "libXrender.so.1", "libXcomposite.so",
    "libXcomposite.so.1", "libXfixes.so",       "libXfixes.so.3",  "libXfixes.so.2",
    "libXi.so",           "libXi.so.6",         "libXss.so",       "libXss.so.1",
    "libdrm.so",          "libdrm.so.2",        "libdrm.so.1",     "libEGL.so",
    "libEGL.so.1",        "libgbm.so",          "libgbm.so.1",     "libOpenCL.so",
    "libOpenCL.so.2",     "libOpenCL.so.1",     "libGLX.so",       "libGLX.so.0",
    "libGL.so.1"};
std::atomic<int> x11Attempts{0};
}  // namespace

extern "C" void *dlopen(const char *file, int mode) {
  using Open = void *(*)(const char *, int);
  static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  if (file && std::strncmp(file, "libX11.so", 9) == 0) x11Attempts++;
  if (file && blocked.count(file)) return nullptr;
  return real(file, mode);
}

namespace {

TEST(NoLibraries, ProbesReportTheFeatureMissingAndLeaveOutputsAlone) {
  Display *dpy = reinterpret_cast<Display *>(0x10);
  int a = 7, b = 8, c = 9;
  EXPECT_EQ(XQueryExtension(dpy, "XInputExtension", &a, &b, &c), 0);
  EXPECT_EQ(XkbQueryExtension(dpy, &a, &b, &c, &a, &b), 0);
  EXPECT_EQ(XRRQueryExtension(dpy, &a, &b), 0);
  EXPECT_EQ(XRRQueryVersion(dpy, &a, &b), 0);
  EXPECT_EQ(XRenderQueryExtension(dpy, &a, &b), 0);
  EXPECT_EQ(XRenderQueryVersion(dpy, &a, &b), 0);
  EXPECT_EQ(XRenderQueryFormats(dpy), 0);
  EXPECT_EQ(XCompositeQueryExtension(dpy, &a, &b), 0);
  EXPECT_EQ(XCompositeQueryVersion(dpy, &a, &b), 0);
  EXPECT_EQ(XFixesQueryExtension(dpy, &a, &b), 0);
  EXPECT_EQ(XFixesQueryVersion(dpy, &a, &b), 0);
  EXPECT_EQ(XScreenSaverQueryExtension(dpy, &a, &b), 0);
  EXPECT_EQ(XScreenSaverQueryVersion(dpy, &a, &b), 0);
  EXPECT_EQ(glXQueryExtension(dpy, &a, &b), False);
  EXPECT_EQ(glXQueryVersion(dpy, &a, &b), False);  // the GPU layer passes over GLX
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 8);
  EXPECT_EQ(c, 9);
  int major = 2, minor = 3;
  EXPECT_EQ(XIQueryVersion(dpy, &major, &minor), BadRequest);  // XInput 2 unsupported
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 3);
  // The font-engine choice sees no Xft and takes core X fonts.
  EXPECT_EQ(XftInit(""), 0);
  EXPECT_EQ(XftGetVersion(), 0);
  EXPECT_EQ(XftInitFtLibrary(), 0);
}

TEST(NoLibraries, WrappersReturnNullAndTheLibraryIsNotLookedForAgain) {
  EXPECT_EQ(ZynStubX11_getGlobal(), nullptr);
  const int attempts = x11Attempts.load();
  EXPECT_GE(attempts, 1);
  EXPECT_EQ(XCreateIC(nullptr, XNInputStyle, 0L, nullptr), nullptr);
  EXPECT_EQ(XVaCreateNestedList(0, XNSpotLocation, nullptr, nullptr), nullptr);
  EXPECT_EQ(XSetICValues(nullptr, XNFocusWindow, 0L, nullptr), nullptr);
  EXPECT_EQ(ZynStubX11_getEntry(0), nullptr);
  EXPECT_EQ(XQueryExtension(nullptr, "RANDR", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(x11Attempts.load(), attempts);
}

TEST(NoLibraries, OnlyTheLastOpenCLFileThere) {
  blocked.erase("libOpenCL.so.1");
  void *so1 = dlopen("libOpenCL.so.1", RTLD_LAZY);
  if (!so1) GTEST_SKIP() << "no OpenCL loader here";
  ZynStub *stub = ZynStubOpenCL_new();  // a fresh table: the process-wide one already failed
  ASSERT_EQ(ZynStub_load(stub), 0);
  EXPECT_EQ(ZynStub_getHandle(stub), so1);
  EXPECT_EQ(ZynStub_getEntry(stub, ZynStubOpenCL_indexOf("clGetPlatformIDs")),
            dlsym(so1, "clGetPlatformIDs"));
  ZynStub_release(stub);
  blocked.insert("libOpenCL.so.1");
}

// Death tests run in a child: the call stops it by SIGTRAP after one fatal line.
struct MissingCall {
  const char *what;
  void (*call)();
  const char *line;
};

const MissingCall kMissing[] = {
    {"XOpenDisplay", [] { XOpenDisplay(nullptr); },
     "zynbinder::x11 +libX11 not available: cannot call XOpenDisplay"},
    {"XSync", [] { XSync(nullptr, False); },
     "zynbinder::x11 +libX11 not available: cannot call XSync"},
    {"FcPatternCreate", [] { FcPatternCreate(); },
     "zynbinder::fontconfig +libfontconfig not available: cannot call FcPatternCreate"},
    // The wrapper builds its pattern through fontconfig first.
    {"XftFontOpen", [] { XftFontOpen(nullptr, 0, XFT_FAMILY, XftTypeString, "sans", nullptr); },
     "zynbinder::fontconfig +libfontconfig not available: cannot call FcPatternVaBuild"},
    {"XftDrawCreate", [] { XftDrawCreate(nullptr, 0, nullptr, 0); },
     "zynbinder::xft +libXft not available: cannot call XftDrawCreate"},
    {"XRRGetScreenResources", [] { XRRGetScreenResources(nullptr, 0); },
     "zynbinder::xrandr +libXrandr not available: cannot call XRRGetScreenResources"},
    {"XScreenSaverQueryInfo", [] { XScreenSaverQueryInfo(nullptr, 0, nullptr); },
     "zynbinder::xss +libXss not available: cannot call XScreenSaverQueryInfo"},
    {"XISelectEvents", [] { XISelectEvents(nullptr, 0, nullptr, 0); },
     "zynbinder::xinput +libXi not available: cannot call XISelectEvents"},
    {"drmModeGetResources", [] { drmModeGetResources(-1); },
     "zynbinder::kmsdrm +libdrm not available: cannot call drmModeGetResources"},
    {"gbm_create_device", [] { gbm_create_device(-1); },
     "zynbinder::gbm +libgbm not available: cannot call gbm_create_device"},
    {"clGetPlatformIDs", [] { clGetPlatformIDs(0, nullptr, nullptr); },
     "zynbinder::opencl +libOpenCL not available: cannot call clGetPlatformIDs"},
    {"eglGetDisplay", [] { eglGetDisplay(EGL_DEFAULT_DISPLAY); },
     "zynbinder::egl +libEGL not available: cannot call eglGetDisplay"},
    {"eglMakeCurrent", [] { eglMakeCurrent(nullptr, nullptr, nullptr, nullptr); },
     "zynbinder::egl +libEGL not available: cannot call eglMakeCurrent"},
    {"glXChooseFBConfig", [] { glXChooseFBConfig(nullptr, 0, nullptr, nullptr); },
     "zynbinder::glx +libGLX not available: cannot call glXChooseFBConfig"},
};

TEST(NoLibrariesDeathTest, FirstCallOfAMissingEntryLogsOneFatalLineAndTraps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const MissingCall &m : kMissing) {
    SCOPED_TRACE(m.what);
    // Exactly one line, whatever the logger puts before and after the message.
    EXPECT_EXIT(m.call(), ::testing::KilledBySignal(SIGTRAP),
                std::string("^[^\n]*") + m.line + "[^\n]*\n$");
  }
}

// After every probe, wrapper and missing call above, this process still runs, and none of the
// libraries it could not open got into it some other way (the OpenCL loader was opened on
// purpose above).
TEST(NoLibraries, ThePlainProgramKeptRunningWithoutThem) {
  using Open = void *(*)(const char *, int);
  static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  for (const std::string &name : blocked) {
    if (name.rfind("libOpenCL", 0) == 0) continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(real(name.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
  }
  EXPECT_EQ(ZynStubX11_getGlobal(), nullptr);
  EXPECT_EQ(XRenderQueryExtension(nullptr, nullptr, nullptr), 0);
}

}  // namespace
