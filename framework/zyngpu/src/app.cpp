// The application: back-end choice, the window registry, the loop pass and termination. The
// loop never sleeps: a pass redraws, lets the back end pump its events, polls input, runs the
// commands other threads queued and delivers the queued events.
#include "zyngpu/app.h"

#include <cstring>

#include "records.h"
#include "zyngpu/kmsdrm.h"
#include "zyngpu/window.h"
#include "zyngpu/x11.h"
#include "zyngpu_internal.h"
#include "zynsal/clock.h"
#include "zynsal/cstr.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

constexpr const char *kTag = "zyngpu::application";
// One pass is budgeted 16666 microseconds, about a sixtieth of a second. ZynGPUApplication_iterate
// only derives the frame hook's deadline from it; nothing here waits for the remainder.
constexpr uint64_t kFrameMicros = 16666;

using BackendOpen = int (*)(ZynGPUApplication *);
// The window-system back ends, tried by ZynGPUApplication_open.
BackendOpen x11Backend = ZynGPUBackendX11_open;
// Either pointer may be null after setBackends; ZynGPUApplication_open skips a null one.
BackendOpen kmsBackend = ZynGPUBackendKMSDRM_open;

// Scoped hold on the object lock, which guards the plain fields for short reads and writes. Where
// both locks are needed, app->lock is taken first and this one inside it. Hooks are called after
// the scope has closed, so that they can use the accessors that take this lock.
struct ObjectLock {
  explicit ObjectLock(ZynGPUApplication *a) : app(a) {
    locked = ZynMutex_lock(&a->objectLock) == 0;
  }
  ~ObjectLock() {
    // A lock that was not obtained must not be given back, so the outcome of the constructor
    // decides.
    if (locked) ZynMutex_unlock(&app->objectLock);
  }
  ZynGPUApplication *app;
  bool locked;
};

// Registry callbacks. A window entry's value is its native-id entry in the second map (or null).
void windowRemoved(ZynHashmapEntry *entry, void *data) {
  // Runs when an entry leaves the window map. The native-id entry goes first, so no lookup by id
  // can still yield the window once the registry's reference to it is dropped. It needs
  // windowsByNativeId to be alive.
  auto *app = static_cast<ZynGPUApplication *>(data);
  if (auto *idEntry = static_cast<ZynHashmapEntry *>(ZynHashmapEntry_getValue(entry, nullptr)))
    ZynHashmap_removeEntry(app->windowsByNativeId, idEntry);
  ZynGPUWindow_release(static_cast<ZynGPUWindow *>(ZynHashmapEntry_getKeyPointer(entry)));
}

void windowValueReplaced(ZynHashmapEntry *entry, void *data) {
  // Drops the native-id entry a window was linked to when that link is replaced, so that a window
  // registered again under another id does not stay reachable under the first. The window's
  // reference is untouched, because its registration goes on.
  auto *app = static_cast<ZynGPUApplication *>(data);
  if (auto *idEntry = static_cast<ZynHashmapEntry *>(ZynHashmapEntry_getValue(entry, nullptr)))
    ZynHashmap_removeEntry(app->windowsByNativeId, idEntry);
}

// Puts back the fields a back end fills in. The caller holds the object lock. The start and
// terminated hooks and hostData survive, whereas userData and option1 are cleared, so values for
// those two set before ZynGPUApplication_open are lost.
void clearBackend(ZynGPUApplication *app) {
  app->windowSystem = 0;
  app->terminateHook = nullptr;
  app->windowHook = nullptr;
  app->createWindowHook = nullptr;
  app->createViewHook = nullptr;
  app->frameHook = nullptr;
  app->runHook = nullptr;
  app->auxHook = nullptr;
  app->option1 = 0;
  app->userData = nullptr;
  ZynGPUViewOps_init(&app->viewOps);
}

void *appInit(void *object, int32_t) {
  auto *app = static_cast<ZynGPUApplication *>(object);
  // Zeroing first lets the failure path below hand each member to its release function, whether or
  // not it was created.
  std::memset(app, 0, sizeof *app);
  if (ZynMutex_init(&app->objectLock) != 0) return nullptr;
  app->lock = ZynMPRMutex_new();
  app->currentView = ZynMPTls_new();
  app->dispatcher = ZynEventDispatcher_new();
  app->commands = ZynGPUCommandBuffer_new();
  app->events = ZynGPUEventQueue_new();
  app->windows = ZynHashmap_new();
  app->windowsByNativeId = ZynHashmap_new();
  // These members are all required, and the window map must also accept ordered mode. One failure
  // undoes everything, including the mutex, and returns null.
  if (!app->lock || !app->currentView || !app->dispatcher || !app->commands || !app->events ||
      !app->windows || !app->windowsByNativeId || ZynHashmap_setOrdered(app->windows) != 0) {
    ZynMPRMutex_release(app->lock);
    ZynMPTls_release(app->currentView);
    ZynEventDispatcher_release(app->dispatcher);
    ZynGPUCommandBuffer_release(app->commands);
    ZynGPUEventQueue_release(app->events);
    ZynHashmap_release(app->windows);
    ZynHashmap_release(app->windowsByNativeId);
    ZynMutex_destroy(&app->objectLock);
    return nullptr;
  }
  // Both callbacks receive the application as their data, through which they reach the native-id
  // map.
  ZynHashmap_setRemoveCallback(app->windows, windowRemoved, app);
  ZynHashmap_setValueCallback(app->windows, windowValueReplaced, app);
  // A null manager does not fail the construction, so code that takes app->input has to expect
  // null.
  app->input = ZynGPUInputManager_new(app);  // optional
  app->defaultIcon = ZynGPUIconImage_new(128, 128);
  ZynGPUIconImage_paintDefault(app->defaultIcon);
  return app;
}

void appDestroy(void *object) {
  auto *app = static_cast<ZynGPUApplication *>(object);
  // Reaching this point in another state means that finishTerminate did not complete, so the hooks
  // that it calls were not run for this object.
  if (app->state != ZYNGPU_APP_TERMINATED)
    ZynLog_print(ZYN_LOG_ERROR, kTag, "application finalized without being terminated");
  // What termination releases is released here when it never ran.
  ZynGPUContext_release(app->sharedContext);
  ZynGPUEventQueue_release(app->events);
  ZynGPUCommandBuffer_release(app->commands);
  ZynGPUIconImage_free(app->defaultIcon);
  ZynGPUMonitorLayout_release(app->monitorLayout);
  ZynGPUEventHandlerCollection_release(app->handlers);
  ZynEventDispatcher_release(app->dispatcher);
  // The window map goes before the native-id map because windowRemoved removes entries from the
  // latter.
  ZynHashmap_release(app->windows);
  ZynHashmap_release(app->windowsByNativeId);
  if (app->currentView) {
    // The slot holds a weak reference owned by this application, so it is released before the slot
    // storage itself. The lookup concerns the calling thread's slot.
    ZynWeakRef_release(static_cast<ZynWeakRef *>(ZynMPTls_get(app->currentView)));
    ZynMPTls_release(app->currentView);
  }
  ZynGPUInputManager_release(app->input);
  ZynRuntime_release(app->runtime);
  ZynHashmap_release(app->properties);
  ZynMPRMutex_release(app->lock);
  ZynMutex_destroy(&app->objectLock);
}

