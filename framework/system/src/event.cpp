// The event dispatcher: generic providers and handlers linked through weak references, each
// carrying a concrete implementation (descriptors through epoll or select, directories through
// inotify). One thread dispatches; callbacks run while their handler holds an extra reference.
#include "zynsal/event.h"

#include <errno.h>
#include <limits.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <type_traits>

#include "zynsal/fd.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal_internal.h"

namespace {

// Waits on descriptors and directories from a single dispatch call and runs the callback of
// whatever became ready. Ownership runs downwards: the dispatcher holds providers, a provider
// holds base handlers, and a base handler holds its concrete part, while links back up are weak so
// that no cycle forms. Directory watching has no poll step: its inotify descriptor is registered
// with the descriptor provider, whose callback splits the stream into records and delivers them by
// watch descriptor. When a base handler dies, its destroy function undoes the registration before
// the concrete part is released.
constexpr const char *kTag = "zynsal::event";

// A small insertion-ordered map over ZynMem storage, for trivially copyable keys and values.
template <typename K, typename V>
struct PairList {
  // Entries move by realloc and plain assignment, and teardown copies a whole map as a struct, so
  // the types must not manage anything themselves. References kept as values are retained and
  // released by the code around the map.
  static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>);
  struct Pair {
    K key;
    V value;
  };
  Pair *items;
  uint32_t count;
  uint32_t capacity;

  void init() {
    items = nullptr;
    count = capacity = 0;
  }
  // Frees only the array; references stored in it must be released beforehand. The map is empty
  // and usable again afterwards.
  void free() {
    ZynMem_free(items);
    init();
  }
  int indexOf(K key) const {
    for (uint32_t i = 0; i < count; i++)
      if (items[i].key == key) return static_cast<int>(i);
    return -1;
  }
  // The result points into the array, so append or eraseAt can make it stale. Null means the key
  // is absent, which differs from a stored value of 0.
  V *find(K key) {
    int i = indexOf(key);
    return i < 0 ? nullptr : &items[i].value;
  }
  // Does not look for the key, so callers use find first to keep keys unique. Capacity goes 0, 8,
  // 16, 32; when growing fails, the old array and its entries stay in place.
  bool append(K key, V value) {
    if (count == capacity) {
      uint32_t cap = capacity ? capacity * 2 : 8;
      auto *grown = static_cast<Pair *>(ZynMem_realloc(items, sizeof(Pair) * cap));
      if (grown == nullptr) return false;
      items = grown;
      capacity = cap;
    }
    items[count++] = Pair{key, value};
    return true;
  }
  // Shifts the later entries down to keep the order: erasing index 1 of A, B, C leaves A, C. The
  // index must be valid, so callers rule out -1 first, and the erased value is not released here.
  void eraseAt(int i) {
    for (uint32_t k = static_cast<uint32_t>(i) + 1; k < count; k++) items[k - 1] = items[k];
    count--;
  }
};

std::atomic<bool> gForceSelect{false};

// Keys of the two provider types: each dispatcher has at most one of each.
const char kFdProviderKey = 0;
// Only the addresses serve as keys. Two distinct objects have distinct addresses, so their equal
// contents do not matter.
const char kWatchProviderKey = 0;

}  // namespace

// Holds one strong reference per entry. Insertion order is also the order of polling.
struct ZynEventDispatcher {
  PairList<const void *, ZynEventProvider *> providers;
};

// impl is retained, while pointer is stored without a reference, so whoever sets it must keep its
// target alive. handlers is used as a set: the key is a strong reference and the char carries
// nothing.
struct ZynEventProvider {
  ZynWeakRef *dispatcher;
  void *pointer;
  void *impl;
  ZynEventPollFn poll;
  void *destroyData;
  ZynEventProviderDestroyFn destroy;
  void *pollData;
  PairList<ZynEventHandler *, char> handlers;
};

// The generic half of a handler. The concrete kind supplies trigger and destroy; impl and object
// are retained, the plain pointers beside them are not.
struct ZynEventHandler {
  void *impl;
  void *pointer;
  void *object;
  ZynWeakRef *provider;
  ZynEventTriggerFn trigger;
  void *triggerData;
  ZynEventHandlerDestroyFn destroy;
  void *destroyData;
};

// An epfd of -1 means that polling goes through select. The map allows one handler per descriptor
// number.
struct ZynEventProviderPosixFD {
  int epfd;
  PairList<int, ZynWeakRef *> fds;  // descriptor -> weak reference to the base handler
};

// registered and mapped are tracked apart because a descriptor can be in the map without being
// known to epoll, as on the select path. The descriptor itself is closed only on request.
struct ZynEventHandlerPosixFD {
  ZynWeakRef *base;
  ZynEventFdCallback callback;
  void *data;
  ZynEventFdRemoveFn removeCallback;
  void *removeData;
  int fd;
  int32_t kind;
  uint8_t closeOnRemove;
  uint8_t registered;  // with epoll
  uint8_t mapped;      // in the provider's descriptor map
};

// fd is the inotify instance, closed when this object dies, and fdHandler is a strong reference to
// its reader. The buffer is kept between reads and only grows.
struct ZynEventProviderFSWatch {
  ZynEventHandlerPosixFD *fdHandler;
  PairList<int, ZynWeakRef *> watches;  // watch descriptor -> weak reference to the base handler
  char *buffer;
  uint64_t bufferSize;
  int32_t longestName;
  int fd;
};

// wd is set once the watch is in the provider's map and returns to -1 when the base handler is
// torn down.
struct ZynEventHandlerFSWatch {
  ZynWeakRef *base;
  ZynEventFSWatchCallback callback;
  void *data;
  ZynEventFSWatchRemoveFn removeCallback;
  void *removeData;
  int wd;
};

