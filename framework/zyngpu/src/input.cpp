// The input manager: focus, hover, the pointer hold, capture and touch points, and the events
// they turn into, aimed at the right view in that view's coordinates. Events are posted outside
// the manager's lock, so handlers may call back into the manager.
#include "zyngpu/input.h"

#include <cstring>
#include <vector>

#include "records.h"
#include "zyngpu/evdev.h"
#include "zyngpu_internal.h"

// Keeps the state of pointers, touches, focus, hover and capture, and turns calls about input into
// events for the application. The pointer, touch and key calls change or read that state under the
// manager's lock, choose a target view and hand it to post or ZynGPUInputManager_postEvent. Device
// events take another path, from device to provider to manager to application. The manager retains
// its views, pointers and provider, while pointers and providers refer back to it weakly, so no
// reference cycle forms. After ZynGPUInputManager_shutdown the primary pointer is null and the
// mouse calls return early.
struct ZynGPUInputPointer {
  ZynWeakRef *manager;
  ZynWeakRef *view;  // the view whose coordinates x, y are in; null: screen
  ZynHashmapEntry *mapEntry;
  int32_t state;  // 0 none, 1 down, 2 up, 3 cancelled
  int32_t id;
  int32_t x, y;
  int32_t pressure;
  uint32_t buttons;
};

struct ZynGPUInputManager {
  ZynMPRMutex *lock;
  ZynWeakRef *application;
  // ZynGPUInputManager_forgetView or a shutdown has to clear these, or the manager keeps a
  // discarded view alive.
  ZynGPUView *focus, *hovered, *capture;  // retained
  int32_t captureMode;
  int32_t state;  // 1 active, 2 shut down
  // Last id given out. It starts at zero and is raised before use, so the first pointer gets 1 and
  // 0 is left for a pointer without a manager.
  int32_t pointerIds;
  ZynGPUInputPointer *defaultPointer;
  // The pointer that the mouse calls act on. It starts as a second reference to the default
  // pointer, so both fields are released separately.
  ZynGPUInputPointer *primaryPointer;
  ZynHashmap *pointers;  // name bytes -> touch pointer, insertion order
  ZynGPUInputProvider *provider;
};

struct ZynGPUInputProvider {
  ZynWeakRef *manager;
  void *data;
  ZynGPUInputProviderDestroyFn destroyHook;
  ZynGPUInputProviderPollFn pollHook;
};

// A device retains its provider, so the provider outlives its devices.
struct ZynGPUInputDevice {
  ZynGPUInputProvider *provider;
  void *data;
  ZynGPUInputDeviceDestroyFn destroyHook;
};

