// EGL contexts outside the views: the context objects' EGL record and hooks, the display and
// OpenGL ES context that need no window, and the EGL diagnostics.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>

#include "records.h"
#include "zynbinder/stub_egl.h"
#include "zyngpu/context.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

constexpr const char *kTag = "zyngpu::eglcontext";
// The logging functions at the end use a tag of their own, so their output can be filtered apart
// from context errors.
constexpr const char *kDiagnosticsTag = "zyngpu::egl";
// More devices than this are not looked at.
constexpr EGLint kMaxDevices = 1024;

// Kept in the native field of an EGL context object and freed by destroyHook. The EGL context
// belongs to the record and is destroyed with it; the display is only borrowed and is not
// terminated here. All three are null until ZynGPUContext_wrapEGL fills them in.
struct EGLRecord {
  EGLDisplay display;
  EGLContext context;
  EGLConfig config;
};

// The platform check guards the cast, since native is known to hold an EGLRecord only for EGL
// contexts. The functions here go through this check, so null and foreign contexts reach them as a
// null record.
EGLRecord *recordOf(ZynGPUContext *c) {
  if (!c || c->platform != ZYNGPU_PLATFORM_EGL) return nullptr;
  return static_cast<EGLRecord *>(c->native);
}

// Returns 0 on success and -1 on failure. Entering needs a context in the record; leaving needs
// only the display, so an empty record fails both ways.
int currentHook(ZynGPUContext *c, int32_t enter) {
  EGLRecord *r = recordOf(c);
  if (!r || !r->display) return -1;
  if (enter && !r->context) return -1;
  // Binds without surfaces, so entering relies on the driver accepting a context with no surface,
  // even if the context was first made current with a pbuffer.
  if (eglMakeCurrent(r->display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                     enter ? r->context : EGL_NO_CONTEXT) == EGL_TRUE)
    return 0;
  ZynLog_print(ZYN_LOG_WARNING, kTag,
               enter ? "eglMakeCurrent failed %p (0x%x)" : "eglClearCurrent failed %p (0x%x)",
               static_cast<void *>(c), static_cast<unsigned>(eglGetError()));
  return -1;
}