namespace {

// ---- Guarded fields (the class mutex of the owning object) ----

int setRetained(void *owner, void **slot, void *value) {
  if (owner == nullptr) return -1;
  // The new value is retained before the old one is dropped, so storing the object that is already
  // in the slot cannot destroy it. A null value clears the slot.
  if (value != nullptr && ZynObject_retainAny(value) == nullptr) return -1;
  ZynObject_lockClass(owner);
  void *old = *slot;
  *slot = value;
  ZynObject_unlockClass(owner);
  // Done after unlocking, because the last release runs a destructor and that must not happen
  // while the class lock is held.
  if (old) ZynObject_releaseAny(old);
  return 0;
}

void *getRetained(void *owner, void *const *slot) {
  if (owner == nullptr) return nullptr;
  ZynObject_lockClass(owner);
  // Retaining under the lock closes the gap in which setRetained could drop the last reference
  // between the read and the retain. The caller releases the result.
  void *v = *slot ? ZynObject_retainAny(*slot) : nullptr;
  ZynObject_unlockClass(owner);
  return v;
}

// For borrowed pointers: no reference is taken or dropped, and the lock only orders concurrent
// reads and writes.
int setPlain(void *owner, void **slot, void *value) {
  if (owner == nullptr) return -1;
  ZynObject_lockClass(owner);
  *slot = value;
  ZynObject_unlockClass(owner);
  return 0;
}

void *getPlain(void *owner, void *const *slot) {
  if (owner == nullptr) return nullptr;
  ZynObject_lockClass(owner);
  void *v = *slot;
  ZynObject_unlockClass(owner);
  return v;
}

// ---- Class callbacks ----

void *dispatcherInit(void *object, int32_t) {
  static_cast<ZynEventDispatcher *>(object)->providers.init();
  return object;
}

void dispatcherDestroy(void *object) {
  auto *d = static_cast<ZynEventDispatcher *>(object);
  // Taken out first: handlers unregistering during the teardown must not see a half-freed map.
  auto providers = d->providers;
  d->providers.init();
  for (uint32_t i = 0; i < providers.count; i++) ZynEventProvider_release(providers.items[i].value);
  providers.free();
}

void *dispatcherRecycle(void *object, int32_t) { return object; }

void *providerInit(void *object, int32_t) {
  auto *p = static_cast<ZynEventProvider *>(object);
  p->dispatcher = nullptr;
  p->pointer = p->impl = nullptr;
  p->poll = nullptr;
  p->destroyData = p->pollData = nullptr;
  p->destroy = nullptr;
  p->handlers.init();
  return p;
}

// The destroy hook runs first, with impl and handlers still attached. The handlers go next, from a
// detached copy so that the provider already shows an empty set, and impl is released after them
// so that it outlasts their teardown.
void providerDestroy(void *object) {
  auto *p = static_cast<ZynEventProvider *>(object);
  if (p->destroy) p->destroy(p, p->destroyData);
  auto handlers = p->handlers;
  p->handlers.init();
  for (uint32_t i = 0; i < handlers.count; i++) ZynEventHandler_release(handlers.items[i].key);
  handlers.free();
  if (p->impl) ZynObject_releaseAny(p->impl);
  p->impl = nullptr;
  ZynWeakRef_release(p->dispatcher);
  p->dispatcher = nullptr;
}

void *handlerInit(void *object, int32_t) {
  auto *h = static_cast<ZynEventHandler *>(object);
  *h = ZynEventHandler{};
  return h;
}

// The hook must come before the release of impl: fdBaseDestroy and watchBaseDestroy read the
// concrete handler straight from that field.
void handlerDestroy(void *object) {
  auto *h = static_cast<ZynEventHandler *>(object);
  if (h->destroy) h->destroy(h, h->destroyData);
  if (h->impl) ZynObject_releaseAny(h->impl);
  if (h->object) ZynObject_releaseAny(h->object);
  h->impl = h->object = nullptr;
  ZynWeakRef_release(h->provider);
  h->provider = nullptr;
}

void *fdProviderInit(void *object, int32_t) {
  auto *p = static_cast<ZynEventProviderPosixFD *>(object);
  p->epfd = -1;
  p->fds.init();
  return p;
}

// Closes only the epoll descriptor. The watched descriptors stay open, as this object merely maps
// their numbers to weak references.
void fdProviderDestroy(void *object) {
  auto *p = static_cast<ZynEventProviderPosixFD *>(object);
  if (p->epfd >= 0) ZynFd_close(p->epfd);
  p->epfd = -1;
  for (uint32_t i = 0; i < p->fds.count; i++) ZynWeakRef_release(p->fds.items[i].value);
  p->fds.free();
}

int unregisterFd(ZynEventHandlerPosixFD *h, bool close);

void *fdHandlerInit(void *object, int32_t) {
  auto *h = static_cast<ZynEventHandlerPosixFD *>(object);
  *h = ZynEventHandlerPosixFD{};
  // The zeroed field would name descriptor 0, which is a valid one.
  h->fd = -1;
  return h;
}

void fdHandlerDestroy(void *object) {
  auto *h = static_cast<ZynEventHandlerPosixFD *>(object);
  // Still being mapped means that nothing detached the handler before its last reference went.
  // Unregistering is attempted here without closing the descriptor, which the handler's user may
  // still need.
  if (h->mapped) {
    ZynLog_print(4, kTag, "destructor of PosixFD event handler still alive");
    unregisterFd(h, false);
  }
  ZynWeakRef_release(h->base);
  h->base = nullptr;
}

void *watchProviderInit(void *object, int32_t) {
  auto *p = static_cast<ZynEventProviderFSWatch *>(object);
  p->fdHandler = nullptr;
  p->watches.init();
  p->buffer = nullptr;
  p->bufferSize = 0;
  p->longestName = 255;
  p->fd = -1;
  return p;
}

void watchProviderDestroy(void *object) {
  auto *p = static_cast<ZynEventProviderFSWatch *>(object);
  if (p->fdHandler) {
    // The reader's data is the base provider, which is going: stop it reaching the reader.
    ZynEventHandlerPosixFD_detach(p->fdHandler);
    p->fdHandler->callback = nullptr;
    // Cleared even if the detach did not go through, so that fdHandlerDestroy does not log and try
    // again.
    p->fdHandler->mapped = 0;
    ZynEventHandlerPosixFD_release(p->fdHandler);
  }
  p->fdHandler = nullptr;
  // Closed after the detach, because taking a descriptor out of epoll needs it to be open still.
  if (p->fd >= 0) ZynFd_close(p->fd);
  p->fd = -1;
  ZynMem_free(p->buffer);
  p->buffer = nullptr;
  for (uint32_t i = 0; i < p->watches.count; i++) ZynWeakRef_release(p->watches.items[i].value);
  p->watches.free();
}

void *watchHandlerInit(void *object, int32_t) {
  auto *h = static_cast<ZynEventHandlerFSWatch *>(object);
  *h = ZynEventHandlerFSWatch{};
  h->wd = -1;
  return h;
}

void watchHandlerDestroy(void *object) {
  auto *h = static_cast<ZynEventHandlerFSWatch *>(object);
  // A wd that is still set shows that watchBaseDestroy has not run for this handler.
  if (h->wd >= 0) ZynLog_print(4, kTag, "destructor of FSWatch event handler still alive");
  ZynWeakRef_release(h->base);
  h->base = nullptr;
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynEventDispatcher, "ZynEventDispatcher", sizeof(ZynEventDispatcher),
                 dispatcherInit, dispatcherDestroy, dispatcherRecycle)
ZYN_CLASS_DEFINE(ZynEventProvider, "ZynEventProvider", sizeof(ZynEventProvider), providerInit,
                 providerDestroy, nullptr)
ZYN_CLASS_DEFINE(ZynEventHandler, "ZynEventHandler", sizeof(ZynEventHandler), handlerInit,
                 handlerDestroy, nullptr)
ZYN_CLASS_DEFINE(ZynEventProviderPosixFD, "ZynEventProviderPosixFD",
                 sizeof(ZynEventProviderPosixFD), fdProviderInit, fdProviderDestroy, nullptr)
ZYN_CLASS_DEFINE(ZynEventHandlerPosixFD, "ZynEventHandlerPosixFD", sizeof(ZynEventHandlerPosixFD),
                 fdHandlerInit, fdHandlerDestroy, nullptr)
ZYN_CLASS_DEFINE(ZynEventProviderFSWatch, "ZynEventProviderFSWatch",
                 sizeof(ZynEventProviderFSWatch), watchProviderInit, watchProviderDestroy, nullptr)
ZYN_CLASS_DEFINE(ZynEventHandlerFSWatch, "ZynEventHandlerFSWatch", sizeof(ZynEventHandlerFSWatch),
                 watchHandlerInit, watchHandlerDestroy, nullptr)

}  // extern "C"

