// The KMS/DRM back end: one full-screen output of a DRM device, a GBM scan-out surface, an EGL
// OpenGL ES 2 context per view on that surface, and a page flip per swap that waits for the
// display. DRM, GBM, EGL and GL are reached through the binder, so each library is probed before
// the first call and a missing one only makes the open fail.
#include "zyngpu/kmsdrm.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <fcntl.h>
#include <gbm.h>
#include <poll.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zynbinder/stub_egl.h"
#include "zynbinder/stub_gbm.h"
#include "zynbinder/stub_kmsdrm.h"
#include "zyngpu/conf.h"
#include "zyngpu/view.h"
#include "zyngpu/window.h"
#include "zyngpu_internal.h"
#include "zynsal/clock.h"
#include "zynsal/format.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

constexpr const char *kTag = "zyngpu::kmsdrm_ui";
constexpr const char *kGbmTag = "zyngpu::gbm";
// What crtcFor answers when it finds nothing to drive the connector. It is kept apart from 0,
// which DRM uses for an encoder that has no CRTC attached.
constexpr uint32_t kNoCrtc = 0xFFFFFFFFu;
// A flip whose event has not come after this long is given up (its buffer stays locked).
constexpr uint64_t kFlipWaitMicros = 1000000;

// One queued flip; the event handler marks it done. A flip that timed out stays on the device's
// list with its buffer locked until its event arrives or the device closes.
struct Flip {
  // Locked from the surface when the flip is queued. It is released once a later buffer has taken
  // its place on screen, or at once if queueing fails.
  gbm_bo *buffer;
  // Borrowed: the framebuffer belongs to the buffer's user data and goes with it.
  ZynGPUKMSFramebuffer *fb;
  bool done;
  Flip *next;
};

}  // namespace

// Owns the descriptor, the GBM device and surface, and the late list. ZynGPUKMS_initDevice fills
// the DRM half, ZynGPUKMS_openDevice adds GBM and the size, and ZynGPUKMS_destroyDevice also
// accepts a device where the second half is still null.
struct ZynGPUKMSDevice {
  int fd;
  uint32_t crtcId, connectorId;
  // A copy, because the connector that lists the modes is freed before the device is used.
  drmModeModeInfo mode;
  gbm_device *gbmDevice;
  gbm_surface *gbmSurface;
  ZynGPUKMSFramebuffer *currentFb;
  // The buffer last handed to showBuffer, still locked so that rendering cannot reuse it. Null
  // until the first mode set or flip.
  gbm_bo *currentBuffer;
  // Zero until the GBM surface exists, so a device that comes straight from ZynGPUKMS_initDevice
  // reports no size.
  int32_t width, height;
  Flip *late;  // flips that timed out, oldest first
};

// Ties one GBM buffer to its DRM framebuffer id. It lives as the buffer's user data, so a buffer
// that comes round again finds its id instead of registering a new one.
struct ZynGPUKMSFramebuffer {
  // Needed by destroyFb, which GBM calls with no other way to reach the descriptor.
  ZynGPUKMSDevice *device;
  gbm_bo *buffer;
  uint32_t id;
};