// Handles a record that was never filled: with a null display the EGL calls are skipped and only
// the memory is freed.
void destroyHook(ZynGPUContext *c) {
  EGLRecord *r = recordOf(c);
  if (!r) return;
  if (r->display) {
    // Only this context is let go: a thread that releases an object while another of its
    // contexts is current keeps that one (and its GL table).
    if (r->context && eglGetCurrentContext() == r->context)
      eglMakeCurrent(r->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // EGL defers the destruction of a context that is still current on some thread. Letting it go
    // above allows it to be destroyed at once when this thread was the one holding it.
    if (r->context) eglDestroyContext(r->display, r->context);
  }
  // Detached before the free, so recordOf gives null for this object from here on.
  c->native = nullptr;
  ZynMem_free(r);
}

// "1.5 Mesa" gives two numbers; fewer means the text is not a version.
bool hasTwoNumbers(const char *text) {
  int major = 0, minor = 0;
  return std::sscanf(text, "%d.%d", &major, &minor) == 2;
}

// eglQueryString returns null on failure, and passing null to a %s format is undefined.
const char *orEmpty(const char *text) { return text ? text : ""; }

// Returns the first device display that initialises, or EGL_NO_DISPLAY. The display comes back
// already initialised. The caller passes in a non-null eglGetPlatformDisplayEXT.
EGLDisplay deviceDisplay(PFNEGLGETPLATFORMDISPLAYEXTPROC platformDisplayEXT) {
  auto queryDevices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  if (!queryDevices) return EGL_NO_DISPLAY;
  EGLint count = 0;
  // With no array, the call only reports how many devices there are.
  if (queryDevices(0, nullptr, &count) != EGL_TRUE || count <= 0) return EGL_NO_DISPLAY;
  if (count > kMaxDevices) count = kMaxDevices;
  auto *devices = static_cast<EGLDeviceEXT *>(ZynMem_calloc(count, sizeof(EGLDeviceEXT)));
  if (!devices) return EGL_NO_DISPLAY;
  EGLint returned = 0;
  EGLDisplay found = EGL_NO_DISPLAY;
  // The second count is checked again because it bounds the loop. A value outside 1..count is
  // rejected, so the loop cannot read past the allocated array.
  if (queryDevices(count, devices, &returned) == EGL_TRUE && returned >= 1 && returned <= count) {
    const EGLint none[] = {EGL_NONE};
    for (EGLint i = 0; i < returned && found == EGL_NO_DISPLAY; ++i) {
      EGLDisplay display = platformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[i], none);
      // A device that gives no display or does not initialise is logged and passed over, so one
      // unusable device does not hide a later one that works.
      if (display == EGL_NO_DISPLAY) {
        ZynLog_print(ZYN_LOG_WARNING, kTag, "EGL device #%d: failed to get display (0x%x)", i,
                     static_cast<unsigned>(eglGetError()));
        continue;
      }
      EGLint major = 0, minor = 0;
      if (eglInitialize(display, &major, &minor) != EGL_TRUE) {
        ZynLog_print(ZYN_LOG_WARNING, kTag, "EGL device #%d: failed to initialize display (0x%x)",
                     i, static_cast<unsigned>(eglGetError()));
        continue;
      }
      ZynLog_print(ZYN_LOG_VERBOSE, kTag, "EGL device #%d: %s, EGL %s, APIs %s, extensions %s", i,
                   orEmpty(eglQueryString(display, EGL_VENDOR)),
                   orEmpty(eglQueryString(display, EGL_VERSION)),
                   orEmpty(eglQueryString(display, EGL_CLIENT_APIS)),
                   orEmpty(eglQueryString(display, EGL_EXTENSIONS)));
      found = display;
    }
  }
  // Only the array is released. The device handles in it belong to EGL, and the display found does
  // not depend on this memory.
  ZynMem_free(devices);
  return found;
}

// EGL error codes run without gaps from EGL_SUCCESS (0x3000) to EGL_CONTEXT_LOST (0x300E), so the
// offset is the index and the order of the names must follow the codes. For example, 0x3003 gives
// offset 3, "EGL_BAD_ALLOC". Values outside the table give "EGL_UNKNOWN".
const char *errorName(EGLint error) {
  static const char *const names[] = {
      "EGL_SUCCESS",       "EGL_NOT_INITIALIZED",     "EGL_BAD_ACCESS",
      "EGL_BAD_ALLOC",     "EGL_BAD_ATTRIBUTE",       "EGL_BAD_CONFIG",
      "EGL_BAD_CONTEXT",   "EGL_BAD_CURRENT_SURFACE", "EGL_BAD_DISPLAY",
      "EGL_BAD_MATCH",     "EGL_BAD_NATIVE_PIXMAP",   "EGL_BAD_NATIVE_WINDOW",
      "EGL_BAD_PARAMETER", "EGL_BAD_SURFACE",         "EGL_CONTEXT_LOST"};
  const EGLint offset = error - EGL_SUCCESS;
  return offset >= 0 && offset < EGLint(sizeof names / sizeof names[0]) ? names[offset]
                                                                        : "EGL_UNKNOWN";
}

}  // namespace

// ---- Context objects ----

ZynGPUContext *ZynGPUContext_newEGL(ZynGPUApplication *app) {
  // Zeroed, so the hooks see a null display and context until the record is filled. It is
  // allocated before the context object, so if creating that object fails there is only this
  // memory to undo.
  auto *r = static_cast<EGLRecord *>(ZynMem_calloc(1, sizeof(EGLRecord)));
  if (!r) return nullptr;
  ZynGPUContext *c = ZynGPUContext_new(app);
  if (!c) {
    ZynMem_free(r);
    return nullptr;
  }
  // recordOf needs platform and native together: without the platform value, the hooks would find
  // no record and do nothing useful.
  c->platform = ZYNGPU_PLATFORM_EGL;
  c->native = r;
  c->destroyHook = destroyHook;
  c->currentHook = currentHook;
  return c;
}

