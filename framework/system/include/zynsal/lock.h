/* Once, mutexes, monitors, recursive mutexes, thread-local slots and the per-thread status word:
   thin layers over POSIX threads. Every operation gives 0 on success and -1 on failure (the POSIX
   error code is not passed on); time-outs are milliseconds on the monotonic clock, -1 = no limit.
 */
#ifndef ZYNSAL_LOCK_H
#define ZYNSAL_LOCK_H

#include <pthread.h>

#include "zynsal/base.h"
#include "zynsal/object.h" /* ZynOnce, ZynThread_once and the class family */

ZYN_BEGIN_DECLS

typedef pthread_mutex_t ZynMutex;
typedef pthread_cond_t ZynCond;
typedef pthread_key_t ZynThreadKey;
/* A thread id; 0 stands for none. */
typedef pthread_t ZynThreadId;

/* ---- Thread identity ---- */

ZynThreadId ZynThread_self(void);
/* 1 when a and b name the same thread, else 0. */
int ZynThread_equal(ZynThreadId a, ZynThreadId b);
/* 1 when id is 0 or the calling thread's id, else 0. */
int ZynThread_isCurrent(ZynThreadId id);

/* ---- Mutexes, conditions and keys over caller storage (default attributes) ---- */

int ZynMutex_init(ZynMutex *mutex);
int ZynMutex_destroy(ZynMutex *mutex);
int ZynMutex_lock(ZynMutex *mutex);
/* -1 when the mutex is held (also by the caller). */
int ZynMutex_tryLock(ZynMutex *mutex);
int ZynMutex_unlock(ZynMutex *mutex);
/* An allocated, initialised mutex owned by the caller (free with ZynMutex_free), or null. */
ZynMutex *ZynMutex_create(void);
/* Destroys and frees a mutex from ZynMutex_create; ignores null; returns 0. */
int ZynMutex_free(ZynMutex *mutex);

/* A condition variable whose clock is CLOCK_MONOTONIC. */
int ZynCond_initMonotonic(ZynCond *cond);
int ZynCond_destroy(ZynCond *cond);
/* Waits on cond with mutex (locked by the caller) for at most timeoutMs milliseconds (all bits
   set: no limit). 0 when woken (possibly spuriously: callers re-check), -1 on time-out or error. */
int ZynCond_timedWait(ZynCond *cond, ZynMutex *mutex, uint32_t timeoutMs);
int ZynCond_wait(ZynCond *cond, ZynMutex *mutex);
/* Wake one / all waiters; 0 (-1 for null). */
int ZynCond_signal(ZynCond *cond);
int ZynCond_broadcast(ZynCond *cond);

/* A key without destructor; -1 for null storage. */
int ZynThreadKey_create(ZynThreadKey *key);
int ZynThreadKey_delete(ZynThreadKey *key);
int ZynThreadKey_set(ZynThreadKey *key, const void *value);
/* The calling thread's value; null for null storage or when never set. */
void *ZynThreadKey_get(ZynThreadKey *key);

/* ---- Mutex object "ZynMPMutex" ---- */

typedef struct ZynMPMutex ZynMPMutex;
ZYN_CLASS_DECLARE(ZynMPMutex)
ZYN_CLASS_DECLARE_NEW(ZynMPMutex)
int ZynMPMutex_lock(ZynMPMutex *mutex);
int ZynMPMutex_tryLock(ZynMPMutex *mutex);
int ZynMPMutex_unlock(ZynMPMutex *mutex);

/* ---- Monitor "ZynMPMonitor": a mutex with one monotonic condition ---- */

typedef struct ZynMPMonitor ZynMPMonitor;
ZYN_CLASS_DECLARE(ZynMPMonitor)
ZYN_CLASS_DECLARE_NEW(ZynMPMonitor)
int ZynMPMonitor_lock(ZynMPMonitor *monitor);
int ZynMPMonitor_tryLock(ZynMPMonitor *monitor);
int ZynMPMonitor_unlock(ZynMPMonitor *monitor);
/* ZynCond_timedWait on the monitor (locked by the caller). */
int ZynMPMonitor_wait(ZynMPMonitor *monitor, uint32_t timeoutMs);
int ZynMPMonitor_waitForever(ZynMPMonitor *monitor);
/* Wake one / all waiters; -1 for null, else 0. */
int ZynMPMonitor_signal(ZynMPMonitor *monitor);
int ZynMPMonitor_broadcast(ZynMPMonitor *monitor);

/* ---- Recursive mutex "ZynMPRMutex" that knows its owning thread ---- */

typedef struct ZynMPRMutex ZynMPRMutex;
ZYN_CLASS_DECLARE(ZynMPRMutex)
ZYN_CLASS_DECLARE_NEW(ZynMPRMutex)
/* The depth after locking (1 first, more on re-entry), 0 on failure. */
int32_t ZynMPRMutex_acquire(ZynMPRMutex *mutex);
/* As acquire, but 0 instead of waiting when another thread owns it. */
int32_t ZynMPRMutex_tryAcquire(ZynMPRMutex *mutex);
/* 0 when acquire / tryAcquire gave a positive depth, else -1. */
int ZynMPRMutex_lock(ZynMPRMutex *mutex);
int ZynMPRMutex_tryLock(ZynMPRMutex *mutex);
/* Releases one level; the depth before the call, 0 on misuse (logged) or error. */
int32_t ZynMPRMutex_unlock(ZynMPRMutex *mutex);
/* Releases one level; 0 when now free, 2 when the caller still holds it, -1 on misuse or error. */
int ZynMPRMutex_unlockStatus(ZynMPRMutex *mutex);
/* Releases every level at once; 0, or -1 on misuse or error. */
int ZynMPRMutex_unlockAll(ZynMPRMutex *mutex);
/* The depth read atomically without the guard (a snapshot); 0 for null. */
int32_t ZynMPRMutex_depth(ZynMPRMutex *mutex);
/* The depth when the calling thread owns the mutex, else 0. */
int32_t ZynMPRMutex_ownDepth(ZynMPRMutex *mutex);
/* 1 when the depth is not 0 (snapshot, no guard taken). */
int ZynMPRMutex_isLocked(ZynMPRMutex *mutex);
/* 1 when the calling thread owns it at a depth above 0. */
int ZynMPRMutex_isLockedByCurrent(ZynMPRMutex *mutex);

/* ---- Thread-specific slot object "ZynMPTls" ---- */

typedef struct ZynMPTls ZynMPTls;
ZYN_CLASS_DECLARE(ZynMPTls)
ZYN_CLASS_DECLARE_NEW(ZynMPTls)
/* Sets the calling thread's value (not owned: deleting the slot frees no value); 0 or -1. */
int ZynMPTls_set(ZynMPTls *tls, void *value);
/* The calling thread's value; null when never set in this thread. */
void *ZynMPTls_get(ZynMPTls *tls);

/* ---- Per-thread status word ---- */

/* Creates the process-wide key once; the thread start calls it. */
void ZynError_initKey(void);
/* The calling thread's 8-byte zeroed slot (a shared fallback when none can be kept); never null. */
void *ZynError_slot(void);
int32_t ZynError_get(void);
void ZynError_set(int32_t status);

ZYN_END_DECLS

#endif
