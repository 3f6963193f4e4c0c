// Events, the event queue, handler collections and the command buffer. A queued event holds
// references to its window, view and device until it is delivered, so a view terminated
// meanwhile stays valid for the delivery (which then skips its handlers).
#include "zyngpu/event.h"

#include "records.h"
#include "zyngpu_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/utf8.h"

// Queue and command buffer guard their ZynQueue with a plain mutex of their own: any thread
// posts, and nothing ever waits on them, so they need no condition.
// Events are linked through themselves, so queueing allocates nothing, and delivered events
// that nobody else holds are kept for the next ones (see Spares).
struct ZynGPUEventQueue {
  ZynMutex lock;
  ZynGPUEvent *head, *tail;
  uint64_t count;
  // Stored atomically: a new event, and a pass with nothing to give back, look at them without
  // the lock.
  ZynGPUEvent *spares;
  uint64_t spareCount;
  uint32_t serial;  // atomic
  bool closed;      // its application terminated: nothing is made or queued any more (stored
                    // atomically, like spares)
};

namespace {

template <typename T>
void store(T *field, T value) {
  __atomic_store_n(field, value, __ATOMIC_RELEASE);
}
template <typename T>
T load(const T *field) {
  return __atomic_load_n(field, __ATOMIC_ACQUIRE);
}

}  // namespace

struct ZynGPUEventHandler {
  ZynGPUEventHandlerFn fn;
  void *data;
};

// The handlers of a collection, never changed once published: an add or a remove publishes a
// new set, so a delivery walks its snapshot while handlers come and go.
struct HandlerSet {
  int32_t refs;  // atomic
  int32_t count;
  ZynGPUEventHandler *handlers[1];  // count of them, each retained
};

struct ZynGPUEventHandlerCollection {
  void *owner;  // retained
  ZynMutex lock;
  HandlerSet *set;
};

struct ZynGPUCommand {
  ZynGPUCommandFn fn;
  void *object;
};

struct ZynGPUCommandBuffer {
  ZynMutex lock;
  ZynQueue *queue;
  uint64_t counter;  // commands pushed, atomic
  bool closed;       // its application finished terminating: no command is queued any more
};

struct Guard {
  explicit Guard(ZynMutex *m) : mutex(m) { ZynMutex_lock(m); }
  ~Guard() { ZynMutex_unlock(mutex); }
  ZynMutex *mutex;
};

