// The class database and the object model: one heap block per object (hidden header + fields),
// atomic reference counts, destruction exactly once, weak references that a dying object hands
// only to the thread destroying it, and raw reference-counted blocks.
#include "zynsal/object.h"

#include <string.h>
#include <valgrind/helgrind.h>
#include <valgrind/valgrind.h>

#include <atomic>
#include <new>

#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

struct ZynClassDatabase;

struct ZynClass {
  char *name;
  ZynClassDatabase *database;
  uint32_t id;
  uint32_t instanceSize;
  std::atomic<int32_t> refs;
  ZynClassInitFn init;
  ZynClassDestroyFn destroy;
  ZynClassRecycleFn recycle;
  ZynMutex *mutex;
};

struct ZynWeakRef {
  void *target;  // all three fields are guarded by the weak-reference class mutex
  int32_t dying;
  ZynThreadId thread;
};

namespace {

constexpr int32_t kFlagAllocated = 2;
constexpr int32_t kFlagDestroying = 4;

struct ObjectHeader {
  std::atomic<ZynWeakRef *> weak;
  ZynClass *cls;
  std::atomic<int32_t> count;
  std::atomic<int32_t> flags;
};

// The fields start on a 16-byte boundary of the block, as malloc's blocks are 16-aligned.
constexpr uint64_t kHeaderSize = (sizeof(ObjectHeader) + 15) & ~uint64_t{15};

// The header sits right before the fields; the padding, if any, is at the block's start.
inline ObjectHeader *headerOf(const void *object) {
  return reinterpret_cast<ObjectHeader *>(static_cast<char *>(const_cast<void *>(object)) -
                                          sizeof(ObjectHeader));
}

inline void *blockOf(ObjectHeader *h) {
  return reinterpret_cast<char *>(h) - (kHeaderSize - sizeof(ObjectHeader));
}

inline void *objectOf(void *block) { return static_cast<char *>(block) + kHeaderSize; }

constexpr uint32_t kChunkSlots = 32;

struct Chunk {
  ZynClass *slots[kChunkSlots];
  uint32_t firstId;
  uint32_t capacity;
  uint32_t used;
  Chunk *older;
  Chunk *newer;
};

}  // namespace

struct ZynClassDatabase {
  ZynMutex *mutex;
  std::atomic<int32_t> refs;
  Chunk *newest;
  Chunk *oldest;
};

