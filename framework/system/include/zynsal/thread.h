/* Thread objects: the one way the system layer starts threads. Each runs a function on a detached
   POSIX thread and is that thread's "current thread" while it runs. */
#ifndef ZYNSAL_THREAD_H
#define ZYNSAL_THREAD_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynMPThread ZynMPThread;

/* The run function: called on the new thread with (thread, data); its result is the exit value
   of the detached thread, which nobody collects. */
typedef intptr_t (*ZynMPThreadRunFn)(ZynMPThread *thread, void *data);

/* Class "ZynMPThread": registerClass, class, alloc, retain, recycle, release, isInstance,
   isShared. */
ZYN_CLASS_DECLARE(ZynMPThread)
/* A new unstarted thread object (one reference for the caller), or null. */
ZynMPThread *ZynMPThread_new(void);

/* Stores function and data while the object is unstarted and no other configuration runs;
   0, or -1 (also for null). */
int ZynMPThread_setRunFunction(ZynMPThread *thread, ZynMPThreadRunFn fn, void *data);
/* The spare value, with the same rule for setting; the getter returns 0 for null. */
int ZynMPThread_setValue(ZynMPThread *thread, intptr_t value);
intptr_t ZynMPThread_getValue(ZynMPThread *thread);
/* Stack size for a later start (0: system default; raised to 32 KiB at least); 0, or -1 for
   null. */
int ZynMPThread_setStackSize(ZynMPThread *thread, uint64_t bytes);
/* Starts the thread once; 0, or -1 when null, already started, being configured, or the thread
   cannot be created (the object then cannot be started again). */
int ZynMPThread_start(ZynMPThread *thread);
/* A new thread object running fn(thread, data), started at once; the caller's reference, or
   null. */
ZynMPThread *ZynMPThread_spawn(ZynMPThreadRunFn fn, void *data);
/* The calling thread's thread object (borrowed), or null for threads not started here or that
   have let go of it. */
ZynMPThread *ZynMPThread_current(void);
/* Ends the calling thread's association with its thread object (dropping the thread's
   reference); 0, or -1 when there was none. */
int ZynMPThread_exitCurrent(void);
/* Names the calling thread (prctl PR_SET_NAME); 0, or -1 for a null name, a thread not started
   here, or a failing call. */
int ZynMPThread_setCurrentName(const char *name);

ZYN_END_DECLS

#endif