// Stores a hook under the object lock.
template <typename T>
int storeField(ZynGPUApplication *app, T ZynGPUApplication::*field, T value) {
  // The setters below share this body: -1 for a null application, otherwise one assignment under
  // the lock. Pointers are stored as they come, with no reference taken.
  if (!app) return -1;
  ObjectLock hold(app);
  app->*field = value;
  return 0;
}

// Copies one field out under the object lock. A null application yields the zero value of the
// type, which is why many getters below have no null check of their own. A pointer obtained this
// way carries no new reference.
template <typename T>
T readField(ZynGPUApplication *app, T ZynGPUApplication::*field) {
  if (!app) return T();
  ObjectLock hold(app);
  return app->*field;
}

// Visits the live windows and returns how many there were. Flag 4 terminates and overrides the
// others. Otherwise 1 posts a redisplay, 2 posts an update, 3 posts both and 0 posts an update as
// well. The caller holds app->lock.
int32_t forEachWindowLocked(ZynGPUApplication *app, int32_t flags) {
  // A snapshot: terminating a window on the owner thread unregisters it during the walk.
  ZynGPUWindow *small[16];
  // Up to 16 windows fit on the stack; with 17 the array comes from the heap. If that allocation
  // fails, the loop below does not start, n stays 0 and the result is 0.
  ZynGPUWindow **windows = small;
  uint32_t n = 0;
  if (ZynHashmap_lock(app->windows) == 0) {
    const uint32_t count = ZynHashmap_count(app->windows);
    if (count > 16)
      windows = static_cast<ZynGPUWindow **>(ZynMem_alloc(uint64_t{count} * sizeof *windows));
    // The map lock covers only the copying. Each window is retained, so it outlives its own
    // removal from the map while the second loop works without that lock.
    for (ZynHashmapEntry *e = windows ? ZynHashmap_first(app->windows) : nullptr; e && n < count;
         e = ZynHashmap_next(app->windows, e))
      windows[n++] =
          ZynGPUWindow_retain(static_cast<ZynGPUWindow *>(ZynHashmapEntry_getKeyPointer(e)));
    ZynHashmap_unlock(app->windows);
  }
  int32_t visited = 0;
  for (uint32_t i = 0; i < n; ++i) {
    ZynGPUWindow *w = windows[i];
    // A window may have been terminated since the snapshot was made, so this is checked just
    // before use. Skipped windows are not counted but still lose the snapshot's reference below.
    if (w && !ZynGPUWindow_isTerminated(w)) {
      ++visited;
      if (flags & 4) {
        ZynGPUWindow_terminate(w);
      } else {
        if (flags & 1) ZynGPUView_postRedisplay(w->rootView);
        if (!(flags & 1) || (flags & 2)) ZynGPUView_postUpdate(w->rootView);
      }
    }
    ZynGPUWindow_release(w);
  }
  if (windows != small) ZynMem_free(windows);
  return visited;
}

// Adapts finishTerminate to the command signature. The application travels as the command's
// object, and the first argument is ignored.
void finishCommand(ZynGPUApplication *, void *app) {
  ZynGPUApplication_finishTerminate(nullptr, app);
}

// Offers the event to its view or, if it has no view, to its window. A result of 1 ends delivery;
// with any other result the application's handlers get it. An event that carries both goes to the
// view and not to the window.
int deliver(ZynGPUApplication *app, ZynGPUEvent *event, zyngpu::HeldHandlers *appHandlers) {
  int handled = 0;
  if (ZynGPUView *view = event->view) {
    handled = ZynGPUView_dispatchQueued(view, event);
  } else if (ZynGPUWindow *window = event->window) {
    handled = ZynGPUWindow_dispatchQueued(window, event);
  }
  if (handled == 1) return 1;
  // Delivery runs on the owner thread, which alone drops the collection (at termination).
  ZynGPUEventHandlerCollection *handlers = __atomic_load_n(&app->handlers, __ATOMIC_ACQUIRE);
  // The caller's HeldHandlers is passed through so that a batch of events can share it. The caller
  // releases it after its last delivery.
  return zyngpu::dispatchHeld(handlers, event, appHandlers);
}

// Whether immediate handlers may see an event of these fields before it is queued (a window's
// are read under its lock later; window events are few).
bool seenAtOnce(ZynGPUApplication *app, const zyngpu::EventFields &f) {
  // Immediate handlers run only on the owner thread; an event from elsewhere goes straight to the
  // queue.
  if (!zyngpu::onOwnerThread(app)) return false;
  // Without a view the answer depends on the window alone. An event with neither has no immediate
  // handler to meet, so it is queued directly.
  if (!f.view) return f.window != nullptr;
  return !ZynGPUView_isTerminated(f.view) &&
         __atomic_load_n(&f.view->immediateHandlers, __ATOMIC_ACQUIRE) != nullptr;
}

}  // namespace

namespace zyngpu {

// Posts an event described by its fields. In the common case the queue builds it itself. A
// separate event object is made only when immediate handlers may look at it first, and postEvent
// then does the dispatching and queuing.
int postNewEvent(ZynGPUApplication *app, const EventFields &f) {
  if (!app) return -1;
  if (!seenAtOnce(app, f)) return queueNewEvent(app->events, f);
  ZynGPUEvent *e = ZynGPUApplication_newEvent(app);
  if (!e) return -1;
  fillEvent(e, f);
  return ZynGPUApplication_postEvent(app, e);
}

bool onOwnerThread(ZynGPUApplication *app) {
  // Until an owner is set, every thread counts as the owner. The acquire load pairs with the
  // release stores in ZynGPUApplication_start and ZynGPUApplication_setOwnerThread.
  const ZynThreadId owner = __atomic_load_n(&app->ownerThread, __ATOMIC_ACQUIRE);
  return !owner || ZynThread_equal(owner, ZynThread_self());
}

int32_t appState(ZynGPUApplication *app) { return readField(app, &ZynGPUApplication::state); }

}  // namespace zyngpu

namespace zyngpu::detail {

// Replaces the two openers for later calls of ZynGPUApplication_open. They are process-wide
// variables written without a lock, so this must not run while another thread is opening an
// application.
void setBackends(int (*x11)(ZynGPUApplication *), int (*kmsdrm)(ZynGPUApplication *)) {
  x11Backend = x11;
  kmsBackend = kmsdrm;
}

}  // namespace zyngpu::detail