namespace {

// Locks the manager for the length of a scope. Code that posts events or runs hooks closes the
// scope first.
struct Hold {
  explicit Hold(ZynGPUInputManager *m) : lock(m->lock) { ZynMPRMutex_lock(lock); }
  ~Hold() { ZynMPRMutex_unlock(lock); }
  ZynMPRMutex *lock;
};

// Swaps a retained view field.
void assign(ZynGPUView **slot, ZynGPUView *view) {
  // The new view is retained before the old one is released, so assigning the view already in the
  // slot cannot drop its last reference.
  ZynGPUView_retain(view);
  ZynGPUView *old = *slot;
  *slot = view;
  ZynGPUView_release(old);
}

// Gives a new reference that the caller must release, or null when the pointer has no view and its
// position is in screen coordinates.
ZynGPUView *pointerView(ZynGPUInputPointer *p) {
  return p && p->view ? static_cast<ZynGPUView *>(ZynWeakRef_get(p->view)) : nullptr;
}

// The reference is weak, so a pointer resting on a view does not keep it alive. Callers change x
// and y along with it, because the view decides what the coordinates mean.
void setPointerView(ZynGPUInputPointer *p, ZynGPUView *view) {
  ZynWeakRef *old = p->view;
  p->view = view ? ZynObject_weakRef(view) : nullptr;
  ZynWeakRef_release(old);
}

// Builds an event and posts it. Button events carry the button number in value; touch events carry
// the pointer id there and the pressure in aux. The coordinates must already be the target's own.
// Gives -1 when no event can be made.
int post(ZynGPUInputManager *m, int32_t type, ZynGPUView *view, ZynGPUWindow *window,
         int32_t value = 0, int32_t x = 0, int32_t y = 0, int32_t aux = 0) {
  ZynGPUEvent *e = ZynGPUInputManager_newEvent(m);
  if (!e) return -1;
  ZynGPUEvent_setType(e, type);
  ZynGPUEvent_setView(e, view);
  ZynGPUEvent_setWindow(e, window);
  ZynGPUEvent_setValue(e, value);
  ZynGPUEvent_setData(e, x, y);
  ZynGPUEvent_setAux(e, aux);
  return ZynGPUInputManager_postEvent(m, e);
}

// The view is told first and then, if it is the root of a window, the window. The enter function
// below uses the opposite order, so the two nest.
int leave(ZynGPUInputManager *m, ZynGPUView *view) {
  if (post(m, ZYNGPU_EVENT_POINTER_LEAVE, view, nullptr) != 0) return -1;
  if (ZynGPUView_isWindowRoot(view))
    return post(m, ZYNGPU_EVENT_POINTER_LEAVE, nullptr, ZynGPUView_getRootWindow(view));
  return 0;
}

int enter(ZynGPUInputManager *m, ZynGPUView *view) {
  if (ZynGPUView_isWindowRoot(view) &&
      post(m, ZYNGPU_EVENT_POINTER_ENTER, nullptr, ZynGPUView_getRootWindow(view)) != 0)
    return -1;
  return post(m, ZYNGPU_EVENT_POINTER_ENTER, view, nullptr);
}

// Leaves from the view up to, not including, stop.
void leaveUpTo(ZynGPUInputManager *m, ZynGPUView *from, ZynGPUView *stop) {
  // With a null stop the walk goes on to the root. It ends early at the first leave that can't be
  // posted.
  for (ZynGPUView *v = from; v && v != stop; v = ZynGPUView_getParent(v, nullptr, nullptr))
    if (leave(m, v) != 0) break;
}

// Borrowed: no reference is added, unlike ZynGPUInputManager_getPointer.
ZynGPUInputPointer *primary(ZynGPUInputManager *m) { return m ? m->primaryPointer : nullptr; }

void *managerInit(void *object, int32_t) {
  auto *m = static_cast<ZynGPUInputManager *>(object);
  std::memset(m, 0, sizeof *m);
  m->lock = ZynMPRMutex_new();
  // A manager without a lock is refused here, because Hold locks it without checking.
  return m->lock ? m : nullptr;
}

void releaseViews(ZynGPUInputManager *m) {
  assign(&m->focus, nullptr);
  assign(&m->hovered, nullptr);
  assign(&m->capture, nullptr);
}

// The pointer map runs this as an entry is removed. Whoever still holds the pointer then sees it
// as up, and the cleared mapEntry keeps forgetPointer from removing the same entry twice.
void markUp(ZynHashmapEntry *entry, void *) {
  auto *p = static_cast<ZynGPUInputPointer *>(ZynHashmapEntry_getValue(entry, nullptr));
  // An entry may have no value when ZynGPUInputManager_getNamedPointer gives up on a half-made
  // one.
  if (p) {
    p->state = 2;
    p->mapEntry = nullptr;
  }
}

void managerDestroy(void *object) {
  auto *m = static_cast<ZynGPUInputManager *>(object);
  // Shutdown comes first because it still needs the lock and the provider; the lock is the last
  // thing released.
  ZynGPUInputManager_shutdown(m);
  ZynGPUInputProvider_release(m->provider);
  ZynWeakRef_release(m->application);
  ZynMPRMutex_release(m->lock);
}

void *pointerInit(void *object, int32_t) {
  std::memset(object, 0, sizeof(ZynGPUInputPointer));
  return object;
}

void pointerDestroy(void *object) {
  auto *p = static_cast<ZynGPUInputPointer *>(object);
  ZynWeakRef_release(p->manager);
  ZynWeakRef_release(p->view);
}

void *providerInit(void *object, int32_t) {
  std::memset(object, 0, sizeof(ZynGPUInputProvider));
  return object;
}

void providerDestroy(void *object) {
  auto *p = static_cast<ZynGPUInputProvider *>(object);
  // The hook runs while the manager reference and data are still in place, so it can use the
  // provider's getters.
  if (p->destroyHook) p->destroyHook(p);
  ZynWeakRef_release(p->manager);
}

void *deviceInit(void *object, int32_t) {
  std::memset(object, 0, sizeof(ZynGPUInputDevice));
  return object;
}

void deviceDestroy(void *object) {
  auto *d = static_cast<ZynGPUInputDevice *>(object);
  // The hook runs before the provider is released, so ZynGPUInputDevice_getProvider still works
  // inside it.
  if (d->destroyHook) d->destroyHook(d);
  ZynGPUInputProvider_release(d->provider);
}

// The device itself goes into the event, which lets a receiver tell several devices apart.
int deviceEvent(ZynGPUInputDevice *d, int32_t type, int32_t code, int32_t value) {
  return d ? zyngpu::detail::postDeviceEvent(d->provider, d, type, code, value) : -1;
}

// A negative length means that the name ends in a null byte. A null name then counts as length 0,
// which the callers reject.
int32_t nameLength(const char *name, int32_t length) {
  return length < 0 ? int32_t(name ? std::strlen(name) : 0) : length;
}

// Shared by touch move and touch up. A given view is the target as it stands, with x and y already
// in its coordinates and no search for a deeper view, unlike touch down. Without one, x and y are
// screen coordinates and are converted to the view the pointer already has.
int touchUpdate(ZynGPUInputManager *m, ZynGPUInputPointer *p, ZynGPUView *view, int32_t x,
                int32_t y, int32_t type) {
  if (!m || !p) return -1;
  ZynGPUView *target;
  int32_t pressure;
  {
    Hold hold(m);
    if (view) {
      target = ZynGPUView_retain(view);
    } else {
      target = pointerView(p);
      ZynGPUView_convertPoint(nullptr, x, y, target, &x, &y);
    }
    p->x = x, p->y = y;
    // Pressure is cleared before it is copied below, so the up event reports 0.
    if (type == ZYNGPU_EVENT_TOUCH_UP) p->pressure = 0, p->state = 2;
    pressure = p->pressure;
  }
  // The event uses the local copies, as the lock is no longer held. With no target the pointer is
  // still updated, but nothing is posted and the result is 0.
  const int result = target ? post(m, type, target, nullptr, p->id, x, y, pressure) : 0;
  ZynGPUView_release(target);
  return result;
}

void forgetPointer(ZynGPUInputManager *m, ZynGPUInputPointer *p) {
  Hold hold(m);
  // The entry is null for a pointer that was never in the map, such as the default one, or has
  // already left it. Removal drops the map's reference, so a caller that goes on using the pointer
  // must hold its own.
  if (p->mapEntry && m->pointers) ZynHashmap_removeEntry(m->pointers, p->mapEntry);
}

}  // namespace