namespace {

constexpr const char *kTag = "zyngpu::event";
constexpr uint64_t kSpares = 256;  // kept for reuse however few a pass delivers

void releaseTargets(ZynGPUEvent *e) {
  if (!e->held) return;
  e->held = false;
  ZynObject_releaseAny(e->window);
  ZynObject_releaseAny(e->view);
  ZynObject_releaseAny(e->device);
}

void *eventInit(void *object, int32_t) {
  *static_cast<ZynGPUEvent *>(object) = ZynGPUEvent{};
  return object;
}

void eventDestroy(void *object) { releaseTargets(static_cast<ZynGPUEvent *>(object)); }

void *eventRecycle(void *object, int32_t) {
  auto *e = static_cast<ZynGPUEvent *>(object);
  releaseTargets(e);
  *e = ZynGPUEvent{};
  return e;
}

void *queueInit(void *object, int32_t) {
  auto *q = static_cast<ZynGPUEventQueue *>(object);
  *q = ZynGPUEventQueue{};
  return ZynMutex_init(&q->lock) == 0 ? q : nullptr;
}

void releaseChain(ZynGPUEvent *e) {
  while (e) {
    ZynGPUEvent *next = e->next;
    e->next = nullptr;
    ZynGPUEvent_release(e);
    e = next;
  }
}

void queueDestroy(void *object) {
  auto *q = static_cast<ZynGPUEventQueue *>(object);
  releaseChain(q->head);
  releaseChain(q->spares);
  ZynMutex_destroy(&q->lock);
}

// Under the queue lock: takes the references on the targets and links the event at the tail.
void link(ZynGPUEventQueue *q, ZynGPUEvent *event) {
  ZynObject_retainAny(event->window);
  ZynObject_retainAny(event->view);
  ZynObject_retainAny(event->device);
  event->held = true;
  if (q->tail) {
    q->tail->next = event;
  } else {
    q->head = event;
  }
  q->tail = event;
  q->count++;
}

// Links an event whose reference the queue takes over.
// -1 for an event queued already, -2 for a closed queue.
int adopt(ZynGPUEventQueue *q, ZynGPUEvent *event) {
  Guard hold(&q->lock);
  if (event->held || event->next || q->tail == event) return -1;  // queued already
  if (q->closed) return -2;
  link(q, event);
  return 0;
}

void *handlerInit(void *object, int32_t) {
  *static_cast<ZynGPUEventHandler *>(object) = ZynGPUEventHandler{};
  return object;
}

void releaseSet(HandlerSet *set) {
  if (!set || __atomic_sub_fetch(&set->refs, 1, __ATOMIC_ACQ_REL) > 0) return;
  for (int32_t i = 0; i < set->count; ++i) ZynGPUEventHandler_release(set->handlers[i]);
  ZynMem_free(set);
}

// A set of the handlers of old (may be null) without the one at skip, with extra appended.
HandlerSet *makeSet(const HandlerSet *old, int32_t skip, ZynGPUEventHandler *extra) {
  const int32_t n = (old ? old->count : 0) - (skip >= 0 ? 1 : 0) + (extra ? 1 : 0);
  auto *set = static_cast<HandlerSet *>(
      ZynMem_alloc(sizeof(HandlerSet) + sizeof(ZynGPUEventHandler *) * uint64_t(n > 0 ? n : 0)));
  if (!set) return nullptr;
  set->refs = 1;
  set->count = 0;
  for (int32_t i = 0; old && i < old->count; ++i)
    if (i != skip) set->handlers[set->count++] = ZynGPUEventHandler_retain(old->handlers[i]);
  if (extra) set->handlers[set->count++] = ZynGPUEventHandler_retain(extra);
  return set;
}

HandlerSet *snapshot(ZynGPUEventHandlerCollection *c) {
  Guard hold(&c->lock);
  if (c->set) __atomic_add_fetch(&c->set->refs, 1, __ATOMIC_RELAXED);
  return c->set;
}

// Adds and removes publish under the lock; a delivery holding the set it walked last compares
// against the published one without it.
void publish(ZynGPUEventHandlerCollection *c, HandlerSet *set) {
  __atomic_store_n(&c->set, set, __ATOMIC_RELEASE);
}

int runSet(ZynGPUEventHandlerCollection *c, const HandlerSet *set, ZynGPUEvent *event) {
  for (int32_t i = 0; set && i < set->count; ++i) {
    ZynGPUEventHandler *h = set->handlers[i];
    if (h->fn(c->owner, event, h->data) == 1) return 1;
  }
  return 0;
}

int32_t indexOf(const HandlerSet *set, ZynGPUEventHandlerFn fn, void *data) {
  for (int32_t i = 0; set && i < set->count; ++i)
    if (set->handlers[i]->fn == fn && set->handlers[i]->data == data) return i;
  return -1;
}

void *collectionInit(void *object, int32_t) {
  auto *c = static_cast<ZynGPUEventHandlerCollection *>(object);
  c->owner = nullptr;
  c->set = nullptr;
  return ZynMutex_init(&c->lock) == 0 ? c : nullptr;
}

void collectionDestroy(void *object) {
  auto *c = static_cast<ZynGPUEventHandlerCollection *>(object);
  releaseSet(c->set);
  ZynMutex_destroy(&c->lock);
  ZynObject_releaseAny(c->owner);
}

void *commandInit(void *object, int32_t) {
  *static_cast<ZynGPUCommand *>(object) = ZynGPUCommand{};
  return object;
}

void *bufferInit(void *object, int32_t) {
  auto *b = static_cast<ZynGPUCommandBuffer *>(object);
  b->counter = 0;
  b->closed = false;
  if (ZynMutex_init(&b->lock) != 0) return nullptr;
  b->queue = ZynQueue_new();
  if (!b->queue || ZynQueue_setElementClass(b->queue, ZynGPUCommand_class()) != 0) {
    ZynQueue_release(b->queue);
    ZynMutex_destroy(&b->lock);
    return nullptr;
  }
  return b;
}

void bufferDestroy(void *object) {
  auto *b = static_cast<ZynGPUCommandBuffer *>(object);
  ZynQueue_release(b->queue);
  ZynMutex_destroy(&b->lock);
}

bool isKeyType(int32_t t) { return t >= ZYNGPU_EVENT_KEY_DOWN && t <= ZYNGPU_EVENT_KEY_UP; }

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynGPUEvent, "ZynGPUEvent", sizeof(ZynGPUEvent), eventInit, eventDestroy,
                 eventRecycle)