extern "C" {

ZYN_CLASS_DEFINE(ZynGPUApplication, "ZynGPUApplication", sizeof(ZynGPUApplication), appInit,
                 appDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynGPUApplication)

int ZynGPUApplication_open(ZynGPUApplication *app, const char *mode) {
  // Only an application in the NEW state tries the back ends. A repeated call on an opened or
  // running one changes nothing and returns 0; a terminating or terminated one gives -1.
  if (!app || ZynMPRMutex_lock(app->lock) != 0) return -1;
  int32_t state = zyngpu::appState(app);
  if (state == ZYNGPU_APP_NEW) {
    // The mode changes only the order of the attempts. "offscreen" in any letter case tries KMSDRM
    // first and X11 second; any other text, or null, tries X11 first. The second is still the
    // fallback in both cases.
    const bool offscreen = mode && ZynCStr_equalNoCase(mode, "offscreen");
    const BackendOpen order[2] = {offscreen ? kmsBackend : x11Backend,
                                  offscreen ? x11Backend : kmsBackend};
    // Each attempt starts from cleared fields, and the reset after a failure keeps hooks set by
    // the first back end from mixing with those of the second. resetBackend takes the object lock
    // itself, so it is called before the lock is taken below.
    ZynGPUApplication_resetBackend(app);
    bool opened = false;
    for (BackendOpen attempt : order) {
      if (attempt && attempt(app) == 0) {
        opened = true;
        break;
      }
      ZynGPUApplication_resetBackend(app);
    }
    ObjectLock hold(app);
    // Returning 0 is not enough: the back end must also have stored a nonzero window system.
    // Otherwise its hooks are cleared again, directly through clearBackend because the object lock
    // is already held.
    if (opened && app->windowSystem != 0) {
      app->state = ZYNGPU_APP_OPENED;
    } else {
      clearBackend(app);
    }
    state = app->state;
  }
  ZynMPRMutex_unlock(app->lock);
  return state == ZYNGPU_APP_OPENED || state == ZYNGPU_APP_RUNNING ? 0 : -1;
}

// Stores the kind and, when it is nonzero, opens the application in the same step. A kind of 0
// leaves it NEW. Once the state has moved on, the call is refused.
int ZynGPUApplication_setWindowSystem(ZynGPUApplication *app, int32_t kind) {
  if (!app) return -1;
  ObjectLock hold(app);
  if (app->state != ZYNGPU_APP_NEW) return -1;
  app->windowSystem = kind;
  if (kind != 0) app->state = ZYNGPU_APP_OPENED;
  return 0;
}

// Stores the kind alone, in whatever state the application is. It can be followed by
// ZynGPUApplication_openAsUser, which makes the step to OPENED.
int ZynGPUApplication_setWindowSystemKind(ZynGPUApplication *app, int32_t kind) {
  return storeField(app, &ZynGPUApplication::windowSystem, kind);
}

int ZynGPUApplication_openAsUser(ZynGPUApplication *app) {
  if (!app) return -1;
  ObjectLock hold(app);
  // The window system has to be chosen beforehand; an application without one stays NEW.
  if (app->state != ZYNGPU_APP_NEW || app->windowSystem == 0) return -1;
  app->state = ZYNGPU_APP_OPENED;
  return 0;
}

int ZynGPUApplication_hasWindowSystem(ZynGPUApplication *app) {
  if (!app) return 0;
  ObjectLock hold(app);
  return app->state != 0 && app->windowSystem != 0;
}

int32_t ZynGPUApplication_getWindowSystem(ZynGPUApplication *app) {
  return readField(app, &ZynGPUApplication::windowSystem);
}

int32_t ZynGPUApplication_getState(ZynGPUApplication *app) { return zyngpu::appState(app); }

// Moves OPENED to RUNNING and calls the start hook. In any other state it does nothing and returns
// 0, so run and iterate can call it every time. The hook's result becomes the return value.
int ZynGPUApplication_start(ZynGPUApplication *app) {
  if (!app || ZynMPRMutex_lock(app->lock) != 0) return -1;
  ZynGPUAppStartFn hook = nullptr;
  void *data = nullptr;
  {
    ObjectLock hold(app);
    if (app->state == ZYNGPU_APP_OPENED) {
      app->state = ZYNGPU_APP_RUNNING;
      // An owner chosen earlier with setOwnerThread is kept; otherwise the thread that starts the
      // application becomes the owner.
      if (!app->ownerThread)
        __atomic_store_n(&app->ownerThread, ZynThread_self(), __ATOMIC_RELEASE);
      hook = app->startHook;
      data = app->startData;
    }
  }
  ZynMPRMutex_unlock(app->lock);
  // Both locks are released by now, so the hook runs without them. The state is already RUNNING,
  // so a later start does not call the hook again, whatever it returned.
  return hook ? hook(app, data) : 0;
}

// One pass of the loop. The result is 0 even when the application is no longer alive, 1 when the
// start hook reports failure and -1 for a null application.
int ZynGPUApplication_iterate(ZynGPUApplication *app) {
  if (!app) return -1;
  if (ZynGPUApplication_start(app) != 0) return 1;
  // A hook, command or handler run by this pass may drop the last outside reference; this one
  // keeps the object valid up to the end of the pass.
  ZynGPUApplication_retain(app);
  const int32_t state = zyngpu::appState(app);
  if (state != ZYNGPU_APP_OPENED && state != ZYNGPU_APP_RUNNING) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "not alive status=%d", state);
    // A termination begun on another thread finishes through a queued command: run it.
    if (state == ZYNGPU_APP_TERMINATING) ZynGPUApplication_runCommands(app);
    ZynGPUApplication_release(app);
    return 0;
  }
  const uint64_t t0 = ZynClock_monotonicMicros();
  // The lock is taken here and released inside forEachWindow, so there is no unlock to see. Flag 2
  // posts an update to each live window's root view.
  if (ZynMPRMutex_lock(app->lock) == 0) ZynGPUApplication_forEachWindow(app, 2);
  const uint64_t now = ZynClock_monotonicMicros();
  // The deadline counts from the start of the pass. With t0 = 1000000 it is 1016666, so if the
  // windows took until 1004000 the hook is told 12666 microseconds are left. At or past the
  // deadline it gets 0xFFFFFFFF, as the unsigned difference would be meaningless.
  const uint64_t deadline = t0 + kFrameMicros;
  ZynGPUApplication_invokeFrameHook(
      app, now < deadline ? static_cast<uint32_t>(deadline - now) : 0xFFFFFFFFu, deadline);
  // The frame hook may have terminated the application, so the state is read again before input is
  // polled. Commands and events are processed either way.
  const int32_t after = zyngpu::appState(app);
  if (after == ZYNGPU_APP_OPENED || after == ZYNGPU_APP_RUNNING) {
    ZynGPUInputManager_poll(app->input, app, 0);
  } else {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "not alive status=%d", after);
  }
  ZynGPUApplication_runCommands(app);
  ZynGPUApplication_dispatchEvents(app);
  ZynGPUApplication_release(app);
  return 0;
}

