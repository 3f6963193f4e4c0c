// Views and their tree: layouts, geometry requests and reports, mapping, focus flags, event
// delivery along the tree and termination. The native side goes through the application's view
// operations; window roots never call them.
#include "zyngpu/view.h"

#include <cstring>
#include <vector>

#include "records.h"
#include "zyngpu_internal.h"
#include "zynsal/log.h"

namespace {

constexpr const char *kTag = "zyngpu::view";

// The view must have its application set, since the operations table lives there;
// ZynGPUView_setFocusable tests for that before coming here.
ZynGPUViewOps *ops(ZynGPUView *view) { return &view->application->viewOps; }

// A view that gains a parent stops being a window root even while its window pointer is set, so
// the answer depends on when in a tree change this is asked.
bool windowRoot(const ZynGPUView *view) { return !view->parent && view->window; }

// A null view counts as terminated, but one that is merely TERMINATING does not: its handlers and
// renderer still get events until finishViewTermination sets the final state.
bool terminated(const ZynGPUView *view) {
  return !view || zyngpu::stateOf(view) == ZYNGPU_VIEW_TERMINATED;
}

// Both tests are ranges, so they rely on the order of the event constants: a new type placed
// between the ends of a range would start to bubble as well. Types outside the two ranges stop at
// the view they were sent to.
bool bubbles(int32_t type) {
  return (type >= ZYNGPU_EVENT_KEY_DOWN && type <= ZYNGPU_EVENT_KEY_UP) ||
         (type >= ZYNGPU_EVENT_GAMEPAD_SYNC && type <= ZYNGPU_EVENT_GAMEPAD_BUTTON);
}

// The struct is zeroed first, so pointers and flags not set below start as null or 0. The
// requested swap interval 1 and the applied one -1 start out different.
void *viewInit(void *object, int32_t) {
  auto *v = static_cast<ZynGPUView *>(object);
  std::memset(v, 0, sizeof *v);
  v->lock = ZynMPRMutex_new();
  if (!v->lock) return nullptr;
  v->swapInterval = 1;
  v->appliedSwapInterval = -1;
  v->background = 0x800000FFu;
  return v;
}

// Gives back the references the view still holds. After a full termination the layout, context,
// parent and handler collections have already gone and their fields are null, while the properties
// and the application stay until this point.
void viewDestroy(void *object) {
  auto *v = static_cast<ZynGPUView *>(object);
  ZynGPULayout_release(v->layout);
  ZynHashmap_release(v->properties);
  ZynGPURenderer_release(v->renderer);
  ZynGPUContext_release(v->context);
  ZynGPUEventHandlerCollection_release(v->handlers);
  ZynGPUEventHandlerCollection_release(v->immediateHandlers);
  ZynGPUView_release(v->parent);
  ZynGPUApplication_release(v->application);
  ZynMPRMutex_release(v->lock);
}

// A new layout is a row with an empty child list that takes ZynGPUView objects. If the list can't
// be made or given its class, it is released again and the init fails.
void *layoutInit(void *object, int32_t) {
  auto *l = static_cast<ZynGPULayout *>(object);
  std::memset(l, 0, sizeof *l);
  l->type = ZYNGPU_LAYOUT_ROW;
  l->children = ZynList_new();
  if (!l->children || ZynList_setElementClass(l->children, ZynGPUView_class()) != 0) {
    ZynList_release(l->children);
    return nullptr;
  }
  return l;
}

void layoutDestroy(void *object) { ZynList_release(static_cast<ZynGPULayout *>(object)->children); }

// The children of a layout, each retained, so callers may change the tree while they walk it.
std::vector<ZynGPUView *> childrenOf(ZynGPULayout *layout) {
  std::vector<ZynGPUView *> out;
  // ZynGPUView_terminate passes a null layout for a view that never had children, and gets an
  // empty walk.
  if (!layout) return out;
  for (ZynListNode *n = ZynList_first(layout->children); n; n = ZynList_next(layout->children, n))
    out.push_back(ZynGPUView_retain(static_cast<ZynGPUView *>(ZynListNode_object(n))));
  return out;
}

// The counterpart of childrenOf: drops the reference taken for each child, then empties the vector
// so that no stale pointer is left in it.
void releaseAll(std::vector<ZynGPUView *> &views) {
  for (ZynGPUView *v : views) ZynGPUView_release(v);
  views.clear();
}

// A child counts if it can take the focus itself or if its own layout says that something below it
// can. Reading that cached flag saves a walk of the whole subtree.
bool qualifies(const ZynGPUView *child) {
  return child &&
         (child->focusable ||
          (child->layout && __atomic_load_n(&child->layout->hasFocusable, __ATOMIC_RELAXED)));
}

// Recomputes a layout's focusable flag and carries a change up the tree.
void refreshFocusable(ZynGPULayout *layout) {
  while (layout) {
    int32_t any = 0;
    for (ZynListNode *n = ZynList_first(layout->children); n && !any;
         n = ZynList_next(layout->children, n))
      any = qualifies(static_cast<ZynGPUView *>(ZynListNode_object(n)));
    // The exchange stores the new flag and returns the old one. If they are equal, the layouts
    // above were computed from the same value and the climb can stop. Example: adding a second
    // focusable child gives 1 again and ends here, while removing the last one changes 1 to 0 and
    // goes on to the parent's layout.
    if (__atomic_exchange_n(&layout->hasFocusable, any, __ATOMIC_RELAXED) == any) return;
    // The next layout up is the one that lists this layout's view as a child. A layout without a
    // view, or a view without a parent, ends the climb.
    ZynGPUView *parent = layout->view ? layout->view->parent : nullptr;
    layout = parent ? parent->layout : nullptr;
  }
}

// Op 1 sets, 0 clears and 2 flips the flag; other values leave it alone, which makes them a plain
// read. The tests look at op and not at the flag, so at most one of them acts per call.
int32_t toggle(uint8_t *flag, int32_t op) {
  if (op == 1) *flag = 1;
  if (op == 0) *flag = 0;
  if (op == 2) *flag = !*flag;
  return *flag;
}

// Fits finishViewTermination to the command signature. The view pointer carries the reference
// ZynGPUView_terminate took, and the finish drops it.
void finishCommand(ZynGPUApplication *, void *view) {
  zyngpu::detail::finishViewTermination(static_cast<ZynGPUView *>(view));
}

// Adds a handler to one of the view's collections, made on the first add.
int addHandler(ZynGPUView *view, ZynGPUEventHandlerCollection *ZynGPUView::*which,
               ZynGPUEventHandlerFn fn, void *data) {
  // The lock comes last in the condition, so a refused argument returns without holding it.
  if (!view || !fn || zyngpu::lockView(view) != 0) return -1;
  // The release store pairs with the acquire load in collection(), which looks at the pointer
  // without the lock: a thread that sees it also sees a fully built collection.
  if (!(view->*which))
    __atomic_store_n(&(view->*which), ZynGPUEventHandlerCollection_new(view), __ATOMIC_RELEASE);
  const int result = ZynGPUEventHandlerCollection_add(view->*which, fn, data) ? 0 : -1;
  zyngpu::unlockView(view);
  return result;
}

int removeHandler(ZynGPUView *view, ZynGPUEventHandlerCollection *ZynGPUView::*which,
                  ZynGPUEventHandlerFn fn, void *data) {
  if (!view || zyngpu::lockView(view) != 0) return -1;
  const int result = ZynGPUEventHandlerCollection_remove(view->*which, fn, data);
  zyngpu::unlockView(view);
  return result;
}

// The collection, retained, read under the view lock. Most views have none: that is seen
// without the lock (collections are made under it and dropped only by the owner thread's end
// of termination, the thread that delivers).
ZynGPUEventHandlerCollection *collection(ZynGPUView *view,
                                         ZynGPUEventHandlerCollection *ZynGPUView::*which) {
  if (!__atomic_load_n(&(view->*which), __ATOMIC_ACQUIRE)) return nullptr;
  // The pointer is read again under the lock, as the collection may have been dropped since the
  // first look.
  if (zyngpu::lockView(view) != 0) return nullptr;
  // The reference lets the caller dispatch after this lock is given up, even if the view lets go
  // of the collection in the meantime.
  ZynGPUEventHandlerCollection *c = ZynGPUEventHandlerCollection_retain(view->*which);
  zyngpu::unlockView(view);
  return c;
}

// Records a mapping change with no native operation involved. The state is set before the event is
// posted, so a handler that asks finds the new state, and the parent is redrawn because what it
// shows has changed.
void placeDirectly(ZynGPUView *view, int32_t state, int32_t event) {
  zyngpu::setState(view, state);
  ZynGPUView_postEvent(view, event);
  if (view->parent) ZynGPUView_postRedisplay(view->parent);
}

}  // namespace

