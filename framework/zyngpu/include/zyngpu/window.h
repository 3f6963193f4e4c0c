/* Windows: top-level native (or off-screen) windows of an application, each owning the root view
   of its view tree, with geometry requests applied on the owner thread and everything native
   forwarded to hooks the back end installs. Monitors and the monitor layout describe the screens
   the back end found; a window takes the scale of the monitor it lies on. Classes "ZynGPUWindow",
   "ZynGPUMonitor", "ZynGPUMonitorLayout". */
#ifndef ZYNGPU_WINDOW_H
#define ZYNGPU_WINDOW_H

#include "zyngpu/view.h"

ZYN_BEGIN_DECLS

typedef struct ZynGPUMonitor ZynGPUMonitor;

/* States. */
enum {
  ZYNGPU_WINDOW_NEW = 0,
  ZYNGPU_WINDOW_OPENING = 1,
  ZYNGPU_WINDOW_OPEN = 2,
  ZYNGPU_WINDOW_HIDING = 3,
  ZYNGPU_WINDOW_HIDDEN = 4,
  ZYNGPU_WINDOW_TERMINATING = 5,
  ZYNGPU_WINDOW_TERMINATED = 6,
  ZYNGPU_WINDOW_OFFSCREEN = 7,
  ZYNGPU_WINDOW_DESTROYED = 8
};
/* Modes. */
enum {
  ZYNGPU_MODE_NORMAL = 1,
  ZYNGPU_MODE_UNDECORATED = 2,
  ZYNGPU_MODE_FULLSCREEN = 4,
  ZYNGPU_MODE_MAXIMIZED = 8
};

/* Hooks: the client's onTerminate, the back end's others. */
typedef void (*ZynGPUWindowHookFn)(ZynGPUWindow *window);
typedef int (*ZynGPUWindowOpFn)(ZynGPUWindow *window);
typedef int (*ZynGPUWindowResizeFn)(ZynGPUWindow *window, int32_t w, int32_t h);
typedef int (*ZynGPUWindowMoveFn)(ZynGPUWindow *window, int32_t x, int32_t y);
typedef int (*ZynGPUWindowGeometryFn)(ZynGPUWindow *window, int32_t x, int32_t y, int32_t w,
                                      int32_t h);
typedef int (*ZynGPUWindowModeFn)(ZynGPUWindow *window, int32_t mode, int32_t apply);
typedef int (*ZynGPUWindowGrabFn)(ZynGPUWindow *window, int32_t grab);
typedef int (*ZynGPUWindowIconFn)(ZynGPUWindow *window, ZynGPUIconImage *icon);
typedef int (*ZynGPUWindowTitleFn)(ZynGPUWindow *window, const char *title);

ZYN_CLASS_DECLARE(ZynGPUWindow)
/* A window of the application (retained) with the next id and its root view. */
ZynGPUWindow *ZynGPUWindow_new(ZynGPUApplication *app);
int ZynGPUWindow_lock(ZynGPUWindow *window);
int ZynGPUWindow_unlock(ZynGPUWindow *window);
/* Opens through the show hook (the back end then calls setOpened), or directly. */
int ZynGPUWindow_open(ZynGPUWindow *window);
int ZynGPUWindow_setOpened(ZynGPUWindow *window);
int ZynGPUWindow_hide(ZynGPUWindow *window);
int ZynGPUWindow_close(ZynGPUWindow *window);
int ZynGPUWindow_setHidden(ZynGPUWindow *window);
/* Only from state 0. */
int ZynGPUWindow_setOffscreen(ZynGPUWindow *window);
int ZynGPUWindow_isOffscreen(ZynGPUWindow *window);
int ZynGPUWindow_isOpen(ZynGPUWindow *window);
int ZynGPUWindow_isTerminated(ZynGPUWindow *window);
int32_t ZynGPUWindow_getState(ZynGPUWindow *window);
int ZynGPUWindow_terminate(ZynGPUWindow *window);
/* The window system destroyed the native window: terminate without destroying it again. */
int ZynGPUWindow_closedBySystem(ZynGPUWindow *window);
/* The owner thread's end of termination (also run as a command). */
int ZynGPUWindow_finishTerminate(ZynGPUWindow *window, int32_t destroyNative);

