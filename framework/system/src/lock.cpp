// Once-only guards, locks, monitors, recursive mutexes and thread-local slots over POSIX threads.
// Every POSIX failure becomes -1 so that callers never depend on errno values.
#include "zynsal/lock.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <new>

#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal_internal.h"

// Wraps pthread primitives in null-checked calls and builds object classes and a per-thread status
// word on them. The ZynMP classes embed the primitives and forward to the plain functions; the
// recursive mutex adds ownership and a depth count of its own. Timed waits turn a relative timeout
// into an absolute deadline on the monotonic clock, which suits conditions set up by
// ZynCond_initMonotonic. The status word is reached through ZynError_slot, which sets up the
// thread key once and gives a thread its slot at first use.
struct timespec zynsal::detail::deadlineAfter(struct timespec now, uint32_t timeoutMs) {
  struct timespec deadline = now;
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  // The sum stays below two seconds, so it fits even a 32-bit long. With 1500 ms added to
  // 900,000,000 ns it is 1,400,000,000: one more second is carried and 400,000,000 remains.
  // pthread_cond_timedwait rejects a nanosecond part of a full second or more.
  long nsec = static_cast<long>(timeoutMs % 1000) * 1000000L + now.tv_nsec;
  deadline.tv_sec += nsec / 1000000000L;
  deadline.tv_nsec = nsec % 1000000000L;
  return deadline;
}

extern "C" {

ZynThreadId ZynThread_self(void) { return pthread_self(); }

int ZynThread_equal(ZynThreadId a, ZynThreadId b) { return pthread_equal(a, b) ? 1 : 0; }

int ZynThread_isCurrent(ZynThreadId id) {
  // An id of 0 is taken as the calling thread.
  return (id == 0 || pthread_equal(id, pthread_self())) ? 1 : 0;
}

// ---- Mutexes, conditions, keys over caller storage ----

int ZynMutex_init(ZynMutex *mutex) {
  if (mutex == nullptr) return -1;
  // Default attributes promise no recursion, so a thread must not lock the mutex again while
  // holding it; ZynMPRMutex covers that case.
  return pthread_mutex_init(mutex, nullptr) == 0 ? 0 : -1;
}

int ZynMutex_destroy(ZynMutex *mutex) {
  if (mutex == nullptr) return -1;
  return pthread_mutex_destroy(mutex) == 0 ? 0 : -1;
}

int ZynMutex_lock(ZynMutex *mutex) {
  if (mutex == nullptr) return -1;
  return pthread_mutex_lock(mutex) == 0 ? 0 : -1;
}

int ZynMutex_tryLock(ZynMutex *mutex) {
  if (mutex == nullptr) return -1;
  // A busy mutex and a failure both give -1; the caller holds the mutex only on 0.
  return pthread_mutex_trylock(mutex) == 0 ? 0 : -1;
}

int ZynMutex_unlock(ZynMutex *mutex) {
  if (mutex == nullptr) return -1;
  return pthread_mutex_unlock(mutex) == 0 ? 0 : -1;
}

ZynMutex *ZynMutex_create(void) {
  auto *mutex = static_cast<ZynMutex *>(ZynMem_alloc(sizeof(ZynMutex)));
  if (mutex == nullptr) return nullptr;
  if (ZynMutex_init(mutex) != 0) {
    // Only the memory is released, since a mutex that failed to initialise must not be destroyed.
    ZynMem_free(mutex);
    return nullptr;
  }
  return mutex;
}

int ZynMutex_free(ZynMutex *mutex) {
  if (mutex == nullptr) return 0;
  // No thread may still hold or wait for the mutex. The result is ignored and the memory is
  // released either way.
  pthread_mutex_destroy(mutex);
  ZynMem_free(mutex);
  return 0;
}

int ZynCond_initMonotonic(ZynCond *cond) {
  if (cond == nullptr) return -1;
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return -1;
  // Has to match the clock that ZynCond_timedWait reads; by default the deadline would be compared
  // with the wall clock.
  int rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (rc == 0) rc = pthread_cond_init(cond, &attr);
  // Reached after success and failure alike; the condition no longer needs the attributes once it
  // is initialised.
  pthread_condattr_destroy(&attr);
  return rc == 0 ? 0 : -1;
}

int ZynCond_destroy(ZynCond *cond) {
  if (cond == nullptr) return -1;
  return pthread_cond_destroy(cond) == 0 ? 0 : -1;
}

int ZynCond_wait(ZynCond *cond, ZynMutex *mutex) {
  if (cond == nullptr || mutex == nullptr) return -1;
  // The caller must hold the mutex, which is released during the wait and held again on return.
  // Wakeups can be spurious, so the awaited state has to be tested in a loop.
  return pthread_cond_wait(cond, mutex) == 0 ? 0 : -1;
}

int ZynCond_timedWait(ZynCond *cond, ZynMutex *mutex, uint32_t timeoutMs) {
  if (cond == nullptr || mutex == nullptr) return -1;
  // The largest value means no timeout at all, not a wait of some 49 days.
  if (timeoutMs == UINT32_MAX) return ZynCond_wait(cond, mutex);
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return -1;
  struct timespec deadline = zynsal::detail::deadlineAfter(now, timeoutMs);
  // A timeout gives -1 like other failures, and the mutex is held again after it.
  return pthread_cond_timedwait(cond, mutex, &deadline) == 0 ? 0 : -1;
}

int ZynCond_signal(ZynCond *cond) {
  if (cond == nullptr) return -1;
  pthread_cond_signal(cond);
  return 0;
}

int ZynCond_broadcast(ZynCond *cond) {
  if (cond == nullptr) return -1;
  pthread_cond_broadcast(cond);
  return 0;
}

int ZynThreadKey_create(ZynThreadKey *key) {
  if (key == nullptr) return -1;
  // Without a destructor the stored values are not freed at thread exit, so whoever sets them has
  // to release them.
  return pthread_key_create(key, nullptr) == 0 ? 0 : -1;
}

int ZynThreadKey_delete(ZynThreadKey *key) {
  if (key == nullptr) return -1;
  return pthread_key_delete(*key) == 0 ? 0 : -1;
}

int ZynThreadKey_set(ZynThreadKey *key, const void *value) {
  if (key == nullptr) return -1;
  return pthread_setspecific(*key, value) == 0 ? 0 : -1;
}

void *ZynThreadKey_get(ZynThreadKey *key) {
  if (key == nullptr) return nullptr;
  // Null also means that the calling thread has stored nothing yet.
  return pthread_getspecific(*key);
}

}  // extern "C"