// On success the object takes over the EGL context, and destroyHook will destroy it. On failure
// the handles are untouched and the caller must still dispose of the context.
ZynGPUContext *ZynGPUContext_wrapEGL(ZynGPUApplication *app, void *display, void *context,
                                     void *config) {
  ZynGPUContext *c = ZynGPUContext_newEGL(app);
  EGLRecord *r = recordOf(c);
  // Also covers a failed ZynGPUContext_newEGL, because recordOf turns a null object into a null
  // record.
  if (!r) {
    ZynGPUContext_release(c);
    return nullptr;
  }
  *r = EGLRecord{display, context, config};
  return c;
}

// Gives null for a null object, a context of another platform, or a record not yet filled; callers
// cannot tell these apart.
void *ZynGPUContext_getEGLDisplay(ZynGPUContext *c) {
  EGLRecord *r = recordOf(c);
  return r ? r->display : nullptr;
}
// Null is also the normal result for a context made without a config, as EGL_NO_CONFIG_KHR is a
// null handle.
void *ZynGPUContext_getEGLConfig(ZynGPUContext *c) {
  EGLRecord *r = recordOf(c);
  return r ? r->config : nullptr;
}
void *ZynGPUContext_getEGLContext(ZynGPUContext *c) {
  EGLRecord *r = recordOf(c);
  return r ? r->context : nullptr;
}

// ---- The display and context that need no window ----

void *ZynGPU_getOffscreenEGLDisplay(void) {
  // Has to come before the first EGL call, since the EGL functions are usable only once the
  // library is present.
  if (!ZynStubEGL_getGlobal()) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "libEGL not available");
    return nullptr;
  }
  // Asking without a display returns the client extensions. An EGL that lacks this feature returns
  // null, hence the null tests below, and the choice then falls to the default display.
  const char *extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  eglQueryString(EGL_NO_DISPLAY, EGL_VENDOR);
  // The version is examined only for the log; a missing or malformed one does not stop the search.
  const char *version = eglQueryString(EGL_NO_DISPLAY, EGL_VERSION);
  eglQueryString(EGL_NO_DISPLAY, EGL_CLIENT_APIS);
  if (!version || !*version)
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "EGL client version: undefined");
  else if (!hasTwoNumbers(version))
    ZynLog_print(ZYN_LOG_WARNING, kTag, "EGL client version: invalid (%s)", version);

  // eglGetProcAddress may return a pointer even for a function the implementation does not
  // support, so the extension string is tested along with the pointers.
  auto platformDisplayEXT = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  auto platformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(eglGetProcAddress("eglGetPlatformDisplay"));

  // Devices are tried first, then the surfaceless platform, then the default display. A failure in
  // one step falls through to the next.
  if (extensions && ZynGPU_hasExtension(extensions, "EGL_EXT_device_query") && platformDisplayEXT) {
    EGLDisplay display = deviceDisplay(platformDisplayEXT);
    if (display != EGL_NO_DISPLAY) return display;
  }

  if (extensions && ZynGPU_hasExtension(extensions, "EGL_MESA_platform_surfaceless") &&
      platformDisplayEXT && platformDisplay) {
    EGLDisplay display =
        platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to create surfaceless display");
    } else {
      EGLint major = 0, minor = 0;
      if (eglInitialize(display, &major, &minor) == EGL_TRUE) {
        ZynLog_print(ZYN_LOG_INFO, kTag, "EGL surfaceless display created %d.%d", major, minor);
        return display;
      }
      ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to initialize surfaceless display (0x%x)",
                   static_cast<unsigned>(eglGetError()));
    }
  }

  // Unlike the displays returned above, this one has not been initialised;
  // ZynGPU_createOffscreenEGLContext does that itself.
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY)
    ZynLog_print(ZYN_LOG_WARNING, kTag, "no offscreen EGL display found");
  return display;
}