namespace zyngpu {

// A null view and a failed lock are both logged and give -1. A caller that gets -1 doesn't hold
// the lock and must not unlock.
int lockView(ZynGPUView *view) {
  if (!view || ZynMPRMutex_lock(view->lock) != 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "ZynGPUView lock failed (%p)", static_cast<void *>(view));
    return -1;
  }
  return 0;
}

void unlockView(ZynGPUView *view) {
  // For the unlock, results of zero and below count as failure, unlike the lock, where zero is
  // success.
  if (view && ZynMPRMutex_unlock(view->lock) <= 0)
    ZynLog_print(ZYN_LOG_WARNING, kTag, "ZynGPUView unlock failed (%p)", static_cast<void *>(view));
}

}  // namespace zyngpu

namespace zyngpu {

// Tells whether the view or something below it needs drawing, going down the layouts depth first
// and stopping at the first view that does. A busy view is thus found through its ancestors even
// when they have nothing to draw themselves.
bool wantsPass(ZynGPUView *view) {
  if (!view) return false;
  // Just the value 1 counts as continuous; for redisplay requests any positive count is enough.
  if (__atomic_load_n(&view->continuous, __ATOMIC_RELAXED) == 1 ||
      __atomic_load_n(&view->pendingRedisplay, __ATOMIC_RELAXED) > 0)
    return true;
  bool any = false;
  if (ZynGPULayout *layout = view->layout) {
    for (ZynListNode *n = ZynList_first(layout->children); n && !any;
         n = ZynList_next(layout->children, n))
      any = wantsPass(static_cast<ZynGPUView *>(ZynListNode_object(n)));
  }
  return any;
}

}  // namespace zyngpu

namespace zyngpu::detail {

// Sets, replaces or removes one named pointer. A null value means removal, so a null can't be
// stored under a name, and removing a name that isn't there gives -1.
int setNamedPointer(ZynHashmap **map, const char *name, void *value) {
  if (!value) {
    if (!*map) return -1;
    ZynHashmapEntry *e = ZynHashmap_find(*map, name, -1);
    return e ? ZynHashmap_removeEntry(*map, e) : -1;
  }
  // The map is made with the first real value, so views without properties carry none.
  if (!*map && !(*map = ZynHashmap_new())) return -1;
  return ZynHashmap_set(*map, name, value) ? 0 : -1;
}

// The second half of ZynGPUView_terminate, run on the application's owner thread, either directly
// or as a posted command. In the direct case the caller already holds the view lock, so the lock
// below is taken a second time by the same thread and must be recursive.
void finishViewTermination(ZynGPUView *view) {
  ZynGPUInputManager_forgetView(view->application->input, view);
  if (ZynMPRMutex_lock(view->lock) != 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "ZynGPUView lock failed (%p)", static_cast<void *>(view));
    ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to lock view %p to terminate it",
                 static_cast<void *>(view));
    // Even when the lock fails, the reference taken by ZynGPUView_terminate has to be given back,
    // or the view would never be destroyed.
    ZynGPUView_release(view);
    return;
  }
  ZynGPUView_detachSurface(view);
  ZynGPUView_unmap(view);
  releaseViewGL(view);
  // The hook and then the native destroy operation run under the view lock, before the state
  // becomes TERMINATED and while the parent, context and handlers are still in place. Both can
  // therefore still read them.
  if (view->destroyHook) view->destroyHook(view);
  if (!windowRoot(view) && ops(view)->onDestroy) ops(view)->onDestroy(view);
  zyngpu::setState(view, ZYNGPU_VIEW_TERMINATED);
  // Takes the view out of its parent's layout. A child being ended by its parent has already lost
  // its parent pointer, so this returns at once for it.
  ZynGPUView_setParent(view, nullptr);
  // The pointers are moved into locals and cleared under the lock, then released after it. Other
  // threads find null from then on, and whatever the releases set off doesn't run under this hold
  // of the lock.
  ZynGPUContext *context = view->context;
  ZynGPUEventHandlerCollection *handlers = view->handlers, *immediate = view->immediateHandlers;
  view->context = nullptr;
  view->handlers = view->immediateHandlers = nullptr;
  zyngpu::unlockView(view);
  ZynGPUContext_release(context);
  ZynGPUEventHandlerCollection_release(handlers);  // each holds the view: a cycle ends here
  ZynGPUEventHandlerCollection_release(immediate);
  ZynGPUView_release(view);  // the reference ZynGPUView_terminate took
}

}  // namespace zyngpu::detail

extern "C" {

ZYN_CLASS_DEFINE(ZynGPUView, "ZynGPUView", sizeof(ZynGPUView), viewInit, viewDestroy, nullptr)
ZYN_CLASS_DEFINE(ZynGPULayout, "ZynGPULayout", sizeof(ZynGPULayout), layoutInit, layoutDestroy,
                 nullptr)

int ZynGPUViewOps_init(ZynGPUViewOps *o) {
  // A zeroed table means no native side: callers test each operation for null and then fall back
  // to changing the view directly, or do nothing.
  if (!o) return -1;
  std::memset(o, 0, sizeof *o);
  return 0;
}

// Makes one setter per operation. Passing null clears the operation again and brings back the
// fallback.
#define ZYNGPU_VIEW_OP(setter, field, Type) \
  int setter(ZynGPUViewOps *o, Type fn) {   \
    if (!o) return -1;                      \
    o->field = fn;                          \
    return 0;                               \
  }
// The setter and field names don't always match: setOnCreateContext fills makeCurrent, and
// setOnFocus and setOnFocusable fill focusChanged and focusableChanged.
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnDestroy, onDestroy, ZynGPUViewDestroyFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnResize, resize, ZynGPUViewResizeFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnMove, move, ZynGPUViewMoveFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnSetGeometry, setGeometry, ZynGPUViewGeometryFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnRedraw, redraw, ZynGPUViewRedrawFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnWritePixels, writePixels, ZynGPUViewWritePixelsFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnFill, fill, ZynGPUViewFillFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnMap, map, ZynGPUViewMapFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnUnmap, unmap, ZynGPUViewMapFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnFocus, focusChanged, ZynGPUViewFlagFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnFocusable, focusableChanged, ZynGPUViewFlagFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnRaise, raise, ZynGPUViewOpFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnReshape, reshape, ZynGPUViewOpFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnReparent, reparent, ZynGPUViewReparentFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnCreateContext, makeCurrent, ZynGPUViewMakeCurrentFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnLeaveCurrent, leaveCurrent, ZynGPUViewLeaveCurrentFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnSwapBuffers, swapBuffers, ZynGPUViewSwapFn)
ZYNGPU_VIEW_OP(ZynGPUViewOps_setOnSwapInterval, setSwapInterval, ZynGPUViewSwapIntervalFn)
#undef ZYNGPU_VIEW_OP

