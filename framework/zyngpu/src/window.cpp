// Windows: the root view they own, geometry requests merged until the owner thread applies them,
// opening, hiding and termination through the back end's hooks, and placement on the monitor
// a window lies on.
#include "zyngpu/window.h"

#include <cstring>

#include "records.h"
#include "zyngpu/input.h"
#include "zyngpu_internal.h"
#include "zynsal/log.h"

namespace {

// Moves a window through its states, from new through opening, open and hidden to terminated, and
// keeps its root view in step. An action goes to a back-end hook if one is set, and the back end
// reports completion through calls such as setOpened; without a hook the code finishes the change
// itself. Geometry requests collect in fields under a small object lock until one command applies
// them on the owner thread. The window lock covers handlers and termination. Termination starts on
// any thread but finishes on the owner thread, which is where the application reference is
// dropped.
constexpr const char *kTag = "zyngpu::window";

bool terminated(const ZynGPUWindow *w) {
  return !w || zyngpu::stateOf(w) == ZYNGPU_WINDOW_TERMINATED;
}

// Returns null if either lock cannot be made, undoing the first when the second fails. The scales
// start at 1 because zero is not a valid scale.
void *windowInit(void *object, int32_t) {
  auto *w = static_cast<ZynGPUWindow *>(object);
  std::memset(w, 0, sizeof *w);
  if (ZynMutex_init(&w->objectLock) != 0) return nullptr;
  w->lock = ZynMPRMutex_new();
  if (!w->lock) {
    ZynMutex_destroy(&w->objectLock);
    return nullptr;
  }
  w->mode = ZYNGPU_MODE_NORMAL;
  w->scaleX = w->scaleY = w->pixelRatioX = w->pixelRatioY = 1.0f;
  return w;
}

void windowDestroy(void *object) {
  auto *w = static_cast<ZynGPUWindow *>(object);
  if (ZynGPUView *root = w->rootView) {
    root->window = nullptr;  // nothing may reach this window through its root any more
    // A terminated window has already terminated its root. One released without that step does it
    // here, before dropping its reference to the view.
    if (zyngpu::stateOf(w) != ZYNGPU_WINDOW_TERMINATED) ZynGPUView_terminate(root);
    ZynGPUView_release(root);
  }
  ZynGPUEventHandlerCollection_release(w->handlers);
  ZynGPUEventHandlerCollection_release(w->immediateHandlers);
  ZynGPUApplication_release(w->application);
  ZynMPRMutex_release(w->lock);
  ZynMutex_destroy(&w->objectLock);
}

// Holds the object lock for a scope. That lock protects the pending geometry request and the
// application pointer, and is separate from w->lock, so posting a request or an event does not
// wait for a termination that holds the window lock.
struct ObjectLock {
  explicit ObjectLock(ZynGPUWindow *w) : window(w) { ZynMutex_lock(&w->objectLock); }
  ~ObjectLock() { ZynMutex_unlock(&window->objectLock); }
  ZynGPUWindow *window;
};

// Applies the merged request on the owner thread. Bit 1 of the flags means a new position and bit
// 2 a new size.
void applyRequestCommand(ZynGPUApplication *, void *object) {
  auto *w = static_cast<ZynGPUWindow *>(object);
  int32_t flags, x, y, width, height;
  {
    ObjectLock hold(w);
    flags = w->requestFlags;
    // Flags and values are taken together under the lock. With the flags at zero, a request that
    // arrives from now on queues its own command instead of being lost.
    w->requestFlags = 0;
    x = w->requestX, y = w->requestY, width = w->requestWidth, height = w->requestHeight;
  }
  if (flags & 2) {
    // The position is stored before the size is applied, because applyWindowSize picks the monitor
    // from both.
    if (flags & 1) w->x = x, w->y = y;
    zyngpu::detail::applyWindowSize(w, width, height);
    if (flags & 1) ZynGPUWindow_postEventData(w, ZYNGPU_EVENT_MOVED, x, y);
    // Reports the stored size, which is 0 by 0 if the request was empty in either direction.
    ZynGPUWindow_postEventData(w, ZYNGPU_EVENT_RESIZED, w->width, w->height);
  } else if (flags & 1) {
    w->x = x, w->y = y;
    ZynGPUWindow_placeOnMonitor(w);
    ZynGPUWindow_postEventData(w, ZYNGPU_EVENT_MOVED, x, y);
  } else if (flags) {
    ZynGPUWindow_placeOnMonitor(w);
  }
  // Drops the reference that request() took for this command.
  ZynGPUWindow_release(w);
}

// Records a change and makes sure exactly one command is pending for it. A move to 10,20 followed
// by a resize to 300 by 200 before the owner thread runs leaves flags 3 and a single command.
// Repeated moves keep only the last position.
int request(ZynGPUWindow *w, int32_t flags, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!w) return -1;
  ObjectLock hold(w);
  if (flags & 1) w->requestX = x, w->requestY = y;
  if (flags & 2) {
    // One empty dimension empties both, the same rule that applyWindowSize follows.
    const bool empty = width <= 0 || height <= 0;
    w->requestWidth = empty ? 0 : width;
    w->requestHeight = empty ? 0 : height;
  }
  if (w->requestFlags) {
    w->requestFlags |= flags;  // one command applies them all
    return 0;
  }
  w->requestFlags = flags;
  ZynGPUWindow_retain(w);
  // Posted with the object lock held, so termination cannot take the application away during the
  // call.
  if (ZynGPUApplication_postCommand(w->application, applyRequestCommand, w) != 0) {
    // Without this reset the flags would claim that a command is on its way, and later requests
    // would be merged into one that never runs.
    w->requestFlags = 0;
    ZynGPUWindow_release(w);
    return -1;
  }
  return 0;
}