namespace zyngpu::detail {

int postAppEvent(ZynGPUApplication *app, void *device, int32_t type, int32_t code, int32_t value) {
  // The braces zero the fields that are not set here, so a device event carries no leftover
  // values.
  zyngpu::EventFields f{};
  f.type = type, f.code = code, f.value = value, f.device = device;
  return zyngpu::postNewEvent(app, f);
}

// The application is resolved once for both the new event and its post.
int postManagerEvent(ZynGPUInputManager *m, void *device, int32_t type, int32_t code,
                     int32_t value) {
  ZynGPUApplication *app = ZynGPUInputManager_getApplication(m);
  const int result = postAppEvent(app, device, type, code, value);
  ZynGPUApplication_release(app);
  return result;
}

// The manager is resolved from the provider's weak reference and held until the event has been
// posted.
int postDeviceEvent(ZynGPUInputProvider *provider, void *device, int32_t type, int32_t code,
                    int32_t value) {
  ZynGPUInputManager *m = provider ? ZynGPUInputProvider_getManager(provider) : nullptr;
  const int result = postManagerEvent(m, device, type, code, value);
  ZynGPUInputManager_release(m);
  return result;
}

void setInputProvider(ZynGPUInputManager *m, ZynGPUInputProvider *provider) {
  if (!m) return;
  ZynGPUInputProvider_retain(provider);
  ZynGPUInputProvider *old;
  {
    Hold hold(m);
    // The old provider is swapped out under the lock but released after it, because dropping the
    // last reference runs its destroy hook.
    old = m->provider;
    m->provider = provider;
  }
  ZynGPUInputProvider_release(old);
}

}  // namespace zyngpu::detail