ZynGPUView *ZynGPUView_new(ZynGPUApplication *app) {
  if (!app) return nullptr;
  auto *v = static_cast<ZynGPUView *>(ZynGPUView_alloc());
  if (!v) return nullptr;
  // The view keeps its application alive until viewDestroy. This and the id must be set before the
  // focusable flag, because changing the flag can call a native operation that gets the view.
  v->application = ZynGPUApplication_retain(app);
  v->id = ZynGPUApplication_nextViewId(app, v);
  // The flag goes from 0 to 1 on a view that has no window yet, so the focusableChanged operation,
  // if there is one, hears of each new view here.
  ZynGPUView_setFocusable(v, 1);
  return v;
}

ZynGPUView *ZynGPUView_newRoot(ZynGPUApplication *app, ZynGPUWindow *window) {
  ZynGPUView *v = ZynGPUView_new(app);
  if (v) {
    // The window is set first, so the view already counts as a window root and clearing the flag
    // isn't reported to the native side. The window is stored without taking a reference.
    v->window = window;
    ZynGPUView_setFocusable(v, 0);
  }
  return v;
}

int ZynGPUView_lock(ZynGPUView *view) { return zyngpu::lockView(view); }

int ZynGPUView_unlock(ZynGPUView *view) {
  if (!view || ZynMPRMutex_unlock(view->lock) <= 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "ZynGPUView unlock failed (%p)", static_cast<void *>(view));
    return -1;
  }
  return 0;
}

// Ends a view and everything below it in two steps. This one marks the view, takes the children
// off and can run on any thread; finishViewTermination does the rest on the owner thread. The
// caller must hold a reference of its own, because the finish may drop the one taken here before
// the final unlock.
int ZynGPUView_terminate(ZynGPUView *view) {
  if (!view || zyngpu::lockView(view) != 0) return -1;
  // A second call, including one made from a hook or handler during the termination, finds the
  // state already moved on and reports success without doing the work twice.
  if (const int32_t state = zyngpu::stateOf(view);
      state == ZYNGPU_VIEW_TERMINATING || state == ZYNGPU_VIEW_TERMINATED) {
    zyngpu::unlockView(view);
    return 0;
  }
  // Belongs to the finish, which may run much later as a command, and keeps the view alive until
  // then.
  ZynGPUView_retain(view);
  zyngpu::setState(view, ZYNGPU_VIEW_TERMINATING);
  // Destroying the layout breaks the cycle between the children and their parent.
  ZynGPULayout *layout = view->layout;
  view->layout = nullptr;
  std::vector<ZynGPUView *> children = childrenOf(layout);
  for (ZynGPUView *child : children) {
    // The child loses its parent pointer before it is terminated, so its own finish doesn't try to
    // remove it from a layout that is being taken apart here.
    ZynGPUView_dropParent(child);
    ZynGPUView_terminate(child);
  }
  // The children's references go first, then the layout's; a child nobody else holds is destroyed
  // once its own termination has let go of it too.
  releaseAll(children);
  ZynGPULayout_release(layout);
  ZynGPUView_postEvent(view, ZYNGPU_EVENT_TERMINATED);
  ZynGPUApplication *app = view->application;
  if (zyngpu::onOwnerThread(app)) {
    zyngpu::detail::finishViewTermination(view);
  } else if (ZynGPUApplication_postCommand(app, finishCommand, view) != 0) {
    // No command will run, so the reference it would have dropped is dropped here.
    ZynGPUView_release(view);
  }
  zyngpu::unlockView(view);
  return 0;
}

ZynGPUApplication *ZynGPUView_getApplication(ZynGPUView *view) {
  return view ? view->application : nullptr;
}
uint32_t ZynGPUView_getId(ZynGPUView *view) { return view ? view->id : 0; }
int32_t ZynGPUView_getState(ZynGPUView *view) { return view ? zyngpu::stateOf(view) : 0; }

// Makes the layout on first use, so asking for it changes the view. Code that just wants to know
// whether there are children should use ZynGPUView_hasChildren. A terminated view gets no new
// layout. The pointer is returned without a reference for the caller.
ZynGPULayout *ZynGPUView_getLayout(ZynGPUView *view) {
  if (!view) return nullptr;
  if (!view->layout && !terminated(view)) view->layout = ZynGPULayout_new(view);
  return view->layout;
}

// Reads the field directly, so the question doesn't create a layout.
int ZynGPUView_hasChildren(ZynGPUView *view) {
  return view && view->layout && !ZynList_isEmpty(view->layout->children);
}

int ZynGPUView_setContext(ZynGPUView *view, ZynGPUContext *context) {
  if (!view) return -1;
  if (view->context == context) return 0;
  // The new context is retained before the old one goes, so it survives even if the old one was
  // what kept it alive. The view's reference is given back in finishViewTermination or, for a view
  // that was never terminated, in viewDestroy.
  ZynGPUContext_retain(context);
  ZynGPUContext_release(view->context);
  view->context = context;
  return 0;
}
ZynGPUContext *ZynGPUView_getContext(ZynGPUView *view) { return view ? view->context : nullptr; }

// Makes a setter and getter pair for a plain field. The setter just stores: it takes no lock,
// posts no event and asks for no redraw, so a new background shows with the next redraw. A null
// view reads as 0 or null.
#define ZYNGPU_VIEW_FIELD(Name, field, Type)               \
  int ZynGPUView_set##Name(ZynGPUView *view, Type value) { \
    if (!view) return -1;                                  \
    view->field = value;                                   \
    return 0;                                              \
  }                                                        \
  Type ZynGPUView_get##Name(ZynGPUView *view) { return view ? view->field : 0; }
ZYNGPU_VIEW_FIELD(OwnerData, ownerData, void *)
ZYNGPU_VIEW_FIELD(UserData, userData, void *)
ZYNGPU_VIEW_FIELD(Engine, engine, int32_t)
ZYNGPU_VIEW_FIELD(Platform, platform, int32_t)
ZYNGPU_VIEW_FIELD(Background, background, uint32_t)
#undef ZYNGPU_VIEW_FIELD

int ZynGPUView_setProperty(ZynGPUView *view, const char *name, void *value) {
  // An empty name is refused, and a null value removes the property. The lock is tested last, so
  // refused arguments leave it untouched.
  if (!view || !name || !*name || zyngpu::lockView(view) != 0) return -1;
  const int result = zyngpu::detail::setNamedPointer(&view->properties, name, value);
  zyngpu::unlockView(view);
  return result;
}

void *ZynGPUView_getProperty(ZynGPUView *view, const char *name) {
  if (!view || !name || zyngpu::lockView(view) != 0) return nullptr;
  // A missing map and a missing name both give null. The value is handed out after the unlock with
  // no reference taken on it.
  void *value = view->properties ? ZynHashmap_get(view->properties, name) : nullptr;
  zyngpu::unlockView(view);
  return value;
}

