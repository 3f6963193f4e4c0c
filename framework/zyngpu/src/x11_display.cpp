// The X11 back end's display: opening it with the extensions it uses, the X error handler, the
// monitor layout from the screen, Xft settings and Xrandr, and closing it.
#include <X11/Xresource.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "records.h"
#include "x11.h"
#include "zynbinder/stub_x11.h"
#include "zyngpu/x11.h"
#include "zyngpu_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/sysinfo.h"

namespace zyngpu::x11 {

int32_t forcedPlatform = 0;
int32_t xrandrLimit = 0;
bool xinput2 = true;

DisplayRecord *displayOf(ZynGPUApplication *app) {
  if (ZynGPUApplication_getWindowSystem(app) != ZYNGPU_WS_X11) return nullptr;
  return static_cast<DisplayRecord *>(ZynGPUApplication_getUserData(app));
}

WindowRecord *windowRecordOf(ZynGPUWindow *window) {
  if (!displayOf(ZynGPUWindow_getApplication(window))) return nullptr;
  return static_cast<WindowRecord *>(ZynGPUWindow_getUserData(window));
}

ViewRecord *viewRecordOf(ZynGPUView *view) {
  if (!displayOf(ZynGPUView_getApplication(view))) return nullptr;
  return static_cast<ViewRecord *>(ZynGPUView_getUserData(view));
}

NativeKey keyOf(Display *display, Window window) { return NativeKey{display, uint64_t(window)}; }

ZynGPUWindow *findWindow(ZynGPUApplication *app, DisplayRecord *d, Window window) {
  const NativeKey key = keyOf(d->display, window);
  return ZynGPUApplication_findWindowByNativeId(app, &key, sizeof key);
}

ZynGPUView *findView(DisplayRecord *d, Window window) {
  const NativeKey key = keyOf(d->display, window);
  if (!d->views || ZynHashmap_lock(d->views) != 0) return nullptr;
  ZynHashmapEntry *e = ZynHashmap_find(d->views, &key, sizeof key);
  auto *view = e ? static_cast<ZynGPUView *>(ZynHashmapEntry_getValue(e, nullptr)) : nullptr;
  ZynHashmap_unlock(d->views);
  return view;
}

}  // namespace zyngpu::x11

