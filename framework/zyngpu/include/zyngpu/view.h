/* Views: rectangles inside a window, in a tree per window, placed by their parent's layout, each
   able to carry a GL drawing surface. What a view needs natively goes through the application's
   table of 18 view operations, which the back end fills; window roots never call them (their
   native side is the window's). This header also holds the GL side of views: contexts,
   make-current, redisplay and rendering. Classes "ZynGPUView", "ZynGPULayout", "ZynGPUContext". */
#ifndef ZYNGPU_VIEW_H
#define ZYNGPU_VIEW_H

#include "zyngpu/app.h"
#include "zyngpu/renderer.h"
#include "zynsal/lock.h"

ZYN_BEGIN_DECLS

typedef struct ZynGPULayout ZynGPULayout;

/* States. */
enum {
  ZYNGPU_VIEW_NEW = 0,
  ZYNGPU_VIEW_MAPPING = 1,
  ZYNGPU_VIEW_MAPPED = 2,
  ZYNGPU_VIEW_UNMAPPING = 3,
  ZYNGPU_VIEW_UNMAPPED = 4,
  ZYNGPU_VIEW_TERMINATING = 5,
  ZYNGPU_VIEW_TERMINATED = 6
};
/* Engines and GL platforms. */
enum {
  ZYNGPU_ENGINE_NONE,
  ZYNGPU_ENGINE_USER,
  ZYNGPU_ENGINE_2D,
  ZYNGPU_ENGINE_OPENGL,
  ZYNGPU_ENGINE_VULKAN,
  ZYNGPU_ENGINE_METAL
};
enum {
  ZYNGPU_PLATFORM_NONE,
  ZYNGPU_PLATFORM_USER,
  ZYNGPU_PLATFORM_EGL,
  ZYNGPU_PLATFORM_GLX,
  ZYNGPU_PLATFORM_WGL,
  ZYNGPU_PLATFORM_NSGL,
  ZYNGPU_PLATFORM_WEBGL
};
/* Layout types. */
enum {
  ZYNGPU_LAYOUT_NONE = 0,
  ZYNGPU_LAYOUT_STACK = 1,
  ZYNGPU_LAYOUT_FILL = 2,
  ZYNGPU_LAYOUT_ROW = 6,
  ZYNGPU_LAYOUT_COLUMN = 7
};

/* ---- View operations (slot order) ---- */

typedef void (*ZynGPUViewDestroyFn)(ZynGPUView *view);                     /* 0 */
typedef int (*ZynGPUViewResizeFn)(ZynGPUView *view, int32_t w, int32_t h); /* 1 */
typedef int (*ZynGPUViewMoveFn)(ZynGPUView *view, int32_t x, int32_t y);   /* 2 */
typedef int (*ZynGPUViewGeometryFn)(ZynGPUView *view, int32_t x, int32_t y, int32_t w,
                                    int32_t h);       /* 3 */
typedef void (*ZynGPUViewRedrawFn)(ZynGPUView *view); /* 4 */
/* mode 1 replaces, 2 blends; pixels 0xRRGGBBAA words (R, G, B, A bytes in memory). */
typedef int (*ZynGPUViewWritePixelsFn)(ZynGPUView *view, int32_t mode, int32_t x, int32_t y,
                                       int32_t w, int32_t h, int32_t strideBytes,
                                       const void *pixels); /* 5 */
typedef int (*ZynGPUViewFillFn)(ZynGPUView *view, int32_t mode, int32_t x, int32_t y, int32_t w,
                                int32_t h, uint32_t rgba);                     /* 6 */
typedef int (*ZynGPUViewMapFn)(ZynGPUView *view);                              /* 7, 8 */
typedef void (*ZynGPUViewFlagFn)(ZynGPUView *view, int32_t value);             /* 9, 10 */
typedef int (*ZynGPUViewOpFn)(ZynGPUView *view);                               /* 11, 12 */
typedef int (*ZynGPUViewReparentFn)(ZynGPUView *view, ZynGPUView *newParent);  /* 13 */
typedef int (*ZynGPUViewMakeCurrentFn)(ZynGPUView *view, int32_t platform);    /* 14 */
typedef int (*ZynGPUViewLeaveCurrentFn)(ZynGPUView *view, ZynThreadId thread); /* 15 */
typedef int (*ZynGPUViewSwapFn)(ZynGPUView *view);                             /* 16 */
typedef void (*ZynGPUViewSwapIntervalFn)(ZynGPUView *view, int32_t interval);  /* 17 */