namespace {

constexpr const char *kTag = "zynsal::object";

ZynClassDatabase gDatabase{};
ZynOnce gDatabaseOnce = ZYN_ONCE_INIT;
ZynClass *gBaseClass = nullptr;
ZynClass *gWeakClass = nullptr;
// The race-checker marks cost a few stores per release; they are emitted only under Valgrind.
bool gRaceMarks = false;

void databaseRelease(ZynClassDatabase *db) {
  if (db->refs.fetch_sub(1) - 1 != 0) return;
  Chunk *c = db->oldest;
  while (c != nullptr) {
    Chunk *next = c->newer;
    ZynMem_free(c);
    c = next;
  }
  db->oldest = db->newest = nullptr;
  ZynMutex_free(db->mutex);
  db->mutex = nullptr;
}

// Stores cls (may be null for the nil slot) in the next free slot; its id, or -1.
int64_t databaseInsert(ZynClassDatabase *db, ZynClass *cls) {
  if (ZynMutex_lock(db->mutex) != 0) return -1;
  Chunk *c = db->newest;
  if (c == nullptr || c->used == c->capacity) {
    auto *fresh = static_cast<Chunk *>(ZynMem_calloc(1, sizeof(Chunk)));
    if (fresh == nullptr) {
      ZynMutex_unlock(db->mutex);
      return -1;
    }
    fresh->capacity = kChunkSlots;
    fresh->firstId = c ? c->firstId + c->capacity : 0;
    fresh->older = c;
    if (c)
      c->newer = fresh;
    else
      db->oldest = fresh;
    db->newest = fresh;
    c = fresh;
  }
  if (cls != nullptr) cls->refs.fetch_add(1);
  uint32_t slot = c->used++;
  c->slots[slot] = cls;
  int64_t id = static_cast<int64_t>(c->firstId) + slot;
  ZynMutex_unlock(db->mutex);
  return id;
}

void freeDescriptor(ZynClass *cls) {
  ZynMem_free(cls->name);
  ZynMutex_free(cls->mutex);
  ZynMem_free(cls);
}

ZynClass *registerIn(ZynClassDatabase *db, const char *name, int32_t size, ZynClassInitFn init,
                     ZynClassDestroyFn destroy, ZynClassRecycleFn recycle) {
  if (size < 0) return nullptr;
  auto *cls = static_cast<ZynClass *>(ZynMem_alloc(sizeof(ZynClass)));
  if (cls == nullptr) return nullptr;
  cls->name = nullptr;
  cls->database = nullptr;
  cls->id = 0;
  cls->instanceSize = static_cast<uint32_t>(size);
  new (&cls->refs) std::atomic<int32_t>(1);
  cls->init = init;
  cls->destroy = destroy;
  cls->recycle = recycle;
  cls->mutex = nullptr;
  if (name != nullptr && name[0] != '\0') {
    size_t n = strlen(name) + 1;
    cls->name = static_cast<char *>(ZynMem_alloc(n));
    if (cls->name == nullptr) {
      freeDescriptor(cls);
      return nullptr;
    }
    memcpy(cls->name, name, n);
  }
  cls->mutex = ZynMutex_create();
  if (cls->mutex == nullptr) {
    freeDescriptor(cls);
    return nullptr;
  }
  int64_t id = databaseInsert(db, cls);
  if (id < 0) {
    freeDescriptor(cls);
    return nullptr;
  }
  db->refs.fetch_add(1);
  cls->database = db;
  cls->id = static_cast<uint32_t>(id);
  cls->refs.fetch_sub(1);  // the database's reference remains
  return cls;
}

void *weakInit(void *object, int32_t) {
  auto *w = static_cast<ZynWeakRef *>(object);
  w->target = nullptr;
  w->dying = 0;
  w->thread = 0;
  return w;
}

void weakDestroy(void *) {}

void databaseSetUp() {
  ZynClassDatabase *db = &gDatabase;
  gRaceMarks = RUNNING_ON_VALGRIND != 0;
  db->mutex = ZynMutex_create();
  if (db->mutex == nullptr) {
    ZynLog_print(4, kTag, "initialization of class database failed");
    return;
  }
  // The database is never torn down: detached threads may still release objects while the
  // process exits, and their classes must stay valid.
  db->refs.store(1);
  if (databaseInsert(db, nullptr) != 0) ZynLog_print(4, kTag, "invalid class id for nil");
  gBaseClass = registerIn(db, "ZynClassBase", 0, nullptr, nullptr, nullptr);
  gWeakClass =
      registerIn(db, "ZynClassWeakReference", sizeof(ZynWeakRef), weakInit, weakDestroy, nullptr);
}

inline void ensureDatabase() { ZynThread_once(&gDatabaseOnce, databaseSetUp); }

inline ZynThreadId selfId() { return pthread_self(); }

// Marks w dying for the calling thread, so that other threads' lookups refuse the object.
void markDying(ZynWeakRef *w) {
  ZynMutex *m = gWeakClass ? gWeakClass->mutex : nullptr;
  if (m == nullptr || ZynMutex_lock(m) != 0) return;
  if (w->dying == 0) {
    w->dying = 1;
    w->thread = selfId();
  }
  ZynMutex_unlock(m);
}

__attribute__((noinline)) void raceMarksAtZero(ObjectHeader *h) {
  ANNOTATE_HAPPENS_AFTER(&h->count);
  ANNOTATE_HAPPENS_BEFORE_FORGET_ALL(&h->count);
}

__attribute__((noinline)) void raceMarksAbove(ObjectHeader *h) {
  ANNOTATE_HAPPENS_BEFORE(&h->count);
}

void dropWeak(ZynWeakRef *w) {
  ZynWeakRef_clear(w);
  ZynObject_release(w, gWeakClass);
}

// Destruction of an object that has a weak reference: it is marked dying first, so that other
// threads' lookups refuse the object from now on; the destroy callback may ask for one too.
__attribute__((noinline)) int32_t destroyWithWeak(void *object, ObjectHeader *h, ZynWeakRef *w) {
  if (w != nullptr) markDying(w);
  if (h->cls->destroy != nullptr) h->cls->destroy(object);
  ZynWeakRef *late = h->weak.load(std::memory_order_acquire);
  if (late != nullptr && late != w) markDying(late);
  ZynMem_free(blockOf(h));
  if (w != nullptr) dropWeak(w);
  if (late != nullptr && late != w) dropWeak(late);
  return 0;
}

// The count has reached zero on this thread: destroy exactly once.
inline int32_t destroyObject(void *object, ObjectHeader *h) {
  if (gRaceMarks) raceMarksAtZero(h);
  int32_t flags = h->flags.load(std::memory_order_relaxed);
  // A retain and release made during destruction brings the count to zero again.
  if (flags & kFlagDestroying) return 0;
  h->flags.store(flags | kFlagDestroying, std::memory_order_relaxed);
  ZynWeakRef *w = h->weak.load(std::memory_order_acquire);
  if (w != nullptr) return destroyWithWeak(object, h, w);
  ZynClassDestroyFn destroy = h->cls->destroy;
  if (destroy != nullptr) {
    destroy(object);
    ZynWeakRef *late = h->weak.load(std::memory_order_acquire);
    if (late != nullptr) {
      markDying(late);
      ZynMem_free(blockOf(h));
      dropWeak(late);
      return 0;
    }
  }
  ZynMem_free(blockOf(h));
  return 0;
}

}  // namespace