ZYN_CLASS_DEFINE_NEW(ZynGPUEvent)
ZYN_CLASS_DEFINE(ZynGPUEventQueue, "ZynGPUEventQueue", sizeof(ZynGPUEventQueue), queueInit,
                 queueDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynGPUEventQueue)
ZYN_CLASS_DEFINE(ZynGPUEventHandler, "ZynGPUEventHandler", sizeof(ZynGPUEventHandler), handlerInit,
                 nullptr, nullptr)
ZYN_CLASS_DEFINE(ZynGPUEventHandlerCollection, "ZynGPUEventHandlerCollection",
                 sizeof(ZynGPUEventHandlerCollection), collectionInit, collectionDestroy, nullptr)
ZYN_CLASS_DEFINE(ZynGPUCommand, "ZynGPUCommand", sizeof(ZynGPUCommand), commandInit, nullptr,
                 nullptr)
ZYN_CLASS_DEFINE(ZynGPUCommandBuffer, "ZynGPUCommandBuffer", sizeof(ZynGPUCommandBuffer),
                 bufferInit, bufferDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynGPUCommandBuffer)

uint32_t ZynGPUEvent_getSerial(const ZynGPUEvent *e) { return e ? e->serial : 0; }
int32_t ZynGPUEvent_getType(const ZynGPUEvent *e) { return e ? e->type : 0; }
void ZynGPUEvent_setType(ZynGPUEvent *e, int32_t type) {
  if (e) e->type = static_cast<uint16_t>(type);
}
int32_t ZynGPUEvent_getCode(const ZynGPUEvent *e) { return e ? e->code : 0; }
void ZynGPUEvent_setCode(ZynGPUEvent *e, int32_t code) {
  if (e) e->code = static_cast<uint16_t>(code);
}
int32_t ZynGPUEvent_getValue(const ZynGPUEvent *e) { return e ? e->value : 0; }
void ZynGPUEvent_setValue(ZynGPUEvent *e, int32_t value) {
  if (e) e->value = value;
}
int32_t ZynGPUEvent_getExtra(const ZynGPUEvent *e) { return e ? e->extra : 0; }
void ZynGPUEvent_setExtra(ZynGPUEvent *e, int32_t extra) {
  if (e) e->extra = extra;
}
void ZynGPUEvent_getData(const ZynGPUEvent *e, int32_t *a, int32_t *b) {
  if (a) *a = e ? e->data[0] : 0;
  if (b) *b = e ? e->data[1] : 0;
}
void ZynGPUEvent_setData(ZynGPUEvent *e, int32_t a, int32_t b) {
  if (e) e->data[0] = a, e->data[1] = b;
}
int32_t ZynGPUEvent_getAux(const ZynGPUEvent *e) { return e ? e->aux : 0; }
void ZynGPUEvent_setAux(ZynGPUEvent *e, int32_t aux) {
  if (e) e->aux = aux;
}
// Setting a target of a queued event would lose the reference queueing took: refused then.
ZynGPUWindow *ZynGPUEvent_getWindow(const ZynGPUEvent *e) { return e ? e->window : nullptr; }
void ZynGPUEvent_setWindow(ZynGPUEvent *e, ZynGPUWindow *window) {
  if (e && !e->held) e->window = window;
}
ZynGPUView *ZynGPUEvent_getView(const ZynGPUEvent *e) { return e ? e->view : nullptr; }
void ZynGPUEvent_setView(ZynGPUEvent *e, ZynGPUView *view) {
  if (e && !e->held) e->view = view;
}
void *ZynGPUEvent_getDevice(const ZynGPUEvent *e) { return e ? e->device : nullptr; }
void ZynGPUEvent_setDevice(ZynGPUEvent *e, void *device) {
  if (e && !e->held) e->device = device;
}