/* A view from the application's back-end factory, attached under the root view; null (logged
   "failed to create view") without a factory or when it fails. */
ZynGPUView *ZynGPUWindow_createView(ZynGPUWindow *window, ZynGPUConf *conf, void *owner);

/* ---- Geometry ---- */

/* Through the back end's hook, else as a request applied in the next pass. */
int ZynGPUWindow_resize(ZynGPUWindow *window, int32_t w, int32_t h);
int ZynGPUWindow_move(ZynGPUWindow *window, int32_t x, int32_t y);
int ZynGPUWindow_setGeometry(ZynGPUWindow *window, int32_t x, int32_t y, int32_t w, int32_t h);
/* Requests merged until the owner thread applies them (one queued command). */
int ZynGPUWindow_requestMove(ZynGPUWindow *window, int32_t x, int32_t y);
int ZynGPUWindow_requestResize(ZynGPUWindow *window, int32_t w, int32_t h);
int ZynGPUWindow_requestGeometry(ZynGPUWindow *window, int32_t x, int32_t y, int32_t w, int32_t h);
/* Initial geometry applied when the window opens: position (x, y), size (w, h), geometry
   (x, y, w, h); null clears. */
int ZynGPUWindow_setInitialPosition(ZynGPUWindow *window, const int32_t *position);
int ZynGPUWindow_setInitialSize(ZynGPUWindow *window, const int32_t *size);
int ZynGPUWindow_setInitialGeometry(ZynGPUWindow *window, const int32_t *geometry);
/* out: x, y, w, h; returns the flags (1 position, 2 size). */
int32_t ZynGPUWindow_getInitialGeometry(ZynGPUWindow *window, int32_t *out);
int ZynGPUWindow_applyInitialGeometry(ZynGPUWindow *window);
/* out: x, y, w, h / x, y / w, h. */
int ZynGPUWindow_getGeometry(ZynGPUWindow *window, int32_t *out);
int ZynGPUWindow_getPosition(ZynGPUWindow *window, int32_t *out);
int ZynGPUWindow_getSize(ZynGPUWindow *window, int32_t *out);
int32_t ZynGPUWindow_getX(ZynGPUWindow *window);
int32_t ZynGPUWindow_getY(ZynGPUWindow *window);
int32_t ZynGPUWindow_getWidth(ZynGPUWindow *window);
int32_t ZynGPUWindow_getHeight(ZynGPUWindow *window);
/* Values <= 0 are refused (-1). */
int ZynGPUWindow_setScale(ZynGPUWindow *window, float sx, float sy);
float ZynGPUWindow_getScaleX(ZynGPUWindow *window);
float ZynGPUWindow_getScaleY(ZynGPUWindow *window);
int ZynGPUWindow_setPixelRatio(ZynGPUWindow *window, float rx, float ry);
float ZynGPUWindow_getPixelRatioX(ZynGPUWindow *window);
float ZynGPUWindow_getPixelRatioY(ZynGPUWindow *window);
/* Takes the scale of the monitor the window lies on; the chosen monitor (borrowed), or null. */
ZynGPUMonitor *ZynGPUWindow_placeOnMonitor(ZynGPUWindow *window);
int ZynGPUWindow_setMode(ZynGPUWindow *window, int32_t mode);
int32_t ZynGPUWindow_getMode(ZynGPUWindow *window);

/* ---- Other ---- */