namespace zynsal::detail {

// Takes effect for descriptor providers created afterwards; an existing one keeps the mechanism it
// started with.
void setForceSelect(bool force) { gForceSelect.store(force); }

}  // namespace zynsal::detail

// ---- Dispatcher ----

extern "C" {

ZynEventDispatcher *ZynEventDispatcher_new(void) {
  return static_cast<ZynEventDispatcher *>(ZynEventDispatcher_alloc());
}

// Each provider gets the full timeout in turn, so waits can add up. The poll results are dropped:
// any dispatcher that is not null gives 0, even without providers or when the snapshot cannot be
// allocated.
int32_t ZynEventDispatcher_dispatch(ZynEventDispatcher *dispatcher, int32_t timeoutMs) {
  if (dispatcher == nullptr) return -1;
  // A snapshot, so providers added or removed by callbacks do not disturb the walk.
  uint32_t n = dispatcher->providers.count;
  if (n == 0) return 0;
  auto **list = static_cast<ZynEventProvider **>(ZynMem_alloc(sizeof(void *) * n));
  if (list == nullptr) return 0;
  // The extra reference keeps a provider alive until its turn, even if an earlier callback removes
  // it from the dispatcher.
  for (uint32_t i = 0; i < n; i++)
    list[i] = ZynEventProvider_retain(dispatcher->providers.items[i].value);
  for (uint32_t i = 0; i < n; i++) {
    ZynEventProvider_poll(list[i], timeoutMs);
    ZynEventProvider_release(list[i]);
  }
  ZynMem_free(list);
  return 0;
}

// The result carries its own reference, which the caller must release.
ZynEventProvider *ZynEventDispatcher_getProvider(ZynEventDispatcher *dispatcher, const void *key) {
  if (dispatcher == nullptr) return nullptr;
  ZynEventProvider **p = dispatcher->providers.find(key);
  return p ? ZynEventProvider_retain(*p) : nullptr;
}

int ZynEventDispatcher_addProvider(ZynEventDispatcher *dispatcher, const void *key,
                                   ZynEventProvider *provider) {
  if (dispatcher == nullptr || provider == nullptr) return -1;
  // Retaining comes before the old entry is released, so registering the same provider again under
  // its key cannot destroy it. A replaced provider gives up its slot first and is released last;
  // the newcomer keeps that place in the polling order.
  if (ZynEventProvider_retain(provider) == nullptr) return -1;
  ZynEventProvider **slot = dispatcher->providers.find(key);
  if (slot != nullptr) {
    ZynEventProvider *old = *slot;
    *slot = provider;
    ZynEventProvider_release(old);
    return 0;
  }
  if (!dispatcher->providers.append(key, provider)) {
    ZynEventProvider_release(provider);
    return -1;
  }
  return 0;
}

int ZynEventDispatcher_removeProvider(ZynEventDispatcher *dispatcher, const void *key) {
  if (dispatcher == nullptr) return -1;
  int i = dispatcher->providers.indexOf(key);
  if (i < 0) return -1;
  ZynEventProvider *p = dispatcher->providers.items[i].value;
  // The entry leaves the map before the reference is dropped, so code run by the provider's
  // teardown cannot find a dying object under the key.
  dispatcher->providers.eraseAt(i);
  ZynEventProvider_release(p);
  return 0;
}

// ---- Base provider ----

ZynEventProvider *ZynEventProvider_new(ZynEventDispatcher *dispatcher) {
  // Creating a provider does not register it; ZynEventDispatcher_addProvider is a separate step.
  // The dispatcher will hold the provider strongly, so only a weak reference is kept in return. A
  // null dispatcher gives a free-standing provider.
  auto *p = static_cast<ZynEventProvider *>(ZynEventProvider_alloc());
  if (p != nullptr && dispatcher != nullptr) {
    p->dispatcher = ZynObject_weakRef(dispatcher);
    if (p->dispatcher == nullptr) {
      ZynEventProvider_release(p);
      return nullptr;
    }
  }
  return p;
}

ZynEventDispatcher *ZynEventProvider_getDispatcher(ZynEventProvider *provider) {
  if (provider == nullptr || provider->dispatcher == nullptr) return nullptr;
  // Yields a strong reference for the caller to release, or null once the dispatcher is gone.
  return static_cast<ZynEventDispatcher *>(ZynWeakRef_get(provider->dispatcher));
}

int ZynEventProvider_isRegistered(ZynEventProvider *provider, const void *key) {
  ZynEventDispatcher *d = ZynEventProvider_getDispatcher(provider);
  if (d == nullptr) return 0;
  ZynEventProvider **p = d->providers.find(key);
  // The very same object must sit under the key; a different provider registered there answers 0.
  int yes = (p != nullptr && *p == provider) ? 1 : 0;
  ZynEventDispatcher_release(d);
  return yes;
}

// The null test comes first because the address of a member cannot be formed from a null pointer.
// The provider takes its own reference, so the creator of impl can release its own afterwards.
int ZynEventProvider_setImpl(ZynEventProvider *provider, void *impl) {
  return provider ? setRetained(provider, &provider->impl, impl) : -1;
}
void *ZynEventProvider_getImpl(ZynEventProvider *provider) {
  return provider ? getRetained(provider, &provider->impl) : nullptr;
}
int ZynEventProvider_setPointer(ZynEventProvider *provider, void *pointer) {
  return provider ? setPlain(provider, &provider->pointer, pointer) : -1;
}
void *ZynEventProvider_getPointer(ZynEventProvider *provider) {
  return provider ? getPlain(provider, &provider->pointer) : nullptr;
}

int ZynEventProvider_setPollFunction(ZynEventProvider *provider, ZynEventPollFn fn, void *data) {
  if (provider == nullptr) return -1;
  provider->poll = fn;
  provider->pollData = data;
  return 0;
}

int ZynEventProvider_setDestroyFunction(ZynEventProvider *provider, ZynEventProviderDestroyFn fn,
                                        void *data) {
  if (provider == nullptr) return -1;
  provider->destroy = fn;
  provider->destroyData = data;
  return 0;
}

// Without a poll function the result is 0. The directory provider relies on this, since its events
// arrive while the descriptor provider is polled.
int32_t ZynEventProvider_poll(ZynEventProvider *provider, int32_t timeoutMs) {
  if (provider == nullptr) return -1;
  return provider->poll ? provider->poll(provider, provider->pollData, timeoutMs) : 0;
}

// A handler that is already present is refused with -1 and gains no second reference. The
// reference taken here keeps a base handler alive after the function that built it lets go.
int ZynEventProvider_addHandler(ZynEventProvider *provider, ZynEventHandler *handler) {
  if (provider == nullptr || handler == nullptr) return -1;
  if (provider->handlers.find(handler) != nullptr) return -1;
  if (ZynEventHandler_retain(handler) == nullptr) return -1;
  if (!provider->handlers.append(handler, 0)) {
    ZynEventHandler_release(handler);
    return -1;
  }
  return 0;
}

// ---- Base handler ----

ZynEventHandler *ZynEventHandler_new(ZynEventProvider *provider) {
  // As with providers, the link upwards is weak and the new object is not attached yet:
  // ZynEventProvider_addHandler does that.
  auto *h = static_cast<ZynEventHandler *>(ZynEventHandler_alloc());
  if (h != nullptr && provider != nullptr) {
    h->provider = ZynObject_weakRef(provider);
    if (h->provider == nullptr) {
      ZynEventHandler_release(h);
      return nullptr;
    }
  }
  return h;
}

ZynEventProvider *ZynEventHandler_getProvider(ZynEventHandler *handler) {
  if (handler == nullptr || handler->provider == nullptr) return nullptr;
  return static_cast<ZynEventProvider *>(ZynWeakRef_get(handler->provider));
}

// Climbs two weak links and drops the reference to the provider in between. A missing provider
// passes through as null, and a dispatcher that is found must be released by the caller.
ZynEventDispatcher *ZynEventHandler_getDispatcher(ZynEventHandler *handler) {
  ZynEventProvider *p = ZynEventHandler_getProvider(handler);
  ZynEventDispatcher *d = ZynEventProvider_getDispatcher(p);
  ZynEventProvider_release(p);
  return d;
}

int ZynEventHandler_setImpl(ZynEventHandler *handler, void *impl) {
  return handler ? setRetained(handler, &handler->impl, impl) : -1;
}
void *ZynEventHandler_getImpl(ZynEventHandler *handler) {
  return handler ? getRetained(handler, &handler->impl) : nullptr;
}
int ZynEventHandler_setPointer(ZynEventHandler *handler, void *pointer) {
  return handler ? setPlain(handler, &handler->pointer, pointer) : -1;
}
void *ZynEventHandler_getPointer(ZynEventHandler *handler) {
  return handler ? getPlain(handler, &handler->pointer) : nullptr;
}
// Unlike pointer, object is retained until it is replaced or the handler is destroyed.
int ZynEventHandler_setObject(ZynEventHandler *handler, void *object) {
  return handler ? setRetained(handler, &handler->object, object) : -1;
}
void *ZynEventHandler_getObject(ZynEventHandler *handler) {
  return handler ? getRetained(handler, &handler->object) : nullptr;
}

int ZynEventHandler_setTrigger(ZynEventHandler *handler, ZynEventTriggerFn fn, void *data) {
  if (handler == nullptr) return -1;
  handler->trigger = fn;
  handler->triggerData = data;
  return 0;
}

int ZynEventHandler_setDestroyFunction(ZynEventHandler *handler, ZynEventHandlerDestroyFn fn,
                                       void *data) {
  if (handler == nullptr) return -1;
  handler->destroy = fn;
  handler->destroyData = data;
  return 0;
}

// Hands over null even when ZynEventHandler_setTrigger stored data;
// ZynEventHandler_triggerWithData is the variant that passes it. Both give -1 when no trigger is
// set.
int32_t ZynEventHandler_trigger(ZynEventHandler *handler) {
  if (handler == nullptr || handler->trigger == nullptr) return -1;
  return handler->trigger(handler, nullptr);
}

int32_t ZynEventHandler_triggerWithData(ZynEventHandler *handler) {
  if (handler == nullptr || handler->trigger == nullptr) return -1;
  return handler->trigger(handler, handler->triggerData);
}

}  // extern "C"

