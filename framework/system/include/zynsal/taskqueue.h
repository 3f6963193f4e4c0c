/* A thread-safe queue of objects in which each entry is due at once or after a delay. Consumers
   block until an entry is due, the queue closes or their time-out passes; the worker pool and
   the script engines' timers are fed through it. */
#ifndef ZYNSAL_TASKQUEUE_H
#define ZYNSAL_TASKQUEUE_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynMPTaskQueue ZynMPTaskQueue;
/* The handle of one queued entry (opaque, never dereferenced by the caller). It names that entry
   for good: once the entry has left the queue, ZynMPTaskQueue_remove refuses the handle. */
typedef struct ZynMPTaskQueueEntry ZynMPTaskQueueEntry;

/* Class "ZynMPTaskQueue": registerClass, class, alloc, retain, recycle, release, isInstance,
   isShared. */
ZYN_CLASS_DECLARE(ZynMPTaskQueue)

/* A new empty queue that retains queued objects with elementClass (null: plain pointers, not
   retained); one reference for the caller, or null. */
ZynMPTaskQueue *ZynMPTaskQueue_new(ZynClass *elementClass);
/* A new queue whose element class is ZynTask. */
ZynMPTaskQueue *ZynMPTaskQueue_newForTasks(void);
/* Replaces the element class; 0, or -1 when entries are queued and the class would change. */
int ZynMPTaskQueue_setElementClass(ZynMPTaskQueue *queue, ZynClass *elementClass);

/* Queues object as due now (pushDelayed: after delayMs, negative counting as 0). The entry
   handle, or null when the queue is closed or memory or the retain fails. */
ZynMPTaskQueueEntry *ZynMPTaskQueue_push(ZynMPTaskQueue *queue, void *object);
ZynMPTaskQueueEntry *ZynMPTaskQueue_pushDelayed(ZynMPTaskQueue *queue, void *object,
                                                int32_t delayMs);
/* Takes a still-queued entry out, releasing its object; 0, or -1 (also for the handle of an entry
   that has left this queue, or of another queue's entry). */
int ZynMPTaskQueue_remove(ZynMPTaskQueue *queue, ZynMPTaskQueueEntry *entry);

/* Time-outs: 0 does not wait, negative waits without limit, positive waits that many ms.
   pop: the first due object with one reference for the caller (with an element class); null on
   time-out or when the queue is or becomes closed. peek: the same, but the entry stays and no
   reference is added. */
void *ZynMPTaskQueue_pop(ZynMPTaskQueue *queue, int32_t timeoutMs);
void *ZynMPTaskQueue_peek(ZynMPTaskQueue *queue, int32_t timeoutMs);
/* The object of a still-queued entry (borrowed), or null for a null handle. */
void *ZynMPTaskQueue_entryObject(ZynMPTaskQueueEntry *entry);
/* Waits until nothing is queued or the queue is closed: 0; 1 when the time-out passed first;
   0 for a null queue; -1 when the monitor cannot be taken. */
int ZynMPTaskQueue_waitEmpty(ZynMPTaskQueue *queue, int32_t timeoutMs);

/* Closes the queue for good: queued objects are released, waiters woken, pushes refused; 0, or -1
   when the monitor cannot be taken (nothing changes). */
int ZynMPTaskQueue_close(ZynMPTaskQueue *queue);
/* Discards every entry (waking waiters when something went); 0. */
int ZynMPTaskQueue_clear(ZynMPTaskQueue *queue);
/* Wakes every waiter; 0, or -1 when the monitor cannot be taken. */
int ZynMPTaskQueue_wake(ZynMPTaskQueue *queue);
/* 1 when closed (also for null); 0 otherwise. */
int ZynMPTaskQueue_isClosed(ZynMPTaskQueue *queue);
/* 1 when nothing is queued (also for null); 0 otherwise. */
int ZynMPTaskQueue_isEmpty(ZynMPTaskQueue *queue);
/* Microseconds until the first entry is due: 0 when one is due now, -1 when nothing is queued,
   the queue is closed or null. Lets a consumer that polls with time-out 0 sleep until then. */
int64_t ZynMPTaskQueue_nextDue(ZynMPTaskQueue *queue);

ZYN_END_DECLS

#endif