// Command form of the last termination step, for a native window that still has to be destroyed.
// finishKeeping is the same for one that the system has already removed.
void finishDestroying(ZynGPUApplication *, void *w) {
  ZynGPUWindow_finishTerminate(static_cast<ZynGPUWindow *>(w), 1);
}

void finishKeeping(ZynGPUApplication *, void *w) {
  ZynGPUWindow_finishTerminate(static_cast<ZynGPUWindow *>(w), 0);
}

// Finishes opening, either with no show hook or once the back end has confirmed it. The state
// becomes open before the view is mapped and the event is posted. Initial geometry comes last and
// uses the normal move and resize paths.
void openDirectly(ZynGPUWindow *w) {
  zyngpu::setState(w, ZYNGPU_WINDOW_OPEN);
  ZynGPUView_map(w->rootView);
  ZynGPUWindow_postEvent(w, ZYNGPU_EVENT_MAPPED);
  ZynGPUWindow_applyInitialGeometry(w);
}

// The member pointer selects the queued or the immediate collection. The collection is created on
// first use, under the window lock so that two threads cannot each make one.
int addHandler(ZynGPUWindow *w, ZynGPUEventHandlerCollection *ZynGPUWindow::*which,
               ZynGPUEventHandlerFn fn, void *data) {
  if (!w || !fn || ZynMPRMutex_lock(w->lock) != 0) return -1;
  if (!(w->*which)) w->*which = ZynGPUEventHandlerCollection_new(w);
  const int result = ZynGPUEventHandlerCollection_add(w->*which, fn, data) ? 0 : -1;
  ZynMPRMutex_unlock(w->lock);
  return result;
}

int removeHandler(ZynGPUWindow *w, ZynGPUEventHandlerCollection *ZynGPUWindow::*which,
                  ZynGPUEventHandlerFn fn, void *data) {
  if (!w || ZynMPRMutex_lock(w->lock) != 0) return -1;
  const int result = ZynGPUEventHandlerCollection_remove(w->*which, fn, data);
  ZynMPRMutex_unlock(w->lock);
  return result;
}

int dispatch(ZynGPUWindow *w, ZynGPUEventHandlerCollection *ZynGPUWindow::*which,
             ZynGPUEvent *event) {
  if (!w || ZynMPRMutex_lock(w->lock) != 0) return 0;
  // The extra reference keeps the collection alive if termination detaches it meanwhile. Handlers
  // run after the unlock, so a slow handler does not hold up other threads that need the window.
  ZynGPUEventHandlerCollection *c = ZynGPUEventHandlerCollection_retain(w->*which);
  ZynMPRMutex_unlock(w->lock);
  const int result = ZynGPUEventHandlerCollection_dispatch(c, event);
  ZynGPUEventHandlerCollection_release(c);
  return result;
}

ZynGPUInputManager *inputOf(ZynGPUWindow *w) {
  return w ? ZynGPUApplication_getInputManager(w->application) : nullptr;
}

// False for a null view, so callers can pass on the result of a lookup that found nothing.
bool inWindow(ZynGPUView *view, ZynGPUWindow *w) { return view && ZynGPUView_getWindow(view) == w; }

}  // namespace

namespace zyngpu::detail {

void applyWindowSize(ZynGPUWindow *w, int32_t width, int32_t height) {
  const bool empty = width <= 0 || height <= 0;
  w->width = empty ? 0 : width;
  w->height = empty ? 0 : height;
  // The monitor is chosen before the root view is resized, so the resize works with the scale that
  // belongs to the new place.
  ZynGPUWindow_placeOnMonitor(w);
  ZynGPUView_resize(w->rootView, w->width, w->height);
}

}  // namespace zyngpu::detail

