// Top-level X11 windows: creation (with an ARGB visual under a compositing manager), the window
// hooks, the window modes with their unmap-and-map-again road, titles, icons and what a mapped
// window reports.
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrender.h>

#include <cstring>
#include <initializer_list>

#include "x11.h"
#include "zyngpu/icon.h"
#include "zynsal/cstr.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace zyngpu::x11 {

namespace {

struct Target {
  DisplayRecord *d;
  WindowRecord *w;
  explicit operator bool() const { return d && w && w->xwindow; }
};

Target targetOf(ZynGPUWindow *window) {
  return Target{displayOf(ZynGPUWindow_getApplication(window)), windowRecordOf(window)};
}

bool isOpened(ZynGPUWindow *window) { return ZynGPUWindow_getState(window) == ZYNGPU_WINDOW_OPEN; }

// A copy of text for a class hint field (the hint owns it).
char *copyText(const char *text) {
  const size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(ZynMem_alloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

void setClassHint(XClassHint *hint, const char *name, const char *cls) {
  ZynMem_free(hint->res_name);
  ZynMem_free(hint->res_class);
  hint->res_name = copyText(name);
  hint->res_class = copyText(cls);
}

void freeClassHint(XClassHint *hint) {
  if (!hint) return;
  ZynMem_free(hint->res_name);
  ZynMem_free(hint->res_class);
  XFree(hint);
}

void sendToRoot(DisplayRecord *d, Window window, Atom type, const long *data, int count) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  for (int i = 0; i < count && i < 5; ++i) e.xclient.data.l[i] = data[i];
  XSendEvent(d->display, RootWindowOfScreen(d->screen), False,
             SubstructureNotifyMask | SubstructureRedirectMask, &e);
}

// The WM hints with the window group of the application's first window.
void setGroupHint(DisplayRecord *d, Window window, bool input) {
  XWMHints *hints = XGetWMHints(d->display, window);
  if (!hints) hints = XAllocWMHints();
  if (!hints) return;
  if (!d->groupLeader) d->groupLeader = window;
  hints->flags |= WindowGroupHint;
  hints->window_group = d->groupLeader;
  if (input) {
    hints->flags |= InputHint;
    hints->input = True;
  }
  XSetWMHints(d->display, window, hints);
  XFree(hints);
}

void setUtf8Property(DisplayRecord *d, Window window, Atom name, const char *text) {
  XChangeProperty(d->display, window, name, d->atoms[kUTF8String], 8, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(text), int(std::strlen(text)));
}

// ---- Window hooks ----

void releaseHook(ZynGPUWindow *window) {
  auto *w = static_cast<WindowRecord *>(ZynGPUWindow_getUserData(window));
  if (!w) return;
  // After the application terminated, the display and everything on it are gone.
  if (DisplayRecord *d = displayOf(ZynGPUWindow_getApplication(window))) {
    if (w->namedPixmap) XFreePixmap(d->display, w->namedPixmap);
  }
  if (w->visualInfo) XFree(w->visualInfo);
  freeClassHint(w->classHint);
  ZynMem_free(w);
  ZynGPUWindow_setUserData(window, nullptr);
}

void destroyHook(ZynGPUWindow *window) {
  Target t = targetOf(window);
  if (!t) return;
  const Window xwindow = t.w->xwindow;
  t.w->xwindow = 0;
  XDestroyWindow(t.d->display, xwindow);
  if (t.w->colormap) XFreeColormap(t.d->display, t.w->colormap);
  t.w->colormap = 0;
}

int showHook(ZynGPUWindow *window) {
  Target t = targetOf(window);
  if (!t) return -1;
  int32_t g[4];
  const int32_t pending = ZynGPUWindow_getInitialGeometry(window, g);
  XMapWindow(t.d->display, t.w->xwindow);
  XWindowChanges changes{};
  unsigned mask = 0;
  if (pending & 1) changes.x = g[0], changes.y = g[1], mask |= CWX | CWY;
  if (pending & 2) changes.width = g[2], changes.height = g[3], mask |= CWWidth | CWHeight;
  if (mask) XConfigureWindow(t.d->display, t.w->xwindow, mask, &changes);
  XFlush(t.d->display);
  return 0;
}

int hideHook(ZynGPUWindow *window) {
  Target t = targetOf(window);
  if (!t) return -1;
  XUnmapWindow(t.d->display, t.w->xwindow);
  return 0;
}

int resizeHook(ZynGPUWindow *window, int32_t width, int32_t height) {
  Target t = targetOf(window);
  if (!t) return -1;
  width = protocolSize(width);
  height = protocolSize(height);
  XWindowChanges changes{};
  changes.width = width, changes.height = height;
  XConfigureWindow(t.d->display, t.w->xwindow, CWWidth | CWHeight, &changes);
  if (!isOpened(window)) {
    const int32_t size[2] = {width, height};
    ZynGPUWindow_requestResize(window, width, height);
    ZynGPUWindow_setInitialSize(window, size);
  }
  return 0;
}

int moveHook(ZynGPUWindow *window, int32_t x, int32_t y) {
  Target t = targetOf(window);
  if (!t) return -1;
  x = protocolPosition(x);
  y = protocolPosition(y);
  XWindowChanges changes{};
  changes.x = x, changes.y = y;
  XConfigureWindow(t.d->display, t.w->xwindow, CWX | CWY, &changes);
  if (!isOpened(window)) {
    const int32_t position[2] = {x, y};
    ZynGPUWindow_requestMove(window, x, y);
    ZynGPUWindow_setInitialPosition(window, position);
  }
  return 0;
}

int geometryHook(ZynGPUWindow *window, int32_t x, int32_t y, int32_t width, int32_t height) {
  Target t = targetOf(window);
  if (!t) return -1;
  x = protocolPosition(x);
  y = protocolPosition(y);
  width = protocolSize(width);
  height = protocolSize(height);
  XWindowChanges changes{};
  changes.x = x, changes.y = y, changes.width = width, changes.height = height;
  XConfigureWindow(t.d->display, t.w->xwindow, CWX | CWY | CWWidth | CWHeight, &changes);
  if (!isOpened(window)) {
    const int32_t geometry[4] = {x, y, width, height};
    ZynGPUWindow_requestGeometry(window, x, y, width, height);
    ZynGPUWindow_setInitialGeometry(window, geometry);
  }
  return 0;
}

int grabHook(ZynGPUWindow *window, int32_t grab) {
  Target t = targetOf(window);
  if (!t) return -1;
  if (grab > 0) {
    XDefineCursor(t.d->display, t.w->xwindow, t.d->blankCursor);
    XGrabPointer(
        t.d->display, t.w->xwindow, True,
        ButtonPressMask | ButtonReleaseMask | EnterWindowMask | LeaveWindowMask | PointerMotionMask,
        GrabModeAsync, GrabModeAsync, t.w->xwindow, t.d->blankCursor, CurrentTime);
  } else {
    XDefineCursor(t.d->display, t.w->xwindow, None);  // None undefines it
    XUngrabPointer(t.d->display, CurrentTime);
  }
  return 0;
}

int focusHook(ZynGPUWindow *window) {
  Target t = targetOf(window);
  if (!t) return -1;
  XWindowAttributes a;
  if (!XGetWindowAttributes(t.d->display, t.w->xwindow, &a) || a.map_state == IsUnmapped) return -1;
  XSetInputFocus(t.d->display, t.w->xwindow, RevertToNone, CurrentTime);
  return 0;
}

int titleHook(ZynGPUWindow *window, const char *title) {
  Target t = targetOf(window);
  if (!t) return -1;
  setGroupHint(t.d, t.w->xwindow, false);
  if (title) {
    char program[] = "Zyn";
    char *argv[] = {program, nullptr};
    Xutf8SetWMProperties(t.d->display, t.w->xwindow, title, title, argv, 1, nullptr, nullptr,
                         nullptr);
    if (t.d->atoms[kNetWMName]) setUtf8Property(t.d, t.w->xwindow, t.d->atoms[kNetWMName], title);
    if (t.w->classHint) {
      setClassHint(t.w->classHint, title, title);
      XSetClassHint(t.d->display, t.w->xwindow, t.w->classHint);
    }
    if (t.d->atoms[kNetWMName])
      setUtf8Property(t.d, t.w->xwindow, t.d->atoms[kNetWMIconName], title);
  }
  XFlush(t.d->display);
  return 0;
}

int iconHook(ZynGPUWindow *window, ZynGPUIconImage *icon) {
  Target t = targetOf(window);
  if (!t) return -1;
  const int32_t width = ZynGPUIconImage_getWidth(icon), height = ZynGPUIconImage_getHeight(icon);
  const uint8_t *pixels = ZynGPUIconImage_getPixels(icon);
  const uint64_t count = width > 0 && height > 0 ? uint64_t(width) * uint64_t(height) : 0;
  // Format 32 properties travel as longs, one per cardinal.
  auto *data = count && pixels && count < (uint64_t(1) << 28)
                   ? static_cast<unsigned long *>(ZynMem_alloc((count + 2) * sizeof(long)))
                   : nullptr;
  if (!data) {
    XDeleteProperty(t.d->display, t.w->xwindow, t.d->atoms[kNetWMIcon]);
  } else {
    data[0] = unsigned(width);
    data[1] = unsigned(height);
    const int32_t stride = ZynGPUIconImage_getStride(icon);
    uint64_t n = 2;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t *row = pixels + uint64_t(y) * uint64_t(stride);
      for (int32_t x = 0; x < width; ++x, row += 4)
        data[n++] = unsigned(row[3]) << 24 | unsigned(row[0]) << 16 | unsigned(row[1]) << 8 |
                    unsigned(row[2]);
    }
    XChangeProperty(t.d->display, t.w->xwindow, t.d->atoms[kNetWMIcon], XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char *>(data), int(count + 2));
    ZynMem_free(data);
  }
  XFlush(t.d->display);
  return 0;
}

// ---- Modes ----

// Unmaps a window so that a changed override-redirect takes effect when it is mapped again (its
// UnmapNotify maps it), remembering focus, position and size to restore then.
void unmapForRemap(DisplayRecord *d, WindowRecord *w, int32_t mode) {
  w->savedMode = mode;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d->display, &focus, &revert);
  if (focus == w->xwindow) {
    w->focusRevert = revert;
    w->restoreFlags |= 1;
  }
  int32_t x = 0, y = 0;
  XWindowAttributes a;
  if (rootPosition(d, w->xwindow, &x, &y) && XGetWindowAttributes(d->display, w->xwindow, &a)) {
    w->savedX = x, w->savedY = y, w->savedWidth = a.width, w->savedHeight = a.height;
    w->restoreFlags |= 2 | 4;
  }
  w->hideState = 1;
  XUnmapWindow(d->display, w->xwindow);
}

}  // namespace