extern "C" {

ZYN_CLASS_DEFINE(ZynGPUInputManager, "ZynGPUInputManager", sizeof(ZynGPUInputManager), managerInit,
                 managerDestroy, nullptr)
ZYN_CLASS_DEFINE(ZynGPUInputPointer, "ZynGPUInputPointer", sizeof(ZynGPUInputPointer), pointerInit,
                 pointerDestroy, nullptr)
ZYN_CLASS_DEFINE(ZynGPUInputProvider, "ZynGPUInputProvider", sizeof(ZynGPUInputProvider),
                 providerInit, providerDestroy, nullptr)
ZYN_CLASS_DEFINE(ZynGPUInputDevice, "ZynGPUInputDevice", sizeof(ZynGPUInputDevice), deviceInit,
                 deviceDestroy, nullptr)

ZynGPUInputManager *ZynGPUInputManager_new(ZynGPUApplication *app) {
  auto *m = static_cast<ZynGPUInputManager *>(ZynGPUInputManager_alloc());
  if (!m) return nullptr;
  m->application = app ? ZynObject_weakRef(app) : nullptr;
  m->state = 1;
  // As the first pointer made it gets id 1. It never enters the name map, so
  // ZynGPUInputManager_countPointers and ZynGPUInputManager_pointerAt leave it out.
  m->defaultPointer = ZynGPUInputPointer_new(m);
  m->primaryPointer = ZynGPUInputPointer_retain(m->defaultPointer);
  m->provider = ZynGPUEvdev_newProvider(m);
  return m;
}

// Ends input in stages: the state and the two fixed pointers, the named pointers, the devices,
// then the views. It may run twice, since managerDestroy calls it even after an explicit shutdown;
// the second run finds the pointers and views already null. The provider object stays until the
// manager is destroyed.
int ZynGPUInputManager_shutdown(ZynGPUInputManager *m) {
  if (!m) return -1;
  ZynGPUInputPointer *def, *prim;
  {
    Hold hold(m);
    m->state = 2;
    def = m->defaultPointer, prim = m->primaryPointer;
    m->defaultPointer = m->primaryPointer = nullptr;
  }
  ZynGPUInputPointer_release(def);
  ZynGPUInputPointer_release(prim);
  ZynGPUInputManager_clearPointers(m);
  ZynGPUInputProvider *provider;
  {
    Hold hold(m);
    // This reference keeps the provider alive through the closing below, even if setInputProvider
    // replaces it meanwhile.
    provider = ZynGPUInputProvider_retain(m->provider);
  }
  zyngpu::detail::closeInputDevices(provider);
  ZynGPUInputProvider_release(provider);
  Hold hold(m);
  releaseViews(m);  // they hold the application: nothing may keep it alive past termination
  return 0;
}

int ZynGPUInputManager_clearPointers(ZynGPUInputManager *m) {
  if (!m) return -1;
  ZynHashmap *map;
  {
    Hold hold(m);
    // The map is detached under the lock and released outside it, so other threads see either the
    // full map or none. A later ZynGPUInputManager_getNamedPointer starts a new one.
    map = m->pointers;
    m->pointers = nullptr;
  }
  ZynHashmap_release(map);  // each pointer is marked up as its entry goes
  return 0;
}

int ZynGPUInputManager_isShutDown(ZynGPUInputManager *m) { return m && m->state == 2; }

// Returns a reference that the caller must release, or null when there is no application.
ZynGPUApplication *ZynGPUInputManager_getApplication(ZynGPUInputManager *m) {
  return m && m->application ? static_cast<ZynGPUApplication *>(ZynWeakRef_get(m->application))
                             : nullptr;
}

ZynGPUEvent *ZynGPUInputManager_newEvent(ZynGPUInputManager *m) {
  ZynGPUApplication *app = ZynGPUInputManager_getApplication(m);
  ZynGPUEvent *e = ZynGPUApplication_newEvent(app);
  ZynGPUApplication_release(app);
  return e;
}

// Takes over the event whatever the outcome: with no application left it is disposed of here and
// the result is -1. Callers therefore never free it after this call.
int ZynGPUInputManager_postEvent(ZynGPUInputManager *m, ZynGPUEvent *event) {
  ZynGPUApplication *app = ZynGPUInputManager_getApplication(m);
  const int result = app ? ZynGPUApplication_postEvent(app, event) : -1;
  if (!app) ZynGPUEventQueue_dispose(nullptr, event);
  ZynGPUApplication_release(app);
  return result;
}

ZynGPUInputPointer *ZynGPUInputManager_getPointer(ZynGPUInputManager *m) {
  if (!m) return nullptr;
  Hold hold(m);
  return ZynGPUInputPointer_retain(m->primaryPointer);
}

ZynGPUInputPointer *ZynGPUInputManager_getDefaultPointer(ZynGPUInputManager *m) {
  if (!m) return nullptr;
  Hold hold(m);
  return ZynGPUInputPointer_retain(m->defaultPointer);
}

// Op 1 gives the hold to view, 0 and 2 give it up if view has it, and 3 asks whether view has it.
// Giving up returns 0 in either case, and no event is posted.
int ZynGPUInputManager_grabPointer(ZynGPUInputManager *m, ZynGPUView *view, int32_t op) {
  ZynGPUInputPointer *p = primary(m);
  if (!p) return 0;
  Hold hold(m);
  ZynGPUView *holder = pointerView(p);
  int result = 0;
  if (op == 1) {
    if (holder != view) {
      // The position is converted along with the holder, so the pointer stays at the same place on
      // the screen. For a holder with its corner at screen (100, 50), screen position (110, 70)
      // becomes (10, 20).
      ZynGPUView_convertPoint(holder, p->x, p->y, view, &p->x, &p->y);
      setPointerView(p, view);
    }
    result = 1;
  } else if (op == 0 || op == 2) {
    // Without the null check a null view would match a pointer that has no holder.
    if (view && holder == view) {
      ZynGPUView_convertPoint(holder, p->x, p->y, nullptr, &p->x, &p->y);
      setPointerView(p, nullptr);
    }
  } else if (op == 3) {
    result = holder == view;
  }
  ZynGPUView_release(holder);
  return result;
}

// Op 1 moves the focus to view, or clears it for a null view; op 0 takes it away only if view has
// it; another op just asks. The result tells whether view has the focus afterwards. Focusing the
// view that already has it notifies nobody.
int ZynGPUInputManager_setFocus(ZynGPUInputManager *m, ZynGPUView *view, int32_t op) {
  if (!m) return 0;
  ZynGPUView *old = nullptr;
  ZynGPUView *gained = nullptr;
  int result;
  {
    Hold hold(m);
    if (op == 1 && m->focus != view) {
      old = m->focus;  // its reference moves here
      m->focus = ZynGPUView_retain(view);
      gained = view;
    } else if (op == 0 && view && m->focus == view) {
      old = m->focus;
      m->focus = nullptr;
    }
    result = view && m->focus == view;
  }
  // The state is final before either view is told, and the lock is free, so these calls may query
  // or move the focus. The loser is told before the winner.
  if (old) ZynGPUView_focusOut(old);
  if (gained) ZynGPUView_focusIn(gained);
  ZynGPUView_release(old);
  return result;
}

int ZynGPUInputManager_changeFocus(ZynGPUInputManager *m, ZynGPUView *view) {
  return ZynGPUInputManager_setFocus(m, view, 1);
}

// Makes a getter that retains the view under the lock, so a change on another thread cannot
// release it first. The caller must release the result.
#define ZYNGPU_INPUT_VIEW_GETTER(Name, field)                       \
  ZynGPUView *ZynGPUInputManager_get##Name(ZynGPUInputManager *m) { \
    if (!m) return nullptr;                                         \
    Hold hold(m);                                                   \
    return ZynGPUView_retain(m->field);                             \
  }
ZYNGPU_INPUT_VIEW_GETTER(Focus, focus)
ZYNGPU_INPUT_VIEW_GETTER(Hovered, hovered)
ZYNGPU_INPUT_VIEW_GETTER(Capture, capture)
#undef ZYNGPU_INPUT_VIEW_GETTER

int ZynGPUInputManager_hover(ZynGPUInputManager *m, ZynGPUView *view, int32_t op) {
  // Op 1 moves the hover to view, 0 takes it off view, and another op asks whether view itself is
  // hovered. A null view clears the hover whatever the op and returns -1.
  if (!m) return -1;
  // This own reference keeps the old view alive while its leave events are posted and the field is
  // replaced.
  ZynGPUView *hovered = ZynGPUInputManager_getHovered(m);
  int result = 0;
  if (!view) {
    leaveUpTo(m, hovered, nullptr);
    Hold hold(m);
    assign(&m->hovered, nullptr);
    result = -1;
  } else if (op == 1) {
    if (hovered != view) {
      // Views above both the old and the new one stay hovered and get no event. Going from C in
      // A/B/C to D in A/D posts leave for C and B, then enter for D, and nothing for A.
      ZynGPUView *common = hovered ? ZynGPUView_commonAncestor(view, hovered) : nullptr;
      leaveUpTo(m, hovered, common);
      {
        Hold hold(m);
        assign(&m->hovered, view);
      }
      std::vector<ZynGPUView *> chain;  // from the view up to, not including, the common one
      for (ZynGPUView *v = view; v && v != common; v = ZynGPUView_getParent(v, nullptr, nullptr))
        chain.push_back(v);
      // The chain was gathered from the view upwards, so it is walked backwards to let a parent be
      // entered before its child.
      for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (enter(m, *it) != 0) break;
    }
    result = 1;
  } else if (op == 0) {
    // Acts only when the hovered view is in the branch of view. With C hovered in A/B/C, op 0 on B
    // posts leave for C and B and makes A hovered. A gets no enter event because it was never
    // left.
    if (hovered && ZynGPUView_isAncestor(view, hovered)) {
      ZynGPUView *parent = ZynGPUView_getParent(view, nullptr, nullptr);
      leaveUpTo(m, hovered, parent);
      Hold hold(m);
      assign(&m->hovered, parent);
    }
  } else {
    result = hovered == view;
  }
  ZynGPUView_release(hovered);
  return result;
}

