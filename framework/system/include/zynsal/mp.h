/* The worker pool and its tasks: worker threads, sized from the online processor count, take
   tasks from a timed task queue and run them; with no workers a submitted function runs at once
   in the caller. A pool also hosts extra workers that run a function of their own. */
#ifndef ZYNSAL_MP_H
#define ZYNSAL_MP_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynTask ZynTask;
typedef struct ZynMP ZynMP;
typedef struct ZynMPWorker ZynMPWorker;

typedef void (*ZynTaskFn)(void *data);
/* Pre-functions and destroy functions get the task and their own data. */
typedef void (*ZynTaskHookFn)(ZynTask *task, void *data);
/* The function of an extra worker; its result is handed back by ZynMPWorker_callFunction. */
typedef intptr_t (*ZynMPWorkerFn)(ZynMPWorker *worker, void *data);

/* ---- Task (class "ZynTask") ---- */

/* registerClass, class, alloc, retain, recycle, release, isInstance, isShared. */
ZYN_CLASS_DECLARE(ZynTask)
/* A new empty task (one reference for the caller), or null. */
ZynTask *ZynTask_new(void);
/* Store a function with its data; 0, or -1 for a null task. The destroy function runs when the
   task is destroyed. */
int ZynTask_setFunction(ZynTask *task, ZynTaskFn fn, void *data);
int ZynTask_setPreFunction(ZynTask *task, ZynTaskHookFn fn, void *data);
int ZynTask_setDestroyFunction(ZynTask *task, ZynTaskHookFn fn, void *data);
/* Runs the pre-function (when set) and then the function (when set) while holding a reference;
   0, or -1 for null. */
int ZynTask_run(ZynTask *task);
/* Values free for the submitter, read and written under the task class's mutex. Setters 0 or -1;
   getters 0 or null on failure. The object getter adds a reference for the caller; the setter
   retains the new object and releases the old one. */
int ZynTask_setIntValue(ZynTask *task, int32_t value);
int32_t ZynTask_getIntValue(ZynTask *task);
int ZynTask_setPointerValue(ZynTask *task, void *value);
void *ZynTask_getPointerValue(ZynTask *task);
int ZynTask_setObjectValue(ZynTask *task, void *object);
void *ZynTask_getObjectValue(ZynTask *task);

/* ---- Pool (class "ZynMP") ---- */

ZYN_CLASS_DECLARE(ZynMP)
/* A new idle pool; its workers start on the first submit or ZynMP_getSize. */
ZynMP *ZynMP_new(void);
/* Stores the wanted worker count when none was requested yet and returns it; otherwise returns
   the earlier request. Takes effect only before the workers start; 0 means no workers, a
   negative count leaves the size unrequested. 0 for null. */
int32_t ZynMP_setSize(ZynMP *pool, int32_t count);
/* Starts the workers when needed; the number of pool workers (0 for null). */
int32_t ZynMP_getSize(ZynMP *pool);
/* Runs fn(data) on a worker, or at once in the caller when the pool is null or has no workers.
   0, or -1 when the task cannot be made or the pool is closed (fn is then not run). */
int ZynMP_submit(ZynMP *pool, ZynTaskFn fn, void *data);
/* Queues an existing task (the pool takes its own reference) or runs it at once as above; 0 or
   -1; a null task does nothing (0). */
int ZynMP_submitTask(ZynMP *pool, ZynTask *task);
/* Returns once every task submitted before the call has finished (or the pool is closed and no
   task runs); 0. */
int ZynMP_waitIdle(ZynMP *pool);
/* The number of tasks running now (0 for null). */
int32_t ZynMP_busyCount(ZynMP *pool);
/* Closes the queue (tasks not yet started are discarded) and wakes the pool's waiters; 0, -1 for
   null. */
int ZynMP_close(ZynMP *pool);
/* Closes and waits up to timeoutMs (0: no wait, negative: no limit) for every worker to detach:
   0 all gone, 1 workers remain, -1 failure. */
int ZynMP_shutdown(ZynMP *pool, int32_t timeoutMs);
int ZynMP_shutdownAndWait(ZynMP *pool);
/* Attaches one extra worker running fn(worker, data) on its own thread; returns once the thread
   runs, with a reference for the caller, or null. It does not count in ZynMP_getSize. */
ZynMPWorker *ZynMP_startWorker(ZynMP *pool, ZynMPWorkerFn fn, void *data);

/* ---- Worker (class "ZynMPWorker") ---- */

ZYN_CLASS_DECLARE(ZynMPWorker)
/* 1, 2, 3 ... in attach order within the pool; 0 for null. */
int32_t ZynMPWorker_getId(ZynMPWorker *worker);
/* The worker's pool with a reference for the caller, or null once detached. */
ZynMP *ZynMPWorker_getPool(ZynMPWorker *worker);
/* Calls the worker's function with (worker, data) on the calling thread; its result, 0 when none
   is set or for null. */
intptr_t ZynMPWorker_callFunction(ZynMPWorker *worker);

ZYN_END_DECLS

#endif