extern "C" {

int ZynThread_once(ZynOnce *control, void (*init)(void)) {
  if (control == nullptr || init == nullptr) return -1;
  pthread_once(control, init);
  return 0;
}

// ---- Atomic counters ----

int32_t ZynAtomic_init(ZynAtomic *counter, int32_t value) {
  if (counter != nullptr) __atomic_store_n(counter, value, __ATOMIC_SEQ_CST);
  return value;
}
int32_t ZynAtomic_add(ZynAtomic *counter, int32_t n) {
  return counter ? __atomic_add_fetch(counter, n, __ATOMIC_SEQ_CST) : 0;
}
int32_t ZynAtomic_sub(ZynAtomic *counter, int32_t n) {
  return counter ? __atomic_sub_fetch(counter, n, __ATOMIC_SEQ_CST) : 0;
}
int32_t ZynAtomic_increment(ZynAtomic *counter) { return ZynAtomic_add(counter, 1); }
int32_t ZynAtomic_decrement(ZynAtomic *counter) { return ZynAtomic_sub(counter, 1); }
int32_t ZynAtomic_load(const ZynAtomic *counter) {
  return counter ? __atomic_load_n(counter, __ATOMIC_RELAXED) : 0;
}

// ---- Classes ----

ZynClass *ZynClass_register(const char *name, int32_t instanceSize, ZynClassInitFn init,
                            ZynClassDestroyFn destroy, ZynClassRecycleFn recycle) {
  ensureDatabase();
  ZynClassDatabase *db = &gDatabase;
  if (db->refs.load() <= 0) return nullptr;
  return registerIn(db, name, instanceSize, init, destroy, recycle);
}

ZynClass *ZynClass_retain(ZynClass *cls) {
  if (cls == nullptr) return nullptr;
  int32_t c = cls->refs.load();
  while (c > 0) {
    if (cls->refs.compare_exchange_weak(c, c + 1)) return cls;
  }
  return nullptr;
}

int32_t ZynClass_release(ZynClass *cls) {
  if (cls == nullptr) return 0;
  int32_t n = cls->refs.fetch_sub(1) - 1;
  if (n > 0) return n;
  if (n < 0) return 0;
  ZynClassDatabase *db = cls->database;
  freeDescriptor(cls);
  if (db != nullptr) databaseRelease(db);
  return 0;
}

ZynClass *ZynClass_byId(int32_t id) {
  if (id <= 0) return nullptr;
  ZynClassDatabase *db = &gDatabase;
  if (db->refs.load() <= 0 || ZynMutex_lock(db->mutex) != 0) return nullptr;
  ZynClass *found = nullptr;
  for (Chunk *c = db->oldest; c != nullptr; c = c->newer) {
    uint32_t u = static_cast<uint32_t>(id);
    if (u >= c->firstId && u < c->firstId + c->used) {
      found = c->slots[u - c->firstId];
      break;
    }
  }
  ZynMutex_unlock(db->mutex);
  return found;
}

uint32_t ZynClass_id(const ZynClass *cls) { return cls ? cls->id : 0; }
const char *ZynClass_name(const ZynClass *cls) { return cls ? cls->name : nullptr; }

// ---- Objects ----

void *ZynObject_new(ZynClass *cls, uint64_t extraBytes) {
  if (cls == nullptr) {
    ensureDatabase();
    cls = gBaseClass;
    if (cls == nullptr) return nullptr;
  }
  uint64_t total;
  if (__builtin_add_overflow(kHeaderSize + cls->instanceSize, extraBytes, &total)) return nullptr;
  void *block = ZynMem_alloc(total);
  if (block == nullptr) return nullptr;
  auto *h = new (static_cast<char *>(block) + (kHeaderSize - sizeof(ObjectHeader))) ObjectHeader;
  h->weak.store(nullptr, std::memory_order_relaxed);
  h->cls = cls;
  h->count.store(1, std::memory_order_relaxed);
  h->flags.store(kFlagAllocated, std::memory_order_relaxed);
  void *object = objectOf(block);
  if (cls->init != nullptr && cls->init(object, 1) == nullptr) {
    ZynMem_free(block);
    return nullptr;
  }
  return object;
}

void *ZynObject_retainAny(void *object) {
  if (object == nullptr) return nullptr;
  headerOf(object)->count.fetch_add(1, std::memory_order_relaxed);
  return object;
}

void *ZynObject_retain(void *object, ZynClass *cls) {
  if (object == nullptr) return nullptr;
  if (cls != nullptr && cls != gBaseClass && !ZynObject_isInstance(object, cls)) return nullptr;
  headerOf(object)->count.fetch_add(1, std::memory_order_relaxed);
  return object;
}

static inline int32_t releaseObject(void *object) {
  if (object == nullptr) return 0;
  ObjectHeader *h = headerOf(object);
  if (h->cls == nullptr) return 0;
  int32_t c = h->count.load(std::memory_order_acquire);
  // The caller holds the only reference and nothing can resolve a weak reference to the object:
  // nobody else can touch the count, so the zero crossing needs no atomic read-modify-write.
  if (c == 1 && h->weak.load(std::memory_order_acquire) == nullptr) {
    h->count.store(0, std::memory_order_relaxed);
    return destroyObject(object, h);
  }
  int32_t n = h->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n > 0) {
    if (gRaceMarks) raceMarksAbove(h);
    return n;
  }
  if (n < 0) return 0;
  return destroyObject(object, h);
}