/* Clears all 18 slots. Setters: -1 for a null table, else 0. */
int ZynGPUViewOps_init(ZynGPUViewOps *ops);
int ZynGPUViewOps_setOnDestroy(ZynGPUViewOps *ops, ZynGPUViewDestroyFn fn);
int ZynGPUViewOps_setOnResize(ZynGPUViewOps *ops, ZynGPUViewResizeFn fn);
int ZynGPUViewOps_setOnMove(ZynGPUViewOps *ops, ZynGPUViewMoveFn fn);
int ZynGPUViewOps_setOnSetGeometry(ZynGPUViewOps *ops, ZynGPUViewGeometryFn fn);
int ZynGPUViewOps_setOnRedraw(ZynGPUViewOps *ops, ZynGPUViewRedrawFn fn);
int ZynGPUViewOps_setOnWritePixels(ZynGPUViewOps *ops, ZynGPUViewWritePixelsFn fn);
int ZynGPUViewOps_setOnFill(ZynGPUViewOps *ops, ZynGPUViewFillFn fn);
int ZynGPUViewOps_setOnMap(ZynGPUViewOps *ops, ZynGPUViewMapFn fn);
int ZynGPUViewOps_setOnUnmap(ZynGPUViewOps *ops, ZynGPUViewMapFn fn);
int ZynGPUViewOps_setOnFocus(ZynGPUViewOps *ops, ZynGPUViewFlagFn fn);
int ZynGPUViewOps_setOnFocusable(ZynGPUViewOps *ops, ZynGPUViewFlagFn fn);
int ZynGPUViewOps_setOnRaise(ZynGPUViewOps *ops, ZynGPUViewOpFn fn);
int ZynGPUViewOps_setOnReshape(ZynGPUViewOps *ops, ZynGPUViewOpFn fn);
int ZynGPUViewOps_setOnReparent(ZynGPUViewOps *ops, ZynGPUViewReparentFn fn);
int ZynGPUViewOps_setOnCreateContext(ZynGPUViewOps *ops, ZynGPUViewMakeCurrentFn fn);
int ZynGPUViewOps_setOnLeaveCurrent(ZynGPUViewOps *ops, ZynGPUViewLeaveCurrentFn fn);
int ZynGPUViewOps_setOnSwapBuffers(ZynGPUViewOps *ops, ZynGPUViewSwapFn fn);
int ZynGPUViewOps_setOnSwapInterval(ZynGPUViewOps *ops, ZynGPUViewSwapIntervalFn fn);

/* Hooks of a view. */
typedef void (*ZynGPUViewHookFn)(ZynGPUView *view);
typedef int (*ZynGPUViewUpdateFn)(ZynGPUView *view);

/* ---- Views ---- */

ZYN_CLASS_DECLARE(ZynGPUView)
/* A view of the application (retained) with the next id, focusable. */
ZynGPUView *ZynGPUView_new(ZynGPUApplication *app);
/* The root view of a window: not focusable. */
ZynGPUView *ZynGPUView_newRoot(ZynGPUApplication *app, ZynGPUWindow *window);
int ZynGPUView_lock(ZynGPUView *view);
int ZynGPUView_unlock(ZynGPUView *view);
/* Terminates the view and every descendant (event 6 to each), finishing on the owner thread. */
int ZynGPUView_terminate(ZynGPUView *view);