extern "C" {

ZYN_CLASS_DEFINE(ZynGPUWindow, "ZynGPUWindow", sizeof(ZynGPUWindow), windowInit, windowDestroy,
                 nullptr)

ZynGPUWindow *ZynGPUWindow_new(ZynGPUApplication *app) {
  if (!app) return nullptr;
  auto *w = static_cast<ZynGPUWindow *>(ZynGPUWindow_alloc());
  if (!w) return nullptr;
  w->application = ZynGPUApplication_retain(app);
  w->id = ZynGPUApplication_nextWindowId(app, w);
  w->rootView = ZynGPUView_newRoot(app, w);
  if (!w->rootView) {
    // Releasing the half-built window runs windowDestroy, which gives back what was acquired so
    // far.
    ZynGPUWindow_release(w);
    return nullptr;
  }
  ZynGPUView_setBounds(w->rootView, 0, 0, w->width, w->height);
  return w;
}

int ZynGPUWindow_lock(ZynGPUWindow *w) { return w ? ZynMPRMutex_lock(w->lock) : -1; }
// The mutex reports a successful unlock with a positive value; this turns it into the 0 or -1 used
// elsewhere here.
int ZynGPUWindow_unlock(ZynGPUWindow *w) { return w && ZynMPRMutex_unlock(w->lock) > 0 ? 0 : -1; }

// Opens a new or hidden window and returns 0 at once for one that is open or opening. With a show
// hook the window stays in the opening state until the back end calls ZynGPUWindow_setOpened.
int ZynGPUWindow_open(ZynGPUWindow *w) {
  if (!w) return -1;
  switch (zyngpu::stateOf(w)) {
    case ZYNGPU_WINDOW_OPENING:
    case ZYNGPU_WINDOW_OPEN:
      return 0;
    case ZYNGPU_WINDOW_NEW:
    case ZYNGPU_WINDOW_HIDING:
    case ZYNGPU_WINDOW_HIDDEN:
      break;
    default:
      return -1;  // off-screen, terminating or terminated
  }
  if (w->show) {
    // Set before the hook runs, since the hook may confirm the opening before it returns, and
    // setOpened opens the window only from this state.
    zyngpu::setState(w, ZYNGPU_WINDOW_OPENING);
    return w->show(w);
  }
  openDirectly(w);
  ZynGPUWindow_placeOnMonitor(w);
  ZynGPUView_postRedisplay(w->rootView);
  return 0;
}

// The back end calls this when the window is on screen. Only an opening window changes state and
// is mapped; for one already open the call just picks the monitor again and asks for a redraw.
int ZynGPUWindow_setOpened(ZynGPUWindow *w) {
  if (!w) return -1;
  if (zyngpu::stateOf(w) == ZYNGPU_WINDOW_OPENING) openDirectly(w);
  ZynGPUWindow_placeOnMonitor(w);
  ZynGPUView_postRedisplay(w->rootView);
  return 0;
}

int ZynGPUWindow_hide(ZynGPUWindow *w) {
  if (!w) return -1;
  const int32_t state = zyngpu::stateOf(w);
  if (state == ZYNGPU_WINDOW_HIDING || state == ZYNGPU_WINDOW_HIDDEN) return 0;
  // Relies on the numeric order of the states: apart from the hiding and hidden ones handled
  // above, those beyond open cannot be hidden.
  if (state > ZYNGPU_WINDOW_OPEN) return -1;
  if (w->hide) {
    // As with opening, the state is set first so that a confirmation from inside the hook finds
    // it. The view is unmapped only once ZynGPUWindow_setHidden completes the change.
    zyngpu::setState(w, ZYNGPU_WINDOW_HIDING);
    return w->hide(w);
  }
  zyngpu::setState(w, ZYNGPU_WINDOW_HIDDEN);
  ZynGPUView_unmap(w->rootView);
  ZynGPUWindow_postEvent(w, ZYNGPU_EVENT_UNMAPPED);
  return 0;
}

int ZynGPUWindow_close(ZynGPUWindow *w) { return ZynGPUWindow_hide(w); }

int ZynGPUWindow_setHidden(ZynGPUWindow *w) {
  if (!w) return -1;
  // A confirmation that arrives in another state is ignored, for example when the window was
  // reopened in the meantime.
  if (zyngpu::stateOf(w) == ZYNGPU_WINDOW_HIDING) {
    zyngpu::setState(w, ZYNGPU_WINDOW_HIDDEN);
    ZynGPUView_unmap(w->rootView);
    ZynGPUWindow_postEvent(w, ZYNGPU_EVENT_UNMAPPED);
  }
  return 0;
}

// Possible only before the first opening. ZynGPUWindow_open then refuses the window, so off-screen
// is not a stage on the way to open.
int ZynGPUWindow_setOffscreen(ZynGPUWindow *w) {
  if (!w || zyngpu::stateOf(w) != ZYNGPU_WINDOW_NEW) return -1;
  zyngpu::setState(w, ZYNGPU_WINDOW_OFFSCREEN);
  return 0;
}

int ZynGPUWindow_isOffscreen(ZynGPUWindow *w) {
  return w && zyngpu::stateOf(w) == ZYNGPU_WINDOW_OFFSCREEN;
}
int ZynGPUWindow_isOpen(ZynGPUWindow *w) { return w && zyngpu::stateOf(w) == ZYNGPU_WINDOW_OPEN; }
int ZynGPUWindow_isTerminated(ZynGPUWindow *w) { return terminated(w); }
int32_t ZynGPUWindow_getState(ZynGPUWindow *w) { return w ? zyngpu::stateOf(w) : 0; }

// Begins termination from any thread; a second call returns 0 and does nothing. The state, the
// root view and the event are dealt with here, and the rest is left to
// ZynGPUWindow_finishTerminate on the owner thread.
int ZynGPUWindow_terminate(ZynGPUWindow *w) {
  if (!w || ZynMPRMutex_lock(w->lock) != 0) return -1;
  const int32_t old = zyngpu::stateOf(w);
  if (old == ZYNGPU_WINDOW_TERMINATING || old == ZYNGPU_WINDOW_TERMINATED) {
    ZynMPRMutex_unlock(w->lock);
    return 0;
  }
  // Keeps the window alive until the final step has run, which may be after the caller dropped its
  // own reference. finishTerminate releases it.
  ZynGPUWindow_retain(w);
  zyngpu::setState(w, ZYNGPU_WINDOW_TERMINATING);
  ZynGPUView_terminate(w->rootView);
  // Posted now because the final step clears the application pointer that posting needs.
  ZynGPUWindow_postEvent(w, ZYNGPU_EVENT_TERMINATED);
  // After ZynGPUWindow_closedBySystem the native window is already gone, so the destroy hook must
  // not be called for it.
  const bool destroyNative = old != ZYNGPU_WINDOW_DESTROYED;
  if (zyngpu::onOwnerThread(w->application)) {
    ZynGPUWindow_finishTerminate(w, destroyNative);
  } else if (ZynGPUApplication_postCommand(
                 w->application, destroyNative ? finishDestroying : finishKeeping, w) != 0) {
    ZynGPUWindow_release(w);
  }
  ZynMPRMutex_unlock(w->lock);
  return 0;
}

int ZynGPUWindow_closedBySystem(ZynGPUWindow *w) {
  if (!w) return -1;
  if (const int32_t state = zyngpu::stateOf(w);
      state == ZYNGPU_WINDOW_TERMINATING || state == ZYNGPU_WINDOW_TERMINATED)
    return 0;
  // This state is only a mark for ZynGPUWindow_terminate, which reads it as the old state and then
  // replaces it.
  zyngpu::setState(w, ZYNGPU_WINDOW_DESTROYED);
  return ZynGPUWindow_terminate(w);
}

int ZynGPUWindow_finishTerminate(ZynGPUWindow *w, int32_t destroyNative) {
  if (!w) return -1;
  if (ZynMPRMutex_lock(w->lock) != 0) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to lock window %p to terminate it",
                 static_cast<void *>(w));
    return -1;
  }
  // Only the terminating state goes further, so the hooks run once. The state changes before they
  // are called, and a hook that asks sees a terminated window.
  if (zyngpu::stateOf(w) == ZYNGPU_WINDOW_TERMINATING) {
    zyngpu::setState(w, ZYNGPU_WINDOW_TERMINATED);
    // The order is notice first, then removal of the native window, then release of the back end's
    // own data, which the destroy hook may still need.
    if (w->onTerminate) w->onTerminate(w);
    if (destroyNative && w->destroy) w->destroy(w);
    if (w->release) w->release(w);
    // The local pointer keeps the window's reference usable after the field is cleared; it is
    // given up at the end of this block.
    ZynGPUApplication *app = w->application;
    ZynGPUApplication_unregisterWindow(app, w);
    {
      // Geometry requests and event posts on other threads read the application under this
      // lock (and keep it while they post): they see it alive or see none.
      ObjectLock hold(w);
      w->application = nullptr;
    }
    // The fields are emptied before the collections are released, so a later dispatch finds none.
    // One that is running now holds its own reference.
    ZynGPUEventHandlerCollection *handlers = w->handlers, *immediate = w->immediateHandlers;
    w->handlers = w->immediateHandlers = nullptr;
    ZynGPUEventHandlerCollection_release(handlers);
    ZynGPUEventHandlerCollection_release(immediate);
    ZynGPUApplication_release(app);
  }
  ZynMPRMutex_unlock(w->lock);
  ZynGPUWindow_release(w);  // the reference ZynGPUWindow_terminate took
  return 0;
}