int ZynGPUEvent_isKey(const ZynGPUEvent *e) { return e && isKeyType(e->type); }
int32_t ZynGPUEvent_getKeySymbol(const ZynGPUEvent *e) {
  return ZynGPUEvent_isKey(e) ? e->value : 0;
}
int32_t ZynGPUEvent_getScanCode(const ZynGPUEvent *e) { return ZynGPUEvent_isKey(e) ? e->code : 0; }
int32_t ZynGPUEvent_getKeyChar(const ZynGPUEvent *e) {
  if (!ZynGPUEvent_isKey(e)) return 0;
  const int32_t c = e->value;
  return ZynUtf8_isValidCodePoint(c) && !ZynUtf8_isPrivateUse(c) ? c : 0;
}
int ZynGPUEvent_isGamepad(const ZynGPUEvent *e) {
  return e && e->type >= ZYNGPU_EVENT_GAMEPAD_SYNC && e->type <= ZYNGPU_EVENT_GAMEPAD_BUTTON;
}

ZynGPUEvent *ZynGPUEventQueue_newEvent(ZynGPUEventQueue *q) {
  if (!q) return nullptr;
  ZynGPUEvent *e = nullptr;
  if (load(&q->spares)) {
    Guard hold(&q->lock);
    if (q->closed) return nullptr;
    if ((e = q->spares)) {
      store(&q->spares, e->next);
      e->next = nullptr;
      store(&q->spareCount, q->spareCount - 1);
    }
  } else if (load(&q->closed)) {
    // No spares (a burst posted faster than it is delivered): nothing to take under the lock.
    return nullptr;
  }
  if (!e) e = ZynGPUEvent_new();
  if (e) e->serial = __atomic_add_fetch(&q->serial, 1, __ATOMIC_RELAXED);
  return e;
}

int ZynGPUEventQueue_push(ZynGPUEventQueue *q, ZynGPUEvent *event) {
  if (!q) return -1;
  if (!event) return 0;
  ZynGPUEvent_retain(event);
  if (adopt(q, event) < 0) {
    ZynGPUEvent_release(event);
    return -1;
  }
  return 0;
}

ZynGPUEvent *ZynGPUEventQueue_pop(ZynGPUEventQueue *q) {
  if (!q) return nullptr;
  Guard hold(&q->lock);
  ZynGPUEvent *e = q->head;
  if (e) {
    q->head = e->next;
    if (!q->head) q->tail = nullptr;
    e->next = nullptr;
    q->count--;
  }
  return e;
}

uint64_t ZynGPUEventQueue_count(ZynGPUEventQueue *q) {
  if (!q) return 0;
  Guard hold(&q->lock);
  return q->count;
}

void ZynGPUEventQueue_dispose(ZynGPUEventQueue *q, ZynGPUEvent *event) {
  if (!q) ZynLog_print(ZYN_LOG_DEBUG, kTag, "dispose of orphan event");
  ZynGPUEvent_release(event);
}

}  // extern "C"