// Op 1 takes the capture even from another view, and a null view clears it; the result is 1 both
// ways. Op 0 gives it up only if view has it, and another op asks. No event is posted.
int ZynGPUInputManager_capture(ZynGPUInputManager *m, ZynGPUView *view, int32_t op) {
  if (!m) return 0;
  Hold hold(m);
  if (op == 1) {
    assign(&m->capture, view);
    m->captureMode = view ? 1 : 0;
    return 1;
  }
  if (op == 0) {
    if (view && m->capture == view) {
      assign(&m->capture, nullptr);
      m->captureMode = 0;
    }
    return 0;
  }
  return view && m->capture == view;
}

// Drops a view from all four roles. With op 0 each call changes something only where this view is
// involved, so the focus or capture of another view stays. The focus and hover steps can still
// notify the view.
int ZynGPUInputManager_forgetView(ZynGPUInputManager *m, ZynGPUView *view) {
  if (!m || !view) return -1;
  ZynGPUInputManager_grabPointer(m, view, 0);
  ZynGPUInputManager_setFocus(m, view, 0);
  ZynGPUInputManager_hover(m, view, 0);
  ZynGPUInputManager_capture(m, view, 0);
  return 0;
}

// With a view, x and y are in its coordinates; without one, they are screen coordinates. A view
// that holds the pointer gets the motion wherever it happens, in its own coordinates.
int ZynGPUInputManager_pointerMotion(ZynGPUInputManager *m, ZynGPUView *view, int32_t x, int32_t y,
                                     int32_t hover) {
  ZynGPUInputPointer *p = primary(m);
  if (!p) return -1;
  ZynGPUView *target = nullptr;
  int32_t px, py;
  {
    Hold hold(m);
    ZynGPUView *holder = pointerView(p);
    if (view) {
      int32_t ox = 0, oy = 0;
      ZynGPUView *hit = ZynGPUView_deepestViewAt(view, x, y, &ox, &oy);
      // The offset of the hit view is taken off: (50, 40) over a child at (30, 10) becomes (20,
      // 30).
      x -= ox, y -= oy;
      if (holder) {
        ZynGPUView_convertPoint(hit, x, y, holder, &p->x, &p->y);
        target = ZynGPUView_retain(holder);
      } else {
        // With no holder the hit view becomes the pointer's view, and later motion goes to it
        // until ZynGPUInputManager_grabPointer changes that.
        setPointerView(p, hit);
        p->x = x, p->y = y;
        target = ZynGPUView_retain(hit);
      }
    } else if (holder) {
      ZynGPUView_convertPoint(nullptr, x, y, holder, &p->x, &p->y);
      target = ZynGPUView_retain(holder);
    } else {
      p->x = x, p->y = y;  // screen coordinates, nobody to tell
    }
    // Copied under the lock, so the hover search and the event use one consistent position.
    px = p->x, py = p->y;
    ZynGPUView_release(holder);
  }
  if (!target) return 0;
  if (hover) {
    // The search starts at the target with target coordinates. Hover is updated before the motion
    // is posted, so a newly entered view gets its enter event first.
    ZynGPUView *under = ZynGPUView_deepestViewAt(target, px, py, nullptr, nullptr);
    ZynGPUInputManager_hover(m, under, 1);
  }
  const int result = post(m, ZYNGPU_EVENT_POINTER_MOTION, target, nullptr, 0, px, py);
  ZynGPUView_release(target);
  return result;
}

int ZynGPUInputManager_getPointerPosition(ZynGPUInputManager *m, ZynGPUView *view, int32_t *x,
                                          int32_t *y) {
  ZynGPUInputPointer *p = primary(m);
  // The outputs are zeroed first, so a caller that ignores the -1 for a missing pointer or holder
  // still reads defined values.
  if (x) *x = 0;
  if (y) *y = 0;
  if (!p) return -1;
  Hold hold(m);
  ZynGPUView *holder = pointerView(p);
  int result = -1;
  if (holder) {
    ZynGPUView_convertPoint(holder, p->x, p->y, view, x, y);
    result = 0;
  }
  ZynGPUView_release(holder);
  return result;
}