// Sizes below 1 are raised to 1 here, unlike in ZynGPUWindow_setGeometry, so -5 by 40 asks for 1
// by 40. A back end with a resize hook handles the request itself; otherwise it joins the merged
// geometry request.
int ZynGPUWindow_resize(ZynGPUWindow *w, int32_t width, int32_t height) {
  if (!w) return -1;
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  return w->resize ? w->resize(w, width, height) : ZynGPUWindow_requestResize(w, width, height);
}

int ZynGPUWindow_move(ZynGPUWindow *w, int32_t x, int32_t y) {
  if (!w) return -1;
  return w->move ? w->move(w, x, y) : ZynGPUWindow_requestMove(w, x, y);
}

int ZynGPUWindow_setGeometry(ZynGPUWindow *w, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!w) return -1;
  if (w->setGeometry) return w->setGeometry(w, x, y, width, height);
  // Negative sizes become 0 only on this path; the hook above gets the values as they were passed.
  return ZynGPUWindow_requestGeometry(w, x, y, width < 0 ? 0 : width, height < 0 ? 0 : height);
}

int ZynGPUWindow_requestMove(ZynGPUWindow *w, int32_t x, int32_t y) {
  return request(w, 1, x, y, 0, 0);
}

int ZynGPUWindow_requestResize(ZynGPUWindow *w, int32_t width, int32_t height) {
  return request(w, 2, 0, 0, width, height);
}

