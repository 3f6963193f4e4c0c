// ZynQueue: a thin layer over ZynList; the list's remove callback forwards to the queue's own.
#include "zynsal/queue.h"

// Gives a first-in, first-out view of a list: objects are appended at the tail and taken from the
// head. Calls go straight to the owned list, and a null queue yields a failure or empty result
// instead. Remove and walk callbacks pass through small adapters, so that user code receives the
// queue where the list would pass itself.
struct ZynQueue {
  ZynList *list;
  ZynQueueRemoveFn removeCallback;
  void *callbackData;
};

namespace {

void *queueInit(void *object, int32_t) {
  auto *q = static_cast<ZynQueue *>(object);
  q->list = ZynList_new();
  q->removeCallback = nullptr;
  q->callbackData = nullptr;
  return q->list ? q : nullptr;
}

void queueDestroy(void *object) {
  auto *q = static_cast<ZynQueue *>(object);
  // The callback fields are still intact here, so a remove callback fired while the list goes
  // finds a usable queue.
  ZynList_release(q->list);
  q->list = nullptr;
}

void *queueRecycle(void *object, int32_t) {
  auto *q = static_cast<ZynQueue *>(object);
  ZynList_release(q->list);
  // The new list starts without the element class, blocking mode and remove hook that were set on
  // the old one. The callback fields are cleared to agree with it.
  q->list = ZynList_new();
  q->removeCallback = nullptr;
  q->callbackData = nullptr;
  return q;
}

// The list's user data is the queue itself, as ZynQueue_setRemoveCallback registered it; the
// user's own data comes from the queue's field.
void forwardRemove(ZynList *, void *object, void *data) {
  auto *q = static_cast<ZynQueue *>(data);
  if (q->removeCallback) q->removeCallback(q, object, q->callbackData);
}

// Carries the queue and the user's callback through the single data pointer of a list walk.
struct WalkAdapter {
  ZynQueue *queue;
  ZynQueueForEachFn callback;
  void *data;
};

int32_t forwardWalk(ZynList *, ZynListNode *node, void *data) {
  auto *w = static_cast<WalkAdapter *>(data);
  // The callback's result goes back unchanged, so the list's own rules decide what it means for
  // the walk.
  return w->callback(w->queue, node, w->data);
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynQueue, "ZynQueue", sizeof(ZynQueue), queueInit, queueDestroy, queueRecycle)
ZYN_CLASS_DEFINE_NEW(ZynQueue)

int ZynQueue_setElementClass(ZynQueue *q, ZynClass *cls) {
  return q ? ZynList_setElementClass(q->list, cls) : -1;
}

int ZynQueue_makeBlocking(ZynQueue *q) { return q ? ZynList_makeBlocking(q->list) : -1; }

int ZynQueue_setRemoveCallback(ZynQueue *q, ZynQueueRemoveFn callback, void *data) {
  if (!q) return -1;
  // Both fields are stored before the hook is installed, so forwardRemove finds them filled in. A
  // null callback takes the hook off the list as well. The list gets a plain pointer to the queue,
  // with no reference taken here.
  q->removeCallback = callback;
  q->callbackData = data;
  ZynList_setRemoveCallback(q->list, callback ? forwardRemove : nullptr, callback ? q : nullptr);
  return 0;
}

ZynListNode *ZynQueue_push(ZynQueue *q, void *object) {
  return q ? ZynList_append(q->list, object) : nullptr;
}

void *ZynQueue_pop(ZynQueue *q) { return q ? ZynList_takeFirst(q->list) : nullptr; }
void *ZynQueue_peek(ZynQueue *q) { return q ? ZynList_firstObject(q->list) : nullptr; }

int ZynQueue_removeNode(ZynQueue *q, ZynListNode *node) {
  return q ? ZynList_removeNode(q->list, node) : -1;
}

int ZynQueue_clear(ZynQueue *q) { return q ? ZynList_clear(q->list) : -1; }
uint64_t ZynQueue_count(ZynQueue *q) { return q ? ZynList_count(q->list) : 0; }
// A null queue counts as empty, in line with the count of 0 above.
int ZynQueue_isEmpty(ZynQueue *q) { return q ? ZynList_isEmpty(q->list) : 1; }
ZynListNode *ZynQueue_first(ZynQueue *q) { return q ? ZynList_first(q->list) : nullptr; }
ZynListNode *ZynQueue_last(ZynQueue *q) { return q ? ZynList_last(q->list) : nullptr; }

ZynListNode *ZynQueue_next(ZynQueue *q, ZynListNode *node) {
  return q ? ZynList_next(q->list, node) : nullptr;
}

void *ZynQueue_nodeObject(const ZynListNode *node) { return ZynListNode_object(node); }

uint64_t ZynQueue_forEach(ZynQueue *q, ZynQueueForEachFn callback, void *data) {
  if (!q || !callback) return 0;
  // The adapter lives on this stack frame, so it is valid only until the walk returns.
  WalkAdapter w{q, callback, data};
  return ZynList_forEach(q->list, forwardWalk, &w);
}

int ZynQueue_apply(ZynQueue *q, ZynListApplyFn fn) { return q ? ZynList_apply(q->list, fn) : -1; }

int ZynQueue_waitNotEmpty(ZynQueue *q, int32_t ms) {
  return q ? ZynList_waitNotEmpty(q->list, ms) : -1;
}
int ZynQueue_waitEmpty(ZynQueue *q, int32_t ms) { return q ? ZynList_waitEmpty(q->list, ms) : -1; }
int ZynQueue_waitNotEmptyForever(ZynQueue *q) {
  return q ? ZynList_waitNotEmptyForever(q->list) : -1;
}
int ZynQueue_waitEmptyForever(ZynQueue *q) { return q ? ZynList_waitEmptyForever(q->list) : -1; }
int ZynQueue_wakeAll(ZynQueue *q) { return q ? ZynList_wakeAll(q->list) : -1; }

}  // extern "C"