int32_t ZynObject_releaseAny(void *object) { return releaseObject(object); }

int32_t ZynObject_release(void *object, ZynClass *) {
  // The object's own class decides how it is destroyed, whatever class the caller sees it as.
  return releaseObject(object);
}

void *ZynObject_recycle(void *object, ZynClass *cls) {
  if (object == nullptr) return nullptr;
  ObjectHeader *h = headerOf(object);
  if (h->count.load(std::memory_order_acquire) != 1) return nullptr;
  ZynClass *use = cls ? cls : h->cls;
  if (use == nullptr || use->recycle == nullptr) return nullptr;
  return use->recycle(object, 0);
}

void *ZynObject_recycleAny(void *object) { return ZynObject_recycle(object, nullptr); }

int ZynObject_isShared(const void *object, const ZynClass *) {
  if (object == nullptr) return 0;
  return headerOf(object)->count.load(std::memory_order_acquire) > 1 ? 1 : 0;
}

int ZynObject_isInstance(const void *object, const ZynClass *cls) {
  if (object == nullptr || cls == nullptr) return 0;
  ObjectHeader *h = headerOf(object);
  if (!(h->flags.load(std::memory_order_relaxed) & kFlagAllocated) || h->cls == nullptr) return 0;
  return (h->cls == cls || h->cls->id == cls->id) ? 1 : 0;
}