// ---- Object classes ----

struct ZynMPMutex {
  ZynMutex mutex;
};

struct ZynMPMonitor {
  ZynMutex mutex;
  ZynCond cond;
};

struct ZynMPRMutex {
  ZynMutex guard;
  // Held from the first acquire to the last release; contending threads block here, not on the
  // guard.
  ZynMutex lock;
  ZynThreadId owner;  // 0 when free; written only under the guard
  // Updated under the guard as well, but atomic because ZynMPRMutex_depth and ZynMPRMutex_isLocked
  // read it without the guard.
  std::atomic<int32_t> depth;
};

struct ZynMPTls {
  ZynThreadKey key;
};

namespace {

void *mutexInit(void *object, int32_t) {
  auto *m = static_cast<ZynMPMutex *>(object);
  return ZynMutex_init(&m->mutex) == 0 ? m : nullptr;
}

void mutexDestroy(void *object) { ZynMutex_destroy(&static_cast<ZynMPMutex *>(object)->mutex); }

void *monitorInit(void *object, int32_t) {
  auto *m = static_cast<ZynMPMonitor *>(object);
  if (ZynMutex_init(&m->mutex) != 0) return nullptr;
  if (ZynCond_initMonotonic(&m->cond) != 0) {
    // Undoes the first step, so that a null return leaves nothing initialised behind.
    ZynMutex_destroy(&m->mutex);
    return nullptr;
  }
  return m;
}

void monitorDestroy(void *object) {
  auto *m = static_cast<ZynMPMonitor *>(object);
  ZynCond_destroy(&m->cond);
  ZynMutex_destroy(&m->mutex);
}

void *rmutexInit(void *object, int32_t) {
  auto *m = static_cast<ZynMPRMutex *>(object);
  if (ZynMutex_init(&m->guard) != 0) return nullptr;
  if (ZynMutex_init(&m->lock) != 0) {
    ZynMutex_destroy(&m->guard);
    return nullptr;
  }
  m->owner = 0;
  // Constructs the atomic in place, since the object arrives as untyped storage.
  new (&m->depth) std::atomic<int32_t>(0);
  return m;
}

void rmutexDestroy(void *object) {
  auto *m = static_cast<ZynMPRMutex *>(object);
  ZynMutex_destroy(&m->lock);
  ZynMutex_destroy(&m->guard);
}

void *tlsInit(void *object, int32_t) {
  auto *t = static_cast<ZynMPTls *>(object);
  if (ZynThreadKey_create(&t->key) != 0) return nullptr;
  ZynThreadKey_set(&t->key, nullptr);
  return t;
}

void tlsDestroy(void *object) { ZynThreadKey_delete(&static_cast<ZynMPTls *>(object)->key); }

constexpr const char *kRMutexTag = "zynsal::rmutex";

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynMPMutex, "ZynMPMutex", sizeof(ZynMPMutex), mutexInit, mutexDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynMPMutex)
ZYN_CLASS_DEFINE(ZynMPMonitor, "ZynMPMonitor", sizeof(ZynMPMonitor), monitorInit, monitorDestroy,
                 nullptr)