ZynGPUApplication *ZynGPUView_getApplication(ZynGPUView *view);
uint32_t ZynGPUView_getId(ZynGPUView *view);
int32_t ZynGPUView_getState(ZynGPUView *view);
/* Created on first use. */
ZynGPULayout *ZynGPUView_getLayout(ZynGPUView *view);
int ZynGPUView_hasChildren(ZynGPUView *view);
int ZynGPUView_setContext(ZynGPUView *view, ZynGPUContext *context);
ZynGPUContext *ZynGPUView_getContext(ZynGPUView *view);
int ZynGPUView_setOwnerData(ZynGPUView *view, void *data);
void *ZynGPUView_getOwnerData(ZynGPUView *view);
int ZynGPUView_setUserData(ZynGPUView *view, void *data);
void *ZynGPUView_getUserData(ZynGPUView *view);
int ZynGPUView_setProperty(ZynGPUView *view, const char *name, void *value);
void *ZynGPUView_getProperty(ZynGPUView *view, const char *name);
int ZynGPUView_setEngine(ZynGPUView *view, int32_t engine);
int32_t ZynGPUView_getEngine(ZynGPUView *view);
int ZynGPUView_setPlatform(ZynGPUView *view, int32_t platform);
int32_t ZynGPUView_getPlatform(ZynGPUView *view);
int ZynGPUView_isOpenGL(ZynGPUView *view);
int ZynGPUView_is2D(ZynGPUView *view);
int32_t ZynGPUView_getWidth(ZynGPUView *view);
int32_t ZynGPUView_getHeight(ZynGPUView *view);
int32_t ZynGPUView_getX(ZynGPUView *view);
int32_t ZynGPUView_getY(ZynGPUView *view);
int32_t ZynGPUView_getSurfaceWidth(ZynGPUView *view);
int32_t ZynGPUView_getSurfaceHeight(ZynGPUView *view);
/* The root's window scale; 1.0 without a window. */
float ZynGPUView_getScaleX(ZynGPUView *view);
float ZynGPUView_getScaleY(ZynGPUView *view);
int ZynGPUView_isTerminated(ZynGPUView *view);
int ZynGPUView_isMapped(ZynGPUView *view);
int ZynGPUView_setBackground(ZynGPUView *view, uint32_t rgba);
uint32_t ZynGPUView_getBackground(ZynGPUView *view);
int ZynGPUView_setUpdateCallback(ZynGPUView *view, ZynGPUViewUpdateFn fn);
int ZynGPUView_setRedrawCallback(ZynGPUView *view, ZynGPUViewHookFn fn);
int ZynGPUView_setDestroyCallback(ZynGPUView *view, ZynGPUViewHookFn fn);
int ZynGPUView_addEventHandler(ZynGPUView *view, ZynGPUEventHandlerFn fn, void *data);
int ZynGPUView_removeEventHandler(ZynGPUView *view, ZynGPUEventHandlerFn fn, void *data);
int ZynGPUView_addImmediateEventHandler(ZynGPUView *view, ZynGPUEventHandlerFn fn, void *data);
int ZynGPUView_removeImmediateEventHandler(ZynGPUView *view, ZynGPUEventHandlerFn fn, void *data);
/* A new event of the type aimed at the view, posted. */
int ZynGPUView_postEvent(ZynGPUView *view, int32_t type);
/* Posts an event of the type with data (a, b) aimed at the view. */
int ZynGPUView_postEventData(ZynGPUView *view, int32_t type, int32_t a, int32_t b);
/* Delivers a queued event along the view chain (bubbling for key and gamepad events); the last
   handlers' result. */
int ZynGPUView_dispatchQueued(ZynGPUView *view, ZynGPUEvent *event);
/* Immediate handlers; 1 when one handled it. */
int ZynGPUView_dispatchImmediate(ZynGPUView *view, ZynGPUEvent *event);

/* ---- Tree ---- */

int ZynGPUView_setParent(ZynGPUView *view, ZynGPUView *parent);
int ZynGPUView_detach(ZynGPUView *view);
/* Releases the parent reference without touching any layout. */
int ZynGPUView_dropParent(ZynGPUView *view);
/* setParent with checks (same application, not into itself or a descendant), or slot 13. */
int ZynGPUView_reparent(ZynGPUView *view, ZynGPUView *parent);
/* The parent (borrowed) and the view's position in it. */
ZynGPUView *ZynGPUView_getParent(ZynGPUView *view, int32_t *x, int32_t *y);
ZynGPUView *ZynGPUView_getRoot(ZynGPUView *view);
int ZynGPUView_isRoot(ZynGPUView *view);
ZynGPUWindow *ZynGPUView_getRootWindow(ZynGPUView *view);
int ZynGPUView_isWindowRoot(ZynGPUView *view);
ZynGPUWindow *ZynGPUView_getWindow(ZynGPUView *view);
/* True when ancestor is the view or one of its ancestors. */
int ZynGPUView_isAncestor(ZynGPUView *ancestor, ZynGPUView *view);
ZynGPUView *ZynGPUView_commonAncestor(ZynGPUView *a, ZynGPUView *b);
/* Offsets of the view in its root (returns the root) and in its window (returns the window). */
ZynGPUView *ZynGPUView_getRootOffset(ZynGPUView *view, int32_t *x, int32_t *y);
ZynGPUWindow *ZynGPUView_getWindowOffset(ZynGPUView *view, int32_t *x, int32_t *y);
/* Converts a point between views (a null view: screen coordinates); 0. */
int ZynGPUView_convertPoint(ZynGPUView *from, int32_t x, int32_t y, ZynGPUView *to, int32_t *outX,
                            int32_t *outY);
ZynGPUView *ZynGPUView_viewAt(ZynGPUView *view, int32_t x, int32_t y);
ZynGPUView *ZynGPUView_deepestViewAt(ZynGPUView *view, int32_t x, int32_t y, int32_t *offsetX,
                                     int32_t *offsetY);