// Creates an OpenGL ES 3.1 context and returns it wrapped, leaving it current on the calling
// thread. A null displayIn means the display is searched for. If any step fails the result is null
// and the context, if already made, is destroyed; the display stays initialised.
ZynGPUContext *ZynGPU_createOffscreenEGLContext(void *displayIn) {
  EGLDisplay display = displayIn ? displayIn : ZynGPU_getOffscreenEGLDisplay();
  if (!display) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to retrieve EGL offscreen display");
    return nullptr;
  }
  // Needed for a display supplied by the caller, which skips the same check in
  // ZynGPU_getOffscreenEGLDisplay.
  if (!ZynStubEGL_getGlobal()) return nullptr;
  // Reading the error resets it, which drops a code left over from earlier calls.
  eglGetError();
  EGLint major = 0, minor = 0;
  // Repeating this on a display that is already initialised is allowed by EGL and just reports the
  // version again.
  if (eglInitialize(display, &major, &minor) != EGL_TRUE) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "eglInitialize failed (error 0x%x)",
                 static_cast<unsigned>(eglGetError()));
    return nullptr;
  }
  if (major <= 0 || minor >= 100) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "eglInitialize returned invalid version %d.%d", major,
                 minor);
    return nullptr;
  }

  const char *extensions = eglQueryString(display, EGL_EXTENSIONS);
  // Without this extension a context needs a surface to become current, which decides both the
  // config list and the pbuffer path below.
  const bool surfaceless =
      extensions && ZynGPU_hasExtension(extensions, "EGL_KHR_surfaceless_context");
  const bool noConfig = extensions && ZynGPU_hasExtension(extensions, "EGL_KHR_no_config_context");
  // Kept as it is when EGL_KHR_no_config_context is present: the context is then created without
  // being tied to a config.
  EGLConfig config = EGL_NO_CONFIG_KHR;
  if (!noConfig) {
    static const EGLint es3[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR, EGL_NONE};
    // The pbuffer bit must be asked for explicitly, because EGL otherwise matches configs on
    // window support.
    static const EGLint es3Pbuffer[] = {
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,     EGL_BIND_TO_TEXTURE_RGB,
        EGL_TRUE,         EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR,
        EGL_NONE};
    EGLint matches = 0;
    if (eglChooseConfig(display, surfaceless ? es3 : es3Pbuffer, &config, 1, &matches) !=
        EGL_TRUE) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to choose EGL config (0x%x)",
                   static_cast<unsigned>(eglGetError()));
      return nullptr;
    }
    // eglChooseConfig succeeds even when nothing matches, so the count has to be tested
    // separately; config would not hold a usable handle.
    if (matches == 0) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "no suitable EGL config found");
      return nullptr;
    }
  }

  // eglCreateContext creates a context for the API bound on this thread. Other code may have bound
  // desktop OpenGL, so ES is bound here, and the earlier binding is not restored.
  if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return nullptr;
  // Asks for 3.1 with no retry at a lower version: a driver that cannot provide it ends the
  // function with null.
  static const EGLint es31[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 1,
                                EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, es31);
  if (context == EGL_NO_CONTEXT) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to create EGL context. EGL error: 0x%x",
                 static_cast<unsigned>(eglGetError()));
    return nullptr;
  }

  // A pbuffer only gives the context something to be current with; once current, EGL keeps it
  // alive until the context is released, so it is destroyed below whatever the outcome.
  EGLSurface pbuffer = EGL_NO_SURFACE;
  bool current = false;
  if (surfaceless) {
    current = eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
    if (!current)
      ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to make surfaceless context current (0x%x)",
                   static_cast<unsigned>(eglGetError()));
  } else {
    static const EGLint size[] = {EGL_WIDTH, 32, EGL_HEIGHT, 32, EGL_NONE};
    pbuffer = eglCreatePbufferSurface(display, config, size);
    if (pbuffer == EGL_NO_SURFACE) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to create PBuffer surface.");
    } else {
      current = eglMakeCurrent(display, pbuffer, pbuffer, context) == EGL_TRUE;
      if (!current)
        ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to make Pbuffer context current (0x%x)",
                     static_cast<unsigned>(eglGetError()));
    }
  }

  ZynGPUContext *result = nullptr;
  // The context is wrapped only once it is current, so an object returned from here has been shown
  // to work.
  if (current) {
    result = ZynGPUContext_wrapEGL(nullptr, display, context, config);
    // If wrapping fails, the context must be released first; otherwise the destroy call below
    // would be deferred while it is still current.
    if (!result) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  // Covers both a failed make-current and a failed wrap. After a successful wrap the object owns
  // the context, so it must not be destroyed here.
  if (!result) eglDestroyContext(display, context);
  if (pbuffer != EGL_NO_SURFACE) eglDestroySurface(display, pbuffer);
  return result;
}

