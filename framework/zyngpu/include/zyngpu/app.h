/* The root object of the GPU layer: it opens a window-system back end, keeps the registry of
   windows, the view operations the back end fills, the event queue, the command buffer and the
   input manager, and runs the main loop. The thread that starts the loop becomes the owner
   thread; other threads reach it through queued commands. Class "ZynGPUApplication". Every
   operation accepts a null application and then returns -1, null, 0 or false. */
#ifndef ZYNGPU_APP_H
#define ZYNGPU_APP_H

#include "zyngpu/conf.h"
#include "zyngpu/event.h"
#include "zyngpu/icon.h"
#include "zynsal/runtime.h"

ZYN_BEGIN_DECLS

typedef struct ZynGPUViewOps ZynGPUViewOps;
typedef struct ZynGPUMonitorLayout ZynGPUMonitorLayout;
typedef struct ZynGPUInputManager ZynGPUInputManager;
typedef struct ZynGPUInputPointer ZynGPUInputPointer;
typedef struct ZynGPUContext ZynGPUContext;

/* Window-system kinds. */
enum {
  ZYNGPU_WS_NONE = 0,
  ZYNGPU_WS_USER = 1,
  ZYNGPU_WS_X11 = 2,
  ZYNGPU_WS_XCB = 3,
  ZYNGPU_WS_WAYLAND = 4,
  ZYNGPU_WS_MSWIN = 5,
  ZYNGPU_WS_GBM = 6,
  ZYNGPU_WS_ANDROID = 7,
  ZYNGPU_WS_COCOA = 8,
  ZYNGPU_WS_JAVASCRIPT = 9
};

/* States. */
enum {
  ZYNGPU_APP_NEW = 0,
  ZYNGPU_APP_OPENED = 1,
  ZYNGPU_APP_RUNNING = 2,
  ZYNGPU_APP_TERMINATING = 3,
  ZYNGPU_APP_TERMINATED = 4
};

/* Back-end hooks. owner is the embedder's record handed through window and view creation. */
typedef int (*ZynGPUAppTerminateFn)(ZynGPUApplication *app);
typedef void (*ZynGPUAppWindowFn)(ZynGPUApplication *app, int32_t kind, ZynGPUWindow *window);
typedef ZynGPUWindow *(*ZynGPUAppCreateWindowFn)(ZynGPUApplication *app, ZynGPUConf *conf,
                                                 void *owner);
typedef ZynGPUView *(*ZynGPUAppCreateViewFn)(ZynGPUApplication *app, ZynGPUWindow *window,
                                             ZynGPUConf *conf, void *owner);
typedef void (*ZynGPUAppFrameFn)(ZynGPUApplication *app, uint32_t usLeft, uint64_t deadlineUs);
typedef void (*ZynGPUAppRunFn)(ZynGPUApplication *app);
typedef void (*ZynGPUAppAuxFn)(ZynGPUApplication *app, void *x, int32_t kind);
typedef int (*ZynGPUAppStartFn)(ZynGPUApplication *app, void *data);
typedef void (*ZynGPUAppTerminatedFn)(ZynGPUApplication *app, void *data);

ZYN_CLASS_DECLARE(ZynGPUApplication)
ZYN_CLASS_DECLARE_NEW(ZynGPUApplication)

/* ---- Life cycle ---- */

/* Opens a back end (mode "offscreen", any case, tries KMS/DRM before X11); 0 when the
   application is open afterwards, -1 otherwise (then it stays new and may be opened again). */
int ZynGPUApplication_open(ZynGPUApplication *app, const char *mode);
/* In state 0 only: stores the kind; a non-zero kind opens the application (state 1). */
int ZynGPUApplication_setWindowSystem(ZynGPUApplication *app, int32_t kind);
/* Stores the kind without changing the state (for back ends inside open). */
int ZynGPUApplication_setWindowSystemKind(ZynGPUApplication *app, int32_t kind);
/* State 0 with a kind already set: state 1; else -1. */
int ZynGPUApplication_openAsUser(ZynGPUApplication *app);
int ZynGPUApplication_hasWindowSystem(ZynGPUApplication *app);
int32_t ZynGPUApplication_getWindowSystem(ZynGPUApplication *app);
int32_t ZynGPUApplication_getState(ZynGPUApplication *app);
/* State 1 -> 2 (the caller becomes the owner thread when none is set), then the start hook's
   result; 0 in other states. */
int ZynGPUApplication_start(ZynGPUApplication *app);
/* One loop pass: start, window updates, the frame hook, input poll, queued commands, queued
   events. 1 when start failed, else 0. */
int ZynGPUApplication_iterate(ZynGPUApplication *app);
/* Runs passes while running with windows (or the run hook), then terminates; 0, -1 when start
   failed. */
