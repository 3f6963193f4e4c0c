/* A first-in first-out queue of objects over a ZynList: its own remove callback, an optional
   element class and, when made blocking, waits until it is non-empty or empty. */
#ifndef ZYNSAL_QUEUE_H
#define ZYNSAL_QUEUE_H

#include "zynsal/base.h"
#include "zynsal/list.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynQueue ZynQueue;

/* Runs for each item removed without being popped. */
typedef void (*ZynQueueRemoveFn)(ZynQueue *queue, void *object, void *data);
/* 0 counts the node, 1 stops, other values go on without counting. */
typedef int32_t (*ZynQueueForEachFn)(ZynQueue *queue, ZynListNode *node, void *data);

ZYN_CLASS_DECLARE(ZynQueue)
/* An empty non-blocking queue, or null. */
ZYN_CLASS_DECLARE_NEW(ZynQueue)

int ZynQueue_setElementClass(ZynQueue *queue, ZynClass *cls);
int ZynQueue_makeBlocking(ZynQueue *queue);
/* Installs (or with a null callback removes) the queue's remove callback; 0. */
int ZynQueue_setRemoveCallback(ZynQueue *queue, ZynQueueRemoveFn callback, void *data);

/* Appends object (retained with the element class); the node or null. */
ZynListNode *ZynQueue_push(ZynQueue *queue, void *object);
/* The oldest object, whose reference passes to the caller; null when empty. No callback. */
void *ZynQueue_pop(ZynQueue *queue);
/* The oldest object, still held by the queue, or null. */
void *ZynQueue_peek(ZynQueue *queue);
/* With remove callback and release; 0 or -1. */
int ZynQueue_removeNode(ZynQueue *queue, ZynListNode *node);
int ZynQueue_clear(ZynQueue *queue);

uint64_t ZynQueue_count(ZynQueue *queue);
int ZynQueue_isEmpty(ZynQueue *queue);
ZynListNode *ZynQueue_first(ZynQueue *queue);
ZynListNode *ZynQueue_last(ZynQueue *queue);
ZynListNode *ZynQueue_next(ZynQueue *queue, ZynListNode *node);
void *ZynQueue_nodeObject(const ZynListNode *node);

/* The walk of ZynList_forEach; the nodes counted. */
uint64_t ZynQueue_forEach(ZynQueue *queue, ZynQueueForEachFn callback, void *data);
int ZynQueue_apply(ZynQueue *queue, ZynListApplyFn fn);

/* The blocking functions of the list (milliseconds, -1 forever). */
int ZynQueue_waitNotEmpty(ZynQueue *queue, int32_t timeoutMs);
int ZynQueue_waitEmpty(ZynQueue *queue, int32_t timeoutMs);
int ZynQueue_waitNotEmptyForever(ZynQueue *queue);
int ZynQueue_waitEmptyForever(ZynQueue *queue);
int ZynQueue_wakeAll(ZynQueue *queue);

ZYN_END_DECLS

#endif
