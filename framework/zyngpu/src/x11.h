// The X11 back end's records and the functions its parts share: the display (open, errors,
// monitors, close), top-level windows and their modes, views (child windows with GL or 2D
// drawing), and the event pump with the key tables.
#pragma once

#include <EGL/egl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "zyngpu/app.h"
#include "zyngpu/view.h"
#include "zyngpu/window.h"
#include "zynsal/hashmap.h"

namespace zyngpu::x11 {

constexpr const char *kTag = "zyngpu::x11_ui";

// The atoms interned at open, in this order.
enum AtomIndex {
  kRequestFrameExtents,
  kFrameExtents,
  kWMProtocols,
  kWMDeleteWindow,
  kWMTakeFocus,
  kWMClass,
  kWMSizeHints,
  kWMNormalHints,
  kNetWMPing,
  kNetWMSyncRequest,
  kNetWMIcon,
  kNetWMName,
  kNetWMIconName,
  kNetWMState,
  kNetWMStateFullscreen,
  kNetWMStateMaximizedVert,
  kNetWMStateMaximizedHorz,
  kNetWMStateAbove,
  kNetWMWindowType,
  kNetWMWindowTypeDesktop,
  kNetWMWindowTypeDock,
  kNetWMWindowTypeToolbar,
  kNetWMWindowTypeMenu,
  kNetWMWindowTypeUtility,
  kNetWMWindowTypeSplash,
  kNetWMWindowTypeDialog,
  kNetWMWindowTypeDropdownMenu,
  kNetWMWindowTypePopupMenu,
  kNetWMWindowTypeTooltip,
  kNetWMWindowTypeNotification,
  kNetWMWindowTypeCombo,
  kNetWMWindowTypeDnd,
  kNetWMWindowTypeNormal,
  kUTF8String,
  kAtomCount
};

struct DisplayRecord {
  Display *display;
  Screen *screen;
  int32_t screenNumber;
  ZynHashmap *views;  // {Display *, Window} -> ZynGPUView (not retained)
  XColor darkGrey, lightGrey;
  Cursor blankCursor;
  int32_t glxScore, eglScore;  // -1 until rated
  EGLDisplay eglDisplay;
  EGLint eglMajor, eglMinor;
  bool xrr;
  int xrrEventBase, xrrErrorBase, xrrMajor, xrrMinor;
  bool xfixes;
  int xfixesEventBase, xfixesErrorBase, xfixesMajor, xfixesMinor;
  bool xcomposite;
  int xcompositeEventBase, xcompositeErrorBase, xcompositeMajor, xcompositeMinor;
  int xiOpcode, xiEventBase, xiErrorBase, xiMajor, xiMinor;
  ZynHashmap *devices;  // XInput device id -> DeviceRecord
  Window groupLeader;
  Atom atoms[kAtomCount];
};

struct WindowRecord {
  Window xwindow;
  Pixmap namedPixmap;
  XVisualInfo *visualInfo;
  Visual *visual;
  int32_t depth;
  int32_t composited;
  int32_t xiSelected;
  XClassHint *classHint;
  int32_t hideState;     // 0 normal, 1 unmapped for a mode change, 2 mapped again
  int32_t restoreFlags;  // 1 focus, 2 position, 4 size
  int32_t savedX, savedY, savedWidth, savedHeight;
  int32_t savedMode, focusRevert;
  int32_t frameLeft, frameRight, frameTop, frameBottom;
  Colormap colormap;  // made for the window's visual (0: the parent's)
};

struct ViewRecord {
  Window xwindow;  // 0 for an off-screen view
  GC gc;
  XVisualInfo *visualInfo;
  Visual *visual;
  int32_t depth;
  GLXPbuffer pbuffer;
  int32_t swapControl;  // -1 not probed, 0 none, 1 found
  void (*swapIntervalEXT)(Display *, GLXDrawable, int);
  int (*swapIntervalMESA)(unsigned int);
  EGLDisplay eglDisplay;
  EGLSurface eglSurface;
  Colormap colormap;
};

struct DeviceRecord {
  int32_t deviceId;
  int32_t hasTouch;
  int32_t touchCount;
  int32_t directTouch;
};

// X requests carry positions in 16 signed bits and sizes in 16 unsigned bits, and no window is
// larger than 32767 pixels: geometry is held to that before it is sent.
constexpr int32_t kLargestSize = 32767;
inline int32_t protocolSize(int32_t v) { return v < 1 ? 1 : v > kLargestSize ? kLargestSize : v; }
inline int32_t protocolPosition(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// The record of an X11 application, or null.
DisplayRecord *displayOf(ZynGPUApplication *app);
// The record of a window or view of an X11 application, or null.
WindowRecord *windowRecordOf(ZynGPUWindow *window);
ViewRecord *viewRecordOf(ZynGPUView *view);

// {display, window} keys of the application's window registry and of the views map.
struct NativeKey {
  Display *display;
  uint64_t window;
};
NativeKey keyOf(Display *display, Window window);
ZynGPUWindow *findWindow(ZynGPUApplication *app, DisplayRecord *d, Window window);
ZynGPUView *findView(DisplayRecord *d, Window window);

// Windows (x11_window.cpp).
ZynGPUWindow *createWindow(ZynGPUApplication *app, ZynGPUConf *conf, void *owner);
void windowMapped(ZynGPUApplication *app, DisplayRecord *d, ZynGPUWindow *window);
int applyMode(ZynGPUWindow *window, int32_t mode, int32_t apply);
void refreshNamedPixmap(DisplayRecord *d, WindowRecord *w);
// The window's position in root coordinates; false when it cannot be read.
bool rootPosition(DisplayRecord *d, Window window, int32_t *x, int32_t *y);

// Views (x11_view.cpp).
ZynGPUView *createView(ZynGPUApplication *app, ZynGPUWindow *window, ZynGPUConf *conf, void *owner);
void installViewOps(ZynGPUViewOps *ops);
void viewMapped(DisplayRecord *d, ZynGPUView *view);

// Events (x11_events.cpp).
void frame(ZynGPUApplication *app, uint32_t usLeft, uint64_t deadlineUs);
void scanDevices(ZynGPUApplication *app, DisplayRecord *d);
int32_t keyFor(unsigned long keysym);
int32_t modifiersFor(unsigned int state);

// While one is alive, X errors of the layer's displays caused on this thread are not logged
// (a request that may fail by design, such as reading a window partly off the screen). The
// process's error handler stays as it is.
class QuietXErrors {
 public:
  QuietXErrors();
  ~QuietXErrors();
  QuietXErrors(const QuietXErrors &) = delete;
  QuietXErrors &operator=(const QuietXErrors &) = delete;

 private:
  bool before_;
};

// What the tests force: the GL platform of new views (0 choose, 2 EGL, 3 GLX) and an Xrandr
// version limit (major x 100 + minor; 0 none).
extern int32_t forcedPlatform;
extern int32_t xrandrLimit;
extern bool xinput2;

// An XInput 2 event to the windows, views and input manager.
void handleXIEvent(ZynGPUApplication *app, DisplayRecord *d, XGenericEventCookie *cookie);

}  // namespace zyngpu::x11