ZYN_CLASS_DEFINE_NEW(ZynMPMonitor)
ZYN_CLASS_DEFINE(ZynMPRMutex, "ZynMPRMutex", sizeof(ZynMPRMutex), rmutexInit, rmutexDestroy,
                 nullptr)
ZYN_CLASS_DEFINE_NEW(ZynMPRMutex)
ZYN_CLASS_DEFINE(ZynMPTls, "ZynMPTls", sizeof(ZynMPTls), tlsInit, tlsDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynMPTls)

int ZynMPMutex_lock(ZynMPMutex *mutex) { return mutex ? ZynMutex_lock(&mutex->mutex) : -1; }
int ZynMPMutex_tryLock(ZynMPMutex *mutex) { return mutex ? ZynMutex_tryLock(&mutex->mutex) : -1; }
int ZynMPMutex_unlock(ZynMPMutex *mutex) { return mutex ? ZynMutex_unlock(&mutex->mutex) : -1; }

int ZynMPMonitor_lock(ZynMPMonitor *m) { return m ? ZynMutex_lock(&m->mutex) : -1; }
int ZynMPMonitor_tryLock(ZynMPMonitor *m) { return m ? ZynMutex_tryLock(&m->mutex) : -1; }
int ZynMPMonitor_unlock(ZynMPMonitor *m) { return m ? ZynMutex_unlock(&m->mutex) : -1; }
int ZynMPMonitor_wait(ZynMPMonitor *m, uint32_t timeoutMs) {
  return m ? ZynCond_timedWait(&m->cond, &m->mutex, timeoutMs) : -1;
}
int ZynMPMonitor_waitForever(ZynMPMonitor *m) { return m ? ZynCond_wait(&m->cond, &m->mutex) : -1; }
int ZynMPMonitor_signal(ZynMPMonitor *m) { return m ? ZynCond_signal(&m->cond) : -1; }
int ZynMPMonitor_broadcast(ZynMPMonitor *m) { return m ? ZynCond_broadcast(&m->cond) : -1; }

// The guard is never held while waiting for the lock mutex, so the owner can always take the
// guard to re-enter or release.
static int32_t rmutexAcquire(ZynMPRMutex *m, bool wait) {
  if (m == nullptr) return 0;
  ZynThreadId self = pthread_self();
  if (ZynMutex_lock(&m->guard) != 0) return 0;
  // Re-entry only counts up and leaves lock alone, which this thread already holds and would block
  // on. A second acquire returns 2.
  if (m->owner != 0 && pthread_equal(m->owner, self)) {
    int32_t depth = m->depth.fetch_add(1) + 1;
    ZynMutex_unlock(&m->guard);
    return depth;
  }
  // Letting go of the guard cannot make the owner test stale, because a thread's id is written as
  // owner only by that thread itself.
  ZynMutex_unlock(&m->guard);
  if (wait) {
    if (ZynMutex_lock(&m->lock) != 0) return 0;
  } else if (ZynMutex_tryLock(&m->lock) != 0) {
    return 0;
  }
  // A releasing thread gives up lock while it still holds the guard, so this step waits until its
  // clearing of owner and depth is complete.
  if (ZynMutex_lock(&m->guard) != 0) {
    // Without this, lock would stay held with no owner recorded, and no release could free it.
    ZynMutex_unlock(&m->lock);
    return 0;
  }
  m->owner = self;
  m->depth.store(1);
  ZynMutex_unlock(&m->guard);
  return 1;
}

int32_t ZynMPRMutex_acquire(ZynMPRMutex *m) { return rmutexAcquire(m, true); }
int32_t ZynMPRMutex_tryAcquire(ZynMPRMutex *m) { return rmutexAcquire(m, false); }
int ZynMPRMutex_lock(ZynMPRMutex *m) { return rmutexAcquire(m, true) > 0 ? 0 : -1; }
int ZynMPRMutex_tryLock(ZynMPRMutex *m) { return rmutexAcquire(m, false) > 0 ? 0 : -1; }