// ---- Descriptor provider ----

namespace {

// An unknown kind gives 0, and ZynEventHandlerPosixFD_new then leaves epoll alone. The kernel
// reports errors and hang-ups whether or not they are asked for, so the other kinds see them too.
uint32_t epollInterest(int32_t kind) {
  switch (kind) {
    case ZYN_EVENT_READABLE:
      return EPOLLIN;
    case ZYN_EVENT_WRITABLE:
      return EPOLLOUT;
    case ZYN_EVENT_EXCEPTION:
      return EPOLLPRI | EPOLLERR;
    default:
      return 0;
  }
}

// Level-triggered epoll keeps reporting an error; handing it over as a hang-up lets the handler
// remove the descriptor instead of the dispatcher waking for it forever.
int32_t translateEpoll(uint32_t flags, int32_t kind) {
  int32_t events = 0;
  if (flags & EPOLLIN) events += 1;
  if (flags & EPOLLOUT) events += 2;
  // Both flags are tested together so that the hang-up value is added only once. EPOLLIN with
  // EPOLLHUP gives 1 + ZYN_EVENT_HANGUP.
  if (flags & (EPOLLHUP | EPOLLERR)) events += ZYN_EVENT_HANGUP;
  if ((flags & EPOLLPRI) && kind == ZYN_EVENT_EXCEPTION) events += ZYN_EVENT_EXCEPTION;
  return events;
}

// The result is borrowed and stays valid only while the caller holds the provider. The instance
// test gives null for a provider of the other kind.
ZynEventProviderPosixFD *fdImpl(ZynEventProvider *provider) {
  if (provider == nullptr || !ZynEventProviderPosixFD_isInstance(provider->impl)) return nullptr;
  return static_cast<ZynEventProviderPosixFD *>(provider->impl);
}

// On success baseOut holds the reference that keeps the returned handler alive, so it must be
// released after the last use of that handler. On null there is nothing to release.
ZynEventHandlerPosixFD *liveFdHandler(ZynWeakRef *ref, ZynEventHandler **baseOut) {
  auto *base = static_cast<ZynEventHandler *>(ZynWeakRef_get(ref));
  if (base == nullptr) return nullptr;
  if (!ZynEventHandlerPosixFD_isInstance(base->impl)) {
    ZynEventHandler_release(base);
    return nullptr;
  }
  *baseOut = base;
  return static_cast<ZynEventHandlerPosixFD *>(base->impl);
}

int32_t pollSelect(ZynEventProviderPosixFD *impl, int32_t timeoutMs) {
  fd_set sets[3];
  for (auto &s : sets) FD_ZERO(&s);
  bool used[3] = {false, false, false};
  int maxFd = -1;
  for (uint32_t i = 0; i < impl->fds.count; i++) {
    ZynEventHandler *base = nullptr;
    ZynEventHandlerPosixFD *h = liveFdHandler(impl->fds.items[i].value, &base);
    if (h == nullptr) continue;
    int fd = h->fd;
    int32_t kind = h->kind;
    ZynEventHandler_release(base);
    // FD_SET with a number from FD_SETSIZE up would write outside the set, so such descriptors are
    // not watched on this path. Kinds 1 to 3 pick sets 0 to 2.
    if (fd < 0 || fd >= FD_SETSIZE || kind < 1 || kind > 3) continue;
    FD_SET(fd, &sets[kind - 1]);
    used[kind - 1] = true;
    if (fd > maxFd) maxFd = fd;
  }
  // With no sets and no time limit select would block for good, so an idle provider returns at
  // once, without using up the timeout.
  if (!used[0] && !used[1] && !used[2]) return 0;
  struct timeval tv;
  // A null pointer means no time limit, which a negative timeout asks for. 1500 ms becomes 1 s and
  // 500000 us.
  struct timeval *wait = nullptr;
  if (timeoutMs >= 0) {
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    wait = &tv;
  }
  int ready = select(maxFd + 1, used[0] ? &sets[0] : nullptr, used[1] ? &sets[1] : nullptr,
                     used[2] ? &sets[2] : nullptr, wait);
  // Timeout, signal and error all count as nothing invoked; after an error the sets must not be
  // read.
  if (ready <= 0) return 0;
  int32_t invoked = 0;
  // Handlers may unregister during the walk; go by a copy of the weak references.
  uint32_t n = impl->fds.count;
  auto **refs = static_cast<ZynWeakRef **>(ZynMem_alloc(sizeof(void *) * (n ? n : 1)));
  if (refs == nullptr) return 0;
  for (uint32_t i = 0; i < n; i++) refs[i] = ZynWeakRef_retain(impl->fds.items[i].value);
  for (uint32_t i = 0; i < n; i++) {
    ZynEventHandler *base = nullptr;
    ZynEventHandlerPosixFD *h = liveFdHandler(refs[i], &base);
    if (h != nullptr) {
      // Checked again because an earlier callback may have removed this handler, which sets its fd
      // to -1.
      if (h->fd >= 0 && h->fd < FD_SETSIZE && h->kind >= 1 && h->kind <= 3 &&
          FD_ISSET(h->fd, &sets[h->kind - 1])) {
        ZynEventHandlerPosixFD_invoke(h, h->kind);
        invoked++;
      }
      ZynEventHandler_release(base);
    }
    ZynWeakRef_release(refs[i]);
  }
  ZynMem_free(refs);
  return invoked;
}

int32_t pollFds(ZynEventProvider *provider, void *, int32_t timeoutMs) {
  ZynEventProviderPosixFD *impl = fdImpl(provider);
  if (impl == nullptr) return 0;
  if (impl->epfd < 0) return pollSelect(impl, timeoutMs);
  struct epoll_event events[16];
  // Takes up to 16 events per call. Level triggering reports the rest on the next wait.
  int n = epoll_wait(impl->epfd, events, 16, timeoutMs < 0 ? -1 : timeoutMs);
  if (n <= 0) return 0;
  // Hold every handler first: a callback may remove another one collected by the same wait.
  ZynEventHandlerPosixFD *held[16];
  for (int i = 0; i < n; i++)
    held[i] = static_cast<ZynEventHandlerPosixFD *>(
        ZynEventHandlerPosixFD_retain(static_cast<ZynEventHandlerPosixFD *>(events[i].data.ptr)));
  for (int i = 0; i < n; i++) {
    if (held[i] == nullptr) continue;
    int32_t ev = translateEpoll(events[i].events, held[i]->kind);
    if (ev != 0) ZynEventHandlerPosixFD_invoke(held[i], ev);
    ZynEventHandlerPosixFD_release(held[i]);
  }
  return n;
}

// Finds the dispatcher's descriptor provider or builds and registers it on first use. Either way
// the caller gets a reference of its own to release.
ZynEventProvider *fdProvider(ZynEventDispatcher *d) {
  ZynEventProvider *p = ZynEventDispatcher_getProvider(d, &kFdProviderKey);
  if (p != nullptr) return p;
  p = ZynEventProvider_new(d);
  auto *impl = static_cast<ZynEventProviderPosixFD *>(ZynEventProviderPosixFD_alloc());
  if (p == nullptr || impl == nullptr) {
    ZynEventProvider_release(p);
    ZynEventProviderPosixFD_release(impl);
    return nullptr;
  }
  // A failed epoll_create1 also leaves -1, so polling falls back to select just as in the forced
  // mode.
  impl->epfd = gForceSelect.load() ? -1 : epoll_create1(EPOLL_CLOEXEC);
  ZynEventProvider_setImpl(p, impl);
  // Drops the creation reference; the one taken by ZynEventProvider_setImpl makes the provider the
  // owner.
  ZynEventProviderPosixFD_release(impl);
  ZynEventProvider_setPollFunction(p, pollFds, nullptr);
  if (ZynEventDispatcher_addProvider(d, &kFdProviderKey, p) != 0) {
    ZynEventProvider_release(p);
    return nullptr;
  }
  return p;
}

// Reaches the provider through the base handler. If either is gone it returns -1 and leaves the
// descriptor as it was. After a detach the handler still knows its fd, so a later remove can close
// it.
int unregisterFd(ZynEventHandlerPosixFD *h, bool close) {
  auto *base = static_cast<ZynEventHandler *>(ZynWeakRef_get(h->base));
  if (base == nullptr) return -1;
  ZynEventProvider *provider = ZynEventHandler_getProvider(base);
  ZynEventHandler_release(base);
  if (provider == nullptr) return -1;
  ZynEventProviderPosixFD *impl = fdImpl(provider);
  if (impl != nullptr && h->fd >= 0) {
    int i = impl->fds.indexOf(h->fd);
    // After a detach another handler may have taken the same number, and the entry found under it
    // would be that handler's. The mapped flag keeps this one from erasing it.
    if (i >= 0 && h->mapped) {
      ZynWeakRef_release(impl->fds.items[i].value);
      impl->fds.eraseAt(i);
    }
    h->mapped = 0;
    // Comes before the close because the call needs an open descriptor. Epoll also stores a raw
    // pointer to this handler, which must not be reported after the handler is gone.
    if (h->registered && impl->epfd >= 0) epoll_ctl(impl->epfd, EPOLL_CTL_DEL, h->fd, nullptr);
    h->registered = 0;
    if (close) {
      ZynFd_close(h->fd);
      h->fd = -1;
    }
  }
  ZynEventProvider_release(provider);
  return 0;
}

int32_t fdTrigger(ZynEventHandler *base, void *) {
  auto *h = static_cast<ZynEventHandlerPosixFD *>(ZynEventHandler_getImpl(base));
  // A manual trigger looks like a readable event, whatever kind the handler was created for.
  int32_t rc = ZynEventHandlerPosixFD_invoke(h, 1);
  ZynEventHandlerPosixFD_release(h);
  return rc;
}

// The remove callback runs first, before the descriptor can be closed and before the link to the
// base is cut.
void fdBaseDestroy(ZynEventHandler *base, void *) {
  auto *h = static_cast<ZynEventHandlerPosixFD *>(base->impl);
  if (!ZynEventHandlerPosixFD_isInstance(h)) return;
  if (h->removeCallback) h->removeCallback(h, h->removeData);
  unregisterFd(h, h->closeOnRemove != 0);
  ZynWeakRef_release(h->base);
  h->base = nullptr;
}

}  // namespace

