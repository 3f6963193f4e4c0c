// GLX contexts: the context objects' GLX record and destroy hook, and context creation from a
// request (ranked framebuffer configs, the GLX_ARB_create_context version search and the older
// ways) with X errors caught by a trap of its own.
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "records.h"
#include "zynbinder/stub_glx.h"
#include "zynbinder/stub_x11.h"
#include "zynbinder/stub_xrender.h"
#include "zyngpu/context.h"
#include "zyngpu/gltables.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

constexpr const char *kTag = "zyngpu::glx";

struct GLXRecord {
  Display *display;
  GLXContext context;
};

GLXRecord *recordOf(ZynGPUContext *c) {
  if (!c || c->platform != ZYNGPU_PLATFORM_GLX) return nullptr;
  return static_cast<GLXRecord *>(c->native);
}

void destroyHook(ZynGPUContext *c) {
  GLXRecord *r = recordOf(c);
  if (!r) return;
  // After the application has terminated its display connection is gone, and so is the context.
  if (ZynGPUApplication_isOpen(c->application) && r->display && r->context) {
    // Only this context is let go: another one current on the calling thread stays current.
    if (glXGetCurrentContext() == r->context) glXMakeCurrent(r->display, None, nullptr);
    glXDestroyContext(r->display, r->context);
  }
  c->native = nullptr;
  ZynMem_free(r);
}

// Set by the trap while it is installed; one flag for the process, as Xlib has one handler.
std::atomic<int> xErrorFlag{0};

int trapXError(Display *, XErrorEvent *) {
  xErrorFlag.store(1, std::memory_order_relaxed);
  return 0;
}

// Two threads trapping on two displays at once would each restore what the other installed,
// and the trap would stay. One at a time, then, under the layer's handler lock; taken after the
// display lock, so a caller already holding that lock cannot deadlock here.

// Holds the display lock with the trap installed in place of the error handler before it.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display *display) : display_(display) {
    XLockDisplay(display_);
    zyngpu::xErrorHandlerLock().lock();
    xErrorFlag.store(0, std::memory_order_relaxed);
    previous_ = XSetErrorHandler(trapXError);
  }
  ~XErrorTrap() {
    XSetErrorHandler(previous_);
    zyngpu::xErrorHandlerLock().unlock();
    XUnlockDisplay(display_);
  }
  XErrorTrap(const XErrorTrap &) = delete;
  XErrorTrap &operator=(const XErrorTrap &) = delete;

 private:
  Display *display_;
  XErrorHandler previous_ = nullptr;
};

void clearXError() { xErrorFlag.store(0, std::memory_order_relaxed); }
int xError() { return xErrorFlag.load(std::memory_order_relaxed); }

// The version search, newest first; the entries below 2.0 are never tried.
constexpr int32_t kGLVersions[] = {460, 450, 440, 430, 420, 410, 400, 330, 320, 310,
                                   300, 210, 200, 150, 140, 130, 121, 120, 110, 100};
constexpr int32_t kGLESVersions[] = {320, 310, 300, 200};

// The first config with the highest score: 64 for a visual with alpha, plus the samples of a
// multisampled config up to 32.
GLXFBConfig bestConfig(Display *display, GLXFBConfig *configs, int count) {
  int opcode = 0, event = 0, error = 0;
  const bool render =
      ZynStubXrender_getGlobal() && XQueryExtension(display, "RENDER", &opcode, &event, &error);
  GLXFBConfig best = nullptr;
  int bestScore = -1;
  for (int i = 0; i < count; ++i) {
    int score = 0;
    XVisualInfo *visual = glXGetVisualFromFBConfig(display, configs[i]);
    if (visual && render) {
      XRenderPictFormat *format = XRenderFindVisualFormat(display, visual->visual);
      if (!format)
        ZynLog_print(ZYN_LOG_WARNING, kTag, "GLXFBConfig %d: can't get X visual format", i);
      else if (format->direct.alphaMask > 0)
        score += 64;
    }
    int samples = 0, sampleBuffers = 0;
    glXGetFBConfigAttrib(display, configs[i], GLX_SAMPLES, &samples);
    glXGetFBConfigAttrib(display, configs[i], GLX_SAMPLE_BUFFERS, &sampleBuffers);
    if (samples > 0 && sampleBuffers > 0) score += std::min(samples, 32);
    if (visual) XFree(visual);
    if (score > bestScore) {
      bestScore = score;
      best = configs[i];
    }
  }
  return best;
}