namespace zyngpu {

int adoptEvent(ZynGPUEventQueue *q, ZynGPUEvent *event) {
  return q && event ? adopt(q, event) : -1;
}

ZynGPUEvent *takeEvents(ZynGPUEventQueue *q, uint64_t n) {
  if (!q || n == 0) return nullptr;
  Guard hold(&q->lock);
  ZynGPUEvent *first = q->head, *last = nullptr;
  if (n >= q->count) {  // the whole queue, without walking it
    last = q->tail;
    q->count = 0;
  } else {
    for (ZynGPUEvent *e = first; e && n > 0; e = e->next, --n, --q->count) last = e;
  }
  if (!last) return nullptr;
  q->head = last->next;
  if (!q->head) q->tail = nullptr;
  last->next = nullptr;
  return first;
}

uint64_t spareAllowance(uint64_t delivered) { return delivered > kSpares ? delivered : kSpares; }

ZynGPUEvent *doneWithEvent(ZynGPUEvent *event, Spares *spares) {
  ZynGPUEvent *next = event->next;
  event->next = nullptr;
  // Only an event nobody else holds is emptied and kept; the recycle clears its targets.
  if (spares->count < spares->keep && ZynGPUEvent_recycle(event)) {
    event->next = spares->head;
    spares->head = event;
    ++spares->count;
  } else {
    ZynGPUEvent_release(event);
  }
  return next;
}

void returnSpares(ZynGPUEventQueue *q, Spares *spares) {
  if (!spares->head && (!q || load(&q->spareCount) <= spares->keep)) return;
  ZynGPUEvent *surplus = spares->head;  // released outside the lock
  if (q) {
    Guard hold(&q->lock);
    if (!q->closed) {
      // The events just delivered go first: their memory is the one most likely cached.
      ZynGPUEvent *head = q->spares;
      if (spares->head) {
        ZynGPUEvent *last = spares->head;
        while (last->next) last = last->next;
        last->next = head;
        head = spares->head;
      }
      uint64_t total = q->spareCount + spares->count;
      surplus = nullptr;
      if (total > spares->keep) {
        ZynGPUEvent *cut = head;
        for (uint64_t i = 1; i < spares->keep; ++i) cut = cut->next;
        surplus = cut->next;
        cut->next = nullptr;
        total = spares->keep;
      }
      store(&q->spares, head);
      store(&q->spareCount, total);
    }
  }
  releaseChain(surplus);
  *spares = Spares{nullptr, 0, spares->keep};
}

void fillEvent(ZynGPUEvent *e, const EventFields &f) {
  e->type = static_cast<uint16_t>(f.type);
  e->code = static_cast<uint16_t>(f.code);
  e->value = f.value;
  e->extra = f.extra;
  e->data[0] = f.x, e->data[1] = f.y;
  e->aux = f.aux;
  e->window = f.window;
  e->view = f.view;
  e->device = f.device;
}

int queueNewEvent(ZynGPUEventQueue *q, const EventFields &fields) {
  if (!q) return -1;
  if (load(&q->spares)) {
    Guard hold(&q->lock);
    if (q->closed) return -1;
    if (ZynGPUEvent *e = q->spares) {
      store(&q->spares, e->next);
      e->next = nullptr;
      store(&q->spareCount, q->spareCount - 1);
      e->serial = __atomic_add_fetch(&q->serial, 1, __ATOMIC_RELAXED);
      fillEvent(e, fields);
      link(q, e);
      return 0;
    }
  }
  ZynGPUEvent *e = ZynGPUEventQueue_newEvent(q);
  if (!e) return -1;
  fillEvent(e, fields);
  const int result = adopt(q, e);
  if (result == -2) {
    ZynGPUEventQueue_dispose(nullptr, e);
  } else if (result != 0) {
    ZynGPUEvent_release(e);
  }
  return result == 0 ? 0 : -1;
}

int dispatchHeld(ZynGPUEventHandlerCollection *c, ZynGPUEvent *event, HeldHandlers *held) {
  if (!c || !event) return 0;
  // The held set cannot be freed, so no other set can appear at its address: equal pointers
  // mean it is still the published one.
  if (__atomic_load_n(&c->set, __ATOMIC_ACQUIRE) != held->set) {
    releaseSet(held->set);
    held->set = snapshot(c);
  }
  return runSet(c, held->set, event);
}

void releaseHeld(HeldHandlers *held) {
  releaseSet(held->set);
  held->set = nullptr;
}

int closeEventQueue(ZynGPUEventQueue *q) {
  if (!q) return -1;
  ZynGPUEvent *queued, *spares;
  {
    Guard hold(&q->lock);
    store(&q->closed, true);
    queued = q->head, spares = q->spares;
    q->head = q->tail = nullptr;
    store(&q->spares, static_cast<ZynGPUEvent *>(nullptr));
    q->count = 0;
    store(&q->spareCount, uint64_t{0});
  }
  releaseChain(queued);
  releaseChain(spares);
  return 0;
}

namespace detail {

uint64_t spareEvents(ZynGPUApplication *app) {
  if (!app || !app->events) return 0;
  Guard hold(&app->events->lock);
  return app->events->spareCount;
}

}  // namespace detail

int closeCommandBuffer(ZynGPUCommandBuffer *buffer) {
  if (!buffer) return -1;
  Guard hold(&buffer->lock);
  buffer->closed = true;
  return 0;
}

}  // namespace zyngpu