bool rootPosition(DisplayRecord *d, Window window, int32_t *x, int32_t *y) {
  Window child = 0;
  int rx = 0, ry = 0;
  if (!XTranslateCoordinates(d->display, window, RootWindowOfScreen(d->screen), 0, 0, &rx, &ry,
                             &child))
    return false;
  *x = rx, *y = ry;
  return true;
}

void refreshNamedPixmap(DisplayRecord *d, WindowRecord *w) {
  if (!w->composited) return;
  if (w->namedPixmap) XFreePixmap(d->display, w->namedPixmap);
  w->namedPixmap = 0;
  XWindowAttributes a;
  if (XGetWindowAttributes(d->display, w->xwindow, &a) && a.map_state != IsUnmapped)
    w->namedPixmap = XCompositeNameWindowPixmap(d->display, w->xwindow);
}

int applyMode(ZynGPUWindow *window, int32_t mode, int32_t) {
  Target t = targetOf(window);
  if (!t) return -1;
  DisplayRecord *d = t.d;
  WindowRecord *w = t.w;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d->display, w->xwindow, &a)) return -1;
  const bool mapped = a.map_state != IsUnmapped;
  if (mode == ZYNGPU_MODE_UNDECORATED) {
    if (a.override_redirect) return 0;
    XSetWindowAttributes set{};
    set.override_redirect = True;
    XChangeWindowAttributes(d->display, w->xwindow, CWOverrideRedirect, &set);
    if (mapped) unmapForRemap(d, w, ZynGPUWindow_getMode(window));
    return 0;
  }
  bool switchedBack = false;
  if (a.override_redirect) {
    XSetWindowAttributes set{};
    set.override_redirect = False;
    XChangeWindowAttributes(d->display, w->xwindow, CWOverrideRedirect, &set);
    if (mapped) {
      unmapForRemap(d, w, ZynGPUWindow_getMode(window));
      XWindowChanges changes{};
      changes.x = ZynGPUWindow_getX(window), changes.y = ZynGPUWindow_getY(window);
      changes.width = ZynGPUWindow_getWidth(window),
      changes.height = ZynGPUWindow_getHeight(window);
      unsigned mask = CWX | CWY;
      if (changes.width > 0 && changes.height > 0) mask |= CWWidth | CWHeight;
      XConfigureWindow(d->display, w->xwindow, mask, &changes);
      switchedBack = true;
    }
  }
  const Atom state = d->atoms[kNetWMState];
  if (!state) return mode == ZYNGPU_MODE_NORMAL ? 0 : -1;
  if (!mapped) {
    Atom values[2];
    int n = 0;
    if (mode == ZYNGPU_MODE_FULLSCREEN) {
      values[n++] = d->atoms[kNetWMStateFullscreen];
    } else if (mode == ZYNGPU_MODE_MAXIMIZED) {
      values[n++] = d->atoms[kNetWMStateMaximizedVert];
      values[n++] = d->atoms[kNetWMStateMaximizedHorz];
    }
    if (n)
      XChangeProperty(d->display, w->xwindow, state, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char *>(values), n);
    else
      XDeleteProperty(d->display, w->xwindow, state);
    if (!switchedBack) return 0;
  }
  const long fullscreen[] = {mode == ZYNGPU_MODE_FULLSCREEN ? 1 : 0,
                             long(d->atoms[kNetWMStateFullscreen])};
  const long maximized[] = {mode == ZYNGPU_MODE_MAXIMIZED ? 1 : 0,
                            long(d->atoms[kNetWMStateMaximizedVert]),
                            long(d->atoms[kNetWMStateMaximizedHorz])};
  const long above[] = {0, long(d->atoms[kNetWMStateAbove])};
  sendToRoot(d, w->xwindow, state, fullscreen, 2);
  sendToRoot(d, w->xwindow, state, maximized, 3);
  sendToRoot(d, w->xwindow, state, above, 2);
  XFlush(d->display);
  return 0;
}

