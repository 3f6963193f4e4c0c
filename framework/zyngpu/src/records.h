// The records behind the GPU layer's opaque types. The application, its windows, views, input
// manager and events reach into one another's fields, so they are laid out here once.
#pragma once

#include <mutex>

#include "zyngpu/event.h"
#include "zyngpu/input.h"
#include "zyngpu/view.h"
#include "zyngpu/window.h"
#include "zynsal/event.h"
#include "zynsal/hashmap.h"
#include "zynsal/list.h"
#include "zynsal/lock.h"
#include "zynsal/queue.h"

struct ZynGPUViewOps {
  ZynGPUViewDestroyFn onDestroy;
  ZynGPUViewResizeFn resize;
  ZynGPUViewMoveFn move;
  ZynGPUViewGeometryFn setGeometry;
  ZynGPUViewRedrawFn redraw;
  ZynGPUViewWritePixelsFn writePixels;
  ZynGPUViewFillFn fill;
  ZynGPUViewMapFn map;
  ZynGPUViewMapFn unmap;
  ZynGPUViewFlagFn focusChanged;
  ZynGPUViewFlagFn focusableChanged;
  ZynGPUViewOpFn raise;
  ZynGPUViewOpFn reshape;
  ZynGPUViewReparentFn reparent;
  ZynGPUViewMakeCurrentFn makeCurrent;
  ZynGPUViewLeaveCurrentFn leaveCurrent;
  ZynGPUViewSwapFn swapBuffers;
  ZynGPUViewSwapIntervalFn setSwapInterval;
};

// Delivery and the posting paths read and fill events directly; event.h's accessors are the
// public face of the same record.
struct ZynGPUEvent {
  uint32_t serial;
  uint16_t type;
  uint16_t code;
  int32_t value;
  int32_t extra;
  int32_t data[2];
  int32_t aux;
  ZynGPUWindow *window;
  ZynGPUView *view;
  void *device;
  bool held;          // queueing took the references on window, view and device
  ZynGPUEvent *next;  // the queue's link (or the spare list's)
};

struct ZynGPUApplication {
  ZynMutex objectLock;  // the small fields below: held for one read or store
  ZynMPRMutex *lock;    // the application lock (open, start, terminate, window walks)
  int32_t windowSystem;
  ZynGPUAppTerminateFn terminateHook;
  ZynGPUAppWindowFn windowHook;
  ZynGPUAppCreateWindowFn createWindowHook;
  ZynGPUAppCreateViewFn createViewHook;
  ZynGPUAppFrameFn frameHook;
  ZynGPUAppRunFn runHook;
  ZynGPUAppAuxFn auxHook;
  ZynGPUViewOps viewOps;
  ZynGPUIconImage *defaultIcon;
  ZynEventDispatcher *dispatcher;
  ZynThreadId ownerThread;  // read and written with atomic builtins
  ZynGPUCommandBuffer *commands;
  ZynGPUEventQueue *events;
  ZynGPUInputManager *input;
  ZynGPUMonitorLayout *monitorLayout;
  ZynMPTls *currentView;  // per thread: a ZynWeakRef to the view current there
  ZynRuntime *runtime;
  ZynHashmap *properties;
  ZynHashmap *windows;            // window pointer -> its native-id entry (or null)
  ZynHashmap *windowsByNativeId;  // native id bytes -> window
  int32_t idCounter;
  ZynGPUAppStartFn startHook;
  void *startData;
  ZynGPUAppTerminatedFn terminatedHook;
  void *terminatedData;
  ZynGPUEventHandlerCollection *handlers;
  ZynGPUContext *sharedContext;
  void *hostData;
  void *userData;
  int32_t state;
  uint8_t option1;
};

struct ZynGPUView {
  ZynMPRMutex *lock;
  ZynGPUApplication *application;
  ZynGPUContext *context;
  ZynGPULayout *layout;
  int32_t currentDepth;
  ZynThreadId currentThread;
  void *ownerData;
  void *userData;
  ZynGPUView *mark;
  uint32_t id;
  int32_t state;
  int32_t surfaceAttached;
  ZynHashmap *properties;
  uint16_t debugRequested, debugApplied;
  int32_t swapInterval, appliedSwapInterval;
  int32_t glReady;
  int32_t glApi, glVersion, coreProfile;
  uint8_t focused;
  uint8_t focusable;
  uint8_t hasVertexArray;
  uint32_t vertexArray;
  ZynGPUWindow *window;  // root views only; not retained
  ZynGPUView *parent;    // retained
  int32_t x, y, width, height;
  int32_t surfaceWidth, surfaceHeight;
  uint32_t background;
  int32_t engine;
  int32_t platform;
  ZynGPURenderer *renderer;
  int32_t continuous;
  int32_t pendingRedisplay;  // atomic
  ZynGPUEventHandlerCollection *handlers, *immediateHandlers;
  ZynGPUViewHookFn destroyHook;
  ZynGPUViewUpdateFn updateHook;
  ZynGPUViewHookFn redrawHook;
  uint8_t updating, rendering;
};

struct ZynGPULayout {
  ZynGPUView *view;  // retained
  int32_t type;
  ZynList *children;  // one reference per child
  int32_t width, height;
  int32_t hasFocusable;  // atomic: some view of this subtree is focusable
};