int ZynGPUApplication_run(ZynGPUApplication *app) {
  if (!app || ZynGPUApplication_start(app) != 0) return -1;
  // A run hook replaces the built-in loop entirely. That loop goes on only while the state is
  // RUNNING and a window is registered, so an application with no window ends at once.
  if (ZynGPUAppRunFn hook = readField(app, &ZynGPUApplication::runHook)) {
    hook(app);
  } else {
    while (ZynGPUApplication_hasWindows(app)) ZynGPUApplication_iterate(app);
  }
  // If something inside the loop has already terminated the application, this call finds the state
  // changed and does nothing.
  ZynGPUApplication_terminate(app);
  return 0;
}

// Begins termination once, from any thread; later calls return 0 without effect. The windows are
// terminated here, but the rest is done by finishTerminate on the owner thread, either directly or
// through a queued command.
int ZynGPUApplication_terminate(ZynGPUApplication *app) {
  if (!app || ZynMPRMutex_lock(app->lock) != 0) return -1;
  bool begin = false;
  {
    ObjectLock hold(app);
    // Changing the state under the object lock lets exactly one caller begin, even when several
    // arrive together or a window's termination calls back into this function.
    if (app->state != ZYNGPU_APP_TERMINATING && app->state != ZYNGPU_APP_TERMINATED) {
      app->state = ZYNGPU_APP_TERMINATING;
      begin = true;
    }
  }
  if (begin) {
    ZynGPUApplication_retain(app);  // dropped by finishTerminate
    // With the level taken at the top the lock is now held twice. The walk gives back one, so the
    // application stays locked until the unlock at the end.
    ZynMPRMutex_lock(app->lock);    // the walk releases one level
    ZynGPUApplication_forEachWindow(app, 4);
    if (zyngpu::onOwnerThread(app)) {
      ZynGPUApplication_finishTerminate(nullptr, app);
    } else if (ZynGPUApplication_postCommand(app, finishCommand, app) != 0) {
      // The command that would have dropped the reference was not queued, so it is dropped here.
      ZynGPUApplication_release(app);
    }
  }
  ZynMPRMutex_unlock(app->lock);
  return 0;
}

// Completes what ZynGPUApplication_terminate began. It has the shape of a command, and the
// application arrives as the second argument. It drops a reference at the end, so it may be called
// only against the one terminate took.
int ZynGPUApplication_finishTerminate(ZynGPUApplication *, void *object) {
  auto *app = static_cast<ZynGPUApplication *>(object);
  if (!app) return -1;
  if (ZynMPRMutex_lock(app->lock) != 0) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to lock application to terminate it");
    return -1;
  }
  // The teardown is done once: the state becomes TERMINATED in the first step, so a nested call
  // made by a command or hook skips this block.
  if (zyngpu::appState(app) == ZYNGPU_APP_TERMINATING) {
    ZynGPUAppTerminatedFn terminated;
    ZynGPUAppTerminateFn terminate;
    void *data;
    {
      ObjectLock hold(app);
      app->state = ZYNGPU_APP_TERMINATED;
      terminated = app->terminatedHook;
      terminate = app->terminateHook;
      data = app->terminatedData;
    }
    // Commands queued behind this finish (or by the ones run before it) still hold what they
    // retained, and a view's finish among them completes its termination: run them now, while
    // the back end is still there. Once closed the buffer refuses new ones, so this run ends.
    zyngpu::closeCommandBuffer(app->commands);
    ZynGPUCommandBuffer_run(app, app->commands);
    // The application's own callback comes first, while the back end still works; the back end's
    // terminate hook follows.
    if (terminated) terminated(app, data);
    if (terminate) terminate(app);
    ZynGPUContext *context;
    ZynGPUEventQueue *events;
    ZynGPUCommandBuffer *commands;
    ZynGPUMonitorLayout *monitors;
    ZynGPUEventHandlerCollection *handlers;
    ZynEventDispatcher *dispatcher;
    ZynGPUIconImage *icon;
    {
      // The members are detached under the object lock and released after it, so other threads see
      // either the member or null, and whatever a release triggers does not run inside the lock.
      ObjectLock hold(app);
      context = app->sharedContext, app->sharedContext = nullptr;
      events = app->events;  // closed, not freed: posts may still race with termination
      commands = app->commands, app->commands = nullptr;
      monitors = app->monitorLayout, app->monitorLayout = nullptr;
      handlers = app->handlers, app->handlers = nullptr;
      dispatcher = app->dispatcher, app->dispatcher = nullptr;
      icon = app->defaultIcon, app->defaultIcon = nullptr;
    }
    ZynGPUContext_release(context);
    zyngpu::closeEventQueue(events);
    ZynGPUCommandBuffer_release(commands);
    ZynGPUInputManager_shutdown(app->input);
    ZynGPUIconImage_free(icon);
    ZynGPUMonitorLayout_release(monitors);
    ZynGPUEventHandlerCollection_release(handlers);
    ZynEventDispatcher_release(dispatcher);
  }
  ZynMPRMutex_unlock(app->lock);
  // This may be the last reference, so the lock is released first and the application is not
  // touched afterwards.
  ZynGPUApplication_release(app);  // the reference ZynGPUApplication_terminate took
  return 0;
}

// Tells whether another pass would have something to do: queued commands, queued events, or a
// window whose root view wants a pass. The cheap counts come first, and the walk over the windows
// stops at the first match.
int ZynGPUApplication_hasPendingWork(ZynGPUApplication *app) {
  if (!app) return 0;
  if (ZynGPUCommandBuffer_count(app->commands) > 0 || ZynGPUEventQueue_count(app->events) > 0)
    return 1;
  int pending = 0;
  if (ZynHashmap_lock(app->windows) == 0) {
    for (ZynHashmapEntry *e = ZynHashmap_first(app->windows); e && !pending;
         e = ZynHashmap_next(app->windows, e)) {
      auto *w = static_cast<ZynGPUWindow *>(ZynHashmapEntry_getKeyPointer(e));
      pending = w && zyngpu::wantsPass(ZynGPUWindow_getRootView(w));
    }
    ZynHashmap_unlock(app->windows);
  }
  return pending;
}

int ZynGPUApplication_isAlive(ZynGPUApplication *app) {
  // Logs a warning when the answer is no; ZynGPUApplication_isOpen makes the same test silently.
  const int32_t state = zyngpu::appState(app);
  if (state == ZYNGPU_APP_OPENED || state == ZYNGPU_APP_RUNNING) return 1;
  if (app) ZynLog_print(ZYN_LOG_WARNING, kTag, "not alive status=%d", state);
  return 0;
}

int ZynGPUApplication_isOpen(ZynGPUApplication *app) {
  const int32_t state = zyngpu::appState(app);
  return app && (state == ZYNGPU_APP_OPENED || state == ZYNGPU_APP_RUNNING);
}