GLXContext attempt(Display *display, GLXFBConfig config, PFNGLXCREATECONTEXTATTRIBSARBPROC create,
                   int32_t major, int32_t minor, int32_t profileMask) {
  int attributes[11];
  int n = 0;
  if (profileMask) {
    attributes[n++] = GLX_CONTEXT_PROFILE_MASK_ARB;
    attributes[n++] = profileMask;
  }
  attributes[n++] = GLX_CONTEXT_MAJOR_VERSION_ARB;
  attributes[n++] = major;
  attributes[n++] = GLX_CONTEXT_MINOR_VERSION_ARB;
  attributes[n++] = minor;
  attributes[n++] = GLX_RENDER_TYPE;
  attributes[n++] = GLX_RGBA_TYPE;
  attributes[n++] = None;
  clearXError();
  GLXContext context = create(display, config, nullptr, True, attributes);
  XSync(display, False);
  if (!context) return nullptr;
  if (!xError()) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "created GL %d.%d context", major, minor);
    return context;
  }
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "created GL %d.%d context but X11 error %d occured", major,
               minor, xError());
  glXDestroyContext(display, context);
  return nullptr;
}

// GLX_ARB_create_context: the requested version, or the newest the driver makes.
GLXContext createWithAttributes(const ZynGPUConf *conf, Display *display, GLXFBConfig config,
                                const char *extensions) {
  if (!ZynGPU_hasExtension(extensions, "GLX_ARB_create_context")) return nullptr;
  auto create = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
      glXGetProcAddress(reinterpret_cast<const GLubyte *>("glXCreateContextAttribsARB")));
  if (!create) return nullptr;
  int32_t major = 0, minor = 0;
  const int32_t api = ZynGPUConf_getAPIVersion(conf, &major, &minor);
  const int32_t es2Profile = api == 2 ? GLX_CONTEXT_ES2_PROFILE_BIT_EXT : 0;
  if (major >= 1) return attempt(display, config, create, major, minor, es2Profile);
  // Without a version the compatibility profile is asked for, so fixed-function drawing works
  // on drivers whose newest versions are core-only otherwise.
  const int32_t mask = es2Profile ? es2Profile
                       : ZynGPU_hasExtension(extensions, "GLX_ARB_create_context_profile")
                           ? GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB
                           : 0;
  const int32_t *begin = es2Profile ? kGLESVersions : kGLVersions;
  const int32_t *end = es2Profile ? std::end(kGLESVersions) : std::end(kGLVersions);
  for (const int32_t *v = begin; v != end && *v >= 200; ++v) {
    GLXContext context = attempt(display, config, create, *v / 100, (*v / 10) % 10, mask);
    if (context) {
      ZynLog_print(ZYN_LOG_DEBUG, kTag,
                   "Created GLX context %d (%d.%d requested) using GLX_ARB_create_context", *v,
                   major, minor);
      return context;
    }
  }
  return nullptr;
}

GLXContext framebufferConfigPath(const ZynGPUConf *conf, Display *display, int32_t screen,
                                 int32_t pbuffer, XVisualInfo **visualOut,
                                 GLXFBConfig *fbconfigOut) {
  int glxMajor = 0, glxMinor = 0;
  if (!glXQueryVersion(display, &glxMajor, &glxMinor)) return nullptr;
  const char *extensions = glXQueryExtensionsString(display, screen);

  XErrorTrap trap(display);
  if (visualOut) *visualOut = nullptr;
  if (fbconfigOut) *fbconfigOut = nullptr;
  if (glxMajor < 1 || (glxMajor == 1 && glxMinor < 3)) return nullptr;

  int32_t attributes[ZYNGPU_GLX_ATTRIBUTES];
  ZynGPUConf_fillGLXAttributes(conf, attributes, GLX_WINDOW_BIT, pbuffer);
  int count = 0;
  GLXFBConfig *configs = glXChooseFBConfig(display, XDefaultScreen(display), attributes, &count);
  GLXFBConfig config = nullptr;
  if (!configs) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "Failed to retrieve list of framebuffer configs");
  } else {
    config = bestConfig(display, configs, count);
    XFree(configs);
  }

  GLXContext context = createWithAttributes(conf, display, config, extensions);
  if (!context) {
    clearXError();
    context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
    XSync(display, False);
    if (context && xError()) {
      glXDestroyContext(display, context);
      context = nullptr;
    } else if (context) {
      ZynLog_print(ZYN_LOG_DEBUG, kTag, "Created GLX context using glXCreateNewContext");
    }
  }
  if (!context) return nullptr;
  XVisualInfo *visual = config ? glXGetVisualFromFBConfig(display, config) : nullptr;
  if (visualOut)
    *visualOut = visual;
  else if (visual)
    XFree(visual);
  if (fbconfigOut) *fbconfigOut = config;
  return context;
}