int ZynGPUView_isOpenGL(ZynGPUView *view) { return view && view->engine == ZYNGPU_ENGINE_OPENGL; }
int ZynGPUView_is2D(ZynGPUView *view) { return view && view->engine == ZYNGPU_ENGINE_2D; }
int32_t ZynGPUView_getWidth(ZynGPUView *view) { return view ? view->width : 0; }
int32_t ZynGPUView_getHeight(ZynGPUView *view) { return view ? view->height : 0; }
int32_t ZynGPUView_getX(ZynGPUView *view) { return view ? view->x : 0; }
int32_t ZynGPUView_getY(ZynGPUView *view) { return view ? view->y : 0; }
// ZynGPUView_setSize and ZynGPUView_setBounds don't touch the surface size, so it can differ from
// the view's width and height for a while.
int32_t ZynGPUView_getSurfaceWidth(ZynGPUView *view) { return view ? view->surfaceWidth : 0; }
int32_t ZynGPUView_getSurfaceHeight(ZynGPUView *view) { return view ? view->surfaceHeight : 0; }

// The scale is that of the window at the root of the tree. A view in a tree without a window
// reports 1.0, so callers can multiply by it without a check.
float ZynGPUView_getScaleX(ZynGPUView *view) {
  ZynGPUWindow *w = ZynGPUView_getWindow(view);
  return w ? ZynGPUWindow_getScaleX(w) : 1.0f;
}

float ZynGPUView_getScaleY(ZynGPUView *view) {
  ZynGPUWindow *w = ZynGPUView_getWindow(view);
  return w ? ZynGPUWindow_getScaleY(w) : 1.0f;
}

int ZynGPUView_isTerminated(ZynGPUView *view) { return terminated(view); }
// MAPPING doesn't count: the view is mapped once placeDirectly has run, after the native side has
// reported back if there is a map operation.
int ZynGPUView_isMapped(ZynGPUView *view) {
  return view && zyngpu::stateOf(view) == ZYNGPU_VIEW_MAPPED;
}

// Each of these hooks has a single slot: a new function replaces the old one, and null removes it.
int ZynGPUView_setUpdateCallback(ZynGPUView *view, ZynGPUViewUpdateFn fn) {
  if (!view) return -1;
  view->updateHook = fn;
  return 0;
}
int ZynGPUView_setRedrawCallback(ZynGPUView *view, ZynGPUViewHookFn fn) {
  if (!view) return -1;
  view->redrawHook = fn;
  return 0;
}
// The hook runs once, in finishViewTermination, on the owner thread and with the view lock held.
int ZynGPUView_setDestroyCallback(ZynGPUView *view, ZynGPUViewHookFn fn) {
  if (!view) return -1;
  view->destroyHook = fn;
  return 0;
}

// These handlers run in ZynGPUView_dispatchQueued, where key and gamepad events also reach them
// from views further down the tree.
int ZynGPUView_addEventHandler(ZynGPUView *view, ZynGPUEventHandlerFn fn, void *data) {
  return addHandler(view, &ZynGPUView::handlers, fn, data);
}
int ZynGPUView_removeEventHandler(ZynGPUView *view, ZynGPUEventHandlerFn fn, void *data) {
  return removeHandler(view, &ZynGPUView::handlers, fn, data);
}
// Immediate handlers run in ZynGPUView_dispatchImmediate and get just the events of their own
// view, with no bubbling.
int ZynGPUView_addImmediateEventHandler(ZynGPUView *view, ZynGPUEventHandlerFn fn, void *data) {
  return addHandler(view, &ZynGPUView::immediateHandlers, fn, data);
}
int ZynGPUView_removeImmediateEventHandler(ZynGPUView *view, ZynGPUEventHandlerFn fn, void *data) {
  return removeHandler(view, &ZynGPUView::immediateHandlers, fn, data);
}

// The two numbers travel in the event's x and y fields whatever the type: a resize carries width
// and height there, a move the new position.
int ZynGPUView_postEventData(ZynGPUView *view, int32_t type, int32_t a, int32_t b) {
  if (!view) return -1;
  zyngpu::EventFields f{};
  f.type = type, f.x = a, f.y = b, f.view = view;
  return zyngpu::postNewEvent(view->application, f);
}

int ZynGPUView_postEvent(ZynGPUView *view, int32_t type) {
  return ZynGPUView_postEventData(view, type, 0, 0);
}

// Delivers an event to the view and, for types that bubble, to its parents in turn. The climb ends
// at a view whose handlers return 1, at a terminated view or above the root. The result is that of
// the last view visited, not a sum over the chain: a view without handlers resets it to 0.
int ZynGPUView_dispatchQueued(ZynGPUView *view, ZynGPUEvent *event) {
  int result = 0;
  const bool up = event && bubbles(event->type);
  // The event holds its view and each view its parent. A view is retained only once code of
  // its own runs (handlers, renderer), which could change the tree under the walk; the one
  // reference held then always covers the view being walked and, through it, its parents.
  ZynGPUView *held = nullptr;
  for (ZynGPUView *v = view; v && !terminated(v);) {
    ZynGPUEventHandlerCollection *c = collection(v, &ZynGPUView::handlers);
    // A view without handlers or a renderer runs no code of its own, so walking past it costs no
    // reference.
    if ((c || v->renderer) && held != v) {
      ZynGPUView_retain(v);
      ZynGPUView_release(held);
      held = v;
    }
    // Most views of a chain have no handlers of their own.
    result = 0;
    if (c) {
      result = ZynGPUEventHandlerCollection_dispatch(c, event);
      ZynGPUEventHandlerCollection_release(c);
    }
    // The state is read again because a handler may just have terminated the view. A handler
    // result of 1 keeps the event from the parents, but this view's renderer still gets it.
    if (!terminated(v) && v->renderer) {
      ZynGPURenderer_setView(v->renderer, v);
      ZynGPURenderer_dispatchEvent(v->renderer, event, nullptr);
      ZynGPURenderer_clearView(v->renderer);
    }
    // Atomic: a parent terminated on another thread takes itself away from its children. It
    // stays alive until its termination finishes here, on this thread.
    ZynGPUView *next = result == 1 || !up ? nullptr : __atomic_load_n(&v->parent, __ATOMIC_ACQUIRE);
    // The next view is retained before the current one is released, since that release could
    // destroy the view and, with it, the reference that keeps the parent alive.
    if (held == v && next) {
      ZynGPUView_retain(next);
      ZynGPUView_release(held);
      held = next;
    }
    v = next;
  }
  ZynGPUView_release(held);
  return result;
}

int ZynGPUView_dispatchImmediate(ZynGPUView *view, ZynGPUEvent *event) {
  if (!view) return 0;
  ZynGPUEventHandlerCollection *c = collection(view, &ZynGPUView::immediateHandlers);
  if (!c) return 0;
  const int result = ZynGPUEventHandlerCollection_dispatch(c, event);
  ZynGPUEventHandlerCollection_release(c);
  return result;
}

// ---- Tree ----

int ZynGPUView_setParent(ZynGPUView *view, ZynGPUView *parent) {
  if (!view) return -1;
  // Returns before the tree is touched, so setting the same parent again neither resets the
  // position nor runs the layout.
  if (view->parent == parent) return 0;
  // The old layout may hold the last reference to the view, so one is kept for the length of the
  // move.
  ZynGPUView_retain(view);
  int result = 0;
  if (ZynGPUView *old = view->parent) {
    ZynGPULayout *layout = ZynGPUView_getLayout(old);
    if (!layout || ZynGPULayout_remove(layout, view) != 0) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to detach view from its current parent");
      ZynGPUView_release(view);
      // The view stays under its old parent if the removal fails, so list and pointer still agree.
      return -1;
    }
    ZynGPUView_dropParent(view);
  }
  // Positions are relative to the parent, so the old one means nothing in the new place. It must
  // be reset before the append below, because a row, column or fill layout may set a new position
  // while appending.
  view->x = view->y = 0;
  if (parent) {
    // The parent is set before the append, as the append lays out the children and raises or sizes
    // this view. Without a parent, a view that has a window would still pass for a window root
    // there and bypass its native operations.
    view->parent = ZynGPUView_retain(parent);
    ZynGPULayout *layout = ZynGPUView_getLayout(parent);
    if (!layout || ZynGPULayout_append(layout, view) != 0) {
      // Undoes the pointer set above. The old parent isn't restored, so after a failed attach the
      // view stands alone.
      ZynGPUView_dropParent(view);
      ZynLog_print(ZYN_LOG_WARNING, kTag, "failed to attach view %p into layout %p",
                   static_cast<void *>(view), static_cast<void *>(layout));
      result = -1;
    }
  }
  ZynGPUView_release(view);
  return result;
}