// Posts only on a change: pressing a button that is already down, or releasing one that is up,
// returns 0 with no event. A negative pressed value is ignored too.
int ZynGPUInputManager_pointerButton(ZynGPUInputManager *m, ZynGPUView *view, int32_t button,
                                     int32_t pressed) {
  ZynGPUInputPointer *p = primary(m);
  if (!p || button < 1 || button > 16 || pressed < 0) return 0;
  // Button n uses bit n - 1, so button 3 is mask 4.
  const uint32_t bit = 1u << (button - 1);
  int32_t type = 0, x = 0, y = 0;
  ZynGPUView *target;
  {
    Hold hold(m);
    ZynGPUView *holder = pointerView(p);
    target = view ? ZynGPUView_retain(view) : ZynGPUView_retain(holder);
    if (pressed > 0 && !(p->buttons & bit)) {
      p->buttons |= bit;
      type = ZYNGPU_EVENT_BUTTON_PRESS;
    } else if (pressed == 0 && (p->buttons & bit)) {
      p->buttons &= ~bit;
      type = ZYNGPU_EVENT_BUTTON_RELEASE;
    }
    // The stored position is relative to the holder, while the event may go to another view, so it
    // is converted for the target.
    ZynGPUView_convertPoint(holder, p->x, p->y, target, &x, &y);
    ZynGPUView_release(holder);
  }
  const int result = type ? post(m, type, target, nullptr, button, x, y) : 0;
  ZynGPUView_release(target);
  return result;
}

int ZynGPUInputManager_isButtonDown(ZynGPUInputManager *m, int32_t button) {
  ZynGPUInputPointer *p = primary(m);
  return p && button >= 1 && button <= 16 && (p->buttons & (1u << (button - 1)));
}

// Finds the pointer of that name or makes one in the down state. The result is borrowed from the
// map, so a caller that keeps it beyond removal must retain it.
ZynGPUInputPointer *ZynGPUInputManager_getNamedPointer(ZynGPUInputManager *m, const char *name,
                                                       int32_t length) {
  length = nameLength(name, length);
  if (!m || !name || length <= 0) return nullptr;
  Hold hold(m);
  if (!m->pointers) {
    m->pointers = ZynHashmap_new();
    // The map is set up in full before its first entry. Order gives ZynGPUInputManager_pointerAt
    // stable positions, and markUp must be there before anything is removed. If a step fails the
    // map is dropped, so the next call tries again.
    if (!m->pointers || ZynHashmap_setOrdered(m->pointers) != 0 ||
        ZynHashmap_setValueClass(m->pointers, ZynGPUInputPointer_class()) != 0 ||
        ZynHashmap_setRemoveCallback(m->pointers, markUp, nullptr) != 0) {
      ZynHashmap_release(m->pointers);
      m->pointers = nullptr;
      return nullptr;
    }
  }
  int32_t created = 0;
  ZynHashmapEntry *e = ZynHashmap_insert(m->pointers, name, length, &created);
  if (!e) return nullptr;
  // An existing pointer comes back as it is, with its id, state and position untouched.
  if (!created) return static_cast<ZynGPUInputPointer *>(ZynHashmapEntry_getValue(e, nullptr));
  ZynGPUInputPointer *p = ZynGPUInputPointer_new(m);
  if (!p || ZynHashmapEntry_setValue(m->pointers, e, p, 0) != 0) {
    // The new entry is taken out again, or the name would be found later with no pointer behind
    // it.
    ZynHashmap_removeEntry(m->pointers, e);
    ZynGPUInputPointer_release(p);
    return nullptr;
  }
  ZynGPUInputPointer_release(p);  // the map holds it
  // This link lets a touch end by pointer alone, without its name.
  p->mapEntry = e;
  p->state = 1;
  return p;
}

// Never creates a pointer. The result is borrowed, as in ZynGPUInputManager_getNamedPointer.
ZynGPUInputPointer *ZynGPUInputManager_findNamedPointer(ZynGPUInputManager *m, const char *name,
                                                        int32_t length) {
  length = nameLength(name, length);
  if (!m || !name || length <= 0) return nullptr;
  Hold hold(m);
  ZynHashmapEntry *e = m->pointers ? ZynHashmap_find(m->pointers, name, length) : nullptr;
  return e ? static_cast<ZynGPUInputPointer *>(ZynHashmapEntry_getValue(e, nullptr)) : nullptr;
}

int ZynGPUInputManager_removeNamedPointer(ZynGPUInputManager *m, const char *name, int32_t length) {
  length = nameLength(name, length);
  if (!m || !name || length <= 0) return -1;
  Hold hold(m);
  ZynHashmapEntry *e = m->pointers ? ZynHashmap_find(m->pointers, name, length) : nullptr;
  return e ? ZynHashmap_removeEntry(m->pointers, e) : -1;
}

// Fills out with at most max pointers that are down, in insertion order, and returns how many were
// written. They are borrowed and not retained for the caller.
int32_t ZynGPUInputManager_listActivePointers(ZynGPUInputManager *m, int32_t max,
                                              ZynGPUInputPointer **out) {
  if (!m || !out || max <= 0) return 0;
  Hold hold(m);
  int32_t n = 0;
  for (ZynHashmapEntry *e = m->pointers ? ZynHashmap_first(m->pointers) : nullptr; e && n < max;
       e = ZynHashmap_next(m->pointers, e)) {
    auto *p = static_cast<ZynGPUInputPointer *>(ZynHashmapEntry_getValue(e, nullptr));
    if (p && p->state == 1) out[n++] = p;
  }
  return n;
}

int32_t ZynGPUInputManager_countPointers(ZynGPUInputManager *m) {
  if (!m) return 0;
  Hold hold(m);
  return m->pointers ? int32_t(ZynHashmap_count(m->pointers)) : 0;
}