// glXChooseVisual and glXCreateContext, for servers without framebuffer configs; under the trap
// too, so that an X error here does not reach the program's handler either.
GLXContext legacyPath(const ZynGPUConf *conf, Display *display, XVisualInfo **visualOut) {
  int32_t attributes[ZYNGPU_GLX_ATTRIBUTES];
  ZynGPUConf_fillGLXAttributes(conf, attributes, 0, 0);
  XErrorTrap trap(display);
  XVisualInfo *visual = glXChooseVisual(display, XDefaultScreen(display), attributes);
  GLXContext context = nullptr;
  if (!visual) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "failed to choose pixel format");
  } else {
    clearXError();
    context = glXCreateContext(display, visual, nullptr, True);
    XSync(display, False);
    if (context && xError()) {
      glXDestroyContext(display, context);
      context = nullptr;
    }
  }
  if (!context) {
    if (visual) XFree(visual);
    visual = nullptr;
  }
  if (visualOut)
    *visualOut = visual;
  else if (visual)
    XFree(visual);
  return context;
}

}  // namespace

// ---- Context objects ----

ZynGPUContext *ZynGPUContext_newGLX(ZynGPUApplication *app) {
  auto *r = static_cast<GLXRecord *>(ZynMem_calloc(1, sizeof(GLXRecord)));
  if (!r) return nullptr;
  ZynGPUContext *c = ZynGPUContext_new(app);
  if (!c) {
    ZynMem_free(r);
    return nullptr;
  }
  c->platform = ZYNGPU_PLATFORM_GLX;
  c->native = r;
  c->destroyHook = destroyHook;
  return c;
}

ZynGPUContext *ZynGPUContext_wrapGLX(ZynGPUApplication *app, void *display, void *context) {
  ZynGPUContext *c = ZynGPUContext_newGLX(app);
  GLXRecord *r = recordOf(c);
  if (!r) {
    ZynGPUContext_release(c);
    return nullptr;
  }
  *r = GLXRecord{static_cast<Display *>(display), static_cast<GLXContext>(context)};
  return c;
}

void *ZynGPUContext_getGLXDisplay(ZynGPUContext *c) {
  GLXRecord *r = recordOf(c);
  return r ? r->display : nullptr;
}
void *ZynGPUContext_getGLXContext(ZynGPUContext *c) {
  GLXRecord *r = recordOf(c);
  return r ? r->context : nullptr;
}

// ---- Context creation ----

void *ZynGPUConf_createGLXContext(const ZynGPUConf *conf, void *displayIn, int32_t screen,
                                  int32_t pbuffer, void **visualOut, void **fbconfigOut) {
  auto *display = static_cast<Display *>(displayIn);
  if (!display) return nullptr;
  if (!ZynStubX11_getGlobal() || !ZynStubGLX_getGlobal()) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "%s not available",
                 ZynStubX11_getGlobal() ? "libGLX" : "libX11");
    return nullptr;
  }
  auto **visual = reinterpret_cast<XVisualInfo **>(visualOut);
  auto *fbconfig = reinterpret_cast<GLXFBConfig *>(fbconfigOut);
  GLXContext context = framebufferConfigPath(conf, display, screen, pbuffer, visual, fbconfig);
  if (context || pbuffer) return context;
  context = legacyPath(conf, display, visual);
  if (context) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "Created GLX context using glXCreateContext");
    if (fbconfig) *fbconfig = nullptr;
  }
  return context;
}