int ZynGPUApplication_run(ZynGPUApplication *app);
/* Terminates every window and finishes on the owner thread (queued from others); 0. */
int ZynGPUApplication_terminate(ZynGPUApplication *app);
/* The owner thread's end of termination (also a command: the first argument is ignored). */
int ZynGPUApplication_finishTerminate(ZynGPUApplication *ignored, void *app);
/* States 1 and 2; isAlive logs "not alive status=%d" otherwise. */
int ZynGPUApplication_isAlive(ZynGPUApplication *app);
int ZynGPUApplication_isOpen(ZynGPUApplication *app);
/* 1 when the next pass has work: queued commands or events, or a view of a window that redraws
   continuously or has a redisplay pending. */
int ZynGPUApplication_hasPendingWork(ZynGPUApplication *app);
/* Running with at least one window. */
int ZynGPUApplication_hasWindows(ZynGPUApplication *app);
/* Clears the back-end fields: kind, hooks, option 1, user data, view operations. */
int ZynGPUApplication_resetBackend(ZynGPUApplication *app);

/* ---- Hooks and back-end data (setters return 0) ---- */

int ZynGPUApplication_setTerminateCallback(ZynGPUApplication *app, ZynGPUAppTerminateFn fn);
int ZynGPUApplication_setWindowCallback(ZynGPUApplication *app, ZynGPUAppWindowFn fn);
int ZynGPUApplication_setCreateWindowCallback(ZynGPUApplication *app, ZynGPUAppCreateWindowFn fn);
int ZynGPUApplication_setCreateViewCallback(ZynGPUApplication *app, ZynGPUAppCreateViewFn fn);
int ZynGPUApplication_setFrameCallback(ZynGPUApplication *app, ZynGPUAppFrameFn fn);
int ZynGPUApplication_setRunCallback(ZynGPUApplication *app, ZynGPUAppRunFn fn);
int ZynGPUApplication_setAuxHook(ZynGPUApplication *app, ZynGPUAppAuxFn fn);
int ZynGPUApplication_setStartCallback(ZynGPUApplication *app, ZynGPUAppStartFn fn, void *data);
int ZynGPUApplication_setTerminatedCallback(ZynGPUApplication *app, ZynGPUAppTerminatedFn fn,
                                            void *data);
int ZynGPUApplication_setUserData(ZynGPUApplication *app, void *data);
void *ZynGPUApplication_getUserData(ZynGPUApplication *app);
int ZynGPUApplication_setHostData(ZynGPUApplication *app, void *data);
void *ZynGPUApplication_getHostData(ZynGPUApplication *app);
/* Option 1 only: stores value > 0. */
int ZynGPUApplication_setOption(ZynGPUApplication *app, int32_t option, int32_t value);
int ZynGPUApplication_getOption1(ZynGPUApplication *app);
/* The application's table of default view operations, filled by the back end. */
ZynGPUViewOps *ZynGPUApplication_getViewOps(ZynGPUApplication *app);
/* Retains a context and replaces the stored one (0); a null context clears it (-1). */
int ZynGPUApplication_setSharedContext(ZynGPUApplication *app, ZynGPUContext *context);
/* The stored context (borrowed), or null. */
ZynGPUContext *ZynGPUApplication_getSharedContext(ZynGPUApplication *app);
/* Calls the frame hook (0 without one). */
int ZynGPUApplication_invokeFrameHook(ZynGPUApplication *app, uint32_t usLeft, uint64_t deadline);
/* The default window icon (128 x 128, painted at construction; null once terminated). */
ZynGPUIconImage *ZynGPUApplication_getDefaultIcon(ZynGPUApplication *app);

/* ---- Windows ---- */

/* A window from the back end's factory, registered, titled "ZynGPU" and given the default icon;
   the caller owns the returned reference. */
ZynGPUWindow *ZynGPUApplication_createWindow(ZynGPUApplication *app, ZynGPUConf *conf, void *owner);
/* A bare off-screen window of w x h (no hook of the application runs). */
ZynGPUWindow *ZynGPUApplication_newOffscreenWindow(ZynGPUApplication *app, int32_t w, int32_t h);
/* Holds one reference per registered window; a native id of positive length makes the window
   findable by it. 0, or -1 (the id belongs to another window, or no memory). */
int ZynGPUApplication_registerWindow(ZynGPUApplication *app, ZynGPUWindow *window,
                                     const void *nativeId, int32_t idLength);
/* Terminates a registered window and drops the registration. */
int ZynGPUApplication_unregisterWindow(ZynGPUApplication *app, ZynGPUWindow *window);
int ZynGPUApplication_isRegistered(ZynGPUApplication *app, ZynGPUWindow *window);
/* Borrowed results. */
ZynGPUWindow *ZynGPUApplication_findWindowByNativeId(ZynGPUApplication *app, const void *id,
                                                     int32_t idLength);
ZynGPUWindow *ZynGPUApplication_nextWindow(ZynGPUApplication *app, ZynGPUWindow *window);
/* Flags: 1 redisplay each root view, 2 update and redisplay, 4 terminate. The caller holds the
   application lock, which the walk releases at its end; the windows visited. */