int ZynGPUWindow_requestGeometry(ZynGPUWindow *w, int32_t x, int32_t y, int32_t width,
                                 int32_t height) {
  return request(w, 3, x, y, width, height);
}

// Null withdraws the request by clearing its bit, while the stored coordinates stay. The position
// is used when the window opens.
int ZynGPUWindow_setInitialPosition(ZynGPUWindow *w, const int32_t *position) {
  if (!w) return -1;
  w->initialFlags = position ? (w->initialFlags | 1) : (w->initialFlags & ~1);
  if (position) w->initialX = position[0], w->initialY = position[1];
  return 0;
}

int ZynGPUWindow_setInitialSize(ZynGPUWindow *w, const int32_t *size) {
  if (!w) return -1;
  w->initialFlags = size ? (w->initialFlags | 2) : (w->initialFlags & ~2);
  if (size) w->initialWidth = size[0], w->initialHeight = size[1];
  return 0;
}

// The array is x, y, width, height: the position setter reads the first two and the size setter
// the rest. Null withdraws both.
int ZynGPUWindow_setInitialGeometry(ZynGPUWindow *w, const int32_t *geometry) {
  if (!w) return -1;
  ZynGPUWindow_setInitialPosition(w, geometry);
  return ZynGPUWindow_setInitialSize(w, geometry ? geometry + 2 : nullptr);
}

// The result says which values count, 1 for position and 2 for size. The array is filled either
// way, so check the bits before using it.
int32_t ZynGPUWindow_getInitialGeometry(ZynGPUWindow *w, int32_t *out) {
  if (!w) return 0;
  if (out) {
    out[0] = w->initialX, out[1] = w->initialY;
    out[2] = w->initialWidth, out[3] = w->initialHeight;
  }
  return w->initialFlags;
}

int ZynGPUWindow_applyInitialGeometry(ZynGPUWindow *w) {
  if (!w) return -1;
  const int32_t flags = w->initialFlags;
  // Cleared first so the geometry applies to one opening only. A window that is hidden and shown
  // again keeps its place unless new initial values are set.
  w->initialFlags = 0;
  if ((flags & 3) == 3)
    return ZynGPUWindow_setGeometry(w, w->initialX, w->initialY, w->initialWidth, w->initialHeight);
  if (flags & 1) return ZynGPUWindow_move(w, w->initialX, w->initialY);
  if (flags & 2) return ZynGPUWindow_resize(w, w->initialWidth, w->initialHeight);
  return 0;
}

int ZynGPUWindow_getGeometry(ZynGPUWindow *w, int32_t *out) {
  if (!w || !out) return -1;
  out[0] = w->x, out[1] = w->y, out[2] = w->width, out[3] = w->height;
  return 0;
}

int ZynGPUWindow_getPosition(ZynGPUWindow *w, int32_t *out) {
  if (!w || !out) return -1;
  out[0] = w->x, out[1] = w->y;
  return 0;
}

int ZynGPUWindow_getSize(ZynGPUWindow *w, int32_t *out) {
  if (!w || !out) return -1;
  out[0] = w->width, out[1] = w->height;
  return 0;
}