ZynGPUWindow *createWindow(ZynGPUApplication *app, ZynGPUConf *conf, void *) {
  DisplayRecord *d = displayOf(app);
  if (!d) return nullptr;
  ZynGPUWindow *window = ZynGPUWindow_new(app);
  auto *w = static_cast<WindowRecord *>(ZynMem_calloc(1, sizeof(WindowRecord)));
  if (!window || !w) {
    ZynMem_free(w);
    ZynGPUWindow_release(window);
    return nullptr;
  }
  w->savedWidth = 640, w->savedHeight = 480;
  ZynGPUWindow_setUserData(window, w);
  ZynGPUWindow_setReleaseCallback(window, releaseHook);
  ZynGPUWindow_setDestroyCallback(window, destroyHook);
  ZynGPUWindow_setShowCallback(window, showHook);
  ZynGPUWindow_setHideCallback(window, hideHook);
  ZynGPUWindow_setResizeCallback(window, resizeHook);
  ZynGPUWindow_setMoveCallback(window, moveHook);
  ZynGPUWindow_setGeometryCallback(window, geometryHook);
  ZynGPUWindow_setModeCallback(window, applyMode);
  ZynGPUWindow_setGrabCallback(window, grabHook);
  ZynGPUWindow_setFocusCallback(window, focusHook);
  ZynGPUWindow_setTitleCallback(window, titleHook);
  ZynGPUWindow_setIconCallback(window, iconHook);

  Display *display = d->display;
  Window root = RootWindowOfScreen(d->screen);
  // Under a compositing manager a transparent request gets a 32-bit visual with alpha.
  if (ZynGPUConf_getTransparent(conf) && d->xcomposite &&
      (d->xcompositeMajor > 0 || d->xcompositeMinor >= 2)) {
    Atom selection = XInternAtom(display, "_NET_WM_CM_S0", True);
    if (selection && XGetSelectionOwner(display, selection)) {
      XVisualInfo want{};
      want.screen = 0, want.depth = 32, want.c_class = TrueColor;
      int n = 0;
      XVisualInfo *found =
          XGetVisualInfo(display, VisualScreenMask | VisualDepthMask | VisualClassMask, &want, &n);
      for (int i = 0; found && i < n && !w->visualInfo; ++i) {
        XRenderPictFormat *f = XRenderFindVisualFormat(display, found[i].visual);
        if (f && f->type == PictTypeDirect && f->direct.alphaMask) {
          XVisualInfo byId{};
          byId.visualid = found[i].visualid;
          int m = 0;
          w->visualInfo = XGetVisualInfo(display, VisualIDMask, &byId, &m);
          root = RootWindow(display, found[i].screen);
        }
      }
      if (found) XFree(found);
      w->composited = w->visualInfo ? 1 : 0;
    }
  }
  XSetWindowAttributes attributes{};
  unsigned long mask = CWBorderPixel | CWEventMask | CWOverrideRedirect;
  attributes.border_pixel = 0;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          EnterWindowMask | LeaveWindowMask | PointerMotionMask |
                          StructureNotifyMask | SubstructureNotifyMask | FocusChangeMask |
                          PropertyChangeMask;
  attributes.override_redirect = ZynGPUWindow_getMode(window) == ZYNGPU_MODE_UNDECORATED;
  Visual *visual = w->visualInfo ? w->visualInfo->visual : nullptr;
  if (visual) {
    w->colormap = XCreateColormap(display, root, visual, AllocNone);
    attributes.colormap = w->colormap;
    mask |= CWColormap;
  }
  if (w->composited) {
    attributes.background_pixmap = None;
    attributes.background_pixel = 0;
    mask |= CWBackPixmap | CWBackPixel;
  }
  w->xwindow =
      XCreateWindow(display, root, 0, 0, 640, 480, 0, w->visualInfo ? w->visualInfo->depth : 0,
                    InputOutput, visual ? visual : CopyFromParent, mask, &attributes);
  if (!w->xwindow) {
    if (w->colormap) XFreeColormap(display, w->colormap);
    w->colormap = 0;
    ZynGPUWindow_release(window);
    return nullptr;
  }
  w->classHint = XAllocClassHint();
  if (w->classHint) setClassHint(w->classHint, "ZynGPUName", "ZynGPU Demo");
  if (visual) {
    w->visual = visual;
    w->depth = w->visualInfo->depth;
  } else {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, w->xwindow, &a)) w->visual = a.visual, w->depth = a.depth;
  }
  const NativeKey key = keyOf(display, w->xwindow);
  ZynGPUApplication_registerWindow(app, window, &key, sizeof key);
  if (d->xiOpcode > 0) {
    unsigned char bits[2] = {};
    XISetMask(bits, XI_Enter);
    XISetMask(bits, XI_Leave);
    XISetMask(bits, XI_FocusIn);
    XISetMask(bits, XI_FocusOut);
    XIEventMask xiMask{XIAllDevices, int(sizeof bits), bits};
    XISelectEvents(display, w->xwindow, &xiMask, 1);
    XFlush(display);
    w->xiSelected = 1;
  }
  Atom protocols[3];
  int n = 0;
  for (AtomIndex i : {kWMDeleteWindow, kWMTakeFocus, kNetWMPing})
    if (d->atoms[i]) protocols[n++] = d->atoms[i];
  XSetWMProtocols(display, w->xwindow, protocols, n);
  if (w->composited) {
    XCompositeRedirectWindow(display, w->xwindow, CompositeRedirectAutomatic);
    XCompositeRedirectSubwindows(display, w->xwindow, CompositeRedirectAutomatic);
  }
  setGroupHint(d, w->xwindow, true);
  if (XSizeHints *size = XAllocSizeHints()) {
    size->flags = 0;
    XSetWMNormalHints(display, w->xwindow, size);
    XFree(size);
  }
  Atom type = d->atoms[kNetWMWindowTypeNormal];
  XChangeProperty(display, w->xwindow, d->atoms[kNetWMWindowType], XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&type), 1);
  applyMode(window, ZynGPUWindow_getMode(window), 1);
  XFlush(display);
  return window;
}