extern "C" {

ZynEventHandlerPosixFD *ZynEventHandlerPosixFD_new(ZynEventDispatcher *dispatcher, int fd,
                                                   int32_t kind) {
  if (dispatcher == nullptr || fd < 0) return nullptr;
  ZynEventProvider *provider = fdProvider(dispatcher);
  ZynEventProviderPosixFD *impl = fdImpl(provider);
  // A descriptor has at most one handler per dispatcher; a second request fails until the first is
  // detached or removed.
  if (impl == nullptr || impl->fds.find(fd) != nullptr) {
    ZynEventProvider_release(provider);
    return nullptr;
  }
  ZynEventHandler *base = ZynEventHandler_new(provider);
  auto *h = static_cast<ZynEventHandlerPosixFD *>(ZynEventHandlerPosixFD_alloc());
  ZynWeakRef *mapRef = base ? ZynObject_weakRef(base) : nullptr;
  // Two weak references to the base are needed, one for the map and one for the way back from h.
  // The append is evaluated last, so a failure before it leaves no entry in the map.
  if (base == nullptr || h == nullptr || mapRef == nullptr ||
      (h->base = ZynObject_weakRef(base)) == nullptr || !impl->fds.append(fd, mapRef)) {
    ZynWeakRef_release(mapRef);
    ZynEventHandlerPosixFD_release(h);
    ZynEventHandler_release(base);
    ZynEventProvider_release(provider);
    return nullptr;
  }
  h->fd = fd;
  h->kind = kind;
  h->closeOnRemove = 0;
  // Set only after the append succeeded; on the failure path above it is still 0, so releasing h
  // does not start an unregistration.
  h->mapped = 1;
  uint32_t interest = epollInterest(kind);
  if (impl->epfd >= 0 && interest != 0) {
    struct epoll_event ev = {};
    ev.events = interest;
    // A raw pointer that holds no reference. pollFds casts it back to a handler, so the epoll
    // entry must be deleted before h is freed.
    ev.data.ptr = h;
    // If epoll refuses the descriptor, registered stays 0 and the later unregistration skips the
    // delete. The handler is still returned.
    if (epoll_ctl(impl->epfd, EPOLL_CTL_ADD, fd, &ev) == 0) h->registered = 1;
  }
  // The base takes its own reference to h, and the creation reference goes to the caller, who must
  // release it.
  ZynEventHandler_setImpl(base, h);
  ZynEventHandler_setTrigger(base, fdTrigger, nullptr);
  ZynEventHandler_setDestroyFunction(base, fdBaseDestroy, nullptr);
  ZynEventProvider_addHandler(provider, base);
  ZynEventHandler_release(base);  // the provider's set holds it now
  ZynEventProvider_release(provider);
  return h;
}

int ZynEventHandlerPosixFD_setCallback(ZynEventHandlerPosixFD *handler, ZynEventFdCallback fn,
                                       void *data) {
  if (handler == nullptr) return -1;
  handler->callback = fn;
  handler->data = data;
  return 0;
}

int ZynEventHandlerPosixFD_setRemoveCallback(ZynEventHandlerPosixFD *handler, ZynEventFdRemoveFn fn,
                                             void *data) {
  if (handler == nullptr) return -1;
  handler->removeCallback = fn;
  handler->removeData = data;
  return 0;
}

// Read by fdBaseDestroy when the base handler dies. An explicit remove asks for the close
// regardless, and a detach leaves the descriptor open.
int ZynEventHandlerPosixFD_setCloseOnRemove(ZynEventHandlerPosixFD *handler, int flag) {
  if (handler == nullptr) return -1;
  handler->closeOnRemove = flag ? 1 : 0;
  return 0;
}

int ZynEventHandlerPosixFD_closesOnRemove(ZynEventHandlerPosixFD *handler) {
  return handler ? handler->closeOnRemove : 0;
}

int ZynEventHandlerPosixFD_getFd(ZynEventHandlerPosixFD *handler) {
  // After a detach this is still the old number; after a remove that closed the descriptor it is
  // -1.
  return handler ? handler->fd : -1;
}

int ZynEventHandlerPosixFD_detach(ZynEventHandlerPosixFD *handler) {
  return handler ? unregisterFd(handler, false) : -1;
}

int ZynEventHandlerPosixFD_remove(ZynEventHandlerPosixFD *handler) {
  return handler ? unregisterFd(handler, true) : -1;
}

int32_t ZynEventHandlerPosixFD_invoke(ZynEventHandlerPosixFD *handler, int32_t events) {
  if (handler == nullptr || handler->callback == nullptr) return -1;
  // A callback may remove its own handler or drop the last outside reference, so the object has to
  // outlast the call.
  if (ZynEventHandlerPosixFD_retain(handler) == nullptr) return -1;
  int32_t rc = handler->callback(handler, handler->data, handler->fd, events);
  ZynEventHandlerPosixFD_release(handler);
  return rc;
}

}  // extern "C"