int ZynGPUApplication_hasWindows(ZynGPUApplication *app) {
  // The answer is 0 in every state but RUNNING, even if windows are still registered. This is how
  // termination ends the loop in ZynGPUApplication_run.
  if (!app || zyngpu::appState(app) != ZYNGPU_APP_RUNNING) return 0;
  if (ZynHashmap_lock(app->windows) != 0) return 0;
  const bool any = ZynHashmap_count(app->windows) > 0;
  ZynHashmap_unlock(app->windows);
  return any;
}

int ZynGPUApplication_resetBackend(ZynGPUApplication *app) {
  if (!app) return -1;
  ObjectLock hold(app);
  clearBackend(app);
  return 0;
}

int ZynGPUApplication_setTerminateCallback(ZynGPUApplication *app, ZynGPUAppTerminateFn fn) {
  return storeField(app, &ZynGPUApplication::terminateHook, fn);
}
int ZynGPUApplication_setWindowCallback(ZynGPUApplication *app, ZynGPUAppWindowFn fn) {
  return storeField(app, &ZynGPUApplication::windowHook, fn);
}
int ZynGPUApplication_setCreateWindowCallback(ZynGPUApplication *app, ZynGPUAppCreateWindowFn fn) {
  return storeField(app, &ZynGPUApplication::createWindowHook, fn);
}
int ZynGPUApplication_setCreateViewCallback(ZynGPUApplication *app, ZynGPUAppCreateViewFn fn) {
  return storeField(app, &ZynGPUApplication::createViewHook, fn);
}
int ZynGPUApplication_setFrameCallback(ZynGPUApplication *app, ZynGPUAppFrameFn fn) {
  return storeField(app, &ZynGPUApplication::frameHook, fn);
}
int ZynGPUApplication_setRunCallback(ZynGPUApplication *app, ZynGPUAppRunFn fn) {
  return storeField(app, &ZynGPUApplication::runHook, fn);
}
int ZynGPUApplication_setAuxHook(ZynGPUApplication *app, ZynGPUAppAuxFn fn) {
  return storeField(app, &ZynGPUApplication::auxHook, fn);
}
// Hook and data are written under one hold of the lock, so ZynGPUApplication_start, which reads
// both under it, cannot combine a new hook with old data.
int ZynGPUApplication_setStartCallback(ZynGPUApplication *app, ZynGPUAppStartFn fn, void *data) {
  if (!app) return -1;
  ObjectLock hold(app);
  app->startHook = fn;
  app->startData = data;
  return 0;
}
// Stored as a pair, like the start hook and its data; finishTerminate reads both in one locked
// step.
int ZynGPUApplication_setTerminatedCallback(ZynGPUApplication *app, ZynGPUAppTerminatedFn fn,
                                            void *data) {
  if (!app) return -1;
  ObjectLock hold(app);
  app->terminatedHook = fn;
  app->terminatedData = data;
  return 0;
}
int ZynGPUApplication_setUserData(ZynGPUApplication *app, void *data) {
  return storeField(app, &ZynGPUApplication::userData, data);
}
void *ZynGPUApplication_getUserData(ZynGPUApplication *app) {
  return readField(app, &ZynGPUApplication::userData);
}
int ZynGPUApplication_setHostData(ZynGPUApplication *app, void *data) {
  return storeField(app, &ZynGPUApplication::hostData, data);
}
void *ZynGPUApplication_getHostData(ZynGPUApplication *app) {
  return readField(app, &ZynGPUApplication::hostData);
}
int ZynGPUApplication_setOption(ZynGPUApplication *app, int32_t option, int32_t value) {
  // Option 1 is the only one accepted. Its value is reduced to a flag: 5 is stored as 1, while 0
  // and -3 are stored as 0.
  if (!app || option != 1) return -1;
  return storeField(app, &ZynGPUApplication::option1, static_cast<uint8_t>(value > 0));
}
int ZynGPUApplication_getOption1(ZynGPUApplication *app) {
  return readField(app, &ZynGPUApplication::option1);
}
ZynGPUViewOps *ZynGPUApplication_getViewOps(ZynGPUApplication *app) {
  // Points into the application itself, so it is valid only as long as the application is.
  // Resetting the back end reinitializes the table in place.
  return app ? &app->viewOps : nullptr;
}

int ZynGPUApplication_setSharedContext(ZynGPUApplication *app, ZynGPUContext *context) {
  if (!app) return -1;
  // The new context is retained before the old one is released, so setting the same context again
  // cannot destroy it in between. Null clears the context, although the result is then -1.
  ZynGPUContext_retain(context);
  ZynGPUContext *old;
  {
    ObjectLock hold(app);
    old = app->sharedContext;
    app->sharedContext = context;
  }
  ZynGPUContext_release(old);
  return context ? 0 : -1;
}

ZynGPUContext *ZynGPUApplication_getSharedContext(ZynGPUApplication *app) {
  // No reference is added for the caller, who must retain the context to keep it beyond a later
  // setSharedContext or termination.
  return readField(app, &ZynGPUApplication::sharedContext);
}

int ZynGPUApplication_invokeFrameHook(ZynGPUApplication *app, uint32_t usLeft, uint64_t deadline) {
  // The hook is copied out first and called without the object lock, so it may use the application
  // freely. Having no hook is not an error.
  ZynGPUAppFrameFn hook = readField(app, &ZynGPUApplication::frameHook);
  if (hook) hook(app, usLeft, deadline);
  return 0;
}

ZynGPUIconImage *ZynGPUApplication_getDefaultIcon(ZynGPUApplication *app) {
  return readField(app, &ZynGPUApplication::defaultIcon);
}

ZynGPUWindow *ZynGPUApplication_createWindow(ZynGPUApplication *app, ZynGPUConf *conf,
                                             void *owner) {
  // Creation is left to the back end: with no hook, or when the hook fails, the result is null and
  // nothing is registered.
  ZynGPUAppCreateWindowFn hook = readField(app, &ZynGPUApplication::createWindowHook);
  ZynGPUWindow *window = hook ? hook(app, conf, owner) : nullptr;
  if (!window) return nullptr;
  // A hook that has already registered the window under a native id loses nothing: the second
  // registration finds the entry, gives back its extra reference and, having no id, leaves the
  // link alone.
  ZynGPUApplication_registerWindow(app, window, nullptr, 0);
  ZynGPUWindow_setTitle(window, "ZynGPU");
  ZynGPUWindow_setIcon(window, ZynGPUApplication_getDefaultIcon(app));
  if (ZynGPUAppWindowFn notify = readField(app, &ZynGPUApplication::windowHook))
    notify(app, 1, window);
  return window;
}

ZynGPUWindow *ZynGPUApplication_newOffscreenWindow(ZynGPUApplication *app, int32_t w, int32_t h) {
  // Needs no back-end hook, and the create-window notification is not sent. This function does not
  // enter the window in the registry either.
  ZynGPUWindow *window = app ? ZynGPUWindow_new(app) : nullptr;
  if (!window) return nullptr;
  ZynGPUWindow_setOffscreen(window);
  zyngpu::detail::applyWindowSize(window, w, h);
  return window;
}