void windowMapped(ZynGPUApplication *, DisplayRecord *d, ZynGPUWindow *window) {
  WindowRecord *w = windowRecordOf(window);
  if (!w || !w->xwindow) return;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d->display, w->xwindow, &a)) return;
  if (w->hideState == 2) w->hideState = 0;
  sendToRoot(d, w->xwindow, d->atoms[kRequestFrameExtents], nullptr, 0);
  int32_t x = a.x, y = a.y;
  rootPosition(d, w->xwindow, &x, &y);
  ZynGPUWindow_requestGeometry(window, x, y, a.width, a.height);
  ZynGPUWindow_setOpened(window);
  refreshNamedPixmap(d, w);
  applyMode(window, ZynGPUWindow_getMode(window), 1);
  if (!w->restoreFlags) return;
  const int32_t flags = w->restoreFlags;
  w->restoreFlags = 0;
  if (flags & 1) XSetInputFocus(d->display, w->xwindow, w->focusRevert, CurrentTime);
  XWindowChanges changes{};
  unsigned mask = 0;
  if (flags & 2) {
    changes.x = w->savedX, changes.y = w->savedY;
    if (w->savedMode == ZYNGPU_MODE_UNDECORATED &&
        ZynGPUWindow_getMode(window) == ZYNGPU_MODE_NORMAL)
      changes.x -= w->frameLeft, changes.y -= w->frameTop;
    mask |= CWX | CWY;
  }
  if (flags & 4) {
    changes.width = w->savedWidth, changes.height = w->savedHeight;
    mask |= CWWidth | CWHeight;
  }
  if (mask) XConfigureWindow(d->display, w->xwindow, mask, &changes);
}

}  // namespace zyngpu::x11
