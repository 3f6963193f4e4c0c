/* The doubly linked list of the system layer: nodes holding object pointers, retained through an
   optional element class, with a remove callback. With a monitor attached every operation runs
   under its lock and threads can wait until the list is non-empty or empty. */
#ifndef ZYNSAL_LIST_H
#define ZYNSAL_LIST_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynList ZynList;
typedef struct ZynListNode ZynListNode;

/* Runs for the object of each node that is removed (not unlinked or taken). */
typedef void (*ZynListRemoveFn)(ZynList *list, void *object, void *data);
/* forEach callback: 0 counts the node, 1 stops the walk, other values go on without counting. */
typedef int32_t (*ZynListForEachFn)(ZynList *list, ZynListNode *node, void *data);
typedef void (*ZynListApplyFn)(void *object);
/* Receives pointers to two array elements (each an object pointer) and a null data pointer. */
typedef int32_t (*ZynListCompareFn)(const void *a, const void *b, void *data);

ZYN_CLASS_DECLARE(ZynList)
ZYN_CLASS_DECLARE_NEW(ZynList)

/* 0 when cls is already the list's class; sets it (retained) only on an empty list without one;
   -1 otherwise. */
int ZynList_setElementClass(ZynList *list, ZynClass *cls);
int ZynList_setRemoveCallback(ZynList *list, ZynListRemoveFn callback, void *data);
/* Attaches a monitor when there is none; 0, -1 when it cannot be made. */
int ZynList_makeBlocking(ZynList *list);

/* Insertion: the new node (owned by the list), or null when the node cannot be made or the element
   class refuses the object (which is then not retained). */
ZynListNode *ZynList_append(ZynList *list, void *object);
ZynListNode *ZynList_prepend(ZynList *list, void *object);
/* After node; at the front when node is null. */
ZynListNode *ZynList_insertAfter(ZynList *list, void *object, ZynListNode *node);
/* Before node; at the end when node is null. */
ZynListNode *ZynList_insertBefore(ZynList *list, void *object, ZynListNode *node);

uint64_t ZynList_count(ZynList *list);
int ZynList_isEmpty(ZynList *list);
ZynListNode *ZynList_first(ZynList *list);
ZynListNode *ZynList_last(ZynList *list);
ZynListNode *ZynList_next(ZynList *list, ZynListNode *node);
ZynListNode *ZynList_previous(ZynList *list, ZynListNode *node);
void *ZynListNode_object(const ZynListNode *node);
void *ZynList_firstObject(ZynList *list);
void *ZynList_lastObject(ZynList *list);
/* The node at index (0 = first), or null when the index is not below the count. */
ZynListNode *ZynList_nodeAt(ZynList *list, uint64_t index);

/* Remove callback, element-class release, node freed; 0, -1 for a null node or an empty list. */
int ZynList_removeNode(ZynList *list, ZynListNode *node);
int ZynList_removeFirst(ZynList *list);
int ZynList_removeLast(ZynList *list);
/* Removes every node holding object; how many. */
uint64_t ZynList_removeObject(ZynList *list, void *object);
/* Frees the node and returns its object without callback or release: the list's reference passes
   to the caller. Null when empty. */
void *ZynList_takeNode(ZynList *list, ZynListNode *node);
void *ZynList_takeFirst(ZynList *list);
void *ZynList_takeLast(ZynList *list);
/* Removes every node as ZynList_removeNode does; 0. */
int ZynList_clear(ZynList *list);

/* Node moves: no callback, no retain or release. An unlinked node belongs to the caller until it
   is linked again or freed with ZynMem_free. A node given as its own anchor is refused (null). */
ZynListNode *ZynList_unlinkNode(ZynList *list, ZynListNode *node);
ZynListNode *ZynList_unlinkFirst(ZynList *list);
ZynListNode *ZynList_unlinkLast(ZynList *list);
ZynListNode *ZynList_linkFirst(ZynList *list, ZynListNode *node);
ZynListNode *ZynList_linkLast(ZynList *list, ZynListNode *node);
/* After anchor (front when null) / before anchor (end when null). */
ZynListNode *ZynList_linkAfter(ZynList *list, ZynListNode *node, ZynListNode *anchor);
ZynListNode *ZynList_linkBefore(ZynList *list, ZynListNode *node, ZynListNode *anchor);
ZynListNode *ZynList_moveToFront(ZynList *list, ZynListNode *node);
ZynListNode *ZynList_moveToBack(ZynList *list, ZynListNode *node);
ZynListNode *ZynList_moveAfter(ZynList *list, ZynListNode *node, ZynListNode *anchor);
ZynListNode *ZynList_moveBefore(ZynList *list, ZynListNode *node, ZynListNode *anchor);
/* Retains the new object, runs the remove callback for the old one and releases it; the node, or
   null when the element class refuses the new object. */
ZynListNode *ZynListNode_setObject(ZynList *list, ZynListNode *node, void *object);

/* Walks the list holding a reference to it; the callback may remove the node it is given. With a
   monitor the lock is held only while stepping; nodes removed by other threads meanwhile are
   skipped, never touched. Returns the nodes counted. */
uint64_t ZynList_forEach(ZynList *list, ZynListForEachFn callback, void *data);
/* Calls fn for each object from the first, under the monitor for the whole walk; 0. */
int ZynList_apply(ZynList *list, ZynListApplyFn fn);
/* A new array (ZynMem_alloc, freed by the caller) of the objects in list order, sorted with
   compare when given; null for an empty list or on failure. */
void **ZynList_toArray(ZynList *list, ZynListCompareFn compare);

/* Blocking: timeouts in milliseconds, -1 forever. 0 as soon as the state holds, -1 on time-out,
   failure or without a monitor. */
int ZynList_waitNotEmpty(ZynList *list, int32_t timeoutMs);
int ZynList_waitEmpty(ZynList *list, int32_t timeoutMs);
int ZynList_waitNotEmptyForever(ZynList *list);
int ZynList_waitEmptyForever(ZynList *list);
/* Wakes every waiter; -1 without a monitor. */
int ZynList_wakeAll(ZynList *list);

ZYN_END_DECLS

#endif