namespace {

using namespace zyngpu::x11;

constexpr const char *kAtomNames[kAtomCount] = {"_NET_REQUEST_FRAME_EXTENTS",
                                                "_NET_FRAME_EXTENTS",
                                                "WM_PROTOCOLS",
                                                "WM_DELETE_WINDOW",
                                                "WM_TAKE_FOCUS",
                                                "WM_CLASS",
                                                "WM_SIZE_HINTS",
                                                "WM_NORMAL_HINTS",
                                                "_NET_WM_PING",
                                                "_NET_WM_SYNC_REQUEST",
                                                "_NET_WM_ICON",
                                                "_NET_WM_NAME",
                                                "_NET_WM_ICON_NAME",
                                                "_NET_WM_STATE",
                                                "_NET_WM_STATE_FULLSCREEN",
                                                "_NET_WM_STATE_MAXIMIZED_VERT",
                                                "_NET_WM_STATE_MAXIMIZED_HORZ",
                                                "_NET_WM_STATE_ABOVE",
                                                "_NET_WM_WINDOW_TYPE",
                                                "_NET_WM_WINDOW_TYPE_DESKTOP",
                                                "_NET_WM_WINDOW_TYPE_DOCK",
                                                "_NET_WM_WINDOW_TYPE_TOOLBAR",
                                                "_NET_WM_WINDOW_TYPE_MENU",
                                                "_NET_WM_WINDOW_TYPE_UTILITY",
                                                "_NET_WM_WINDOW_TYPE_SPLASH",
                                                "_NET_WM_WINDOW_TYPE_DIALOG",
                                                "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                                                "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                                                "_NET_WM_WINDOW_TYPE_TOOLTIP",
                                                "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                                                "_NET_WM_WINDOW_TYPE_COMBO",
                                                "_NET_WM_WINDOW_TYPE_DND",
                                                "_NET_WM_WINDOW_TYPE_NORMAL",
                                                "UTF8_STRING"};

// ---- X errors ----

// Xlib has one error handler for the process. Errors of the layer's own displays are logged
// here; those of other displays (Tk's, for one) go to the handler that was there before, so its
// own handling keeps working. It is installed once, at the first open: installing it again at a
// later open would take whatever stands there at that moment for the handler before, such as a
// trap another thread or a GL library has put in place for a moment, and keep it for good. A
// handler put over this one later (Tk's) stays on top and hands on what it does not handle.
std::mutex errorMutex;
std::vector<Display *> ownDisplays;
XErrorHandler previousHandler = nullptr;
bool installed = false;

int handleXError(Display *display, XErrorEvent *error);

// Set while a caller expects errors of its own requests and wants them unreported.
thread_local bool quietErrors = false;

void adoptDisplay(Display *display) {
  std::lock_guard<std::mutex> swapping(zyngpu::xErrorHandlerLock());
  std::lock_guard<std::mutex> hold(errorMutex);
  ownDisplays.push_back(display);
  if (installed) return;
  installed = true;
  previousHandler = XSetErrorHandler(handleXError);
}

void forgetDisplay(Display *display) {
  std::lock_guard<std::mutex> hold(errorMutex);
  ownDisplays.erase(std::remove(ownDisplays.begin(), ownDisplays.end(), display),
                    ownDisplays.end());
}

const char *errorName(int code) {
  static const char *const names[] = {
      "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",          "BadCursor",
      "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",         "BadColor",
      "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
  return code >= 1 && code <= 17 ? names[code - 1] : "Unknown";
}

int handleXError(Display *display, XErrorEvent *error) {
  bool ours = false;
  XErrorHandler before = nullptr;
  {
    std::lock_guard<std::mutex> hold(errorMutex);
    ours = std::find(ownDisplays.begin(), ownDisplays.end(), display) != ownDisplays.end();
    before = previousHandler;
  }
  if (!ours) {
    // Should the handler before hand the error back here (one that took this one for its own
    // default), it ends.
    thread_local bool handingOn = false;
    if (!before || handingOn) return 0;
    handingOn = true;
    const int result = before(display, error);
    handingOn = false;
    return result;
  }
  if (quietErrors) return 0;
  ZynLog_print(ZYN_LOG_ERROR, kTag, "X11 error %s (%d) opcode=%d.%d resourceid=%lu serial=%lu/%lu",
               errorName(error->error_code), error->error_code, error->request_code,
               error->minor_code, error->resourceid, error->serial, NextRequest(display));
  ZynLog_print(ZYN_LOG_ERROR, kTag, "  ResourceX11 error code %d", error->error_code);
  return 0;
}

}  // namespace

namespace zyngpu {

std::mutex &xErrorHandlerLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace zyngpu

namespace zyngpu::x11 {

QuietXErrors::QuietXErrors() : before_(quietErrors) { quietErrors = true; }
QuietXErrors::~QuietXErrors() { quietErrors = before_; }

}  // namespace zyngpu::x11

namespace {

// ---- Monitors ----

float dpiOf(int32_t w, int32_t h, int32_t mmW, int32_t mmH) {
  const float x = mmW > 0 ? float(w) * 25.4f / float(mmW) : 0.0f;
  const float y = mmH > 0 ? float(h) * 25.4f / float(mmH) : 0.0f;
  return std::max(x, y);
}

// Any client may write the resources: infinity, or less than a dot per inch (which would put
// millions of kilometres into the screen's size), is no density and is left aside.
float parsedDpi(const char *text) {
  if (!text) return 0;
  const float v = std::strtof(text, nullptr);
  return std::isfinite(v) && v >= 1 ? v : 0;
}

float xftDpi(Display *display, float screenDpi) {
  XrmInitialize();
  if (XrmDatabase db = XrmGetDatabase(display)) {
    char *type = nullptr;
    XrmValue value{};
    if (XrmGetResource(db, "Xft.dpi", "String", &type, &value) && value.addr) {
      if (const float dpi = parsedDpi(value.addr)) return dpi;
    }
  }
  if (const float dpi = parsedDpi(XGetDefault(display, "Xft", "dpi"))) return dpi;
  return screenDpi;
}

// The Xrandr version the back end goes by (the tests may hold it below what the server has).
int32_t xrandrVersion(const DisplayRecord *d) {
  const int32_t v = d->xrrMajor * 100 + d->xrrMinor;
  return xrandrLimit > 0 ? std::min(v, xrandrLimit) : v;
}

void addMonitor(ZynGPUMonitorLayout *layout, const char *name, int32_t x, int32_t y, int32_t w,
                int32_t h, int32_t mmW, int32_t mmH, float scale) {
  ZynGPUMonitor *m = ZynGPUMonitor_new();
  if (!m) return;
  ZynGPUMonitor_setName(m, name);
  ZynGPUMonitor_setPosition(m, x, y);
  ZynGPUMonitor_setSize(m, w, h);
  ZynGPUMonitor_setPhysicalSize(m, mmW, mmH);
  ZynGPUMonitor_setScale(m, scale);
  ZynGPUMonitorLayout_addMonitor(layout, m);
  ZynGPUMonitor_release(m);
}

void monitorsFromRandr15(DisplayRecord *d, ZynGPUMonitorLayout *layout, float xft) {
  int count = 0;
  XRRMonitorInfo *monitors =
      XRRGetMonitors(d->display, RootWindowOfScreen(d->screen), True, &count);
  if (!monitors) return;
  int primary = 0;
  for (int i = 0; i < count; ++i) {
    if (monitors[i].primary) {
      primary = i;
      break;
    }
  }
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo &m = monitors[i];
    char *name = XGetAtomName(d->display, m.name);
    // (Xft DPI / monitor DPI) x (monitor DPI / 96) whatever the monitor's own density.
    addMonitor(layout, name, m.x, m.y, m.width, m.height, m.mwidth, m.mheight, xft / 96.0f);
    if (name) XFree(name);
  }
  if (count > 0) ZynGPUMonitorLayout_selectPrimary(layout, primary);
  XRRFreeMonitors(monitors);
}

void monitorsFromResources(DisplayRecord *d, ZynGPUMonitorLayout *layout, float screenDpi) {
  Window root = RootWindowOfScreen(d->screen);
  XRRScreenResources *resources = XRRGetScreenResources(d->display, root);
  if (!resources) return;
  const int32_t version = xrandrVersion(d);
  if (version >= 103 && version < 105) XRRGetOutputPrimary(d->display, root);
  for (int i = 0; i < resources->noutput; ++i) {
    XRROutputInfo *output = XRRGetOutputInfo(d->display, resources, resources->outputs[i]);
    if (!output) continue;
    if (output->crtc) {
      if (XRRCrtcInfo *crtc = XRRGetCrtcInfo(d->display, resources, output->crtc)) {
        int32_t mmW = int32_t(output->mm_width), mmH = int32_t(output->mm_height);
        if (crtc->rotation == RR_Rotate_90 || crtc->rotation == RR_Rotate_270) std::swap(mmW, mmH);
        float dpi = dpiOf(int32_t(crtc->width), int32_t(crtc->height), mmW, mmH);
        if (dpi <= 0) dpi = 96;
        if (output->connection == RR_Connected)
          addMonitor(layout, output->name, crtc->x, crtc->y, int32_t(crtc->width),
                     int32_t(crtc->height), mmW, mmH, dpi / screenDpi);
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
}

ZynGPUMonitorLayout *buildMonitorLayout(DisplayRecord *d) {
  ZynGPUMonitorLayout *layout = ZynGPUMonitorLayout_new();
  if (!layout) return nullptr;
  Screen *s = d->screen;
  const int32_t w = WidthOfScreen(s), h = HeightOfScreen(s);
  const int32_t mmW = WidthMMOfScreen(s), mmH = HeightMMOfScreen(s);
  float screenDpi = dpiOf(w, h, mmW, mmH);
  if (screenDpi <= 0) screenDpi = 96;
  const float xft = xftDpi(d->display, screenDpi);
  ZynGPUMonitorLayout_setScreenSize(layout, w, h);
  ZynGPUMonitorLayout_setScreenPhysicalSize(layout, int32_t(float(mmW) * screenDpi / xft),
                                            int32_t(float(mmH) * screenDpi / xft));
  ZynGPUMonitorLayout_setScreenScale(layout, ZynGPUMonitorLayout_getScreenDpi(layout) / 96.0f);
  if (!d->xrr) return layout;
  if (xrandrVersion(d) >= 105) monitorsFromRandr15(d, layout, xft);
  if (ZynGPUMonitorLayout_count(layout) == 0) monitorsFromResources(d, layout, screenDpi);
  return layout;
}

// ---- Open and close ----

Cursor makeBlankCursor(Display *display, Window root) {
  static const char zeros[8] = {};
  Pixmap source = XCreateBitmapFromData(display, root, zeros, 8, 8);
  Pixmap mask = XCreateBitmapFromData(display, root, zeros, 8, 8);
  XColor black{};
  Cursor cursor = XCreatePixmapCursor(display, source, mask, &black, &black, 4, 4);
  XFreePixmap(display, source);
  XFreePixmap(display, mask);
  return cursor;
}

// The X extension libraries keep one list of display records per extension for the process; a
// record is added at a display's first call to the extension and removed when it closes, and
// the adding and removing do not hold up against other threads doing the same (two threads with
// an application each, one opening while the other closes, broke the list). The layer makes every
// record it needs while opening, and closes, under this lock.
std::mutex extensionRecordsLock;

void queryExtensions(DisplayRecord *d) {
  std::lock_guard<std::mutex> hold(extensionRecordsLock);
  Display *display = d->display;
  // Xrender's record too: windows and EGL configurations look up visual formats later.
  int renderEvent = 0, renderError = 0;
  XRenderQueryExtension(display, &renderEvent, &renderError);
  if (XRRQueryExtension(display, &d->xrrEventBase, &d->xrrErrorBase) &&
      XRRQueryVersion(display, &d->xrrMajor, &d->xrrMinor)) {
    d->xrr = true;
    XRRSelectInput(display, RootWindowOfScreen(d->screen), RRScreenChangeNotifyMask);
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "XRR %d.%d with notifications enabled (base=%d error=%d)",
                 d->xrrMajor, d->xrrMinor, d->xrrEventBase, d->xrrErrorBase);
  }
  if (XFixesQueryExtension(display, &d->xfixesEventBase, &d->xfixesErrorBase) &&
      XFixesQueryVersion(display, &d->xfixesMajor, &d->xfixesMinor))
    d->xfixes = true;
  if (XCompositeQueryExtension(display, &d->xcompositeEventBase, &d->xcompositeErrorBase) &&
      XCompositeQueryVersion(display, &d->xcompositeMajor, &d->xcompositeMinor))
    d->xcomposite = true;
  int opcode = 0, event = 0, error = 0;
  if (xinput2 && XQueryExtension(display, "XInputExtension", &opcode, &event, &error) &&
      opcode > 0) {
    int major = 2, minor = 3;
    if (XIQueryVersion(display, &major, &minor) == Success && major >= 2) {
      d->xiOpcode = opcode;
      d->xiEventBase = event;
      d->xiErrorBase = error;
      d->xiMajor = major;
      d->xiMinor = minor;
    }
  }
}

void freeRecord(DisplayRecord *d) {
  if (d->devices) ZynHashmap_release(d->devices);
  if (d->views) ZynHashmap_release(d->views);
  ZynMem_free(d);
}

int terminate(ZynGPUApplication *app) {
  DisplayRecord *d = displayOf(app);
  if (!d) return 0;
  d->eglDisplay = nullptr;
  if (d->blankCursor) XFreeCursor(d->display, d->blankCursor);
  forgetDisplay(d->display);
  {
    std::lock_guard<std::mutex> hold(extensionRecordsLock);
    XCloseDisplay(d->display);
  }
  if (d->devices) ZynHashmap_clear(d->devices);
  freeRecord(d);
  ZynGPUApplication_setUserData(app, nullptr);
  return 0;
}

}  // namespace

extern "C" int ZynGPUBackendX11_open(ZynGPUApplication *app) {
  if (!app || !ZynGPUApplication_getViewOps(app)) return -1;
  // Without Xlib there is no X11 back end (and no call may reach a missing entry).
  if (!ZynStubX11_getGlobal()) return -1;
  auto *d = static_cast<DisplayRecord *>(ZynMem_calloc(1, sizeof(DisplayRecord)));
  if (!d) return -1;
  d->views = ZynHashmap_new();
  d->devices = ZynHashmap_new();
  if (!d->views || !d->devices) {
    freeRecord(d);
    return -1;
  }
  d->glxScore = d->eglScore = -1;
  d->display = XOpenDisplay(nullptr);
  if (!d->display) {
    freeRecord(d);
    return -1;
  }
  Display *display = d->display;
  // Every request synchronous: an X error arrives at the call that caused it.
  XSynchronize(display, True);
  adoptDisplay(display);
  d->screenNumber = DefaultScreen(display);
  d->screen = ScreenOfDisplay(display, d->screenNumber);
  Colormap colormap = DefaultColormapOfScreen(d->screen);
  XColor exact;
  XAllocNamedColor(display, colormap, "#404040", &d->darkGrey, &exact);
  XAllocNamedColor(display, colormap, "#c0c0c0", &d->lightGrey, &exact);
  d->blankCursor = makeBlankCursor(display, RootWindowOfScreen(d->screen));
  queryExtensions(d);
  if (ZynSystem_isValgrind()) {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "softpipe", 1);
  }
  XInternAtoms(display, const_cast<char **>(kAtomNames), kAtomCount, False, d->atoms);

  ZynGPUApplication_setWindowSystemKind(app, ZYNGPU_WS_X11);
  ZynGPUApplication_setUserData(app, d);
  ZynGPUApplication_setTerminateCallback(app, terminate);
  ZynGPUApplication_setCreateWindowCallback(app, createWindow);
  ZynGPUApplication_setCreateViewCallback(app, createView);
  ZynGPUApplication_setFrameCallback(app, frame);
  installViewOps(ZynGPUApplication_getViewOps(app));

  if (ZynGPUMonitorLayout *layout = buildMonitorLayout(d)) {
    ZynGPUApplication_setMonitorLayout(app, layout);
    ZynGPUMonitorLayout_release(layout);
  }
  if (d->xiOpcode > 0 && d->xiMajor > 1) {
    unsigned char bits[2] = {};
    XISetMask(bits, XI_DeviceChanged);
    XISetMask(bits, XI_HierarchyChanged);
    XIEventMask mask{XIAllDevices, int(sizeof bits), bits};
    if (XISelectEvents(display, RootWindowOfScreen(d->screen), &mask, 1) != Success)
      ZynLog_print(ZYN_LOG_WARNING, kTag, "Failed to select XI_HierarchyChanged events.");
    XFlush(display);
  }
  scanDevices(app, d);
  return 0;
}

extern "C" int ZynGPUBackendX11_connectionNumber(ZynGPUApplication *app) {
  DisplayRecord *d = displayOf(app);
  return d ? ConnectionNumber(d->display) : -1;
}

extern "C" int ZynGPUBackendX11_hasQueuedEvents(ZynGPUApplication *app) {
  DisplayRecord *d = displayOf(app);
  return d && XEventsQueued(d->display, QueuedAlready) > 0;
}

namespace zyngpu::detail {

void forceX11Platform(int32_t platform) { zyngpu::x11::forcedPlatform = platform; }
void limitXrandrVersion(int32_t major, int32_t minor) {
  zyngpu::x11::xrandrLimit = major > 0 ? major * 100 + minor : 0;
}
int32_t x11KeyFor(unsigned long keysym) { return zyngpu::x11::keyFor(keysym); }
void useXInput2(bool on) { zyngpu::x11::xinput2 = on; }
void *x11Display(ZynGPUApplication *app) {
  zyngpu::x11::DisplayRecord *d = zyngpu::x11::displayOf(app);
  return d ? d->display : nullptr;
}
void x11HandleXIEvent(ZynGPUApplication *app, void *cookie) {
  if (zyngpu::x11::DisplayRecord *d = zyngpu::x11::displayOf(app))
    zyngpu::x11::handleXIEvent(app, d, static_cast<XGenericEventCookie *>(cookie));
}
unsigned long x11WindowOf(ZynGPUWindow *window) {
  zyngpu::x11::WindowRecord *w = zyngpu::x11::windowRecordOf(window);
  return w ? w->xwindow : 0;
}
unsigned long x11ViewWindowOf(ZynGPUView *view) {
  zyngpu::x11::ViewRecord *r = zyngpu::x11::viewRecordOf(view);
  return r ? r->xwindow : 0;
}
unsigned long x11PbufferOf(ZynGPUView *view) {
  zyngpu::x11::ViewRecord *r = zyngpu::x11::viewRecordOf(view);
  return r ? r->pbuffer : 0;
}
void x11RebuildMonitors(ZynGPUApplication *app) {
  zyngpu::x11::DisplayRecord *d = zyngpu::x11::displayOf(app);
  if (!d) return;
  if (ZynGPUMonitorLayout *layout = buildMonitorLayout(d)) {
    ZynGPUApplication_setMonitorLayout(app, layout);
    ZynGPUMonitorLayout_release(layout);
  }
}
int32_t x11ModifiersFor(unsigned int state) { return zyngpu::x11::modifiersFor(state); }

}  // namespace zyngpu::detail