// ---- Diagnostics ----

void ZynGPU_logEGLError(void) {
  if (!ZynStubEGL_getGlobal()) return;
  // eglGetError reports the calling thread's most recent EGL call and resets the code, so this
  // must run before another EGL call follows the failure.
  const EGLint error = eglGetError();
  ZynLog_print(ZYN_LOG_WARNING, kDiagnosticsTag, "EGL error 0x%x (%s) from: %s",
               static_cast<unsigned>(error), errorName(error), "eglGetConfigs");
}

void ZynGPU_logEGLConfig(void *display, void *config) {
  if (!ZynStubEGL_getGlobal()) return;
  // The macro pairs each constant with its own spelling, so the logged name cannot drift from the
  // attribute queried.
  static const struct {
    EGLint attribute;
    const char *name;
  } attributes[] = {
#define ZYNGPU_ATTRIBUTE(name) {name, #name}
      ZYNGPU_ATTRIBUTE(EGL_BUFFER_SIZE),
      ZYNGPU_ATTRIBUTE(EGL_ALPHA_SIZE),
      ZYNGPU_ATTRIBUTE(EGL_BLUE_SIZE),
      ZYNGPU_ATTRIBUTE(EGL_GREEN_SIZE),
      ZYNGPU_ATTRIBUTE(EGL_RED_SIZE),
      ZYNGPU_ATTRIBUTE(EGL_DEPTH_SIZE),
      ZYNGPU_ATTRIBUTE(EGL_STENCIL_SIZE),
      ZYNGPU_ATTRIBUTE(EGL_CONFIG_CAVEAT),
      ZYNGPU_ATTRIBUTE(EGL_CONFIG_ID),
      ZYNGPU_ATTRIBUTE(EGL_LEVEL),
      ZYNGPU_ATTRIBUTE(EGL_MAX_PBUFFER_HEIGHT),
      ZYNGPU_ATTRIBUTE(EGL_MAX_PBUFFER_PIXELS),
      ZYNGPU_ATTRIBUTE(EGL_MAX_PBUFFER_WIDTH),
      ZYNGPU_ATTRIBUTE(EGL_NATIVE_RENDERABLE),
      ZYNGPU_ATTRIBUTE(EGL_NATIVE_VISUAL_ID),
      ZYNGPU_ATTRIBUTE(EGL_NATIVE_VISUAL_TYPE),
      ZYNGPU_ATTRIBUTE(EGL_SAMPLES),
      ZYNGPU_ATTRIBUTE(EGL_SAMPLE_BUFFERS),
      ZYNGPU_ATTRIBUTE(EGL_SURFACE_TYPE),
      ZYNGPU_ATTRIBUTE(EGL_TRANSPARENT_TYPE),
      ZYNGPU_ATTRIBUTE(EGL_TRANSPARENT_RED_VALUE),
      ZYNGPU_ATTRIBUTE(EGL_TRANSPARENT_GREEN_VALUE),
      ZYNGPU_ATTRIBUTE(EGL_TRANSPARENT_BLUE_VALUE),
      ZYNGPU_ATTRIBUTE(EGL_BIND_TO_TEXTURE_RGB),
      ZYNGPU_ATTRIBUTE(EGL_BIND_TO_TEXTURE_RGBA),
      ZYNGPU_ATTRIBUTE(EGL_MIN_SWAP_INTERVAL),
      ZYNGPU_ATTRIBUTE(EGL_MAX_SWAP_INTERVAL),
      ZYNGPU_ATTRIBUTE(EGL_LUMINANCE_SIZE),
      ZYNGPU_ATTRIBUTE(EGL_ALPHA_MASK_SIZE),
      ZYNGPU_ATTRIBUTE(EGL_COLOR_BUFFER_TYPE),
      ZYNGPU_ATTRIBUTE(EGL_RENDERABLE_TYPE),
      ZYNGPU_ATTRIBUTE(EGL_CONFORMANT),
#undef ZYNGPU_ATTRIBUTE
  };
  for (const auto &a : attributes) {
    EGLint value = -1;
    // Attributes the display does not recognise make the query fail and are left out of the log,
    // so extension attributes can stay in the table.
    if (eglGetConfigAttrib(display, config, a.attribute, &value) == EGL_TRUE &&
        eglGetError() == EGL_SUCCESS)
      ZynLog_print(ZYN_LOG_INFO, kDiagnosticsTag, " %s: %d (0x%x)", a.name, value,
                   static_cast<unsigned>(value));
  }
}