ZynClass *ZynObject_class(const void *object) { return object ? headerOf(object)->cls : nullptr; }

uint32_t ZynObject_classId(const void *object) {
  ZynClass *cls = ZynObject_class(object);
  return cls ? cls->id : 0;
}

int32_t ZynObject_refCount(const void *object) {
  if (object == nullptr) return 0;
  int32_t c = headerOf(object)->count.load(std::memory_order_acquire);
  return c > 0 ? c : 0;
}

int ZynObject_lockClass(const void *object) {
  ZynClass *cls = ZynObject_class(object);
  if (cls == nullptr || cls->mutex == nullptr) return -1;
  return ZynMutex_lock(cls->mutex);
}

int ZynObject_unlockClass(const void *object) {
  ZynClass *cls = ZynObject_class(object);
  if (cls == nullptr || cls->mutex == nullptr) return -1;
  return ZynMutex_unlock(cls->mutex);
}

int ZynObject_assign(void **slot, void *object) {
  if (slot == nullptr) return -1;
  ZynObject_retainAny(object);
  void *old = *slot;
  *slot = object;
  ZynObject_releaseAny(old);
  return 0;
}

// ---- Weak references ----

ZynWeakRef *ZynObject_weakRefIfAny(void *object, int create) {
  if (object == nullptr) return nullptr;
  ObjectHeader *h = headerOf(object);
  if (ZynObject_lockClass(object) != 0) return nullptr;
  ZynWeakRef *w = h->weak.load(std::memory_order_acquire);
  if (w != nullptr) ZynObject_retainAny(w);
  ZynObject_unlockClass(object);
  if (w != nullptr || !create) return w;

  ZynWeakRef *fresh = ZynWeakRef_new();
  if (fresh == nullptr) return nullptr;
  fresh->target = object;
  fresh->dying = 0;
  if (ZynObject_lockClass(object) != 0) {
    ZynObject_releaseAny(fresh);
    return nullptr;
  }
  w = h->weak.load(std::memory_order_acquire);
  if (w == nullptr) {
    ZynObject_retainAny(fresh);  // the header's reference
    h->weak.store(fresh, std::memory_order_release);
    ZynObject_unlockClass(object);
    return fresh;
  }
  ZynObject_retainAny(w);
  ZynObject_unlockClass(object);
  ZynObject_releaseAny(fresh);
  return w;
}

ZynWeakRef *ZynObject_weakRef(void *object) { return ZynObject_weakRefIfAny(object, 1); }