int32_t ZynGPUWindow_getX(ZynGPUWindow *w) { return w ? w->x : 0; }
int32_t ZynGPUWindow_getY(ZynGPUWindow *w) { return w ? w->y : 0; }
int32_t ZynGPUWindow_getWidth(ZynGPUWindow *w) { return w ? w->width : 0; }
int32_t ZynGPUWindow_getHeight(ZynGPUWindow *w) { return w ? w->height : 0; }

int ZynGPUWindow_setScale(ZynGPUWindow *w, float sx, float sy) {
  if (!w || sx <= 0 || sy <= 0) return -1;
  // ZynGPUWindow_placeOnMonitor comes through here on every move and resize. Stopping on an equal
  // scale avoids a new layout when the window stays among monitors of the same scale.
  if (w->scaleX == sx && w->scaleY == sy) return 0;
  w->scaleX = sx, w->scaleY = sy;
  ZynGPUView_relayout(w->rootView);
  return 0;
}

float ZynGPUWindow_getScaleX(ZynGPUWindow *w) { return w ? w->scaleX : 1.0f; }
float ZynGPUWindow_getScaleY(ZynGPUWindow *w) { return w ? w->scaleY : 1.0f; }

// Lays the views out again on every call, even with unchanged values. Both ratios must be above
// zero.
int ZynGPUWindow_setPixelRatio(ZynGPUWindow *w, float rx, float ry) {
  if (!w || rx <= 0 || ry <= 0) return -1;
  w->pixelRatioX = rx, w->pixelRatioY = ry;
  ZynGPUView_relayout(w->rootView);
  return 0;
}

float ZynGPUWindow_getPixelRatioX(ZynGPUWindow *w) { return w ? w->pixelRatioX : 1.0f; }
float ZynGPUWindow_getPixelRatioY(ZynGPUWindow *w) { return w ? w->pixelRatioY : 1.0f; }

// Picks the monitor for the window's current rectangle and takes over its scale on both axes.
// Without a monitor layout the scale stays as it is and null is returned.
ZynGPUMonitor *ZynGPUWindow_placeOnMonitor(ZynGPUWindow *w) {
  ZynGPUMonitorLayout *layout = w ? ZynGPUApplication_getMonitorLayout(w->application) : nullptr;
  if (!layout) return nullptr;
  ZynGPUMonitor *chosen = nullptr;
  float best = 0.0f;
  for (int32_t i = 0, n = ZynGPUMonitorLayout_count(layout); i < n; ++i) {
    ZynGPUMonitor *m = ZynGPUMonitorLayout_monitorAt(layout, i);
    const float f = ZynGPUMonitor_overlap(m, w->x, w->y, w->x + w->width, w->y + w->height);
    // More than half is decisive and ends the search, so monitors later in the list are not looked
    // at.
    if (f > 0.5f) {
      chosen = m;
      break;
    }
    // Overlaps of 0.3, 0.4 and 0.4 choose the third. As best starts at 0, a monitor with no
    // overlap can be chosen too, so a window outside all of them gets the last one.
    if (f >= best) best = f, chosen = m;  // ties to the later one
  }
  // Reached when the loop chose nothing, as with an empty monitor list.
  if (!chosen) chosen = ZynGPUMonitorLayout_getScreen(layout);
  const float scale = ZynGPUMonitor_getScale(chosen);
  ZynGPUWindow_setScale(w, scale, scale);
  return chosen;
}

int ZynGPUWindow_setMode(ZynGPUWindow *w, int32_t mode) {
  if (!w) return -1;
  if (mode == 0) mode = ZYNGPU_MODE_NORMAL;
  if (mode == ZynGPUWindow_getMode(w)) return 0;
  if (w->setMode) {
    // The mode is stored only after the back end accepted it; an error is returned and the old
    // mode stays. Without a hook the mode is just recorded.
    const int result = w->setMode(w, mode, 1);
    if (result != 0) return result;
  }
  w->mode = mode;
  return 0;
}

int32_t ZynGPUWindow_getMode(ZynGPUWindow *w) {
  return w && w->mode ? w->mode : ZYNGPU_MODE_NORMAL;
}

ZynGPUApplication *ZynGPUWindow_getApplication(ZynGPUWindow *w) {
  return w ? w->application : nullptr;
}
uint32_t ZynGPUWindow_getId(ZynGPUWindow *w) { return w ? w->id : 0; }
ZynGPUView *ZynGPUWindow_getRootView(ZynGPUWindow *w) { return w ? w->rootView : nullptr; }
ZynGPULayout *ZynGPUWindow_getLayout(ZynGPUWindow *w) {
  return w ? ZynGPUView_getLayout(w->rootView) : nullptr;
}

int ZynGPUWindow_setUserData(ZynGPUWindow *w, void *data) {
  if (!w) return -1;
  w->userData = data;
  return 0;
}
void *ZynGPUWindow_getUserData(ZynGPUWindow *w) { return w ? w->userData : nullptr; }
int ZynGPUWindow_setHostData(ZynGPUWindow *w, void *data) {
  if (!w) return -1;
  w->hostData = data;
  return 0;
}
void *ZynGPUWindow_getHostData(ZynGPUWindow *w) { return w ? w->hostData : nullptr; }