ZynGPUView *ZynGPUWindow_createView(ZynGPUWindow *window, ZynGPUConf *conf, void *owner) {
  ZynGPUApplication *app = ZynGPUWindow_getApplication(window);
  // A window without an application gives a null hook here, which ends in the same failure path as
  // a back end that creates no view.
  ZynGPUAppCreateViewFn hook = readField(app, &ZynGPUApplication::createViewHook);
  ZynGPUView *view = hook ? hook(app, window, conf, owner) : nullptr;
  if (!view) {
    ZynLog_print(ZYN_LOG_DEBUG, "zyngpu::view", "failed to create view");
    return nullptr;
  }
  // The new view becomes a child of the window's root view, which is where the loop's updates are
  // posted.
  ZynGPUView_setParent(view, ZynGPUWindow_getRootView(window));
  return view;
}

// Adds the window to the registry and, if an id of positive length is given, links the two in both
// directions: id entry to window and window entry to id entry. Calling it again for a registered
// window is allowed and can add the id later. A failure undoes what this call added.
int ZynGPUApplication_registerWindow(ZynGPUApplication *app, ZynGPUWindow *window,
                                     const void *nativeId, int32_t idLength) {
  if (!app || !window || ZynHashmap_lock(app->windows) != 0) return -1;
  int result = 0;
  // This reference belongs to the registration, and windowRemoved releases it when the entry goes.
  ZynGPUWindow_retain(window);
  int32_t created = 0;
  ZynHashmapEntry *entry = ZynHashmap_insertPointer(app->windows, window, &created);
  if (!entry) {
    ZynGPUWindow_release(window);
    result = -1;
  } else {
    if (!created) ZynGPUWindow_release(window);  // the registration holds one already
    if (nativeId && idLength > 0) {
      int32_t idCreated = 0;
      ZynHashmapEntry *idEntry =
          ZynHashmap_insert(app->windowsByNativeId, nativeId, idLength, &idCreated);
      if (idEntry && !idCreated) {
        // The same id for the same window counts as success. If A holds an id and B asks for it, A
        // keeps it; B's entry, if created by this call, is removed again, which also releases B,
        // and the result is -1.
        if (ZynHashmapEntry_getValue(idEntry, nullptr) != window) {
          ZynLog_print(ZYN_LOG_ERROR, kTag,
                       "trying to register different windows with same native id");
          if (created) ZynHashmap_removeEntry(app->windows, entry);
          result = -1;
        }
      } else if (!idEntry || ZynHashmapEntry_setValue(app->windowsByNativeId, idEntry, window, 0) ||
                 ZynHashmapEntry_setValue(app->windows, entry, idEntry, 0)) {
        // One of the two links could not be stored. The id entry is taken out first, so that no id
        // is left pointing to a window whose registration failed.
        if (idEntry) ZynHashmap_detachEntry(app->windowsByNativeId, idEntry);
        if (created) ZynHashmap_removeEntry(app->windows, entry);
        result = -1;
      }
    }
  }
  // The lock of the window map guards the native-id map as well; the lookup by id takes the same
  // one.
  ZynHashmap_unlock(app->windows);
  return result;
}

int ZynGPUApplication_isRegistered(ZynGPUApplication *app, ZynGPUWindow *window) {
  if (!app || !window || ZynHashmap_lock(app->windows) != 0) return 0;
  const bool found = ZynHashmap_findPointer(app->windows, window) != nullptr;
  ZynHashmap_unlock(app->windows);
  return found;
}

int ZynGPUApplication_unregisterWindow(ZynGPUApplication *app, ZynGPUWindow *window) {
  if (!ZynGPUApplication_isRegistered(app, window)) return -1;
  // Termination runs without the map lock, since it may itself unregister the window.
  ZynGPUWindow_terminate(window);
  if (ZynHashmap_lock(app->windows) != 0) return -1;
  // The entry is looked up anew because termination may already have removed it; finding nothing
  // is still a success.
  if (ZynHashmapEntry *entry = ZynHashmap_findPointer(app->windows, window))
    ZynHashmap_removeEntry(app->windows, entry);
  ZynHashmap_unlock(app->windows);
  return 0;
}

ZynGPUWindow *ZynGPUApplication_findWindowByNativeId(ZynGPUApplication *app, const void *id,
                                                     int32_t idLength) {
  // Locks the window map although it searches the other one, because that lock covers both. The
  // window is returned without an added reference.
  if (!app || !id || idLength <= 0 || ZynHashmap_lock(app->windows) != 0) return nullptr;
  ZynHashmapEntry *e = ZynHashmap_find(app->windowsByNativeId, id, idLength);
  auto *window = e ? static_cast<ZynGPUWindow *>(ZynHashmapEntry_getValue(e, nullptr)) : nullptr;
  ZynHashmap_unlock(app->windows);
  return window;
}

// Steps through the registry: null gives the first window, and the last one gives null. With A and
// B registered in that order, the calls yield A, B, null. A window that has been unregistered also
// gives null, so fetch the next one before removing the current one.
ZynGPUWindow *ZynGPUApplication_nextWindow(ZynGPUApplication *app, ZynGPUWindow *window) {
  if (!app || ZynHashmap_lock(app->windows) != 0) return nullptr;
  ZynHashmapEntry *e = ZynHashmap_first(app->windows);
  if (window) {
    e = ZynHashmap_findPointer(app->windows, window);
    e = e ? ZynHashmap_next(app->windows, e) : nullptr;
  }
  auto *next = e ? static_cast<ZynGPUWindow *>(ZynHashmapEntry_getKeyPointer(e)) : nullptr;
  ZynHashmap_unlock(app->windows);
  return next;
}

// The caller must have locked app->lock, and this function releases that one level. A caller that
// still needs the lock takes it twice, as ZynGPUApplication_terminate does.
int32_t ZynGPUApplication_forEachWindow(ZynGPUApplication *app, int32_t flags) {
  if (!app) return 0;
  const int32_t visited = forEachWindowLocked(app, flags);
  ZynMPRMutex_unlock(app->lock);
  return visited;
}

int32_t ZynGPUApplication_redrawAll(ZynGPUApplication *app) {
  // The lock taken here is released by forEachWindow. If it cannot be taken, the walk must not
  // start, and 0 is returned.
  return app && ZynMPRMutex_lock(app->lock) == 0 ? ZynGPUApplication_forEachWindow(app, 1) : 0;
}

int32_t ZynGPUApplication_updateAll(ZynGPUApplication *app) {
  return app && ZynMPRMutex_lock(app->lock) == 0 ? ZynGPUApplication_forEachWindow(app, 2) : 0;
}

uint32_t ZynGPUApplication_nextWindowId(ZynGPUApplication *app, ZynGPUWindow *window) {
  if (!app || !window) return 0;
  // Windows and views draw from one counter, so a window and a view never get the same number in
  // sequence: the first window may get 1 and its view 2. The counter starts at 0 and is raised
  // before use. Relaxed order suffices, as only distinct values matter.
  return static_cast<uint32_t>(__atomic_add_fetch(&app->idCounter, 1, __ATOMIC_RELAXED));
}