int32_t ZynGPUApplication_forEachWindow(ZynGPUApplication *app, int32_t flags);
int32_t ZynGPUApplication_redrawAll(ZynGPUApplication *app);
int32_t ZynGPUApplication_updateAll(ZynGPUApplication *app);
/* The next value of the one id sequence of windows and views (from 1). */
uint32_t ZynGPUApplication_nextWindowId(ZynGPUApplication *app, ZynGPUWindow *window);
uint32_t ZynGPUApplication_nextViewId(ZynGPUApplication *app, ZynGPUView *view);

/* ---- Threads ---- */

int ZynGPUApplication_setOwnerThread(ZynGPUApplication *app);
/* True when no owner thread is set yet, or the caller is the owner. */
int ZynGPUApplication_isOwnerThread(ZynGPUApplication *app);
int ZynGPUApplication_lock(ZynGPUApplication *app);
int ZynGPUApplication_unlock(ZynGPUApplication *app);
/* The calling thread's current view (a weak reference is kept); get returns it retained. */
int ZynGPUApplication_setCurrentView(ZynGPUApplication *app, ZynGPUView *view);
int ZynGPUApplication_clearCurrentView(ZynGPUApplication *app);
ZynGPUView *ZynGPUApplication_getCurrentView(ZynGPUApplication *app);

/* ---- Commands and events ---- */

/* Queues fn(app, object) for the owner thread's next pass (the object is not retained); 0 (also
   for a null fn, which queues nothing) or -1. */
int ZynGPUApplication_postCommand(ZynGPUApplication *app, ZynGPUCommandFn fn, void *object);
int32_t ZynGPUApplication_runCommands(ZynGPUApplication *app);
/* A new event of the application's queue, or null once terminated. */
ZynGPUEvent *ZynGPUApplication_newEvent(ZynGPUApplication *app);
/* Immediate handlers first when on the owner thread, then queued; consumes the caller's
   reference; 0 or -1. */
int ZynGPUApplication_postEvent(ZynGPUApplication *app, ZynGPUEvent *event);
int ZynGPUApplication_postQuit(ZynGPUApplication *app);
/* Delivers the events queued when it starts; the number delivered. */
int32_t ZynGPUApplication_dispatchEvents(ZynGPUApplication *app);
/* Delivers one event: its view chain, its window, the application's handlers. */
int ZynGPUApplication_dispatchEvent(ZynGPUApplication *app, ZynGPUEvent *event);
int ZynGPUApplication_addEventHandler(ZynGPUApplication *app, ZynGPUEventHandlerFn fn, void *data);
int ZynGPUApplication_removeEventHandler(ZynGPUApplication *app, ZynGPUEventHandlerFn fn,
                                         void *data);
ZynGPUEventHandler *ZynGPUApplication_findEventHandler(ZynGPUApplication *app,
                                                       ZynGPUEventHandlerFn fn, void *data);
int ZynGPUApplication_hasEventHandler(ZynGPUApplication *app, ZynGPUEventHandlerFn fn, void *data);

/* ---- Input (the manager is there in states 1 and 2) ---- */

ZynGPUInputManager *ZynGPUApplication_getInputManager(ZynGPUApplication *app);
ZynGPUInputPointer *ZynGPUApplication_getPointer(ZynGPUApplication *app);
ZynGPUInputPointer *ZynGPUApplication_getDefaultPointer(ZynGPUApplication *app);
int ZynGPUApplication_grabPointer(ZynGPUApplication *app, ZynGPUView *view, int32_t op);
int ZynGPUApplication_setFocus(ZynGPUApplication *app, ZynGPUView *view, int32_t on);
ZynGPUView *ZynGPUApplication_getFocus(ZynGPUApplication *app);
int ZynGPUApplication_hover(ZynGPUApplication *app, ZynGPUView *view, int32_t op);
ZynGPUView *ZynGPUApplication_getHovered(ZynGPUApplication *app);
int ZynGPUApplication_capture(ZynGPUApplication *app, ZynGPUView *view, int32_t op);
ZynGPUView *ZynGPUApplication_getCapture(ZynGPUApplication *app);

/* ---- Other ---- */

int ZynGPUApplication_setRuntime(ZynGPUApplication *app, ZynRuntime *runtime);
ZynRuntime *ZynGPUApplication_getRuntime(ZynGPUApplication *app);
int32_t ZynGPUApplication_argumentCount(ZynGPUApplication *app);
char **ZynGPUApplication_arguments(ZynGPUApplication *app);
/* A null value removes the name (-1 when absent); -1 for a null or empty name. */
int ZynGPUApplication_setProperty(ZynGPUApplication *app, const char *name, void *value);
void *ZynGPUApplication_getProperty(ZynGPUApplication *app, const char *name);
int ZynGPUApplication_setMonitorLayout(ZynGPUApplication *app, ZynGPUMonitorLayout *layout);
/* Borrowed, or null. */
ZynGPUMonitorLayout *ZynGPUApplication_getMonitorLayout(ZynGPUApplication *app);

ZYN_END_DECLS

#endif