// ---- Directory watches ----

namespace {

ZynEventProviderFSWatch *watchImpl(ZynEventProvider *provider) {
  if (provider == nullptr || !ZynEventProviderFSWatch_isInstance(provider->impl)) return nullptr;
  return static_cast<ZynEventProviderFSWatch *>(provider->impl);
}

// The map is searched again for each record because an earlier callback may have changed it; a
// record for an unknown watch is dropped. The base reference keeps the concrete handler alive
// during the call, and ref is not touched once the callback runs, since it may be stale by then.
void deliver(ZynEventProviderFSWatch *impl, int wd, int32_t event, const char *name,
             const char *newName) {
  ZynWeakRef **ref = impl->watches.find(wd);
  if (ref == nullptr) return;
  auto *base = static_cast<ZynEventHandler *>(ZynWeakRef_get(*ref));
  if (base == nullptr) return;
  if (ZynEventHandlerFSWatch_isInstance(base->impl)) {
    ZynEventHandlerFSWatch_invoke(static_cast<ZynEventHandlerFSWatch *>(base->impl), event, name,
                                  newName);
  }
  ZynEventHandler_release(base);
}

// A len of 0 means the record has no name bytes at all. The pointer goes into the read buffer,
// which the next read overwrites, so a callback must copy a name it wants to keep.
const char *recordName(const struct inotify_event *ev) { return ev->len > 0 ? ev->name : nullptr; }

int32_t readInotify(ZynEventHandlerPosixFD *, void *data, int fd, int32_t events) {
  if (!(events & 1)) return -1;
  auto *provider = static_cast<ZynEventProvider *>(data);
  ZynEventProviderFSWatch *impl = watchImpl(provider);
  if (impl == nullptr) return -1;
  int pending = 0;
  // The queued byte count only helps with sizing, so a failure counts as 0.
  if (ioctl(fd, FIONREAD, &pending) != 0) pending = 0;
  uint64_t name = impl->longestName < 255 ? 255 : static_cast<uint64_t>(impl->longestName);
  // Makes room for all queued records, or for the longest name if that is more. With nothing
  // queued and 255 the buffer needs 272 bytes; with 4000 queued it needs 4017. Reading the queue
  // in one go also helps to keep the two records of a rename together.
  uint64_t need = static_cast<uint64_t>(pending) > name ? static_cast<uint64_t>(pending) : name;
  need += 17;
  // If growing fails, the earlier buffer stays in use; only having none at all ends the call.
  if (impl->bufferSize < need) {
    char *grown = static_cast<char *>(ZynMem_realloc(impl->buffer, need));
    if (grown != nullptr) {
      impl->buffer = grown;
      impl->bufferSize = need;
    }
  }
  if (impl->buffer == nullptr) return -1;
  ssize_t got;
  do {
    got = read(fd, impl->buffer, impl->bufferSize);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    // The descriptor is non-blocking, so an empty queue is a normal end and not an error.
    if (errno == EAGAIN) return 0;
    ZynLog_print(2, kTag, "I/O error on inotify stream");
    return -1;
  }
  if (got == 0) {
    ZynLog_print(2, kTag, "no event");
    return 0;
  }
  const uint64_t header = sizeof(struct inotify_event);
  uint64_t at = 0, total = static_cast<uint64_t>(got);
  // Records vary in length: a header of 16 bytes with len 16 advances by 32. at never exceeds
  // total, so the unsigned subtraction cannot wrap, and a record cut short at the end stops the
  // walk.
  while (total - at >= header) {
    auto *ev = reinterpret_cast<const struct inotify_event *>(impl->buffer + at);
    uint64_t size = header + ev->len;
    if (total - at < size) break;
    // Moved on before any handling, so that continue cannot revisit the same record and at already
    // points to the possible partner of a rename.
    at += size;
    uint32_t mask = ev->mask;
    // The kernel sends this when a watch ends; it reports no change in the directory.
    if (mask & IN_IGNORED) continue;
    if (mask & IN_DELETE_SELF) {
      deliver(impl, ev->wd, ZYN_FSWATCH_SELF_DELETED, nullptr, nullptr);
    } else if (mask & IN_CREATE) {
      deliver(impl, ev->wd, ZYN_FSWATCH_CREATED, recordName(ev), nullptr);
    } else if (mask & IN_DELETE) {
      deliver(impl, ev->wd, ZYN_FSWATCH_DELETED, recordName(ev), nullptr);
    } else if (mask & IN_MOVED_FROM) {
      const struct inotify_event *to = nullptr;
      if (ev->cookie != 0 && total - at >= header) {
        auto *next = reinterpret_cast<const struct inotify_event *>(impl->buffer + at);
        // The two halves of a rename share a cookie. Only the record directly behind is tested,
        // with its bounds checked first; if another one sits between or the partner is not in this
        // read, the halves are reported as moved out and moved in.
        if (total - at >= header + next->len && (next->mask & IN_MOVED_TO) && next->len > 0 &&
            next->cookie == ev->cookie)
          to = next;
      }
      if (to != nullptr) {
        // Skips the partner, which would otherwise be delivered a second time as moved in.
        at += header + to->len;
        deliver(impl, ev->wd, ZYN_FSWATCH_RENAMED, recordName(ev), recordName(to));
      } else {
        deliver(impl, ev->wd, ZYN_FSWATCH_MOVED_OUT, recordName(ev), nullptr);
      }
    } else if (mask & IN_MOVED_TO) {
      deliver(impl, ev->wd, ZYN_FSWATCH_MOVED_IN, recordName(ev), nullptr);
    }
  }
  return 0;
}

ZynEventProvider *watchProvider(ZynEventDispatcher *d) {
  ZynEventProvider *p = ZynEventDispatcher_getProvider(d, &kWatchProviderKey);
  if (p != nullptr) return p;
  p = ZynEventProvider_new(d);
  auto *impl = static_cast<ZynEventProviderFSWatch *>(ZynEventProviderFSWatch_alloc());
  if (p == nullptr || impl == nullptr) {
    ZynEventProvider_release(p);
    ZynEventProviderFSWatch_release(impl);
    return nullptr;
  }
  ZynEventProvider_setImpl(p, impl);
  ZynEventProviderFSWatch_release(impl);
  impl->fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // Creates the descriptor provider too if the dispatcher has none yet, and directory events are
  // then read whenever that provider is polled.
  if (impl->fd >= 0) impl->fdHandler = ZynEventHandlerPosixFD_new(d, impl->fd, ZYN_EVENT_READABLE);
  if (impl->fdHandler == nullptr || ZynEventDispatcher_addProvider(d, &kWatchProviderKey, p) != 0) {
    // Dropping the last reference runs watchProviderDestroy, which detaches the reader and closes
    // the inotify descriptor, so no separate cleanup is needed.
    ZynEventProvider_release(p);
    return nullptr;
  }
  // p is passed without a reference, as one held by its own reader would keep the provider alive.
  // watchProviderDestroy clears the callback in exchange.
  ZynEventHandlerPosixFD_setCallback(impl->fdHandler, readInotify, p);
  return p;
}

int32_t watchTrigger(ZynEventHandler *base, void *) {
  auto *h = static_cast<ZynEventHandlerFSWatch *>(ZynEventHandler_getImpl(base));
  // A manual trigger reaches the callback as event 0 without names.
  int32_t rc = ZynEventHandlerFSWatch_invoke(h, 0, nullptr, nullptr);
  ZynEventHandlerFSWatch_release(h);
  return rc;
}

void watchBaseDestroy(ZynEventHandler *base, void *) {
  auto *h = static_cast<ZynEventHandlerFSWatch *>(base->impl);
  if (!ZynEventHandlerFSWatch_isInstance(h)) return;
  // The callback still sees the handler with its wd and its base link; both are cleared further
  // down.
  if (h->removeCallback) h->removeCallback(h, h->removeData);
  ZynEventProvider *provider = ZynEventHandler_getProvider(base);
  ZynEventProviderFSWatch *impl = watchImpl(provider);
  if (impl != nullptr && h->wd >= 0) {
    int i = impl->watches.indexOf(h->wd);
    if (i >= 0) {
      ZynWeakRef_release(impl->watches.items[i].value);
      impl->watches.eraseAt(i);
    }
  }
  // Cleared even when the provider is gone, so that watchHandlerDestroy does not report this
  // handler as alive.
  h->wd = -1;
  ZynEventProvider_release(provider);
  ZynWeakRef_release(h->base);
  h->base = nullptr;
}

}  // namespace