int ZynGPUView_detach(ZynGPUView *view) { return ZynGPUView_setParent(view, nullptr); }

// Clears the child's side alone; the parent's layout still lists the view, and the caller sees to
// that.
int ZynGPUView_dropParent(ZynGPUView *view) {
  if (!view) return -1;
  // A parent terminated on another thread takes itself away from its children while the
  // owner thread may be making one of them current or rendering it, which reads the parent
  // under the child's lock, or delivering an event that bubbles, which reads it atomically.
  const bool locked = zyngpu::lockView(view) == 0;
  // The exchange hands the old pointer to just one caller, so two threads dropping the same parent
  // can't both release it.
  ZynGPUView *parent = __atomic_exchange_n(&view->parent, nullptr, __ATOMIC_ACQ_REL);
  if (locked) zyngpu::unlockView(view);
  // Released after the unlock, since this may be the parent's last reference and destroy it.
  ZynGPUView_release(parent);
  return 0;
}

// The checked way to move a view to another parent. ZynGPUView_setParent itself tests neither for
// loops nor for a foreign application, so requests that might contain either should come through
// here.
int ZynGPUView_reparent(ZynGPUView *view, ZynGPUView *parent) {
  if (!view || !parent) return -1;
  if (view->parent == parent) return 0;
  const char *refusal = nullptr;
  if (view->application != parent->application) {
    refusal = "trying to reparent view across applications";
  } else if (view == parent) {
    // Making a view its own ancestor would close the parent chain into a ring, and loops such as
    // the one in ZynGPUView_getRoot would never end. The next test refuses longer rings for the
    // same reason.
    refusal = "trying to reparent view into itself";
  } else if (ZynGPUView_isAncestor(view, parent)) {
    refusal = "trying to reparent view into its descendant";
  }
  if (refusal) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "%s", refusal);
    return -1;
  }
  // With no native operation to ask, the tree is changed here and the event posted here. Otherwise
  // the whole move is left to the operation and its result is returned.
  if (windowRoot(view) || !ops(view)->reparent) {
    const int result = ZynGPUView_setParent(view, parent);
    if (!terminated(view)) ZynGPUView_postReparented(view);
    return result;
  }
  return ops(view)->reparent(view, parent);
}

// The coordinates are the view's position inside its parent and are filled in even when there is
// no parent. Either pointer may be null, and the parent comes back without a reference.
ZynGPUView *ZynGPUView_getParent(ZynGPUView *view, int32_t *x, int32_t *y) {
  if (x) *x = view ? view->x : 0;
  if (y) *y = view ? view->y : 0;
  return view ? view->parent : nullptr;
}

// A view without a parent is its own root, and null gives null.
ZynGPUView *ZynGPUView_getRoot(ZynGPUView *view) {
  while (view && view->parent) view = view->parent;
  return view;
}

int ZynGPUView_isRoot(ZynGPUView *view) { return view && !view->parent; }

// Answers for the root itself; a view further down gets null here. ZynGPUView_getWindow climbs to
// the root first.
ZynGPUWindow *ZynGPUView_getRootWindow(ZynGPUView *view) {
  return view && !view->parent ? view->window : nullptr;
}

int ZynGPUView_isWindowRoot(ZynGPUView *view) { return view && windowRoot(view); }

ZynGPUWindow *ZynGPUView_getWindow(ZynGPUView *view) {
  ZynGPUView *root = ZynGPUView_getRoot(view);
  return root ? root->window : nullptr;
}

// A view counts as its own ancestor, which ZynGPUView_isHovered relies on. A null on either side
// gives 0.
int ZynGPUView_isAncestor(ZynGPUView *ancestor, ZynGPUView *view) {
  if (!ancestor) return 0;
  for (; view; view = view->parent)
    if (view == ancestor) return 1;
  return 0;
}

// Finds the deepest view that has both a and b in its subtree, and that can be a or b itself. The
// near relations are settled by a few comparisons; the rest is done by marking one chain and
// climbing the other, in time linear in the two depths.
ZynGPUView *ZynGPUView_commonAncestor(ZynGPUView *a, ZynGPUView *b) {
  if (!a || !b) return nullptr;
  if (a == b) return a;
  if (a->parent == b) return b;
  if (b->parent == a) return a;
  if (a->parent && a->parent == b->parent) return a->parent;
  ZynGPUView *root = ZynGPUView_getRoot(a);
  // Different roots mean separate trees. Past this point a common ancestor exists, the root at the
  // latest.
  if (root != ZynGPUView_getRoot(b)) return nullptr;
  // The marks live in the views themselves, so two searches in the same tree would spoil each
  // other's. They take turns on the root's lock.
  if (zyngpu::lockView(root) != 0) return nullptr;
  for (ZynGPUView *v = a; v; v = v->parent) v->mark = a;
  ZynGPUView *found = nullptr;
  // The first marked view on the way up from b is the deepest shared one. Example: with root over
  // p and b, and p over a, the marks are on a, p and root; the climb tries b, then root, and
  // returns root.
  for (ZynGPUView *v = b; v && !found; v = v->parent)
    if (v->mark == a) found = v;
  // The marks must go before the unlock: a later search that starts from the same a would take a
  // leftover one for its own.
  for (ZynGPUView *v = a; v; v = v->parent) v->mark = nullptr;
  zyngpu::unlockView(root);
  return found;
}

// Adds up the positions from the view to just below the root; the root's own position is left out.
// Example: a view at (10, 5) in a parent at (20, 30) directly under the root gives (30, 35).
// Returns the root.
ZynGPUView *ZynGPUView_getRootOffset(ZynGPUView *view, int32_t *x, int32_t *y) {
  int32_t ox = 0, oy = 0;
  ZynGPUView *v = view;
  for (; v && v->parent; v = v->parent) ox += v->x, oy += v->y;
  if (x) *x = ox;
  if (y) *y = oy;
  return v;
}

ZynGPUWindow *ZynGPUView_getWindowOffset(ZynGPUView *view, int32_t *x, int32_t *y) {
  int32_t ox = 0, oy = 0;
  ZynGPUView *root = ZynGPUView_getRootOffset(view, &ox, &oy);
  ZynGPUWindow *window = root ? root->window : nullptr;
  if (window) {
    // The root's own position in the window is added here, as ZynGPUView_getRootOffset leaves it
    // out. Without a window the offset is reset to 0, not left as a partial sum.
    ox += root->x, oy += root->y;
  } else {
    ox = oy = 0;
  }
  if (x) *x = ox;
  if (y) *y = oy;
  return window;
}