// Returns 1 on every path, including a missing libEGL and failed queries, so the result does not
// tell whether anything was logged.
int ZynGPU_logEGLConfigs(void *display) {
  if (!ZynStubEGL_getGlobal()) return 1;
  const char *versionText = eglQueryString(display, EGL_VERSION);
  const int32_t version = ZynGPU_parseVersion(versionText);
  ZynLog_print(ZYN_LOG_INFO, kDiagnosticsTag, "EGL_VERSION = %s (%d.%d)", orEmpty(versionText),
               version / 100, version % 100);
  EGLint count = 0;
  const EGLBoolean counted = eglGetConfigs(display, nullptr, 0, &count);
  // Logged straight after the failed call, before another EGL call can replace the error. A
  // successful call with no configs skips this and gets only the warning below.
  if (counted != EGL_TRUE) ZynGPU_logEGLError();
  if (counted != EGL_TRUE || count < 1) {
    ZynLog_print(ZYN_LOG_WARNING, kDiagnosticsTag, "failed to get EGL configs");
    return 1;
  }
  ZynLog_print(ZYN_LOG_INFO, kDiagnosticsTag, "Number of EGL configuration: %d", count);
  auto *configs = static_cast<EGLConfig *>(ZynMem_calloc(count, sizeof(EGLConfig)));
  if (!configs) {
    ZynLog_print(ZYN_LOG_WARNING, kDiagnosticsTag, "Could not allocate configs");
    return 1;
  }
  EGLint fetched = 0;
  if (eglGetConfigs(display, configs, count, &fetched) == EGL_TRUE) {
    // fetched starts at 0 and is bounded by count as well, so only entries that were filled and
    // lie inside the array are read.
    for (EGLint i = 0; i < fetched && i < count; ++i) {
      ZynLog_print(ZYN_LOG_INFO, kDiagnosticsTag, "Configuration %d", i);
      ZynGPU_logEGLConfig(display, configs[i]);
    }
  }
  // Frees the array alone; config handles are owned by the display and need no release.
  ZynMem_free(configs);
  return 1;
}