// Returns the depth before the call, 0 on misuse or error.
static int32_t rmutexRelease(ZynMPRMutex *m, bool all) {
  if (m == nullptr) return 0;
  if (ZynMutex_lock(&m->guard) != 0) {
    ZynLog_print(4, kRMutexTag, "internal error trying to unlock recursive mutex");
    return 0;
  }
  int32_t depth = m->depth.load();
  if (depth <= 0) {
    ZynLog_print(4, kRMutexTag, "requested to unlock non locked recursive mutex");
    ZynMutex_unlock(&m->guard);
    return 0;
  }
  if (m->owner == 0 || !pthread_equal(m->owner, pthread_self())) {
    ZynLog_print(4, kRMutexTag, "trying to unlock recursive mutex from non owning thread");
    ZynMutex_unlock(&m->guard);
    return 0;
  }
  // Depth and owner are cleared under the guard, so the next holder cannot have its own entries
  // overwritten. At depth 3, a release of all levels frees the mutex in one call instead of three.
  if (all || depth == 1) {
    m->depth.store(0);
    m->owner = 0;
    ZynMutex_unlock(&m->lock);
  } else {
    m->depth.fetch_sub(1);
  }
  ZynMutex_unlock(&m->guard);
  return depth;
}

int32_t ZynMPRMutex_unlock(ZynMPRMutex *m) { return rmutexRelease(m, false); }

int ZynMPRMutex_unlockStatus(ZynMPRMutex *m) {
  int32_t before = rmutexRelease(m, false);
  if (before <= 0) return -1;
  // 0 means that the mutex is now free, 2 that this thread still holds it.
  return before == 1 ? 0 : 2;
}

int ZynMPRMutex_unlockAll(ZynMPRMutex *m) { return rmutexRelease(m, true) > 0 ? 0 : -1; }

// A snapshot that may be outdated at once, and it does not tell which thread holds the mutex.
int32_t ZynMPRMutex_depth(ZynMPRMutex *m) { return m ? m->depth.load() : 0; }

int32_t ZynMPRMutex_ownDepth(ZynMPRMutex *m) {
  if (m == nullptr || ZynMutex_lock(&m->guard) != 0) return 0;
  // owner is a plain field and must be read under the guard. A thread that is not the owner gets 0
  // even while the mutex is held.
  int32_t depth = (m->owner != 0 && pthread_equal(m->owner, pthread_self())) ? m->depth.load() : 0;
  ZynMutex_unlock(&m->guard);
  return depth;
}

int ZynMPRMutex_isLocked(ZynMPRMutex *m) { return (m && m->depth.load() != 0) ? 1 : 0; }

int ZynMPRMutex_isLockedByCurrent(ZynMPRMutex *m) { return ZynMPRMutex_ownDepth(m) != 0 ? 1 : 0; }

int ZynMPTls_set(ZynMPTls *tls, void *value) {
  return tls ? ZynThreadKey_set(&tls->key, value) : -1;
}

void *ZynMPTls_get(ZynMPTls *tls) { return tls ? ZynThreadKey_get(&tls->key) : nullptr; }

// ---- Per-thread status word ----

static ZynOnce errorOnce = ZYN_ONCE_INIT;
static pthread_key_t errorKey;
static bool errorKeyUsable = false;
// Shared by all threads, for when no per-thread slot can be had.
static uint64_t errorFallback = 0;

static void errorSlotFree(void *slot) {
  if (slot != nullptr) ZynMem_free(slot);
}

static void errorKeyInit(void) {
  errorFallback = 0;
  // errorSlotFree runs at thread exit for a slot that was stored, so threads need not release
  // theirs.
  errorKeyUsable = pthread_key_create(&errorKey, errorSlotFree) == 0;
}

void ZynError_initKey(void) { ZynThread_once(&errorOnce, errorKeyInit); }

void *ZynError_slot(void) {
  // Has to come first, so that errorKey and errorKeyUsable are settled before they are read.
  ZynError_initKey();
  if (errorKeyUsable) {
    void *slot = pthread_getspecific(errorKey);
    if (slot != nullptr) return slot;
  }
  void *slot = ZynMem_alloc(8);
  if (slot != nullptr) {
    memset(slot, 0, 8);
    // The slot is handed out only once the key has recorded it; otherwise each call would allocate
    // another and lose it.
    if (errorKeyUsable && pthread_setspecific(errorKey, slot) == 0) return slot;
    ZynMem_free(slot);
  } else if (errorKeyUsable) {
    pthread_setspecific(errorKey, nullptr);
  }
  // The result is never null, so ZynError_get and ZynError_set dereference it without a check.
  return &errorFallback;
}

int32_t ZynError_get(void) { return *static_cast<int32_t *>(ZynError_slot()); }

void ZynError_set(int32_t status) { *static_cast<int32_t *>(ZynError_slot()) = status; }

}  // extern "C"