uint32_t ZynGPUApplication_nextViewId(ZynGPUApplication *app, ZynGPUView *view) {
  if (!app || !view) return 0;
  return static_cast<uint32_t>(__atomic_add_fetch(&app->idCounter, 1, __ATOMIC_RELAXED));
}

int ZynGPUApplication_setOwnerThread(ZynGPUApplication *app) {
  if (!app) return -1;
  // Overwrites any earlier owner, unlike ZynGPUApplication_start, which only fills an empty one.
  __atomic_store_n(&app->ownerThread, ZynThread_self(), __ATOMIC_RELEASE);
  return 0;
}

int ZynGPUApplication_isOwnerThread(ZynGPUApplication *app) {
  return app && zyngpu::onOwnerThread(app);
}

int ZynGPUApplication_lock(ZynGPUApplication *app) {
  return app ? ZynMPRMutex_lock(app->lock) : -1;
}

int ZynGPUApplication_unlock(ZynGPUApplication *app) {
  // The underlying unlock reports success as a positive value, which is turned into the 0 or -1
  // used here.
  return app && ZynMPRMutex_unlock(app->lock) > 0 ? 0 : -1;
}

int ZynGPUApplication_setCurrentView(ZynGPUApplication *app, ZynGPUView *view) {
  if (!app) return -1;
  // The current view is kept per thread and only weakly, so being current does not keep a view
  // alive. The old reference is read before the slot is overwritten and released after it, because
  // the slot owns it.
  ZynWeakRef *weak = view ? ZynObject_weakRef(view) : nullptr;
  auto *old = static_cast<ZynWeakRef *>(ZynMPTls_get(app->currentView));
  ZynMPTls_set(app->currentView, weak);
  ZynWeakRef_release(old);
  return 0;
}

int ZynGPUApplication_clearCurrentView(ZynGPUApplication *app) {
  return ZynGPUApplication_setCurrentView(app, nullptr);
}

ZynGPUView *ZynGPUApplication_getCurrentView(ZynGPUApplication *app) {
  if (!app) return nullptr;
  auto *weak = static_cast<ZynWeakRef *>(ZynMPTls_get(app->currentView));
  return weak ? static_cast<ZynGPUView *>(ZynWeakRef_get(weak)) : nullptr;
}

int ZynGPUApplication_postCommand(ZynGPUApplication *app, ZynGPUCommandFn fn, void *object) {
  if (!app) return -1;
  // A null function is accepted and queues nothing.
  if (!fn) return 0;
  ZynGPUCommandBuffer *buffer =
      ZynGPUCommandBuffer_retain(readField(app, &ZynGPUApplication::commands));
  // Termination detaches the buffer, so a post after it finds none and gets -1.
  const int result = buffer ? ZynGPUCommandBuffer_push(buffer, fn, object) : -1;
  ZynGPUCommandBuffer_release(buffer);
  return result;
}

int32_t ZynGPUApplication_runCommands(ZynGPUApplication *app) {
  // Held for the run: the last command may be the one that terminates the application.
  ZynGPUCommandBuffer *buffer =
      ZynGPUCommandBuffer_retain(readField(app, &ZynGPUApplication::commands));
  const int32_t ran = ZynGPUCommandBuffer_run(app, buffer);
  ZynGPUCommandBuffer_release(buffer);
  return ran;
}

// The event queue lives as long as the application; termination closes it.
ZynGPUEvent *ZynGPUApplication_newEvent(ZynGPUApplication *app) {
  return app ? ZynGPUEventQueue_newEvent(app->events) : nullptr;
}

// Consumes the caller's reference whatever the result, so the event must not be used after the
// call. On the owner thread immediate handlers see it first; then it is queued, and dispatchEvents
// delivers it later.
int ZynGPUApplication_postEvent(ZynGPUApplication *app, ZynGPUEvent *event) {
  if (!event) return -1;
  if (!app) {
    ZynGPUEventQueue_dispose(nullptr, event);
    return -1;
  }
  if (zyngpu::onOwnerThread(app)) {
    ZynGPUView *view = event->view;
    ZynGPUWindow *window = event->window;
    // The view takes precedence over the window, as in deliver. Terminated targets get no
    // immediate dispatch, yet the event is queued all the same.
    if (view) {
      if (!ZynGPUView_isTerminated(view)) ZynGPUView_dispatchImmediate(view, event);
    } else if (window && !ZynGPUWindow_isTerminated(window)) {
      ZynGPUWindow_dispatchImmediate(window, event);
    }
  }
  const int result = zyngpu::adoptEvent(app->events, event);  // the caller's reference goes too
  if (result == -2) {
    ZynGPUEventQueue_dispose(nullptr, event);
  } else if (result != 0) {
    ZynGPUEvent_release(event);
  }
  return result == 0 ? 0 : -1;
}

int ZynGPUApplication_postQuit(ZynGPUApplication *app) {
  ZynGPUEvent *e = ZynGPUApplication_newEvent(app);
  if (!e) return -1;
  // No view or window is set on the event, so it is left to the application's own handlers to act
  // on it.
  ZynGPUEvent_setType(e, ZYNGPU_EVENT_QUIT);
  return ZynGPUApplication_postEvent(app, e);
}

int32_t ZynGPUApplication_dispatchEvents(ZynGPUApplication *app) {
  if (!app) return 0;
  // What is queued now, taken in one step: events posted meanwhile wait for the next pass.
  const uint64_t queued = ZynGPUEventQueue_count(app->events);
  ZynGPUEvent *e = zyngpu::takeEvents(app->events, queued);
  // Collects finished events for reuse, up to an allowance computed from the size of this batch,
  // and gives them back to the queue in one step after the loop.
  zyngpu::Spares spares{nullptr, 0, zyngpu::spareAllowance(queued)};
  int32_t delivered = 0;
  zyngpu::HeldHandlers appHandlers{};  // every event that no view or window takes ends there
  for (; e; ++delivered) {
    // A burst of events spans more memory than the caches hold: the next one is fetched
    // while this one is delivered.
    __builtin_prefetch(e->next);
    deliver(app, e, &appHandlers);
    // This yields the next event and gives up the current one, which must not be touched
    // afterwards.
    e = zyngpu::doneWithEvent(e, &spares);
  }
  zyngpu::releaseHeld(&appHandlers);
  zyngpu::returnSpares(app->events, &spares);
  return delivered;
}

// Delivers one event at once, bypassing the queue, and returns whether it was handled. Immediate
// handlers are not called, and the event remains the caller's.
int ZynGPUApplication_dispatchEvent(ZynGPUApplication *app, ZynGPUEvent *event) {
  if (!app || !event) return -1;
  zyngpu::HeldHandlers appHandlers{};
  const int handled = deliver(app, event, &appHandlers);
  zyngpu::releaseHeld(&appHandlers);
  return handled;
}