ZynGPUApplication *ZynGPUWindow_getApplication(ZynGPUWindow *window);
uint32_t ZynGPUWindow_getId(ZynGPUWindow *window);
ZynGPUView *ZynGPUWindow_getRootView(ZynGPUWindow *window);
int ZynGPUWindow_setUserData(ZynGPUWindow *window, void *data);
void *ZynGPUWindow_getUserData(ZynGPUWindow *window);
int ZynGPUWindow_setHostData(ZynGPUWindow *window, void *data);
void *ZynGPUWindow_getHostData(ZynGPUWindow *window);
/* The hooks' results; 0 without a hook. */
int ZynGPUWindow_setTitle(ZynGPUWindow *window, const char *title);
int ZynGPUWindow_setIcon(ZynGPUWindow *window, ZynGPUIconImage *icon);
int ZynGPUWindow_setTerminateCallback(ZynGPUWindow *window, ZynGPUWindowHookFn fn);
int ZynGPUWindow_setReleaseCallback(ZynGPUWindow *window, ZynGPUWindowHookFn fn);
int ZynGPUWindow_setResizeCallback(ZynGPUWindow *window, ZynGPUWindowResizeFn fn);
int ZynGPUWindow_setMoveCallback(ZynGPUWindow *window, ZynGPUWindowMoveFn fn);
int ZynGPUWindow_setGeometryCallback(ZynGPUWindow *window, ZynGPUWindowGeometryFn fn);
int ZynGPUWindow_setModeCallback(ZynGPUWindow *window, ZynGPUWindowModeFn fn);
int ZynGPUWindow_setGrabCallback(ZynGPUWindow *window, ZynGPUWindowGrabFn fn);
int ZynGPUWindow_setFocusCallback(ZynGPUWindow *window, ZynGPUWindowOpFn fn);
int ZynGPUWindow_setDestroyCallback(ZynGPUWindow *window, ZynGPUWindowHookFn fn);
int ZynGPUWindow_setShowCallback(ZynGPUWindow *window, ZynGPUWindowOpFn fn);
int ZynGPUWindow_setHideCallback(ZynGPUWindow *window, ZynGPUWindowOpFn fn);
int ZynGPUWindow_setIconCallback(ZynGPUWindow *window, ZynGPUWindowIconFn fn);
int ZynGPUWindow_setTitleCallback(ZynGPUWindow *window, ZynGPUWindowTitleFn fn);
int ZynGPUWindow_postEvent(ZynGPUWindow *window, int32_t type);
int ZynGPUWindow_postEventData(ZynGPUWindow *window, int32_t type, int32_t a, int32_t b);
int ZynGPUWindow_addEventHandler(ZynGPUWindow *window, ZynGPUEventHandlerFn fn, void *data);
int ZynGPUWindow_removeEventHandler(ZynGPUWindow *window, ZynGPUEventHandlerFn fn, void *data);
int ZynGPUWindow_addImmediateEventHandler(ZynGPUWindow *window, ZynGPUEventHandlerFn fn,
                                          void *data);
int ZynGPUWindow_removeImmediateEventHandler(ZynGPUWindow *window, ZynGPUEventHandlerFn fn,
                                             void *data);
/* Queued handlers; 1 when one handled the event. */
int ZynGPUWindow_dispatchQueued(ZynGPUWindow *window, ZynGPUEvent *event);
int ZynGPUWindow_dispatchImmediate(ZynGPUWindow *window, ZynGPUEvent *event);
/* On the root view; 0 for a terminated window. */
int ZynGPUWindow_postRedisplay(ZynGPUWindow *window);
int ZynGPUWindow_postUpdate(ZynGPUWindow *window);

/* ---- Input and focus, on the root view ---- */

int ZynGPUWindow_pointerMotion(ZynGPUWindow *window, int32_t x, int32_t y);
int ZynGPUWindow_pointerButton(ZynGPUWindow *window, int32_t button, int32_t pressed);
int ZynGPUWindow_getPointerPosition(ZynGPUWindow *window, int32_t *x, int32_t *y);
int ZynGPUWindow_hover(ZynGPUWindow *window, int32_t op);
int ZynGPUWindow_isHovered(ZynGPUWindow *window);
int ZynGPUWindow_grabPointerToRoot(ZynGPUWindow *window, int32_t op);
/* The grab hook (0 without one). */
int ZynGPUWindow_grabPointer(ZynGPUWindow *window, int32_t grab);
int ZynGPUWindow_hasPointer(ZynGPUWindow *window);
int ZynGPUWindow_focus(ZynGPUWindow *window);
int ZynGPUWindow_focusIn(ZynGPUWindow *window);
int ZynGPUWindow_focusOut(ZynGPUWindow *window);
int ZynGPUWindow_hasFocus(ZynGPUWindow *window);

/* ---- Monitors ---- */