// Walks from the first entry, so the cost grows with index. Pointers that are up but still in the
// map count as well, so an index here need not match one in the active list. An index past the end
// gives null.
ZynGPUInputPointer *ZynGPUInputManager_pointerAt(ZynGPUInputManager *m, int32_t index) {
  if (!m || index < 0) return nullptr;
  Hold hold(m);
  ZynHashmapEntry *e = m->pointers ? ZynHashmap_first(m->pointers) : nullptr;
  for (; e && index > 0; --index) e = ZynHashmap_next(m->pointers, e);
  return e ? static_cast<ZynGPUInputPointer *>(ZynHashmapEntry_getValue(e, nullptr)) : nullptr;
}

// Starts a touch on the deepest view under the point, or on the view the pointer already has when
// none is given and x and y are screen coordinates. With no target the pointer is still marked
// down, but its position stays and no event goes out.
int ZynGPUInputManager_touchDown(ZynGPUInputManager *m, ZynGPUInputPointer *p, ZynGPUView *view,
                                 int32_t x, int32_t y) {
  if (!m || !p) return -1;
  ZynGPUView *target;
  {
    Hold hold(m);
    if (view) {
      int32_t ox = 0, oy = 0;
      target = ZynGPUView_retain(ZynGPUView_deepestViewAt(view, x, y, &ox, &oy));
      x -= ox, y -= oy;
    } else {
      target = pointerView(p);
      ZynGPUView_convertPoint(nullptr, x, y, target, &x, &y);
    }
    p->state = 1;
    if (target) {
      // Remembering the target lets later moves and the release arrive with screen coordinates
      // alone and still reach this view.
      setPointerView(p, target);
      p->pressure = 255;
      p->x = x, p->y = y;
    }
  }
  const int result =
      target ? post(m, ZYNGPU_EVENT_TOUCH_DOWN, target, nullptr, p->id, x, y, 255) : 0;
  ZynGPUView_release(target);
  return result;
}

int ZynGPUInputManager_touchMove(ZynGPUInputManager *m, ZynGPUInputPointer *p, ZynGPUView *view,
                                 int32_t x, int32_t y) {
  return touchUpdate(m, p, view, x, y, ZYNGPU_EVENT_TOUCH_MOVE);
}

int ZynGPUInputManager_touchUp(ZynGPUInputManager *m, ZynGPUInputPointer *p, ZynGPUView *view,
                               int32_t x, int32_t y) {
  ZynGPUInputPointer_retain(p);  // the map may hold its only reference
  const int result = touchUpdate(m, p, view, x, y, ZYNGPU_EVENT_TOUCH_UP);
  // The name is free once the touch ends, so the next touch under it gets a new pointer with a new
  // id.
  if (m && p) forgetPointer(m, p);
  ZynGPUInputPointer_release(p);
  return result;
}

// Ends a touch without a release: the event carries the last known position and pressure, and the
// pointer leaves the map.
int ZynGPUInputManager_touchCancel(ZynGPUInputManager *m, ZynGPUInputPointer *p) {
  if (!m || !p) return -1;
  ZynGPUInputPointer_retain(p);
  ZynGPUView *target;
  {
    Hold hold(m);
    p->state = 3;
    target = pointerView(p);
  }
  const int result =
      target ? post(m, ZYNGPU_EVENT_TOUCH_CANCEL, target, nullptr, p->id, p->x, p->y, p->pressure)
             : 0;
  ZynGPUView_release(target);
  forgetPointer(m, p);
  p->state = 3;  // removal marks the pointer up; it was cancelled
  ZynGPUInputPointer_release(p);
  return result;
}

// The focused view gets the key; view is only the fallback when nothing has the focus. With
// neither, the event is posted without a view.
int ZynGPUInputManager_postKey(ZynGPUInputManager *m, ZynGPUView *view, int32_t type,
                               int32_t scanCode, int32_t symbol, int32_t modifiers) {
  if (!m || type < ZYNGPU_EVENT_KEY_DOWN || type > ZYNGPU_EVENT_KEY_UP) return -1;
  ZynGPUEvent *e;
  ZynGPUView *target;
  {
    Hold hold(m);
    e = ZynGPUInputManager_newEvent(m);
    // Retained under the lock, so a focus change on another thread cannot release the target
    // before the event is posted.
    target = ZynGPUView_retain(m->focus ? m->focus : view);
  }
  int result = -1;
  if (e) {
    ZynGPUEvent_setType(e, type);
    ZynGPUEvent_setCode(e, scanCode);
    ZynGPUEvent_setValue(e, symbol);
    ZynGPUEvent_setExtra(e, modifiers);
    ZynGPUEvent_setView(e, target);
    result = ZynGPUInputManager_postEvent(m, e);
  }
  ZynGPUView_release(target);
  return result;
}

int ZynGPUInputManager_postKeyTap(ZynGPUInputManager *m, ZynGPUView *view, int32_t scanCode,
                                  int32_t symbol, int32_t modifiers) {
  const int result =
      ZynGPUInputManager_postKey(m, view, ZYNGPU_EVENT_KEY_DOWN, scanCode, symbol, modifiers);
  // A press that could not be posted is not followed by a release. The focus is looked up again
  // for the release, so it may go to a different view if the focus moved in between.
  if (result != 0) return result;
  return ZynGPUInputManager_postKey(m, view, ZYNGPU_EVENT_KEY_UP, scanCode, symbol, modifiers);
}

int ZynGPUInputManager_poll(ZynGPUInputManager *m, ZynGPUApplication *, int32_t timeoutMs) {
  if (!m) return -1;
  ZynGPUInputProvider *provider;
  {
    Hold hold(m);
    // Polling may last as long as timeoutMs, so it runs outside the lock. The reference keeps the
    // provider alive if it is replaced meanwhile.
    provider = ZynGPUInputProvider_retain(m->provider);
  }
  const int result = provider ? ZynGPUInputProvider_poll(provider, timeoutMs) : 0;
  ZynGPUInputProvider_release(provider);
  return result;
}