extern "C" {

ZynGPUEventHandlerCollection *ZynGPUEventHandlerCollection_new(void *owner) {
  auto *c = static_cast<ZynGPUEventHandlerCollection *>(ZynGPUEventHandlerCollection_alloc());
  if (c) c->owner = ZynObject_retainAny(owner);
  return c;
}

ZynGPUEventHandler *ZynGPUEventHandlerCollection_add(ZynGPUEventHandlerCollection *c,
                                                     ZynGPUEventHandlerFn fn, void *data) {
  if (!c || !fn) return nullptr;
  auto *h = static_cast<ZynGPUEventHandler *>(ZynGPUEventHandler_alloc());
  if (!h) return nullptr;
  h->fn = fn;
  h->data = data;
  HandlerSet *old = nullptr;
  bool added = false;
  {
    Guard hold(&c->lock);
    if (HandlerSet *set = makeSet(c->set, -1, h)) {
      old = c->set;
      publish(c, set);
      added = true;
    }
  }
  releaseSet(old);
  ZynGPUEventHandler_release(h);  // the set holds it now
  return added ? h : nullptr;
}

int ZynGPUEventHandlerCollection_remove(ZynGPUEventHandlerCollection *c, ZynGPUEventHandlerFn fn,
                                        void *data) {
  if (!c) return -1;
  HandlerSet *old = nullptr;
  {
    Guard hold(&c->lock);
    const int32_t at = indexOf(c->set, fn, data);
    HandlerSet *set = at >= 0 ? makeSet(c->set, at, nullptr) : nullptr;
    if (!set) return -1;
    old = c->set;
    publish(c, set);
  }
  releaseSet(old);
  return 0;
}

ZynGPUEventHandler *ZynGPUEventHandlerCollection_find(ZynGPUEventHandlerCollection *c,
                                                      ZynGPUEventHandlerFn fn, void *data) {
  if (!c) return nullptr;
  Guard hold(&c->lock);
  const int32_t at = indexOf(c->set, fn, data);
  return at >= 0 ? c->set->handlers[at] : nullptr;
}

int ZynGPUEventHandlerCollection_isEmpty(ZynGPUEventHandlerCollection *c) {
  if (!c) return 1;
  Guard hold(&c->lock);
  return !c->set || c->set->count == 0;
}

int ZynGPUEventHandlerCollection_dispatch(ZynGPUEventHandlerCollection *c, ZynGPUEvent *event) {
  if (!c || !event) return 0;
  HandlerSet *set = snapshot(c);
  const int result = runSet(c, set, event);
  releaseSet(set);
  return result;
}

ZynGPUCommand *ZynGPUCommand_new(ZynGPUCommandFn fn, void *object) {
  auto *c = static_cast<ZynGPUCommand *>(ZynGPUCommand_alloc());
  if (c) c->fn = fn, c->object = object;
  return c;
}

int ZynGPUCommand_invoke(ZynGPUApplication *target, ZynGPUCommand *command) {
  if (!command || !command->fn) return -1;
  command->fn(target, command->object);
  return 0;
}

int ZynGPUCommandBuffer_pushCommand(ZynGPUCommandBuffer *buffer, ZynGPUCommand *command) {
  if (!buffer || !command) return -1;
  Guard hold(&buffer->lock);
  if (buffer->closed || !ZynQueue_push(buffer->queue, command)) return -1;
  __atomic_add_fetch(&buffer->counter, 1, __ATOMIC_RELAXED);
  return 0;
}

int ZynGPUCommandBuffer_push(ZynGPUCommandBuffer *buffer, ZynGPUCommandFn fn, void *object) {
  if (!buffer) return -1;
  ZynGPUCommand *c = ZynGPUCommand_new(fn, object);
  const int result = ZynGPUCommandBuffer_pushCommand(buffer, c);
  ZynGPUCommand_release(c);
  return result;
}

ZynGPUCommand *ZynGPUCommandBuffer_pop(ZynGPUCommandBuffer *buffer) {
  if (!buffer) return nullptr;
  Guard hold(&buffer->lock);
  return static_cast<ZynGPUCommand *>(ZynQueue_pop(buffer->queue));
}

uint64_t ZynGPUCommandBuffer_count(ZynGPUCommandBuffer *buffer) {
  if (!buffer) return 0;
  Guard hold(&buffer->lock);
  return ZynQueue_count(buffer->queue);
}

int32_t ZynGPUCommandBuffer_run(ZynGPUApplication *app, ZynGPUCommandBuffer *buffer) {
  if (!buffer) return 0;
  // Only what is queued now: a command that queues another one leaves it for the next pass.
  uint64_t n = ZynGPUCommandBuffer_count(buffer);
  int32_t ran = 0;
  for (; n > 0; --n) {
    ZynGPUCommand *c = ZynGPUCommandBuffer_pop(buffer);
    if (!c) break;
    if (ZynGPUCommand_invoke(app, c) == 0) ++ran;
    ZynGPUCommand_release(c);
  }
  return ran;
}

}  // extern "C"