extern "C" {

ZynEventHandlerFSWatch *ZynEventHandlerFSWatch_new(ZynEventDispatcher *dispatcher,
                                                   const char *path) {
  if (dispatcher == nullptr || path == nullptr || path[0] == '\0') return nullptr;
  ZynEventProvider *provider = watchProvider(dispatcher);
  ZynEventProviderFSWatch *impl = watchImpl(provider);
  if (impl == nullptr) {
    ZynEventProvider_release(provider);
    return nullptr;
  }
  ZynEventHandler *base = ZynEventHandler_new(provider);
  auto *h = static_cast<ZynEventHandlerFSWatch *>(ZynEventHandlerFSWatch_alloc());
  ZynWeakRef *mapRef = base ? ZynObject_weakRef(base) : nullptr;
  int wd = -1;
  if (base != nullptr && h != nullptr && mapRef != nullptr &&
      (h->base = ZynObject_weakRef(base)) != nullptr) {
    // Asked only after the allocations succeeded, so a failed one leaves no watch in the kernel.
    // IN_ONLYDIR makes the call fail for a path that is not a directory.
    wd = inotify_add_watch(impl->fd, path,
                           IN_ONLYDIR | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_DELETE_SELF | IN_MOVE_SELF);
  }
  // For a directory already watched, even under another path, the kernel returns the same watch
  // descriptor. The lookup therefore refuses a second handler for it.
  if (wd < 0 || impl->watches.find(wd) != nullptr || !impl->watches.append(wd, mapRef)) {
    ZynWeakRef_release(mapRef);
    ZynEventHandlerFSWatch_release(h);
    ZynEventHandler_release(base);
    ZynEventProvider_release(provider);
    return nullptr;
  }
  h->wd = wd;
  // pathconf gives -1 for an error or no limit, which the comparison discards. The value only
  // grows and sets the minimum buffer size of the next read.
  long nameMax = pathconf(path, _PC_NAME_MAX);
  if (nameMax > impl->longestName && nameMax < INT32_MAX)
    impl->longestName = static_cast<int32_t>(nameMax);
  // As with descriptors, the base holds its own reference to h, the provider holds the base, and
  // the caller receives the creation reference.
  ZynEventHandler_setImpl(base, h);
  ZynEventHandler_setTrigger(base, watchTrigger, nullptr);
  ZynEventHandler_setDestroyFunction(base, watchBaseDestroy, nullptr);
  ZynEventProvider_addHandler(provider, base);
  ZynEventHandler_release(base);
  ZynEventProvider_release(provider);
  return h;
}

int ZynEventHandlerFSWatch_setCallback(ZynEventHandlerFSWatch *handler, ZynEventFSWatchCallback fn,
                                       void *data) {
  if (handler == nullptr) return -1;
  handler->callback = fn;
  handler->data = data;
  return 0;
}

int ZynEventHandlerFSWatch_setRemoveCallback(ZynEventHandlerFSWatch *handler,
                                             ZynEventFSWatchRemoveFn fn, void *data) {
  if (handler == nullptr) return -1;
  handler->removeCallback = fn;
  handler->removeData = data;
  return 0;
}

// name can be null, and readInotify fills newName only for a rename. Without a callback the result
// is -1.
int32_t ZynEventHandlerFSWatch_invoke(ZynEventHandlerFSWatch *handler, int32_t event,
                                      const char *name, const char *newName) {
  if (handler == nullptr || handler->callback == nullptr) return -1;
  if (ZynEventHandlerFSWatch_retain(handler) == nullptr) return -1;
  int32_t rc = handler->callback(handler, handler->data, event, name, newName);
  ZynEventHandlerFSWatch_release(handler);
  return rc;
}

}  // extern "C"