// Goes from one view to screen coordinates and from there into the other, so the two may be in
// different windows. Example: for a view at offset (10, 20) in a window at (100, 50) and a null
// target, the point (3, 4) becomes (113, 74).
int ZynGPUView_convertPoint(ZynGPUView *from, int32_t x, int32_t y, ZynGPUView *to, int32_t *outX,
                            int32_t *outY) {
  auto screenOffset = [](ZynGPUView *v, int32_t *ox, int32_t *oy) {
    *ox = *oy = 0;
    // A null view, like one without a window, has offset 0 and so stands for the screen itself.
    if (!v) return;
    if (ZynGPUWindow *w = ZynGPUView_getWindowOffset(v, ox, oy)) {
      *ox += ZynGPUWindow_getX(w);
      *oy += ZynGPUWindow_getY(w);
    }
  };
  int32_t fx, fy, tx, ty;
  screenOffset(from, &fx, &fy);
  screenOffset(to, &tx, &ty);
  if (outX) *outX = x + fx - tx;
  if (outY) *outY = y + fy - ty;
  return 0;
}

// Looks one level down, with the point relative to the view. Outside the bounds the answer is
// null, inside but on no child it is the view. Bounds are half open: a width of 100 takes x from 0
// to 99.
ZynGPUView *ZynGPUView_viewAt(ZynGPUView *view, int32_t x, int32_t y) {
  if (!view || x < 0 || y < 0 || x >= view->width || y >= view->height) return nullptr;
  ZynGPUView *child = ZynGPULayout_childAtPoint(view->layout, x, y);
  return child ? child : view;
}

// Follows the point down to the last child that contains it. The starting view's own bounds aren't
// tested, so a point outside them still returns that view when no child is hit. The offsets give
// the found view's position relative to the start.
ZynGPUView *ZynGPUView_deepestViewAt(ZynGPUView *view, int32_t x, int32_t y, int32_t *offsetX,
                                     int32_t *offsetY) {
  int32_t ox = 0, oy = 0;
  ZynGPUView *v = view;
  while (v) {
    // The point is shifted into v's coordinates. Example: with a child at (10, 10) holding another
    // at (5, 5), the point (17, 18) is tried as (17, 18), then (7, 8), then (2, 3), and the final
    // offset is (15, 15).
    ZynGPUView *child = ZynGPULayout_childAtPoint(v->layout, x - ox, y - oy);
    if (!child) break;
    ox += child->x;
    oy += child->y;
    v = child;
  }
  if (offsetX) *offsetX = ox;
  if (offsetY) *offsetY = oy;
  return v;
}

// ---- Geometry and mapping ----

int ZynGPUView_resize(ZynGPUView *view, int32_t w, int32_t h) {
  if (!view) return -1;
  // Sizes below 1 are raised to 1, so neither the native side nor the direct path gets an empty or
  // negative size from here.
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  // This is a request: with a native operation the view's fields aren't changed here, and the
  // operation's result is returned. Window roots and views without a fitting operation are changed
  // directly by ZynGPUView_setSize.
  if (!windowRoot(view)) {
    if (ops(view)->resize) return ops(view)->resize(view, w, h);
    if (ops(view)->setGeometry) return ops(view)->setGeometry(view, view->x, view->y, w, h);
  }
  return ZynGPUView_setSize(view, w, h);
}

int ZynGPUView_move(ZynGPUView *view, int32_t x, int32_t y) {
  if (!view) return -1;
  if (!windowRoot(view)) {
    if (ops(view)->move) return ops(view)->move(view, x, y);
    // Without a move operation the position goes through setGeometry, with the current size passed
    // along so that it stays the same.
    if (ops(view)->setGeometry)
      return ops(view)->setGeometry(view, x, y, view->width, view->height);
  }
  return ZynGPUView_setPosition(view, x, y);
}

int ZynGPUView_setGeometry(ZynGPUView *view, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!view) return -1;
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  // One native call for position and size is preferred. Without it the request is split into a
  // move and a resize, each choosing its own operation or fallback.
  if (!windowRoot(view) && ops(view)->setGeometry) return ops(view)->setGeometry(view, x, y, w, h);
  const int moved = ZynGPUView_move(view, x, y);
  // A failed move stops the request, so the size isn't changed on its own.
  return moved == 0 ? ZynGPUView_resize(view, w, h) : moved;
}

// Records a size as final, without the lower limit of ZynGPUView_resize. The event and the redraw
// are posted even if the size is the same, while the layout skips its work in that case.
int ZynGPUView_setSize(ZynGPUView *view, int32_t w, int32_t h) {
  if (!view) return -1;
  view->width = w;
  view->height = h;
  // A changed size lays the children out again, and children sized directly come back through this
  // function, so one resize can run down the whole subtree. Their events are then posted before
  // this view's own.
  if (view->layout) ZynGPULayout_setSize(view->layout, w, h);
  ZynGPUView_postEventData(view, ZYNGPU_EVENT_RESIZED, w, h);
  ZynGPUView_postRedisplay(view);
  return 0;
}

int ZynGPUView_setPosition(ZynGPUView *view, int32_t x, int32_t y) {
  if (!view) return -1;
  // An unchanged position posts nothing, unlike an unchanged size in ZynGPUView_setSize.
  if (view->x == x && view->y == y) return 0;
  view->x = x;
  view->y = y;
  ZynGPUView_postEventData(view, ZYNGPU_EVENT_MOVED, x, y);
  return 0;
}

// Takes position and size in one step and posts the move before the resize. There is no test for
// equal values, so both events are posted on each call.
int ZynGPUView_setBounds(ZynGPUView *view, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!view) return -1;
  view->x = x;
  view->y = y;
  view->width = w;
  view->height = h;
  ZynGPUView_postEventData(view, ZYNGPU_EVENT_MOVED, x, y);
  ZynGPUView_postEventData(view, ZYNGPU_EVENT_RESIZED, w, h);
  ZynGPUView_postRedisplay(view);
  return 0;
}

// Runs the layout again for the size it already has, under the view's lock. A view without a
// layout has nothing to do and reports success.
int ZynGPUView_relayout(ZynGPUView *view) {
  if (!view || terminated(view) || zyngpu::lockView(view) != 0) return -1;
  const int result = view->layout ? ZynGPULayout_apply(view->layout) : 0;
  zyngpu::unlockView(view);
  return result;
}

int ZynGPUView_reshape(ZynGPUView *view) {
  if (!view) return -1;
  return !windowRoot(view) && ops(view)->reshape ? ops(view)->reshape(view) : 0;
}

int ZynGPUView_raise(ZynGPUView *view) {
  if (!view) return -1;
  if (!windowRoot(view) && ops(view)->raise) return ops(view)->raise(view);
  // Without a native operation a raise is just the event; the order of the children in the
  // parent's layout stays as it was.
  return ZynGPUView_postRaised(view);
}

int ZynGPUView_postRaised(ZynGPUView *view) {
  return view && !terminated(view) ? ZynGPUView_postEvent(view, ZYNGPU_EVENT_RAISED) : 0;
}

int ZynGPUView_postReparented(ZynGPUView *view) {
  return view && !terminated(view) ? ZynGPUView_postEvent(view, ZYNGPU_EVENT_REPARENTED) : 0;
}