ZynGPUInputPointer *ZynGPUInputPointer_new(ZynGPUInputManager *m) {
  auto *p = static_cast<ZynGPUInputPointer *>(ZynGPUInputPointer_alloc());
  if (!p) return nullptr;
  p->manager = m ? ZynObject_weakRef(m) : nullptr;
  // The increment is atomic because pointers can be made without holding the manager's lock.
  p->id = m ? __atomic_add_fetch(&m->pointerIds, 1, __ATOMIC_RELAXED) : 0;
  return p;
}

ZynGPUInputManager *ZynGPUInputPointer_getManager(ZynGPUInputPointer *p) {
  return p && p->manager ? static_cast<ZynGPUInputManager *>(ZynWeakRef_get(p->manager)) : nullptr;
}
// Returns a reference for the caller to release.
ZynGPUView *ZynGPUInputPointer_getView(ZynGPUInputPointer *p) { return pointerView(p); }
int32_t ZynGPUInputPointer_getId(ZynGPUInputPointer *p) { return p ? p->id : 0; }
// The coordinates are relative to the pointer's view, or to the screen when it has none. The
// return value is the pressure, not a status.
int32_t ZynGPUInputPointer_getPosition(ZynGPUInputPointer *p, int32_t *x, int32_t *y) {
  if (x) *x = p ? p->x : 0;
  if (y) *y = p ? p->y : 0;
  return p ? p->pressure : 0;
}
// Changes the state alone: no event is posted, and a named pointer stays in the map, where
// ZynGPUInputManager_listActivePointers skips it.
int ZynGPUInputPointer_setUp(ZynGPUInputPointer *p) {
  if (!p) return -1;
  p->state = 2;
  return 0;
}
int ZynGPUInputPointer_isUp(ZynGPUInputPointer *p) { return p && p->state == 2; }
int ZynGPUInputPointer_isDown(ZynGPUInputPointer *p) { return p && p->state == 1; }

ZynGPUInputProvider *ZynGPUInputProvider_new(ZynGPUInputManager *m) {
  auto *p = static_cast<ZynGPUInputProvider *>(ZynGPUInputProvider_alloc());
  if (p && m) p->manager = ZynObject_weakRef(m);
  return p;
}
ZynGPUInputManager *ZynGPUInputProvider_getManager(ZynGPUInputProvider *p) {
  return p && p->manager ? static_cast<ZynGPUInputManager *>(ZynWeakRef_get(p->manager)) : nullptr;
}
int ZynGPUInputProvider_setDestroyCallback(ZynGPUInputProvider *p,
                                           ZynGPUInputProviderDestroyFn fn) {
  if (!p) return -1;
  p->destroyHook = fn;
  return 0;
}
int ZynGPUInputProvider_setPollCallback(ZynGPUInputProvider *p, ZynGPUInputProviderPollFn fn) {
  if (!p) return -1;
  p->pollHook = fn;
  return 0;
}
// The provider never frees this data. If it needs freeing, the destroy hook has to do it.
int ZynGPUInputProvider_setData(ZynGPUInputProvider *p, void *data) {
  if (!p) return -1;
  p->data = data;
  return 0;
}
void *ZynGPUInputProvider_getData(ZynGPUInputProvider *p) { return p ? p->data : nullptr; }
// A provider without a poll hook reports 0, the same as a manager without a provider.
int ZynGPUInputProvider_poll(ZynGPUInputProvider *p, int32_t timeoutMs) {
  return p && p->pollHook ? p->pollHook(p, timeoutMs) : 0;
}

ZynGPUInputDevice *ZynGPUInputDevice_new(ZynGPUInputProvider *provider) {
  auto *d = static_cast<ZynGPUInputDevice *>(ZynGPUInputDevice_alloc());
  if (d) d->provider = ZynGPUInputProvider_retain(provider);
  return d;
}
// Borrowed from the device, unlike ZynGPUInputProvider_getManager, whose result must be released.
ZynGPUInputProvider *ZynGPUInputDevice_getProvider(ZynGPUInputDevice *d) {
  return d ? d->provider : nullptr;
}
int ZynGPUInputDevice_setDestroyCallback(ZynGPUInputDevice *d, ZynGPUInputDeviceDestroyFn fn) {
  if (!d) return -1;
  d->destroyHook = fn;
  return 0;
}
// As with a provider, freeing the data is left to the destroy hook.
int ZynGPUInputDevice_setData(ZynGPUInputDevice *d, void *data) {
  if (!d) return -1;
  d->data = data;
  return 0;
}
void *ZynGPUInputDevice_getData(ZynGPUInputDevice *d) { return d ? d->data : nullptr; }
int ZynGPUInputDevice_postSync(ZynGPUInputDevice *d) {
  return deviceEvent(d, ZYNGPU_EVENT_GAMEPAD_SYNC, 0, -1);
}
// The axis number travels as the event's code and the reading as its value, passed on without
// scaling or a range check.
int ZynGPUInputDevice_postAxis(ZynGPUInputDevice *d, int32_t axis, int32_t value) {
  return deviceEvent(d, ZYNGPU_EVENT_GAMEPAD_AXIS, axis, value);
}
int ZynGPUInputDevice_postButton(ZynGPUInputDevice *d, int32_t button, int32_t value) {
  return deviceEvent(d, ZYNGPU_EVENT_GAMEPAD_BUTTON, button, value);
}

}  // extern "C"