namespace {

// Members stay null until their EGL object exists, which lets freeViewRecord undo a view that was
// only partly built.
struct ViewRecord {
  EGLDisplay display;
  EGLContext context;
  EGLSurface surface;
};

// The application's user data: the one device.
struct Holder {
  ZynGPUKMSDevice *device;
};

// Used after a failed open to pick the log level. Only ENOENT means there is no card: a card that
// refuses to open, with EACCES for instance, still counts as existing.
bool firstCardExists() {
  const zyngpu::detail::DeviceSys &sys = zyngpu::detail::deviceSys();
  char card[32];
  ZynFormat_snprintf(card, sizeof card, "%s%d", sys.cardPrefix, 0);
  const int fd = sys.open(card, O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  sys.close(fd);
  return true;
}

bool librariesPresent() {
  return ZynStubKmsdrm_getGlobal() && ZynStubGbm_getGlobal() && ZynStubEGL_getGlobal();
}

// Null before the open has attached a holder and after terminate has detached it, so callers have
// to allow for no device.
ZynGPUKMSDevice *deviceOf(ZynGPUApplication *app) {
  auto *holder = static_cast<Holder *>(ZynGPUApplication_getUserData(app));
  return holder ? holder->device : nullptr;
}

// GBM runs this when it destroys the buffer. The id is removed through the device's descriptor, so
// the device and its open descriptor must outlive the buffers.
void destroyFb(gbm_bo *, void *data) {
  auto *fb = static_cast<ZynGPUKMSFramebuffer *>(data);
  if (!fb) return;
  if (fb->device && fb->id) drmModeRmFB(fb->device->fd, fb->id);
  ZynMem_free(fb);
}

// Prefers the CRTC that already drives the connector, which avoids rerouting the display.
// Otherwise it looks through the encoders the connector could use.
uint32_t crtcFor(int fd, const drmModeRes *resources, const drmModeConnector *connector) {
  for (int i = 0; i < resources->count_encoders; ++i) {
    if (resources->encoders[i] != connector->encoder_id) continue;
    drmModeEncoder *encoder = drmModeGetEncoder(fd, resources->encoders[i]);
    if (!encoder) break;
    const uint32_t crtc = encoder->crtc_id;
    drmModeFreeEncoder(encoder);
    if (crtc) return crtc;
    break;
  }
  for (int i = 0; i < connector->count_encoders; ++i) {
    drmModeEncoder *encoder = drmModeGetEncoder(fd, connector->encoders[i]);
    if (!encoder) continue;
    uint32_t crtc = kNoCrtc;
    // Bit k of possible_crtcs stands for the k-th entry of the resource list, not for a CRTC id: a
    // mask of 4 has bit 2 set and selects crtcs[2]. The mask has 32 bits and a shift by 32 would
    // be undefined, hence the second bound.
    for (int k = 0; k < resources->count_crtcs && k < 32; ++k) {
      if (encoder->possible_crtcs & (1u << k)) {
        crtc = resources->crtcs[k];
        break;
      }
    }
    drmModeFreeEncoder(encoder);
    if (crtc != 0) return crtc;
  }
  return kNoCrtc;
}

// Called from inside drmHandleEvent with the pointer given to drmModePageFlip. That pointer is
// dereferenced here, so a Flip must not be freed while its event can still be read.
void flipDone(int, unsigned int, unsigned int, unsigned int, void *data) {
  if (data) static_cast<Flip *>(data)->done = true;
}

// The context is zeroed so that the handlers of newer versions stay null. libdrm then falls back
// to page_flip_handler, which receives the user data.
drmEventContext flipEvents() {
  drmEventContext context{};
  context.version = 4;
  context.page_flip_handler = flipDone;
  return context;
}

// The buffer of a completed flip is on screen: the one before goes back to the surface.
void showBuffer(ZynGPUKMSDevice *d, gbm_bo *buffer, ZynGPUKMSFramebuffer *fb) {
  // Nothing is released for the very first buffer, as no earlier one was locked.
  if (d->currentBuffer) gbm_surface_release_buffer(d->gbmSurface, d->currentBuffer);
  d->currentBuffer = buffer;
  d->currentFb = fb;
}

// Late flips whose events have come since, in the order they were queued.
void collectLate(ZynGPUKMSDevice *d) {
  Flip **link = &d->late;
  while (Flip *f = *link) {
    if (!f->done) {
      // An unfinished flip is stepped over and keeps its place, while later finished ones are
      // still collected.
      link = &f->next;
      continue;
    }
    // When a flip is done, link stays where it is and the node is unlinked through it, so the loop
    // next looks at the follower. Every collected flip releases its predecessor and becomes the
    // current buffer itself.
    showBuffer(d, f->buffer, f->fb);
    *link = f->next;
    ZynMem_free(f);
  }
}

// ---- View operations ----

ViewRecord *recordOf(ZynGPUView *view) {
  return static_cast<ViewRecord *>(ZynGPUView_getUserData(view));
}

void freeViewRecord(ViewRecord *r) {
  if (!r) return;
  if (r->display) {
    // With no context bound, eglGetCurrentContext gives null and would equal a null member, so the
    // context is tested too. Unbinding comes first because EGL puts off destroying a context that
    // is still current.
    if (eglGetCurrentContext() == r->context && r->context)
      eglMakeCurrent(r->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (r->context) eglDestroyContext(r->display, r->context);
    if (r->surface) eglDestroySurface(r->display, r->surface);
  }
  ZynMem_free(r);
}

void destroyOp(ZynGPUView *view) {
  ViewRecord *r = recordOf(view);
  if (!r) return;
  // Detached before it is freed, so a later hook on this view finds no record rather than a
  // dangling one.
  ZynGPUView_setUserData(view, nullptr);
  freeViewRecord(r);
}

// Serves as the create-context hook. createView has already built the context, so binding it to
// the calling thread is all that is left.
int makeCurrentOp(ZynGPUView *view, int32_t) {
  ViewRecord *r = recordOf(view);
  if (!r || !r->context) return -1;
  if (eglMakeCurrent(r->display, r->surface, r->surface, r->context) != EGL_TRUE) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to make EGL context current");
    return -1;
  }
  return 0;
}

int leaveCurrentOp(ZynGPUView *view, ZynThreadId) {
  ViewRecord *r = recordOf(view);
  // Having nothing to leave counts as success. If another context is current on this thread it is
  // left bound, since it does not belong to this view.
  if (!r || !r->context || eglGetCurrentContext() != r->context) return 0;
  return eglMakeCurrent(r->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE
             ? 0
             : -1;
}

void clear(float r, float g, float b) {
  if (!ZYNGPU_GL_CALLABLE("glClear") || !ZYNGPU_GL_CALLABLE("glClearColor")) return;
  glClearColor(r, g, b, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

// The order matters: eglSwapBuffers turns the finished rendering into the surface's front buffer,
// and ZynGPUKMS_pageFlip then locks that buffer and waits for it to be shown. The caller gets the
// outcome of the flip, and is held back to the pace of the display.
int swapOp(ZynGPUView *view) {
  ViewRecord *r = recordOf(view);
  ZynGPUKMSDevice *d = deviceOf(ZynGPUView_getApplication(view));
  if (!r || !d) return -1;
  eglSwapBuffers(r->display, r->surface);
  const int result = ZynGPUKMS_pageFlip(d);
  if (ZYNGPU_GL_CALLABLE("glClear") && ZYNGPU_GL_CALLABLE("glClearColor")) {
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  }
  return result;
}

// ---- Application hooks ----

int terminate(ZynGPUApplication *app) {
  auto *holder = static_cast<Holder *>(ZynGPUApplication_getUserData(app));
  // The user data is cleared before the device goes, so deviceOf answers null from here on instead
  // of a freed device.
  ZynGPUApplication_setUserData(app, nullptr);
  if (holder) {
    ZynGPUKMS_destroyDevice(holder->device);
    ZynMem_free(holder);
  }
  return 0;
}

void freeWindowRecord(ZynGPUWindow *window) {
  ZynMem_free(ZynGPUWindow_getUserData(window));
  ZynGPUWindow_setUserData(window, nullptr);
}

ZynGPUWindow *createWindow(ZynGPUApplication *app, ZynGPUConf *, void *) {
  ZynGPUKMSDevice *d = deviceOf(app);
  ZynGPUWindow *window = ZynGPUWindow_new(app);
  auto *record = static_cast<int32_t *>(ZynMem_calloc(1, sizeof(int32_t)));
  if (!window || !record) {
    ZynMem_free(record);
    ZynGPUWindow_release(window);
    return nullptr;
  }
  ZynGPUWindow_setUserData(window, record);
  ZynGPUWindow_setReleaseCallback(window, freeWindowRecord);
  // Both are 0 without a device, in which case the window is created but no size is applied.
  const int32_t w = ZynGPUKMS_getWidth(d), h = ZynGPUKMS_getHeight(d);
  // The output's size, recorded at once: nothing outside will ever apply a request.
  if (w > 0 && h > 0) zyngpu::detail::applyWindowSize(window, w, h);
  return window;
}

// The config among the request's matches that scans out as XRGB8888, or null.
EGLConfig chooseConfig(EGLDisplay display, ZynGPUConf *conf) {
  constexpr int32_t kMax = 64;
  void *configs[kMax];
  const int32_t n = ZynGPUConf_chooseEGLConfig(display, EGL_WINDOW_BIT, conf, configs, kMax);
  for (int32_t i = 0; i < n; ++i) {
    EGLint visual = 0;
    // On the GBM platform the native visual id is a GBM pixel format. It has to equal the format
    // the surface was created with in ZynGPUKMS_openDevice, or EGL may refuse to build a window
    // surface on it.
    if (eglGetConfigAttrib(display, configs[i], EGL_NATIVE_VISUAL_ID, &visual) == EGL_TRUE &&
        uint32_t(visual) == GBM_FORMAT_XRGB8888)
      return configs[i];
  }
  return nullptr;
}

ZynGPUView *createView(ZynGPUApplication *app, ZynGPUWindow *window, ZynGPUConf *conf, void *) {
  ZynGPUKMSDevice *d = deviceOf(app);
  auto *r = static_cast<ViewRecord *>(ZynMem_calloc(1, sizeof(ViewRecord)));
  ZynGPUView *view = r ? ZynGPUView_new(app) : nullptr;
  if (!view) {
    ZynMem_free(r);
    return nullptr;
  }
  ZynGPUView_setEngine(view, ZYNGPU_ENGINE_OPENGL);
  ZynGPUView_setPlatform(view, ZYNGPU_PLATFORM_EGL);
  // Shared exit for each failure once the view exists. The view is not given the record until
  // everything has succeeded, so the record is freed here directly and destroyOp is not relied on
  // for it.
  auto fail = [&](int32_t level, const char *message) -> ZynGPUView * {
    if (message) ZynLog_print(level, kTag, "%s", message);
    freeViewRecord(r);
    ZynGPUView_release(view);
    return nullptr;
  };
  EGLDisplay display = ZynGPUKMS_getEGLDisplay(d);
  if (!display) return fail(ZYN_LOG_ERROR, "failed to get EGLDisplay from KMS/DRM");
  EGLint major = 0, minor = 0;
  if (eglInitialize(display, &major, &minor) != EGL_TRUE)
    return fail(ZYN_LOG_ERROR, "eglInitialize() on KMS/DRM failed");
  ZynLog_print(ZYN_LOG_INFO, kTag, "EGL on KMS/DRM version %d.%d", major, minor);
  // Stored only after eglInitialize succeeded, so a failure before this point makes freeViewRecord
  // skip its EGL calls.
  r->display = display;
  EGLConfig config = chooseConfig(display, conf);
  if (!config) return fail(ZYN_LOG_WARNING, "no valid EGL configuration found");
  r->surface = ZynGPUKMS_createEGLSurface(d, display, config);
  if (!r->surface) return fail(ZYN_LOG_ERROR, "failed to create surface");
  // eglCreateContext makes a context for the API bound to the thread, so this has to come before
  // it.
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  r->context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
  if (r->context == EGL_NO_CONTEXT) {
    r->context = nullptr;
    return fail(ZYN_LOG_ERROR, "failed to create context");
  }
  eglMakeCurrent(display, r->surface, r->surface, r->context);
  ZynGPUView_setUserData(view, r);
  // The context was made current just above because the mode set clears and swaps through it. An
  // offscreen window leaves the display as it is.
  if (!ZynGPUWindow_isOffscreen(window)) ZynGPUKMS_setMode(display, r->surface, d);
  return view;
}

// No work per frame: presenting and waiting for the display both happen in swapOp.
void frame(ZynGPUApplication *, uint32_t, uint64_t) {}

}  // namespace

extern "C" {

// Returns 0 on success and -1 otherwise. The application is changed only after the device has
// opened, so a failed open leaves it as it was and another back end can be tried on it.
int ZynGPUBackendKMSDRM_open(ZynGPUApplication *app) {
  if (!app || !ZynGPUApplication_getViewOps(app)) return -1;
  // Without libdrm, GBM and EGL there is no device to drive, and no call may reach them.
  if (!librariesPresent()) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "libdrm, GBM or EGL not available");
    return -1;
  }
  auto *holder = static_cast<Holder *>(ZynMem_calloc(1, sizeof(Holder)));
  if (!holder) return -1;
  // A null path asks for a scan of the numbered cards.
  holder->device = ZynGPUKMS_openDevice(nullptr);
  if (!holder->device) {
    // A machine without any DRM card is the common case when the X11 back end is tried next:
    // only a card that is there and fails is worth an error.
    ZynLog_print(firstCardExists() ? ZYN_LOG_ERROR : ZYN_LOG_DEBUG, kTag,
                 "KMS/DRM initialization failed");
    ZynMem_free(holder);
    return -1;
  }
  ZynGPUApplication_setWindowSystemKind(app, ZYNGPU_WS_GBM);
  ZynGPUApplication_setOption(app, 1, 1);
  // From here the application holds the record, and terminate destroys the device and frees it.
  ZynGPUApplication_setUserData(app, holder);
  ZynGPUApplication_setTerminateCallback(app, terminate);
  ZynGPUApplication_setCreateWindowCallback(app, createWindow);
  ZynGPUApplication_setCreateViewCallback(app, createView);
  ZynGPUApplication_setFrameCallback(app, frame);
  ZynGPUViewOps *ops = ZynGPUApplication_getViewOps(app);
  ZynGPUViewOps_setOnDestroy(ops, destroyOp);
  ZynGPUViewOps_setOnCreateContext(ops, makeCurrentOp);
  ZynGPUViewOps_setOnLeaveCurrent(ops, leaveCurrentOp);
  ZynGPUViewOps_setOnSwapBuffers(ops, swapOp);
  return 0;
}

// A path opens that one device. A null or empty path tries the cards in turn and takes the first
// with a connected connector and a usable mode.
ZynGPUKMSDevice *ZynGPUKMS_openDevice(const char *path) {
  // Checked here as well, since this function can be called without going through
  // ZynGPUBackendKMSDRM_open.
  if (!librariesPresent()) return nullptr;
  const zyngpu::detail::DeviceSys &sys = zyngpu::detail::deviceSys();
  ZynGPUKMSDevice *d = nullptr;
  if (path && *path) {
    const int fd = sys.open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    d = ZynGPUKMS_initDevice(fd);
    if (!d) {
      sys.close(fd);
      return nullptr;
    }
  } else {
    // Covers numbers 0 to 8, nine cards at most. A card that opens but has nothing connected is
    // closed and the next one is tried, so card 1 is used when card 0 has no display.
    for (int i = 0; i <= 8 && !d; ++i) {
      char card[32];
      ZynFormat_snprintf(card, sizeof card, "%s%d", sys.cardPrefix, i);
      const int fd = sys.open(card, O_RDWR | O_CLOEXEC);
      if (fd < 0) return nullptr;  // the cards are numbered without gaps
      d = ZynGPUKMS_initDevice(fd);
      if (!d) sys.close(fd);
    }
    if (!d) return nullptr;
  }
  // The device owns the descriptor by now, so a failure below goes through
  // ZynGPUKMS_destroyDevice, which closes it. Closing it here too would close it twice.
  d->gbmDevice = gbm_create_device(d->fd);
  // The surface has the exact size of the mode, because its buffers are scanned out unscaled from
  // the origin.
  d->gbmSurface = d->gbmDevice ? gbm_surface_create(d->gbmDevice, d->mode.hdisplay,
                                                    d->mode.vdisplay, GBM_FORMAT_XRGB8888,
                                                    GBM_BO_USE_SCANOUT | GBM_BO_USE_RENDERING)
                               : nullptr;
  if (!d->gbmSurface) {
    ZynLog_print(ZYN_LOG_ERROR, kGbmTag, "failed to create gbm surface");
    ZynLog_print(ZYN_LOG_WARNING, kGbmTag, "failed to initialize GBM");
    ZynGPUKMS_destroyDevice(d);
    return nullptr;
  }
  d->width = d->mode.hdisplay, d->height = d->mode.vdisplay;
  return d;
}

// Takes over the descriptor only on success. When it returns null the caller still owns it and has
// to close it.
ZynGPUKMSDevice *ZynGPUKMS_initDevice(int fd) {
  if (fd < 0 || !ZynStubKmsdrm_getGlobal()) return nullptr;
  drmModeRes *resources = drmModeGetResources(fd);
  if (!resources) return nullptr;
  drmModeConnector *connector = nullptr;
  // The first connected connector wins and ends the loop. Those passed over are freed on the way.
  for (int i = 0; i < resources->count_connectors && !connector; ++i) {
    drmModeConnector *c = drmModeGetConnector(fd, resources->connectors[i]);
    if (c && c->connection == DRM_MODE_CONNECTED)
      connector = c;
    else if (c)
      drmModeFreeConnector(c);
  }
  if (!connector) {
    ZynLog_print(ZYN_LOG_DEBUG, kGbmTag, "no connected connector!\n");
    drmModeFreeResources(resources);
    return nullptr;
  }
  const drmModeModeInfo *mode = nullptr;
  int64_t best = 0;
  for (int i = 0; i < connector->count_modes; ++i) {
    const drmModeModeInfo *m = &connector->modes[i];
    // Multiplied in 64 bits. For example, 1920 by 1080 gives 2073600.
    const int64_t area = int64_t(m->hdisplay) * m->vdisplay;
    if (m->type & DRM_MODE_TYPE_PREFERRED) mode = m;
    if (area > best) mode = m, best = area;
  }
  ZynGPUKMSDevice *d = nullptr;
  // A connected connector may list no modes at all, which leaves the pointer null and yields no
  // device.
  if (!mode) {
    ZynLog_print(ZYN_LOG_DEBUG, kGbmTag, "could not find mode");
  } else if ((d = static_cast<ZynGPUKMSDevice *>(ZynMem_calloc(1, sizeof(ZynGPUKMSDevice))))) {
    d->fd = fd;
    // The pointer leads into the connector's mode array, so the mode is copied before the
    // connector is freed below.
    d->mode = *mode;
    d->connectorId = connector->connector_id;
    d->crtcId = crtcFor(fd, resources, connector);
  }
  drmModeFreeConnector(connector);
  drmModeFreeResources(resources);
  return d;
}

void ZynGPUKMS_destroyDevice(ZynGPUKMSDevice *d) {
  if (!d) return;
  // These records are the user data of events not yet read. None will be read after this, as the
  // descriptor is closed further down.
  while (Flip *f = d->late) {
    d->late = f->next;
    ZynMem_free(f);
  }
  // Destroying the surface frees its buffers, and with them their framebuffers.
  if (d->gbmSurface) gbm_surface_destroy(d->gbmSurface);
  // Teardown runs from the inside out: surface, GBM device, descriptor, then the record. destroyFb
  // uses both the descriptor and the record, so neither may go before the surface.
  if (d->gbmDevice) gbm_device_destroy(d->gbmDevice);
  if (d->fd >= 0) zyngpu::detail::deviceSys().close(d->fd);
  ZynMem_free(d);
}

int32_t ZynGPUKMS_getWidth(ZynGPUKMSDevice *d) { return d && d->width > 0 ? d->width : 0; }
int32_t ZynGPUKMS_getHeight(ZynGPUKMSDevice *d) { return d && d->height > 0 ? d->height : 0; }

// Accepts a null buffer and returns null, so callers can pass on the result of a lock unchecked.
// The caller must not free what it gets: the buffer owns it.
ZynGPUKMSFramebuffer *ZynGPUKMS_fbForBuffer(ZynGPUKMSDevice *d, void *buffer) {
  auto *bo = static_cast<gbm_bo *>(buffer);
  if (!d || !bo) return nullptr;
  // The surface cycles through a small set of buffers, so after the first few frames this is the
  // usual way out.
  if (auto *fb = static_cast<ZynGPUKMSFramebuffer *>(gbm_bo_get_user_data(bo))) return fb;
  auto *fb = static_cast<ZynGPUKMSFramebuffer *>(ZynMem_calloc(1, sizeof(ZynGPUKMSFramebuffer)));
  if (!fb) return nullptr;
  fb->device = d, fb->buffer = bo;
  // Depth 24 with 32 bits per pixel describes XRGB8888, the format of the surface: 24 bits of
  // colour and 8 unused.
  if (drmModeAddFB(d->fd, gbm_bo_get_width(bo), gbm_bo_get_height(bo), 24, 32,
                   gbm_bo_get_stride(bo), gbm_bo_get_handle(bo).u32, &fb->id) != 0) {
    ZynLog_print(ZYN_LOG_ERROR, kGbmTag, "failed to create fb: %s", std::strerror(errno));
    ZynMem_free(fb);
    return nullptr;
  }
  // Attached only once the id is valid. After a failure the buffer stays without user data, so its
  // next use tries again.
  gbm_bo_set_user_data(bo, fb, destroyFb);
  return fb;
}

// Asks for the display of this very GBM device through the platform extension. Null means the
// entry point or the display is not available.
void *ZynGPUKMS_getEGLDisplay(ZynGPUKMSDevice *d) {
  if (!d || !d->gbmDevice || !ZynStubEGL_getGlobal()) return nullptr;
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) return nullptr;
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_GBM_KHR, d->gbmDevice, nullptr);
  return display == EGL_NO_DISPLAY ? nullptr : display;
}

void *ZynGPUKMS_createEGLSurface(ZynGPUKMSDevice *d, void *display, void *config) {
  if (!d || !display || !config) return nullptr;
  // On the GBM platform the native window is the gbm_surface itself, so what is rendered here ends
  // up in buffers that can be locked for scan-out.
  EGLSurface surface = eglCreateWindowSurface(
      display, config, reinterpret_cast<EGLNativeWindowType>(d->gbmSurface), nullptr);
  if (surface == EGL_NO_SURFACE) {
    ZynLog_print(ZYN_LOG_ERROR, kGbmTag, "failed to create EGL surface from GBM one");
    return nullptr;
  }
  return surface;
}

// Puts a first grey frame on screen and programs the CRTC with the chosen mode. Later page flips
// depend on this, since DRM flips only a CRTC that is already running. A context for the surface
// must be current.
int ZynGPUKMS_setMode(void *display, void *surface, ZynGPUKMSDevice *d) {
  if (!d) return -1;
  clear(0.5f, 0.5f, 0.5f);
  // A GBM surface has no front buffer to lock until a swap has produced one.
  eglSwapBuffers(display, surface);
  gbm_bo *bo = gbm_surface_lock_front_buffer(d->gbmSurface);
  ZynGPUKMSFramebuffer *fb = ZynGPUKMS_fbForBuffer(d, bo);
  if (!fb) {
    // The lock itself may have failed, so there may be no buffer to hand back.
    if (bo) gbm_surface_release_buffer(d->gbmSurface, bo);
    return -1;
  }
  showBuffer(d, bo, fb);
  // drmModeSetCrtc takes a writable array of connector ids, here an array of one.
  uint32_t connector = d->connectorId;
  if (drmModeSetCrtc(d->fd, d->crtcId, fb->id, 0, 0, &connector, 1, &d->mode) != 0) {
    ZynLog_print(ZYN_LOG_ERROR, kGbmTag, "failed to set mode: %s", std::strerror(errno));
    return -1;
  }
  return 0;
}

// Shows the front buffer and waits about a second at most for the display to take it.
// eglSwapBuffers must have run since the last call, otherwise there is no new front buffer to
// lock.
int ZynGPUKMS_pageFlip(ZynGPUKMSDevice *d) {
  if (!d || !d->gbmSurface) return -1;
  if (d->late) {
    // The events of flips that timed out may have come since: their buffers free up now.
    drmEventContext context = flipEvents();
    pollfd ready{d->fd, POLLIN, 0};
    // A zero timeout only looks, it does not wait. Polling first matters because drmHandleEvent
    // reads the descriptor and would block with nothing there.
    while (d->late && poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) &&
           drmHandleEvent(d->fd, &context) == 0) {
      collectLate(d);
    }
  }
  gbm_bo *bo = gbm_surface_lock_front_buffer(d->gbmSurface);
  ZynGPUKMSFramebuffer *fb = ZynGPUKMS_fbForBuffer(d, bo);
  // Allocated before the flip is queued, because the kernel hands this pointer back with the
  // event.
  auto *flip = fb ? static_cast<Flip *>(ZynMem_calloc(1, sizeof(Flip))) : nullptr;
  if (!flip) {
    if (bo) gbm_surface_release_buffer(d->gbmSurface, bo);
    return -1;
  }
  flip->buffer = bo, flip->fb = fb;
  if (drmModePageFlip(d->fd, d->crtcId, fb->id, DRM_MODE_PAGE_FLIP_EVENT, flip) != 0) {
    ZynLog_print(ZYN_LOG_ERROR, kGbmTag, "failed to queue page flip: %s", std::strerror(errno));
    // Nothing was queued, so no event will refer to the record or the buffer and both can go at
    // once.
    gbm_surface_release_buffer(d->gbmSurface, bo);
    ZynMem_free(flip);
    return -1;
  }
  drmEventContext context = flipEvents();
  // A monotonic clock keeps changes of the system time from stretching or cutting the wait.
  // 1000000 microseconds is one second, or about ten polls of 100 ms.
  const uint64_t deadline = ZynClock_monotonicMicros() + kFlipWaitMicros;
  bool failed = false, lost = false;
  while (!flip->done && ZynClock_monotonicMicros() < deadline) {
    // poll, not select: a descriptor numbered past FD_SETSIZE must not overrun an fd_set.
    pollfd readable{d->fd, POLLIN, 0};
    const int ready = poll(&readable, 1, 100);
    // A signal only interrupted the wait, so the loop goes on with the same deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      ZynLog_print(ZYN_LOG_ERROR, kGbmTag, "select error %s", std::strerror(errno));
      failed = true;
      break;
    }
    if (ready == 0) continue;
    // A hang-up, error or closed descriptor with nothing to read stays ready for ever: waiting
    // on would spin until the deadline, and no flip event can come from it.
    if (!(readable.revents & POLLIN)) {
      ZynLog_print(ZYN_LOG_ERROR, kGbmTag, "lost the DRM device while waiting for a page flip");
      lost = true;
      break;
    }
    // The event read may belong to an earlier late flip, which is why the loop tests this flip's
    // own flag instead of stopping at the first event.
    if (const int rc = drmHandleEvent(d->fd, &context))
      ZynLog_print(ZYN_LOG_ERROR, kGbmTag, "drmHandleEvent failed: %d", rc);
  }
  // Late flips were queued earlier, so they are collected first. Suppose A is on screen, B was
  // late and C is this flip, with B and C both done: collecting releases A, showBuffer then
  // releases B, and C stays locked. The other way round, C would be released while on screen.
  collectLate(d);
  if (flip->done) {
    showBuffer(d, bo, fb);
    ZynMem_free(flip);
    return 0;
  }
  // Still queued: a late event may yet scan this buffer out, so it stays locked until then.
  Flip **tail = &d->late;
  while (*tail) tail = &(*tail)->next;
  *tail = flip;
  if (failed) return 0;
  if (lost) return -1;
  ZynLog_print(ZYN_LOG_ERROR, kGbmTag, "page flip timed out");
  return -1;
}

}  // extern "C"