// The title is not kept in the window: without a hook the call returns 0 and has no effect.
int ZynGPUWindow_setTitle(ZynGPUWindow *w, const char *title) {
  if (!w) return -1;
  return w->setTitle ? w->setTitle(w, title) : 0;
}

int ZynGPUWindow_setIcon(ZynGPUWindow *w, ZynGPUIconImage *icon) {
  if (!w) return -1;
  return w->setIcon ? w->setIcon(w, icon) : 0;
}

// Generates one setter per back-end hook. Setting null removes the hook, and the functions above
// test each one before use, so the window falls back to its built-in behaviour.
#define ZYNGPU_WINDOW_HOOK(setter, field, Type) \
  int setter(ZynGPUWindow *w, Type fn) {        \
    if (!w) return -1;                          \
    w->field = fn;                              \
    return 0;                                   \
  }
ZYNGPU_WINDOW_HOOK(ZynGPUWindow_setTerminateCallback, onTerminate, ZynGPUWindowHookFn)
ZYNGPU_WINDOW_HOOK(ZynGPUWindow_setReleaseCallback, release, ZynGPUWindowHookFn)
ZYNGPU_WINDOW_HOOK(ZynGPUWindow_setResizeCallback, resize, ZynGPUWindowResizeFn)
ZYNGPU_WINDOW_HOOK(ZynGPUWindow_setMoveCallback, move, ZynGPUWindowMoveFn)
ZYNGPU_WINDOW_HOOK(ZynGPUWindow_setGeometryCallback, setGeometry, ZynGPUWindowGeometryFn)
ZYNGPU_WINDOW_HOOK(ZynGPUWindow_setModeCallback, setMode, ZynGPUWindowModeFn)
ZYNGPU_WINDOW_HOOK(ZynGPUWindow_setGrabCallback, grabPointer, ZynGPUWindowGrabFn)
ZYNGPU_WINDOW_HOOK(ZynGPUWindow_setFocusCallback, focus, ZynGPUWindowOpFn)
ZYNGPU_WINDOW_HOOK(ZynGPUWindow_setDestroyCallback, destroy, ZynGPUWindowHookFn)
ZYNGPU_WINDOW_HOOK(ZynGPUWindow_setShowCallback, show, ZynGPUWindowOpFn)
ZYNGPU_WINDOW_HOOK(ZynGPUWindow_setHideCallback, hide, ZynGPUWindowOpFn)
ZYNGPU_WINDOW_HOOK(ZynGPUWindow_setIconCallback, setIcon, ZynGPUWindowIconFn)
ZYNGPU_WINDOW_HOOK(ZynGPUWindow_setTitleCallback, setTitle, ZynGPUWindowTitleFn)
#undef ZYNGPU_WINDOW_HOOK

int ZynGPUWindow_postEventData(ZynGPUWindow *w, int32_t type, int32_t a, int32_t b) {
  if (!w) return -1;
  ZynGPUApplication *app;
  {
    ObjectLock hold(w);  // the window's termination may be taking it away on the owner thread
    // Only the reference is taken under the lock. Event creation and posting work on it
    // afterwards, so the lock is held briefly and the application outlives the post.
    app = ZynGPUApplication_retain(w->application);
  }
  ZynGPUEvent *e = ZynGPUApplication_newEvent(app);
  int result = -1;
  if (e) {
    ZynGPUEvent_setType(e, type);
    ZynGPUEvent_setWindow(e, w);
    ZynGPUEvent_setData(e, a, b);
    result = ZynGPUApplication_postEvent(app, e);
  }
  ZynGPUApplication_release(app);
  return result;
}

int ZynGPUWindow_postEvent(ZynGPUWindow *w, int32_t type) {
  return ZynGPUWindow_postEventData(w, type, 0, 0);
}

int ZynGPUWindow_addEventHandler(ZynGPUWindow *w, ZynGPUEventHandlerFn fn, void *data) {
  return addHandler(w, &ZynGPUWindow::handlers, fn, data);
}
int ZynGPUWindow_removeEventHandler(ZynGPUWindow *w, ZynGPUEventHandlerFn fn, void *data) {
  return removeHandler(w, &ZynGPUWindow::handlers, fn, data);
}
int ZynGPUWindow_addImmediateEventHandler(ZynGPUWindow *w, ZynGPUEventHandlerFn fn, void *data) {
  return addHandler(w, &ZynGPUWindow::immediateHandlers, fn, data);
}
int ZynGPUWindow_removeImmediateEventHandler(ZynGPUWindow *w, ZynGPUEventHandlerFn fn, void *data) {
  return removeHandler(w, &ZynGPUWindow::immediateHandlers, fn, data);
}
// A terminated window gets no queued events, though they may have been posted while it was alive.
// ZynGPUWindow_dispatchImmediate makes no such check and depends on the collection being detached.
int ZynGPUWindow_dispatchQueued(ZynGPUWindow *w, ZynGPUEvent *event) {
  return terminated(w) ? 0 : dispatch(w, &ZynGPUWindow::handlers, event);
}
int ZynGPUWindow_dispatchImmediate(ZynGPUWindow *w, ZynGPUEvent *event) {
  return dispatch(w, &ZynGPUWindow::immediateHandlers, event);
}