/* ---- Geometry and mapping ---- */

/* Requests to the back end (slots 1, 2, 3); without one the setters below run. */
int ZynGPUView_resize(ZynGPUView *view, int32_t w, int32_t h);
int ZynGPUView_move(ZynGPUView *view, int32_t x, int32_t y);
int ZynGPUView_setGeometry(ZynGPUView *view, int32_t x, int32_t y, int32_t w, int32_t h);
/* What the back end reports: store, post events 2 / 3, request redisplays. */
int ZynGPUView_setSize(ZynGPUView *view, int32_t w, int32_t h);
int ZynGPUView_setPosition(ZynGPUView *view, int32_t x, int32_t y);
int ZynGPUView_setBounds(ZynGPUView *view, int32_t x, int32_t y, int32_t w, int32_t h);
int ZynGPUView_relayout(ZynGPUView *view);
int ZynGPUView_reshape(ZynGPUView *view);
int ZynGPUView_raise(ZynGPUView *view);
int ZynGPUView_postRaised(ZynGPUView *view);
int ZynGPUView_postReparented(ZynGPUView *view);
int ZynGPUView_map(ZynGPUView *view);
int ZynGPUView_unmap(ZynGPUView *view);
int ZynGPUView_setMapped(ZynGPUView *view);
int ZynGPUView_setUnmapped(ZynGPUView *view);

/* ---- Focus flags (op 1 set, 0 clear, 2 toggle; the flag afterwards) ---- */

int ZynGPUView_setFocused(ZynGPUView *view, int32_t op);
int ZynGPUView_setFocusable(ZynGPUView *view, int32_t op);
int ZynGPUView_isFocused(ZynGPUView *view);
int ZynGPUView_isFocusable(ZynGPUView *view);
int ZynGPUView_focusIn(ZynGPUView *view);
int ZynGPUView_focusOut(ZynGPUView *view);
/* The deepest focusable view along the first flagged children, else the view when focusable. */
ZynGPUView *ZynGPUView_getFocusTarget(ZynGPUView *view);

/* ---- Input entry points of the back ends ---- */

int ZynGPUView_pointerMotion(ZynGPUView *view, int32_t x, int32_t y);
int ZynGPUView_pointerButton(ZynGPUView *view, int32_t button, int32_t pressed);
int ZynGPUView_hover(ZynGPUView *view, int32_t op);
int ZynGPUView_isHovered(ZynGPUView *view);

/* ---- Layouts ---- */

ZYN_CLASS_DECLARE(ZynGPULayout)
ZynGPULayout *ZynGPULayout_new(ZynGPUView *view);
int ZynGPULayout_apply(ZynGPULayout *layout);
int ZynGPULayout_setSize(ZynGPULayout *layout, int32_t w, int32_t h);
int ZynGPULayout_setType(ZynGPULayout *layout, int32_t type);
int32_t ZynGPULayout_getType(ZynGPULayout *layout);
/* where 1: after the sibling (front without one); else before it (end without one). */
int ZynGPULayout_insert(ZynGPULayout *layout, ZynGPUView *view, ZynGPUView *sibling, int32_t where);
int ZynGPULayout_append(ZynGPULayout *layout, ZynGPUView *view);
int ZynGPULayout_remove(ZynGPULayout *layout, ZynGPUView *view);
int ZynGPULayout_isEmpty(ZynGPULayout *layout);
int32_t ZynGPULayout_count(ZynGPULayout *layout);
/* Borrowed. */
ZynGPUView *ZynGPULayout_childAt(ZynGPULayout *layout, int32_t index);
/* fn: 0 counts the child and goes on, 1 stops, other values skip it; the count. */
typedef int (*ZynGPULayoutForEachFn)(ZynGPUView *view, void *data);
int32_t ZynGPULayout_forEach(ZynGPULayout *layout, ZynGPULayoutForEachFn fn, void *data);
ZynGPUView *ZynGPULayout_childAtPoint(ZynGPULayout *layout, int32_t x, int32_t y);
int32_t ZynGPULayout_postRedisplayAll(ZynGPULayout *layout);
int32_t ZynGPULayout_updateAll(ZynGPULayout *layout);
ZynGPUView *ZynGPULayout_findFocusable(ZynGPULayout *layout);
ZynGPULayout *ZynGPUWindow_getLayout(ZynGPUWindow *window);

/* ---- GL contexts (class "ZynGPUContext") ---- */