int ZynGPUView_map(ZynGPUView *view) {
  if (!view) return -1;
  const int32_t state = zyngpu::stateOf(view);
  if (state == ZYNGPU_VIEW_MAPPING || state == ZYNGPU_VIEW_MAPPED) return 0;
  // Of the remaining states just NEW and UNMAPPED can be mapped; a view that is being unmapped or
  // terminated is refused.
  if (state != ZYNGPU_VIEW_NEW && state != ZYNGPU_VIEW_UNMAPPED) return -1;
  if (!view->parent) {
    // A view with neither parent nor window has nowhere to appear. One with a window is its root
    // and is mapped directly, without a native operation.
    if (!view->window) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "trying to map detached view");
      return -1;
    }
    placeDirectly(view, ZYNGPU_VIEW_MAPPED, ZYNGPU_EVENT_MAPPED);
    return 0;
  }
  if (ops(view)->map) {
    // The state must change before the call: the operation may report back through
    // ZynGPUView_setMapped while it runs, and setting MAPPING afterwards would overwrite MAPPED.
    zyngpu::setState(view, ZYNGPU_VIEW_MAPPING);
    return ops(view)->map(view);
  }
  placeDirectly(view, ZYNGPU_VIEW_MAPPED, ZYNGPU_EVENT_MAPPED);
  return 0;
}

int ZynGPUView_unmap(ZynGPUView *view) {
  if (!view) return -1;
  switch (zyngpu::stateOf(view)) {
    case ZYNGPU_VIEW_MAPPING:
    case ZYNGPU_VIEW_MAPPED:
      if (!windowRoot(view) && ops(view)->unmap) {
        // Set before the call for the same reason as in ZynGPUView_map, so that a report made from
        // inside the operation is kept.
        zyngpu::setState(view, ZYNGPU_VIEW_UNMAPPING);
        return ops(view)->unmap(view);
      }
      [[fallthrough]];
    case ZYNGPU_VIEW_NEW:
      // Reached by a view that was never mapped, and by mapped ones with no native operation to
      // wait for. A new view thus also ends up UNMAPPED and posts the event.
      placeDirectly(view, ZYNGPU_VIEW_UNMAPPED, ZYNGPU_EVENT_UNMAPPED);
      return 0;
    case ZYNGPU_VIEW_UNMAPPED:
      return 0;
    default:
      return -1;
  }
}

// Completes a map that ZynGPUView_map left in MAPPING, though it doesn't insist on that state
// first.
int ZynGPUView_setMapped(ZynGPUView *view) {
  if (!view) return -1;
  // A report that arrives after termination has begun is dropped but still returns 0; otherwise it
  // would overwrite TERMINATING and bring the view back.
  if (!terminated(view) && zyngpu::stateOf(view) != ZYNGPU_VIEW_TERMINATING)
    placeDirectly(view, ZYNGPU_VIEW_MAPPED, ZYNGPU_EVENT_MAPPED);
  return 0;
}

int ZynGPUView_setUnmapped(ZynGPUView *view) {
  if (!view) return -1;
  // As in ZynGPUView_setMapped, a late report must not undo a termination.
  if (!terminated(view) && zyngpu::stateOf(view) != ZYNGPU_VIEW_TERMINATING)
    placeDirectly(view, ZYNGPU_VIEW_UNMAPPED, ZYNGPU_EVENT_UNMAPPED);
  return 0;
}

// ---- Focus flags ----

int ZynGPUView_setFocused(ZynGPUView *view, int32_t op) {
  if (!view) return 0;
  const uint8_t before = view->focused;
  const int32_t after = toggle(&view->focused, op);
  // The native side hears about real changes only, so setting the same focus twice makes no second
  // call. Window roots aren't reported.
  if (after != before && !windowRoot(view) && ops(view)->focusChanged)
    ops(view)->focusChanged(view, after);
  return after;
}

// Takes the same ops as toggle, so a value other than 0, 1 and 2 just reads the flag. A real
// change is reported to the native side and carried into the layouts above.
int ZynGPUView_setFocusable(ZynGPUView *view, int32_t op) {
  if (!view) return 0;
  const uint8_t before = view->focusable;
  const int32_t after = toggle(&view->focusable, op);
  if (after != before) {
    if (!windowRoot(view) && view->application && ops(view)->focusableChanged)
      ops(view)->focusableChanged(view, after);
    // The parent's layout caches whether something in it can be focused, so a change here may
    // alter that flag and those further up. A view without a parent is counted when it is inserted
    // into a layout.
    if (view->parent) refreshFocusable(view->parent->layout);
  }
  return after;
}

int ZynGPUView_isFocused(ZynGPUView *view) { return view && view->focused; }
int ZynGPUView_isFocusable(ZynGPUView *view) { return view && view->focusable; }

int ZynGPUView_focusIn(ZynGPUView *view) {
  if (!view) return -1;
  ZynGPUView_postEvent(view, ZYNGPU_EVENT_FOCUS_IN);
  ZynGPUView_setFocused(view, 1);
  return 0;
}

int ZynGPUView_focusOut(ZynGPUView *view) {
  if (!view) return -1;
  ZynGPUView_postEvent(view, ZYNGPU_EVENT_FOCUS_OUT);
  ZynGPUView_setFocused(view, 0);
  return 0;
}

// Picks the view that should get the focus when this one is asked to take it. At each level it
// follows the first child that qualifies and remembers the last focusable view met, so the deepest
// one on that path wins.
ZynGPUView *ZynGPUView_getFocusTarget(ZynGPUView *view) {
  if (!view) return nullptr;
  ZynGPUView *best = nullptr;
  for (ZynGPUView *v = view; v && v->layout;) {
    ZynGPUView *next = nullptr;
    for (ZynListNode *n = ZynList_first(v->layout->children); n && !next;
         n = ZynList_next(v->layout->children, n)) {
      auto *c = static_cast<ZynGPUView *>(ZynListNode_object(n));
      if (qualifies(c)) next = c;
    }
    // A child may qualify just for what lies below it. Example: a plain panel holding a focusable
    // button is walked through without being remembered, and the button becomes the result.
    if (next && next->focusable) best = next;
    v = next;
  }
  // With no focusable view below, the view itself is the answer if it is focusable, otherwise
  // null.
  return best ? best : view->focusable ? view : nullptr;
}

// ---- Input entry points ----

int ZynGPUView_pointerMotion(ZynGPUView *view, int32_t x, int32_t y) {
  if (!view) return -1;
  return ZynGPUInputManager_pointerMotion(ZynGPUApplication_getInputManager(view->application),
                                          view, x, y, 0);
}

int ZynGPUView_pointerButton(ZynGPUView *view, int32_t button, int32_t pressed) {
  if (!view) return -1;
  ZynGPUInputManager *m = ZynGPUApplication_getInputManager(view->application);
  ZynGPUInputManager_grabPointer(m, view, 1);
  return ZynGPUInputManager_pointerButton(m, view, button, pressed);
}

int ZynGPUView_hover(ZynGPUView *view, int32_t op) {
  if (!view) return -1;
  return ZynGPUInputManager_hover(ZynGPUApplication_getInputManager(view->application), view, op);
}

// True if the pointer is over the view or one of its descendants, so a parent stays hovered while
// a child is. With nothing hovered the ancestor test gives 0.
int ZynGPUView_isHovered(ZynGPUView *view) {
  if (!view) return 0;
  ZynGPUView *hovered =
      ZynGPUInputManager_getHovered(ZynGPUApplication_getInputManager(view->application));
  const int result = ZynGPUView_isAncestor(view, hovered);
  // ZynGPUInputManager_getHovered hands out a reference, which must be given back.
  ZynGPUView_release(hovered);
  return result;
}

// ---- Layouts ----

ZynGPULayout *ZynGPULayout_new(ZynGPUView *view) {
  auto *l = static_cast<ZynGPULayout *>(ZynGPULayout_alloc());
  // Without a view this is a free-standing layout of size 0, which places nothing until it is
  // given a size.
  if (!l || !view) return l;
  // The view owns its layout; the layout's back pointer holds no reference, so an unterminated
  // view still goes with its last release.
  l->view = view;
  // The layout starts with the view's size, so children appended later are placed at once. For a
  // view that has no size yet, that waits until ZynGPUView_setSize passes one on.
  l->width = view->width;
  l->height = view->height;
  if (l->width || l->height) ZynGPULayout_apply(l);
  return l;
}