ZYN_CLASS_DECLARE(ZynGPUMonitor)
ZYN_CLASS_DECLARE_NEW(ZynGPUMonitor)
/* Null or empty clears. */
int ZynGPUMonitor_setName(ZynGPUMonitor *m, const char *name);
const char *ZynGPUMonitor_getName(ZynGPUMonitor *m);
int ZynGPUMonitor_setSize(ZynGPUMonitor *m, int32_t w, int32_t h);
int32_t ZynGPUMonitor_getWidth(ZynGPUMonitor *m);
int32_t ZynGPUMonitor_getHeight(ZynGPUMonitor *m);
int ZynGPUMonitor_setPosition(ZynGPUMonitor *m, int32_t x, int32_t y);
int32_t ZynGPUMonitor_getX(ZynGPUMonitor *m);
int32_t ZynGPUMonitor_getY(ZynGPUMonitor *m);
int ZynGPUMonitor_setPhysicalSize(ZynGPUMonitor *m, int32_t wMm, int32_t hMm);
int32_t ZynGPUMonitor_getWidthMm(ZynGPUMonitor *m);
int32_t ZynGPUMonitor_getHeightMm(ZynGPUMonitor *m);
float ZynGPUMonitor_getDpiX(ZynGPUMonitor *m);
float ZynGPUMonitor_getDpiY(ZynGPUMonitor *m);
float ZynGPUMonitor_getDpi(ZynGPUMonitor *m);
/* Values <= 0 store 1.0; the getters give 1.0 for null. */
int ZynGPUMonitor_setScale(ZynGPUMonitor *m, float scale);
float ZynGPUMonitor_getScale(ZynGPUMonitor *m);
int ZynGPUMonitor_setDensity(ZynGPUMonitor *m, float density);
float ZynGPUMonitor_getDensity(ZynGPUMonitor *m);
/* The fraction of the rectangle (x1, y1)-(x2, y2) that lies on the monitor (edges inclusive). */
float ZynGPUMonitor_overlap(ZynGPUMonitor *m, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
/* 96 when either is <= 0, else pixels * 25.4 / millimetres. */
float ZynGPU_dpiFromSize(int32_t pixels, int32_t millimetres);

typedef struct ZynGPUMonitorLayout ZynGPUMonitorLayout;
ZYN_CLASS_DECLARE(ZynGPUMonitorLayout)
ZYN_CLASS_DECLARE_NEW(ZynGPUMonitorLayout)
int ZynGPUMonitorLayout_setScreenSize(ZynGPUMonitorLayout *l, int32_t w, int32_t h);
int ZynGPUMonitorLayout_setScreenPhysicalSize(ZynGPUMonitorLayout *l, int32_t wMm, int32_t hMm);
int32_t ZynGPUMonitorLayout_getScreenWidth(ZynGPUMonitorLayout *l);
int32_t ZynGPUMonitorLayout_getScreenHeight(ZynGPUMonitorLayout *l);
int32_t ZynGPUMonitorLayout_getScreenWidthMm(ZynGPUMonitorLayout *l);
int32_t ZynGPUMonitorLayout_getScreenHeightMm(ZynGPUMonitorLayout *l);
float ZynGPUMonitorLayout_getScreenDpi(ZynGPUMonitorLayout *l);
int ZynGPUMonitorLayout_setScreenScale(ZynGPUMonitorLayout *l, float scale);
float ZynGPUMonitorLayout_getScreenScale(ZynGPUMonitorLayout *l);
int ZynGPUMonitorLayout_setScreenDensity(ZynGPUMonitorLayout *l, float density);
float ZynGPUMonitorLayout_getScreenDensity(ZynGPUMonitorLayout *l);
int32_t ZynGPUMonitorLayout_count(ZynGPUMonitorLayout *l);
/* Borrowed results. */
ZynGPUMonitor *ZynGPUMonitorLayout_monitorAt(ZynGPUMonitorLayout *l, int32_t index);
/* Appends (the first becomes primary); its index, or -1. */
int32_t ZynGPUMonitorLayout_addMonitor(ZynGPUMonitorLayout *l, ZynGPUMonitor *m);
ZynGPUMonitor *ZynGPUMonitorLayout_selectPrimary(ZynGPUMonitorLayout *l, int32_t index);
ZynGPUMonitor *ZynGPUMonitorLayout_getPrimary(ZynGPUMonitorLayout *l);
ZynGPUMonitor *ZynGPUMonitorLayout_getScreen(ZynGPUMonitorLayout *l);
/* Logs the screen and every monitor (level 3, "zyngpu::monitor"). */
int ZynGPUMonitorLayout_log(ZynGPUMonitorLayout *l);

ZYN_END_DECLS

#endif