int ZynGPUApplication_addEventHandler(ZynGPUApplication *app, ZynGPUEventHandlerFn fn, void *data) {
  if (!app || !fn) return -1;
  ZynGPUEventHandlerCollection *c;
  {
    ObjectLock hold(app);
    // The collection is created with the first handler. The release store pairs with the acquire
    // load in deliver, which reads the pointer without the object lock.
    if (!app->handlers)
      __atomic_store_n(&app->handlers, ZynGPUEventHandlerCollection_new(app), __ATOMIC_RELEASE);
    // The extra reference keeps the collection alive while the handler is added outside the object
    // lock.
    c = ZynGPUEventHandlerCollection_retain(app->handlers);
  }
  const int result = ZynGPUEventHandlerCollection_add(c, fn, data) ? 0 : -1;
  ZynGPUEventHandlerCollection_release(c);
  return result;
}

int ZynGPUApplication_removeEventHandler(ZynGPUApplication *app, ZynGPUEventHandlerFn fn,
                                         void *data) {
  ZynGPUEventHandlerCollection *c =
      ZynGPUEventHandlerCollection_retain(readField(app, &ZynGPUApplication::handlers));
  // An application that never had a handler has no collection, and the removal then reports -1.
  const int result = c ? ZynGPUEventHandlerCollection_remove(c, fn, data) : -1;
  ZynGPUEventHandlerCollection_release(c);
  return result;
}

ZynGPUEventHandler *ZynGPUApplication_findEventHandler(ZynGPUApplication *app,
                                                       ZynGPUEventHandlerFn fn, void *data) {
  ZynGPUEventHandlerCollection *c =
      ZynGPUEventHandlerCollection_retain(readField(app, &ZynGPUApplication::handlers));
  ZynGPUEventHandler *h = ZynGPUEventHandlerCollection_find(c, fn, data);
  ZynGPUEventHandlerCollection_release(c);
  return h;
}

int ZynGPUApplication_hasEventHandler(ZynGPUApplication *app, ZynGPUEventHandlerFn fn, void *data) {
  return ZynGPUApplication_findEventHandler(app, fn, data) != nullptr;
}

ZynGPUInputManager *ZynGPUApplication_getInputManager(ZynGPUApplication *app) {
  // Available only while the application is opened or running. The pointer, focus, hover and
  // capture functions below all obtain the manager here, so before opening and after termination
  // they pass null on.
  return ZynGPUApplication_isOpen(app) ? app->input : nullptr;
}

ZynGPUInputPointer *ZynGPUApplication_getPointer(ZynGPUApplication *app) {
  return ZynGPUInputManager_getPointer(ZynGPUApplication_getInputManager(app));
}
ZynGPUInputPointer *ZynGPUApplication_getDefaultPointer(ZynGPUApplication *app) {
  return ZynGPUInputManager_getDefaultPointer(ZynGPUApplication_getInputManager(app));
}
int ZynGPUApplication_grabPointer(ZynGPUApplication *app, ZynGPUView *view, int32_t op) {
  return ZynGPUInputManager_grabPointer(ZynGPUApplication_getInputManager(app), view, op);
}
int ZynGPUApplication_setFocus(ZynGPUApplication *app, ZynGPUView *view, int32_t on) {
  return ZynGPUInputManager_setFocus(ZynGPUApplication_getInputManager(app), view, on);
}
ZynGPUView *ZynGPUApplication_getFocus(ZynGPUApplication *app) {
  return ZynGPUInputManager_getFocus(ZynGPUApplication_getInputManager(app));
}
int ZynGPUApplication_hover(ZynGPUApplication *app, ZynGPUView *view, int32_t op) {
  return ZynGPUInputManager_hover(ZynGPUApplication_getInputManager(app), view, op);
}
ZynGPUView *ZynGPUApplication_getHovered(ZynGPUApplication *app) {
  return ZynGPUInputManager_getHovered(ZynGPUApplication_getInputManager(app));
}
int ZynGPUApplication_capture(ZynGPUApplication *app, ZynGPUView *view, int32_t op) {
  return ZynGPUInputManager_capture(ZynGPUApplication_getInputManager(app), view, op);
}
ZynGPUView *ZynGPUApplication_getCapture(ZynGPUApplication *app) {
  return ZynGPUInputManager_getCapture(ZynGPUApplication_getInputManager(app));
}

int ZynGPUApplication_setRuntime(ZynGPUApplication *app, ZynRuntime *runtime) {
  if (!app) return -1;
  // Retained before the old runtime is released, so that setting the same one twice is harmless.
  // Null clears it.
  ZynRuntime_retain(runtime);
  ZynRuntime *old;
  {
    ObjectLock hold(app);
    old = app->runtime;
    app->runtime = runtime;
  }
  ZynRuntime_release(old);
  return 0;
}
ZynRuntime *ZynGPUApplication_getRuntime(ZynGPUApplication *app) {
  return readField(app, &ZynGPUApplication::runtime);
}
int32_t ZynGPUApplication_argumentCount(ZynGPUApplication *app) {
  // Without a runtime the count is 0, and ZynGPUApplication_arguments correspondingly returns
  // null.
  ZynRuntime *r = ZynGPUApplication_getRuntime(app);
  return r ? ZynRuntime_getArgc(r) : 0;
}
char **ZynGPUApplication_arguments(ZynGPUApplication *app) {
  ZynRuntime *r = ZynGPUApplication_getRuntime(app);
  return r ? ZynRuntime_getArgv(r) : nullptr;
}

int ZynGPUApplication_setProperty(ZynGPUApplication *app, const char *name, void *value) {
  if (!app || !name || !*name) return -1;
  ObjectLock hold(app);
  // The address of the map pointer is passed because the map starts out null; getProperty
  // therefore checks for a missing map.
  return zyngpu::detail::setNamedPointer(&app->properties, name, value);
}

void *ZynGPUApplication_getProperty(ZynGPUApplication *app, const char *name) {
  if (!app || !name) return nullptr;
  ObjectLock hold(app);
  return app->properties ? ZynHashmap_get(app->properties, name) : nullptr;
}

int ZynGPUApplication_setMonitorLayout(ZynGPUApplication *app, ZynGPUMonitorLayout *layout) {
  if (!app) return -1;
  // Follows the same retain, swap, release order as the shared context. Here null clears the
  // layout and still returns 0.
  ZynGPUMonitorLayout_retain(layout);
  ZynGPUMonitorLayout *old;
  {
    ObjectLock hold(app);
    old = app->monitorLayout;
    app->monitorLayout = layout;
  }
  ZynGPUMonitorLayout_release(old);
  return 0;
}

ZynGPUMonitorLayout *ZynGPUApplication_getMonitorLayout(ZynGPUApplication *app) {
  // Gives no reference of its own: a later setMonitorLayout or termination may free the layout
  // unless the caller retains it.
  return readField(app, &ZynGPUApplication::monitorLayout);
}

}  // extern "C"