int ZynGPULayout_apply(ZynGPULayout *layout) {
  if (!layout) return -1;
  // Works on a retained copy of the list, because setting geometry and raising call native
  // operations that may change the tree in the middle of the loop.
  std::vector<ZynGPUView *> children = childrenOf(layout);
  const uint64_t n = children.size();
  // Negative sizes count as 0. The 64-bit type keeps the products below from overflowing 32 bits.
  const uint64_t w = layout->width > 0 ? uint64_t(layout->width) : 0;
  const uint64_t h = layout->height > 0 ? uint64_t(layout->height) : 0;
  if (n > 0 && (w || h)) {
    switch (layout->type) {
      case ZYNGPU_LAYOUT_ROW:
        for (uint64_t i = 0; i < n; ++i) {
          // Each edge is computed from the full width, so neighbours share it and rounding leaves
          // no gap. Example: three children in 100 get the edges 0, 33, 66 and 100, so the widths
          // are 33, 33 and 34. With more children than pixels some widths come out as 0, and
          // ZynGPUView_setGeometry raises them to 1.
          const uint64_t x0 = i * w / n, x1 = (i + 1) * w / n;
          if (children[i])
            ZynGPUView_setGeometry(children[i], int32_t(x0), 0, int32_t(x1 - x0), int32_t(h));
        }
        break;
      case ZYNGPU_LAYOUT_COLUMN:
        for (uint64_t i = 0; i < n; ++i) {
          // The same division as for a row, applied to the height.
          const uint64_t y0 = i * h / n, y1 = (i + 1) * h / n;
          if (children[i])
            ZynGPUView_setGeometry(children[i], 0, int32_t(y0), int32_t(w), int32_t(y1 - y0));
        }
        break;
      case ZYNGPU_LAYOUT_FILL:
        // Just the first child is stretched over the whole area. The others keep their geometry
        // and, through the fallthrough, are raised with it.
        if (children[0]) ZynGPUView_setGeometry(children[0], 0, 0, int32_t(w), int32_t(h));
        [[fallthrough]];
      case ZYNGPU_LAYOUT_STACK:
        // Raised in list order, so the last child is raised last. A stack changes no child's
        // position or size.
        for (ZynGPUView *c : children) ZynGPUView_raise(c);
        break;
      default:
        break;
    }
  }
  releaseAll(children);
  return 0;
}

int ZynGPULayout_setSize(ZynGPULayout *layout, int32_t w, int32_t h) {
  if (!layout) return -1;
  // Nothing to do for an equal size, which also keeps a repeated resize from running down the tree
  // again.
  if (layout->width == w && layout->height == h) return 0;
  layout->width = w;
  layout->height = h;
  return ZynGPULayout_apply(layout);
}

// The type isn't checked: ZynGPULayout_apply leaves the children where they are for one it doesn't
// know. A change takes effect at once.
int ZynGPULayout_setType(ZynGPULayout *layout, int32_t type) {
  if (!layout) return -1;
  if (layout->type == type) return 0;
  layout->type = type;
  return ZynGPULayout_apply(layout);
}

int32_t ZynGPULayout_getType(ZynGPULayout *layout) { return layout ? layout->type : 0; }

// Puts a view into the list next to a sibling and lays the children out again. It doesn't set the
// view's parent pointer; ZynGPUView_setParent does that before it comes here.
int ZynGPULayout_insert(ZynGPULayout *layout, ZynGPUView *view, ZynGPUView *sibling,
                        int32_t where) {
  if (!layout || !view) return -1;
  ZynListNode *anchor = nullptr;
  // A sibling that isn't in this layout leaves the anchor null and is treated as if none had been
  // given.
  if (sibling) {
    for (ZynListNode *n = ZynList_first(layout->children); n && !anchor;
         n = ZynList_next(layout->children, n))
      if (ZynListNode_object(n) == sibling) anchor = n;
  }
  ZynListNode *node;
  // A value of 1 means after the sibling, or at the front without one; other values mean before
  // it, or at the end. Example: with A and B in the list and the sibling A, 1 gives A, X, B and 0
  // gives X, A, B.
  if (where == 1) {
    node = anchor ? ZynList_insertAfter(layout->children, view, anchor)
                  : ZynList_prepend(layout->children, view);
  } else {
    node = anchor ? ZynList_insertBefore(layout->children, view, anchor)
                  : ZynList_append(layout->children, view);
  }
  if (!node) return -1;
  refreshFocusable(layout);
  ZynGPULayout_apply(layout);
  return 0;
}

int ZynGPULayout_append(ZynGPULayout *layout, ZynGPUView *view) {
  return ZynGPULayout_insert(layout, view, nullptr, 0);
}

int ZynGPULayout_remove(ZynGPULayout *layout, ZynGPUView *view) {
  if (!layout || !view) return -1;
  // A count of zero means the view wasn't in the list. ZynGPUView_setParent then refuses the move.
  if (ZynList_removeObject(layout->children, view) == 0) return -1;
  refreshFocusable(layout);
  ZynGPULayout_apply(layout);
  return 0;
}

int ZynGPULayout_isEmpty(ZynGPULayout *layout) {
  return !layout || ZynList_isEmpty(layout->children);
}

int32_t ZynGPULayout_count(ZynGPULayout *layout) {
  return layout ? int32_t(ZynList_count(layout->children)) : 0;
}

// Negative indexes are refused before the cast, which would turn -1 into a huge unsigned value.
// The child is returned without a reference.
ZynGPUView *ZynGPULayout_childAt(ZynGPULayout *layout, int32_t index) {
  if (!layout || index < 0) return nullptr;
  ZynListNode *n = ZynList_nodeAt(layout->children, uint64_t(index));
  return n ? static_cast<ZynGPUView *>(ZynListNode_object(n)) : nullptr;
}

// Calls fn on a retained copy of the list, so fn may add or remove children without upsetting the
// walk. A return of 0 is counted, 1 stops, and others go on uncounted: the returns 0, 2, 0, 1 give
// 2.
int32_t ZynGPULayout_forEach(ZynGPULayout *layout, ZynGPULayoutForEachFn fn, void *data) {
  if (!layout || !fn) return 0;
  std::vector<ZynGPUView *> children = childrenOf(layout);
  int32_t counted = 0;
  for (ZynGPUView *c : children) {
    const int r = fn(c, data);
    if (r == 0) ++counted;
    if (r == 1) break;
  }
  releaseAll(children);
  return counted;
}

// The point is relative to the layout's view. Where children overlap, the earliest in the list
// wins. The far edges are outside: a child at x 10 with width 5 covers 10 to 14.
ZynGPUView *ZynGPULayout_childAtPoint(ZynGPULayout *layout, int32_t x, int32_t y) {
  if (!layout) return nullptr;
  for (ZynListNode *n = ZynList_first(layout->children); n; n = ZynList_next(layout->children, n)) {
    auto *c = static_cast<ZynGPUView *>(ZynListNode_object(n));
    if (c && x >= c->x && y >= c->y && x < c->x + c->width && y < c->y + c->height) return c;
  }
  return nullptr;
}

// Starts from the layout's view, so the answer can be that view itself if nothing below it is
// focusable. A layout without a view finds nothing.
ZynGPUView *ZynGPULayout_findFocusable(ZynGPULayout *layout) {
  return layout && layout->view ? ZynGPUView_getFocusTarget(layout->view) : nullptr;
}

}  // extern "C"