typedef void (*ZynGPUContextDestroyFn)(ZynGPUContext *context);
typedef int (*ZynGPUContextCurrentFn)(ZynGPUContext *context, int32_t enter);
ZYN_CLASS_DECLARE(ZynGPUContext)
ZynGPUContext *ZynGPUContext_new(ZynGPUApplication *app);
ZynGPUApplication *ZynGPUContext_getApplication(ZynGPUContext *context);
int ZynGPUContext_setUserData(ZynGPUContext *context, void *data);
void *ZynGPUContext_getUserData(ZynGPUContext *context);
int ZynGPUContext_setPlatform(ZynGPUContext *context, int32_t platform);
int32_t ZynGPUContext_getPlatform(ZynGPUContext *context);
int ZynGPUContext_setNative(ZynGPUContext *context, void *native);
void *ZynGPUContext_getNative(ZynGPUContext *context);
int ZynGPUContext_setDestroyCallback(ZynGPUContext *context, ZynGPUContextDestroyFn fn);
int ZynGPUContext_setCurrentCallback(ZynGPUContext *context, ZynGPUContextCurrentFn fn);
/* The current hook with 1 / 0; -1 for null, 0 without a hook. */
int ZynGPUContext_makeCurrent(ZynGPUContext *context);
int ZynGPUContext_doneCurrent(ZynGPUContext *context);

/* ---- Make-current and rendering ---- */

int ZynGPUView_makeCurrent(ZynGPUView *view);
int ZynGPUView_forceCurrent(ZynGPUView *view);
int ZynGPUView_enterCurrent(ZynGPUView *view, int32_t force);
int ZynGPUView_leaveCurrent(ZynGPUView *view);
int ZynGPUView_forceLeaveCurrent(ZynGPUView *view);
int ZynGPUView_leaveCurrentEx(ZynGPUView *view, int32_t force);
int ZynGPUView_initGL(ZynGPUView *view);
int32_t ZynGPUView_getCurrentDepth(ZynGPUView *view);
/* Negative means 1. */
int ZynGPUView_setSwapInterval(ZynGPUView *view, int32_t interval);
/* Debug features: 1 log the view information once, 2 GL debug output. */
int ZynGPUView_enableDebug(ZynGPUView *view, int32_t feature);
int ZynGPUView_debugFlag(ZynGPUView *view, int32_t feature, int32_t op);
int ZynGPUView_dumpInfo(ZynGPUView *view);
int32_t ZynGPUView_getGLVersion(ZynGPUView *view, int32_t *version);
int ZynGPUView_isCoreProfile(ZynGPUView *view);
int ZynGPUView_restoreGLState(ZynGPUView *view);
int ZynGPUView_attachSurface(ZynGPUView *view);
int ZynGPUView_detachSurface(ZynGPUView *view);
int ZynGPUView_setSurfaceSize(ZynGPUView *view, int32_t w, int32_t h);
int ZynGPUView_hasSurface(ZynGPUView *view);
int ZynGPUView_postRedisplay(ZynGPUView *view);
int ZynGPUView_processRedisplay(ZynGPUApplication *app, ZynGPUView *view);
/* 2 no redraw needed, 1 already rendering on this thread, 0 rendered, -1 make-current failed. */
int ZynGPUView_render(ZynGPUView *view);
int ZynGPUView_postUpdate(ZynGPUView *view);
int ZynGPUView_processUpdate(ZynGPUApplication *app, ZynGPUView *view);
int ZynGPUView_runUpdateHook(ZynGPUView *view);
int ZynGPUView_needsRedraw(ZynGPUView *view);
int ZynGPUView_setContinuousRedraw(ZynGPUView *view, int32_t on);
int ZynGPUView_hasPendingRedisplay(ZynGPUView *view);
int ZynGPUView_clearPendingRedisplay(ZynGPUView *view);
int ZynGPUView_clear(ZynGPUView *view);
/* rect: x, y, w, h. */
int ZynGPUView_clearRect(ZynGPUView *view, const int32_t *rect);
int ZynGPUView_fill(ZynGPUView *view, int32_t mode, int32_t x, int32_t y, int32_t w, int32_t h,
                    uint32_t rgba);
int ZynGPUView_writePixels(ZynGPUView *view, int32_t mode, int32_t x, int32_t y, int32_t w,
                           int32_t h, int32_t strideBytes, const void *pixels);
int ZynGPUView_swapBuffers(ZynGPUView *view);
/* Created on first use (borrowed). */
ZynGPURenderer *ZynGPUView_getRenderer(ZynGPUView *view);
int ZynGPUView_getPointerPosition(ZynGPUView *view, int32_t *x, int32_t *y);
int ZynGPUView_getPointerPixels(ZynGPUView *view, int32_t *x, int32_t *y);

ZYN_END_DECLS

#endif