void *ZynWeakRef_get(ZynWeakRef *ref) {
  if (ref == nullptr || gWeakClass == nullptr) return nullptr;
  if (ZynMutex_lock(gWeakClass->mutex) != 0) return nullptr;
  void *target = nullptr;
  if (ref->dying) {
    // Only the destroying thread may still use the object; flag 4 keeps its final release from
    // destroying it a second time.
    if (pthread_equal(ref->thread, selfId()) && ref->target != nullptr) {
      target = ref->target;
      headerOf(target)->count.fetch_add(1);
    }
  } else if (ref->target != nullptr) {
    // A count that already reached zero belongs to a destruction that has not yet marked the
    // reference dying: refuse it rather than revive the object.
    std::atomic<int32_t> &count = headerOf(ref->target)->count;
    int32_t c = count.load();
    while (c > 0) {
      if (count.compare_exchange_weak(c, c + 1)) {
        target = ref->target;
        break;
      }
    }
  }
  ZynMutex_unlock(gWeakClass->mutex);
  return target;
}

int ZynWeakRef_clear(ZynWeakRef *ref) {
  if (ref == nullptr || gWeakClass == nullptr) return -1;
  if (ZynMutex_lock(gWeakClass->mutex) != 0) return -1;
  ref->target = nullptr;
  ref->dying = 0;
  ZynMutex_unlock(gWeakClass->mutex);
  return 0;
}

int32_t ZynWeakRef_release(ZynWeakRef *ref) { return ZynObject_release(ref, gWeakClass); }

int32_t ZynObject_dropWeakRef(void *object) {
  ZynWeakRef *w = ZynObject_weakRefIfAny(object, 0);
  if (w == nullptr) return 0;
  ZynWeakRef_clear(w);
  return ZynObject_release(w, gWeakClass);
}

// ---- Built-in families ----

// The built-in classes are made with the database; asking for one sets the database up, so
// containers can name the base class before any other class exists.
ZynClass *ZynClassBase_class(void) {
  ensureDatabase();
  return gBaseClass;
}
void *ZynClassBase_new(void) { return ZynObject_new(nullptr, 0); }
void *ZynClassBase_retain(void *object) { return ZynObject_retain(object, gBaseClass); }
void *ZynClassBase_recycle(void *object) {
  return gBaseClass ? ZynObject_recycle(object, gBaseClass) : nullptr;
}
int32_t ZynClassBase_release(void *object) { return ZynObject_release(object, gBaseClass); }
int ZynClassBase_isInstance(const void *object) { return ZynObject_isInstance(object, gBaseClass); }
int ZynClassBase_isShared(const void *object) { return ZynObject_isShared(object, gBaseClass); }

ZynClass *ZynWeakRef_class(void) {
  ensureDatabase();
  return gWeakClass;
}
ZynWeakRef *ZynWeakRef_new(void) {
  ensureDatabase();
  return gWeakClass ? static_cast<ZynWeakRef *>(ZynObject_new(gWeakClass, 0)) : nullptr;
}
ZynWeakRef *ZynWeakRef_retain(ZynWeakRef *ref) {
  return gWeakClass ? static_cast<ZynWeakRef *>(ZynObject_retain(ref, gWeakClass)) : nullptr;
}
ZynWeakRef *ZynWeakRef_recycle(ZynWeakRef *ref) {
  return gWeakClass ? static_cast<ZynWeakRef *>(ZynObject_recycle(ref, gWeakClass)) : nullptr;
}
int ZynWeakRef_isInstance(const void *object) { return ZynObject_isInstance(object, gWeakClass); }
int ZynWeakRef_isShared(const ZynWeakRef *ref) { return ZynObject_isShared(ref, gWeakClass); }

// ---- Blocks ----

void *ZynBlock_new(uint64_t size) { return ZynObject_new(nullptr, size == 0 ? 1 : size); }
void *ZynBlock_retain(void *block) { return ZynObject_retainAny(block); }
int32_t ZynBlock_release(void *block) { return ZynObject_releaseAny(block); }

}  // extern "C"