struct ZynGPUWindow {
  ZynMutex objectLock;  // the geometry request fields
  ZynMPRMutex *lock;
  ZynGPUApplication *application;
  void *hostData;
  void *userData;
  uint32_t id;
  int32_t state;
  int32_t mode;
  ZynGPUView *rootView;
  ZynGPUEventHandlerCollection *handlers, *immediateHandlers;
  ZynGPUWindowHookFn onTerminate, release;
  ZynGPUWindowResizeFn resize;
  ZynGPUWindowMoveFn move;
  ZynGPUWindowGeometryFn setGeometry;
  ZynGPUWindowModeFn setMode;
  ZynGPUWindowGrabFn grabPointer;
  ZynGPUWindowOpFn focus;
  ZynGPUWindowHookFn destroy;
  ZynGPUWindowOpFn show, hide;
  ZynGPUWindowIconFn setIcon;
  ZynGPUWindowTitleFn setTitle;
  int32_t requestFlags;
  int32_t requestX, requestY, requestWidth, requestHeight;
  int32_t initialFlags;
  int32_t initialX, initialY, initialWidth, initialHeight;
  int32_t x, y, width, height;
  float scaleX, scaleY;
  float pixelRatioX, pixelRatioY;
};

struct ZynGPUContext {
  ZynGPUApplication *application;
  void *userData;
  void *native;
  int32_t platform;
  ZynGPUContextDestroyFn destroyHook;
  ZynGPUContextCurrentFn currentHook;
};

struct HandlerSet;

namespace zyngpu {

// Lock helpers that log the view lock's messages.
int lockView(ZynGPUView *view);
void unlockView(ZynGPUView *view);

// The owner thread test without taking the object lock.
bool onOwnerThread(ZynGPUApplication *app);

// Xlib has one error handler for the process: whoever replaces it for a while and then puts the
// one before back (the GLX trap), or installs the layer's own, does so under this lock, so no
// two of them take each other's handler for the one to restore.
std::mutex &xErrorHandlerLock();

// Whether a view or one of its descendants redraws continuously or has a redisplay pending.
bool wantsPass(ZynGPUView *view);

// The state read under the object lock.
int32_t appState(ZynGPUApplication *app);

// Queues an event taking over the caller's reference: 0, -1 when it is queued already, -2 when
// the queue is closed.
int adoptEvent(ZynGPUEventQueue *q, ZynGPUEvent *event);
// What a poster sets in a new event (the targets without references, as the setters take them).
struct EventFields {
  int32_t type, code, value, extra, x, y, aux;
  ZynGPUWindow *window;
  ZynGPUView *view;
  void *device;
};
// Sets them in an event that is not queued.
void fillEvent(ZynGPUEvent *e, const EventFields &f);
// Makes an event of those fields and queues it: a spare event is taken, filled and linked under
// one hold of the queue lock. 0, or -1 (closed queue, no memory).
int queueNewEvent(ZynGPUEventQueue *q, const EventFields &fields);
// Posts a new event of those fields to the application, as ZynGPUApplication_newEvent, the
// setters and ZynGPUApplication_postEvent do; in one step unless immediate handlers must see it
// before it is queued.
int postNewEvent(ZynGPUApplication *app, const EventFields &fields);
// Takes up to n of the oldest events in one step, linked in order. After delivery each goes
// through doneWithEvent (which returns the next one), collecting the events nobody else holds
// as spares, which returnSpares gives back to the queue for reuse.
ZynGPUEvent *takeEvents(ZynGPUEventQueue *q, uint64_t n);
// A pass's spares. The queue keeps at most `keep` of them, spareAllowance of the events the
// pass delivers: a fixed minimum, or all of them, so a burst that comes back every pass is made
// from the last one's events rather than new memory, and a smaller pass gives the rest back.
struct Spares {
  ZynGPUEvent *head;
  uint64_t count;
  uint64_t keep;
};
uint64_t spareAllowance(uint64_t delivered);
ZynGPUEvent *doneWithEvent(ZynGPUEvent *event, Spares *spares);
void returnSpares(ZynGPUEventQueue *q, Spares *spares);
// A delivery pass keeps the handler set it walked last for one collection: while the collection
// still publishes that set, the next event walks it without taking the collection's lock. The
// hold keeps the set (not the collection) alive until releaseHeld.
struct HeldHandlers {
  HandlerSet *set;
};
int dispatchHeld(ZynGPUEventHandlerCollection *c, ZynGPUEvent *event, HeldHandlers *held);
void releaseHeld(HeldHandlers *held);
// Termination: the queued and spare events go, and the queue makes and takes no more.
int closeEventQueue(ZynGPUEventQueue *q);
// A window's or view's state is read on any thread (posts check it) and changed on the owner
// thread and by a termination begun on another one.
template <typename T>
int32_t stateOf(const T *object) {
  return __atomic_load_n(&object->state, __ATOMIC_ACQUIRE);
}
template <typename T>
void setState(T *object, int32_t state) {
  __atomic_store_n(&object->state, state, __ATOMIC_RELEASE);
}
// Termination: the buffer takes no more commands (a push gives -1, so the poster drops the
// references its command would have given back); what is queued stays for one last run.
int closeCommandBuffer(ZynGPUCommandBuffer *buffer);

}  // namespace zyngpu