// Returns 0 for a terminated window or one that cannot be locked, so 0 does not prove that a
// redisplay was requested.
int ZynGPUWindow_postRedisplay(ZynGPUWindow *w) {
  if (terminated(w) || ZynMPRMutex_lock(w->lock) != 0) return 0;
  const int result = ZynGPUView_postRedisplay(w->rootView);
  ZynMPRMutex_unlock(w->lock);
  return result;
}

int ZynGPUWindow_postUpdate(ZynGPUWindow *w) {
  if (terminated(w) || ZynMPRMutex_lock(w->lock) != 0) return 0;
  const int result = ZynGPUView_postUpdate(w->rootView);
  ZynMPRMutex_unlock(w->lock);
  return result;
}

int ZynGPUWindow_pointerMotion(ZynGPUWindow *w, int32_t x, int32_t y) {
  return w ? ZynGPUView_pointerMotion(w->rootView, x, y) : -1;
}
int ZynGPUWindow_pointerButton(ZynGPUWindow *w, int32_t button, int32_t pressed) {
  return w ? ZynGPUView_pointerButton(w->rootView, button, pressed) : -1;
}
int ZynGPUWindow_getPointerPosition(ZynGPUWindow *w, int32_t *x, int32_t *y) {
  return ZynGPUInputManager_getPointerPosition(inputOf(w), w ? w->rootView : nullptr, x, y);
}
int ZynGPUWindow_hover(ZynGPUWindow *w, int32_t op) {
  return w ? ZynGPUView_hover(w->rootView, op) : -1;
}
int ZynGPUWindow_isHovered(ZynGPUWindow *w) { return w && ZynGPUView_isHovered(w->rootView); }
int ZynGPUWindow_grabPointerToRoot(ZynGPUWindow *w, int32_t op) {
  return ZynGPUInputManager_grabPointer(inputOf(w), w ? w->rootView : nullptr, op);
}
int ZynGPUWindow_grabPointer(ZynGPUWindow *w, int32_t grab) {
  return w && w->grabPointer ? w->grabPointer(w, grab) : 0;
}

// The pointer and the view under it both come with a reference that has to be released here. The
// comparison is done before that, while the view is still held.
int ZynGPUWindow_hasPointer(ZynGPUWindow *w) {
  ZynGPUInputPointer *p = ZynGPUInputManager_getPointer(inputOf(w));
  ZynGPUView *view = ZynGPUInputPointer_getView(p);
  const int result = inWindow(view, w);
  ZynGPUView_release(view);
  ZynGPUInputPointer_release(p);
  return result;
}

int ZynGPUWindow_focus(ZynGPUWindow *w) {
  if (!w) return -1;
  // With a hook the back end is asked for focus, and the input manager is not told here. Without
  // one the focus moves directly.
  return w->focus ? w->focus(w) : ZynGPUWindow_focusIn(w);
}

int ZynGPUWindow_focusIn(ZynGPUWindow *w) {
  if (!w) return -1;
  // The root view names the view that should receive focus, so it need not be the root itself.
  return ZynGPUInputManager_setFocus(inputOf(w), ZynGPUView_getFocusTarget(w->rootView), 1);
}

// Takes focus away only if it lies in this window. If window B gains focus before the notice that
// A lost it arrives, A's call finds the focus in B and leaves it there.
int ZynGPUWindow_focusOut(ZynGPUWindow *w) {
  ZynGPUInputManager *m = inputOf(w);
  ZynGPUView *focus = ZynGPUInputManager_getFocus(m);
  if (inWindow(focus, w)) ZynGPUInputManager_setFocus(m, focus, 0);
  ZynGPUView_release(focus);
  return 0;
}

// True when the focused view belongs to this window at any depth, since the test compares the
// view's window and not the view itself.
int ZynGPUWindow_hasFocus(ZynGPUWindow *w) {
  ZynGPUView *focus = ZynGPUInputManager_getFocus(inputOf(w));
  const int result = inWindow(focus, w);
  ZynGPUView_release(focus);
  return result;
}

}  // extern "C"
