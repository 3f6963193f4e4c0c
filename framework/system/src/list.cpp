// ZynList. Blocking lists lock their monitor around every operation. Walks register a cursor on
// the list; unlinking a node moves any cursor that was about to step onto it, and while a walk is
// active freed nodes are parked until the last walk ends, so a walker never touches freed memory.
#include "zynsal/list.h"

#include "zynsal/clock.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/sort.h"

// Keeps object pointers in a doubly linked chain, optionally holding a reference to each object
// and optionally guarded by a monitor. Public functions check their arguments, take a Guard and
// then call small helpers that expect the lock to be held already. Removing runs the callback and
// releases the object, taking hands the object to the caller, and unlinking hands over the whole
// node. Waiting needs ZynList_makeBlocking first; the signals sent as each Guard ends are what
// wake the waiters. ZynList_forEach runs its callbacks unlocked and relies on unlink and freeNode
// to keep its position valid.
struct ZynListNode {
  void *object;
  ZynListNode *prev;
  ZynListNode *next;
};

namespace {

// Lives on the stack of the walking thread. It holds the node to visit next, not the current one,
// and link chains all walks in progress so that unlink can reach them.
struct Cursor {
  ZynListNode *next;
  Cursor *link;
};

}  // namespace

struct ZynList {
  // Changed only by linkBetween and unlink, apart from the zeroing in listInit; waiters and
  // signals depend on it.
  uint64_t count;
  ZynListNode *first;
  ZynListNode *last;
  // Runs with the lock held, before the list gives up its reference to the object.
  ZynListRemoveFn removeCallback;
  void *callbackData;
  // When null, pointers are stored without any reference counting.
  ZynClass *elementClass;
  ZynMPMonitor *monitor;  // set once, atomically (see monitorOf)
  Cursor *cursors;
  // Number of ZynList_forEach calls in progress; nodes are really freed only while it is 0.
  uint32_t walkers;
  // Removed nodes waiting for the last walk to end, chained through prev.
  ZynListNode *parked;
};

namespace {

// A list may be made blocking while other threads already hold it: the monitor is published
// with a compare-and-swap and read with acquire, and each operation keeps the one it locked.
ZynMPMonitor *monitorOf(const ZynList *l) { return __atomic_load_n(&l->monitor, __ATOMIC_ACQUIRE); }

// Locks the monitor (when there is one) for one operation and unlocks it with the signalling or
// the reading unlock, so each thread that finds nodes passes the wake-up on.
class Guard {
 public:
  // Without a monitor nothing is locked and ok() is true. When locking fails ok() is false, and
  // the caller must leave without touching the list.
  Guard(ZynList *list, bool changes) : list_(list), monitor_(monitorOf(list)), changes_(changes) {
    ok_ = !monitor_ || ZynMPMonitor_lock(monitor_) == 0;
  }
  ~Guard() {
    if (!ok_ || !monitor_) return;
    // Sent even when the list is now empty: after the last node is removed this is the signal that
    // can wake a thread waiting for emptiness.
    if (changes_) ZynMPMonitor_signal(monitor_);
    if (list_->count) ZynMPMonitor_signal(monitor_);
    ZynMPMonitor_unlock(monitor_);
  }
  bool ok() const { return ok_; }
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;

 private:
  ZynList *list_;
  ZynMPMonitor *monitor_;
  bool changes_;
  bool ok_;
};

void freeNode(ZynList *l, ZynListNode *n) {
  if (l->walkers) {
    // Parked through prev: a callback that asks for the successor of its removed node gets null.
    n->prev = l->parked;
    l->parked = n;
  } else {
    ZynMem_free(n);
  }
}

// prev and next must be neighbours, or null at an end. References are not touched, so this serves
// new nodes and relinked ones alike.
void linkBetween(ZynList *l, ZynListNode *n, ZynListNode *prev, ZynListNode *next) {
  n->prev = prev;
  n->next = next;
  if (prev)
    prev->next = n;
  else
    l->first = n;
  if (next)
    next->prev = n;
  else
    l->last = n;
  ++l->count;
}

// The node keeps its object and its memory; what happens to them is up to the caller.
void unlink(ZynList *l, ZynListNode *n) {
  // Runs before the links are cleared, since n->next is still needed. In A B C, with a walk about
  // to visit B, removing B sends the walk on to C.
  for (Cursor *c = l->cursors; c; c = c->link) {
    if (c->next == n) c->next = n->next;
  }
  if (n->prev)
    n->prev->next = n->next;
  else
    l->first = n->next;
  if (n->next)
    n->next->prev = n->prev;
  else
    l->last = n->prev;
  n->prev = n->next = nullptr;
  if (l->count) --l->count;
}

// Nothing to retain counts as success. False means that no reference was taken.
bool retainObject(ZynList *l, void *object) {
  if (!l->elementClass || !object) return true;
  return ZynObject_retain(object, l->elementClass) != nullptr;
}

void releaseObject(ZynList *l, void *object) {
  if (l->elementClass && object) ZynObject_release(object, l->elementClass);
}

// Allocates, then retains, then links, so that either failure leaves the list unchanged and no
// reference behind.
ZynListNode *insert(ZynList *l, void *object, ZynListNode *prev, ZynListNode *next) {
  auto *n = static_cast<ZynListNode *>(ZynMem_alloc(sizeof(ZynListNode)));
  if (!n) return nullptr;
  if (!retainObject(l, object)) {
    ZynMem_free(n);
    return nullptr;
  }
  n->object = object;
  linkBetween(l, n, prev, next);
  return n;
}

// The order matters: the callback sees a list without the node but an object that is still held,
// and the node goes last because n->object is read until then.
void removeNode(ZynList *l, ZynListNode *n) {
  unlink(l, n);
  if (l->removeCallback) l->removeCallback(l, n->object, l->callbackData);
  releaseObject(l, n->object);
  freeNode(l, n);
}

// No callback and no release: the reference the list held passes to the caller.
void *takeNode(ZynList *l, ZynListNode *n) {
  void *object = n->object;
  unlink(l, n);
  freeNode(l, n);
  return object;
}

// Starts again at first each time, so nodes that a callback adds meanwhile are removed too.
void clearNodes(ZynList *l) {
  while (l->first) removeNode(l, l->first);
}

void *listInit(void *object, int32_t) {
  auto *l = static_cast<ZynList *>(object);
  *l = ZynList{};
  return l;
}

// The nodes go before the class, because releasing their objects needs elementClass.
void listDestroy(void *object) {
  auto *l = static_cast<ZynList *>(object);
  clearNodes(l);
  if (l->elementClass) ZynClass_release(l->elementClass);
  if (l->monitor) ZynMPMonitor_release(l->monitor);
  l->elementClass = nullptr;
  l->monitor = nullptr;
}

// Element class, callback and monitor are dropped as well, so a recycled list has to be set up
// again.
void *listRecycle(void *object, int32_t) {
  listDestroy(object);
  return listInit(object, 0);
}

// A negative time-out waits without limit, and 0 only tests the state. The result is 0 when the
// state fits, and -1 on time-out, on a failed lock or for a list that is not blocking.
int waitFor(ZynList *l, int32_t timeoutMs, bool wantEmpty) {
  ZynMPMonitor *m = l ? monitorOf(l) : nullptr;
  if (!m) return -1;
  if (ZynMPMonitor_lock(m) != 0) return -1;
  int result = 0;
  // A fixed deadline keeps unrelated wake-ups from stretching the wait: of 1000 ms, a wake-up
  // after 300 leaves 700.
  uint64_t deadline =
      timeoutMs >= 0 ? ZynClock_monotonicMillis() + static_cast<uint64_t>(timeoutMs) : 0;
  for (;;) {
    // Tested before the first wait too, so a list already in the wanted state returns at once.
    if ((l->count == 0) == wantEmpty) break;
    int w;
    if (timeoutMs < 0) {
      w = ZynMPMonitor_waitForever(m);
    } else {
      uint64_t now = ZynClock_monotonicMillis();
      if (now >= deadline) {
        result = -1;
        break;
      }
      w = ZynMPMonitor_wait(m, static_cast<uint32_t>(deadline - now));
    }
    if (w != 0) {
      // A time-out may race with the awaited change: the state decides.
      if ((l->count == 0) != wantEmpty) result = -1;
      break;
    }
  }
  // This thread may have used up a signal that another waiting reader needs.
  if (l->count) ZynMPMonitor_signal(m);
  ZynMPMonitor_unlock(m);
  return result;
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynList, "ZynList", sizeof(ZynList), listInit, listDestroy, listRecycle)
ZYN_CLASS_DEFINE_NEW(ZynList)

int ZynList_setElementClass(ZynList *l, ZynClass *cls) {
  if (!l) return -1;
  Guard g(l, false);
  if (!g.ok()) return -1;
  // Setting the same class again succeeds even when the list has nodes.
  if (l->elementClass == cls) return 0;
  // The class can be set once and only while the list is empty; nodes added earlier would hold no
  // reference, yet removing them would release one.
  if (l->elementClass || l->count || !cls) return -1;
  if (!ZynClass_retain(cls)) return -1;
  l->elementClass = cls;
  return 0;
}

int ZynList_setRemoveCallback(ZynList *l, ZynListRemoveFn callback, void *data) {
  if (!l) return -1;
  Guard g(l, false);
  if (!g.ok()) return -1;
  l->removeCallback = callback;
  l->callbackData = data;
  return 0;
}

int ZynList_makeBlocking(ZynList *l) {
  if (!l) return -1;
  // Once blocking, a list stays so until it is destroyed or recycled.
  if (monitorOf(l)) return 0;
  ZynMPMonitor *made = ZynMPMonitor_new();
  if (!made) return -1;
  ZynMPMonitor *none = nullptr;
  // Of two threads making the list blocking at once, one monitor wins; the other goes.
  if (!__atomic_compare_exchange_n(&l->monitor, &none, made, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE))
    ZynMPMonitor_release(made);
  // The thread whose monitor lost also succeeds, as the list is blocking either way.
  return 0;
}

ZynListNode *ZynList_append(ZynList *l, void *object) {
  if (!l) return nullptr;
  Guard g(l, true);
  return g.ok() ? insert(l, object, l->last, nullptr) : nullptr;
}

ZynListNode *ZynList_prepend(ZynList *l, void *object) {
  if (!l) return nullptr;
  Guard g(l, true);
  return g.ok() ? insert(l, object, nullptr, l->first) : nullptr;
}

// A null node stands for the place before the first, so the object goes to the front. Otherwise
// node must be in this list.
ZynListNode *ZynList_insertAfter(ZynList *l, void *object, ZynListNode *node) {
  if (!l) return nullptr;
  Guard g(l, true);
  if (!g.ok()) return nullptr;
  return node ? insert(l, object, node, node->next) : insert(l, object, nullptr, l->first);
}

// A null node stands for the place behind the last, so the object goes to the end.
ZynListNode *ZynList_insertBefore(ZynList *l, void *object, ZynListNode *node) {
  if (!l) return nullptr;
  Guard g(l, true);
  if (!g.ok()) return nullptr;
  return node ? insert(l, object, node->prev, node) : insert(l, object, l->last, nullptr);
}

// A snapshot: on a blocking list other threads may change the count as soon as this returns.
uint64_t ZynList_count(ZynList *l) {
  if (!l) return 0;
  Guard g(l, false);
  return g.ok() ? l->count : 0;
}

// A null list and a failed lock both read as empty.
int ZynList_isEmpty(ZynList *l) {
  if (!l) return 1;
  Guard g(l, false);
  return g.ok() ? l->count == 0 : 1;
}

ZynListNode *ZynList_first(ZynList *l) {
  if (!l) return nullptr;
  Guard g(l, false);
  return g.ok() ? l->first : nullptr;
}

ZynListNode *ZynList_last(ZynList *l) {
  if (!l) return nullptr;
  Guard g(l, false);
  return g.ok() ? l->last : nullptr;
}

// Gives null for the last node and also for one that has been unlinked, because unlink clears both
// links.
ZynListNode *ZynList_next(ZynList *l, ZynListNode *node) {
  if (!l || !node) return nullptr;
  Guard g(l, false);
  return g.ok() ? node->next : nullptr;
}

ZynListNode *ZynList_previous(ZynList *l, ZynListNode *node) {
  if (!l || !node) return nullptr;
  Guard g(l, false);
  return g.ok() ? node->prev : nullptr;
}

void *ZynListNode_object(const ZynListNode *node) { return node ? node->object : nullptr; }

// No reference is added for the caller. Null can mean an empty list or a stored null pointer.
void *ZynList_firstObject(ZynList *l) {
  if (!l) return nullptr;
  Guard g(l, false);
  return g.ok() && l->first ? l->first->object : nullptr;
}

void *ZynList_lastObject(ZynList *l) {
  if (!l) return nullptr;
  Guard g(l, false);
  return g.ok() && l->last ? l->last->object : nullptr;
}

ZynListNode *ZynList_nodeAt(ZynList *l, uint64_t index) {
  if (!l) return nullptr;
  Guard g(l, false);
  if (!g.ok() || index >= l->count) return nullptr;
  ZynListNode *n;
  // Walks from the nearer end: of 10 nodes, index 3 takes 3 steps from the front and index 7 takes
  // 2 from the back.
  if (l->count == 1 || index < l->count / 2) {
    n = l->first;
    for (uint64_t i = 0; n && i < index; ++i) n = n->next;
  } else {
    n = l->last;
    for (uint64_t i = l->count - 1; n && i > index; --i) n = n->prev;
  }
  return n;
}

int ZynList_removeNode(ZynList *l, ZynListNode *node) {
  if (!l || !node) return -1;
  Guard g(l, true);
  if (!g.ok() || !l->count) return -1;
  removeNode(l, node);
  return 0;
}

int ZynList_removeFirst(ZynList *l) {
  if (!l) return -1;
  Guard g(l, true);
  if (!g.ok() || !l->first) return -1;
  removeNode(l, l->first);
  return 0;
}

int ZynList_removeLast(ZynList *l) {
  if (!l) return -1;
  Guard g(l, true);
  if (!g.ok() || !l->last) return -1;
  removeNode(l, l->last);
  return 0;
}

// Removes every node holding this pointer, comparing addresses only, and returns how many there
// were.
uint64_t ZynList_removeObject(ZynList *l, void *object) {
  if (!l) return 0;
  Guard g(l, true);
  if (!g.ok()) return 0;
  uint64_t removed = 0;
  for (ZynListNode *n = l->first; n;) {
    // Read first, since removal clears the links and may free the node.
    ZynListNode *next = n->next;
    if (n->object == object) {
      removeNode(l, n);
      ++removed;
    }
    n = next;
  }
  return removed;
}

// The caller takes over the list's reference to the object, and the remove callback does not run.
void *ZynList_takeNode(ZynList *l, ZynListNode *node) {
  if (!l || !node) return nullptr;
  Guard g(l, true);
  if (!g.ok() || !l->count) return nullptr;
  return takeNode(l, node);
}

void *ZynList_takeFirst(ZynList *l) {
  if (!l) return nullptr;
  Guard g(l, true);
  if (!g.ok() || !l->first) return nullptr;
  return takeNode(l, l->first);
}

void *ZynList_takeLast(ZynList *l) {
  if (!l) return nullptr;
  Guard g(l, true);
  if (!g.ok() || !l->last) return nullptr;
  return takeNode(l, l->last);
}

// The lock is held until the list is empty, so all the remove callbacks run under it.
int ZynList_clear(ZynList *l) {
  if (!l) return -1;
  Guard g(l, true);
  if (!g.ok()) return -1;
  clearNodes(l);
  return 0;
}

// The node leaves with its object and reference intact, ready for one of the link functions; no
// callback runs.
ZynListNode *ZynList_unlinkNode(ZynList *l, ZynListNode *node) {
  if (!l || !node) return nullptr;
  Guard g(l, true);
  if (!g.ok() || !l->count) return nullptr;
  unlink(l, node);
  return node;
}

ZynListNode *ZynList_unlinkFirst(ZynList *l) {
  if (!l) return nullptr;
  Guard g(l, true);
  if (!g.ok() || !l->first) return nullptr;
  ZynListNode *n = l->first;
  unlink(l, n);
  return n;
}

ZynListNode *ZynList_unlinkLast(ZynList *l) {
  if (!l) return nullptr;
  Guard g(l, true);
  if (!g.ok() || !l->last) return nullptr;
  ZynListNode *n = l->last;
  unlink(l, n);
  return n;
}

ZynListNode *ZynList_linkFirst(ZynList *l, ZynListNode *node) {
  return ZynList_linkAfter(l, node, nullptr);
}

ZynListNode *ZynList_linkLast(ZynList *l, ZynListNode *node) {
  return ZynList_linkBefore(l, node, nullptr);
}

// Expects a node that is in no list. Nothing is retained, because the reference came along with
// the unlinked node. A node cannot be its own anchor, as it would then link to itself.
ZynListNode *ZynList_linkAfter(ZynList *l, ZynListNode *node, ZynListNode *anchor) {
  if (!l || !node || node == anchor) return nullptr;
  Guard g(l, true);
  if (!g.ok()) return nullptr;
  if (anchor)
    linkBetween(l, node, anchor, anchor->next);
  else
    linkBetween(l, node, nullptr, l->first);
  return node;
}

ZynListNode *ZynList_linkBefore(ZynList *l, ZynListNode *node, ZynListNode *anchor) {
  if (!l || !node || node == anchor) return nullptr;
  Guard g(l, true);
  if (!g.ok()) return nullptr;
  if (anchor)
    linkBetween(l, node, anchor->prev, anchor);
  else
    linkBetween(l, node, l->last, nullptr);
  return node;
}

ZynListNode *ZynList_moveToFront(ZynList *l, ZynListNode *node) {
  return ZynList_moveAfter(l, node, nullptr);
}

ZynListNode *ZynList_moveToBack(ZynList *l, ZynListNode *node) {
  return ZynList_moveBefore(l, node, nullptr);
}

// Unlinks and relinks under one lock, so other threads using a blocking list never find the node
// missing. A walk about to visit it goes on to its old successor.
ZynListNode *ZynList_moveAfter(ZynList *l, ZynListNode *node, ZynListNode *anchor) {
  if (!l || !node || node == anchor) return nullptr;
  Guard g(l, true);
  if (!g.ok() || !l->count) return nullptr;
  unlink(l, node);
  // The anchor's neighbour is read after the unlink: moving A behind B in A B C first leaves B C,
  // then puts A between them.
  if (anchor)
    linkBetween(l, node, anchor, anchor->next);
  else
    linkBetween(l, node, nullptr, l->first);
  return node;
}

ZynListNode *ZynList_moveBefore(ZynList *l, ZynListNode *node, ZynListNode *anchor) {
  if (!l || !node || node == anchor) return nullptr;
  Guard g(l, true);
  if (!g.ok() || !l->count) return nullptr;
  unlink(l, node);
  if (anchor)
    linkBetween(l, node, anchor->prev, anchor);
  else
    linkBetween(l, node, l->last, nullptr);
  return node;
}

// The new object is retained before the old one is released, so storing the same object again
// cannot drop its last reference. The callback gets the old object while the node still holds it.
ZynListNode *ZynListNode_setObject(ZynList *l, ZynListNode *node, void *object) {
  if (!l || !node) return nullptr;
  Guard g(l, true);
  if (!g.ok()) return nullptr;
  if (!retainObject(l, object)) return nullptr;
  void *old = node->object;
  if (l->removeCallback) l->removeCallback(l, old, l->callbackData);
  releaseObject(l, old);
  node->object = object;
  return node;
}

// The callback's result steers the walk: 0 counts the node, 1 stops, and other values go on
// without counting. The return value is the number of nodes counted.
uint64_t ZynList_forEach(ZynList *l, ZynListForEachFn callback, void *data) {
  if (!l || !callback) return 0;
  // The walk's own reference keeps the list alive even if a callback gives up the caller's.
  if (!ZynList_retain(l)) return 0;
  Cursor cursor{nullptr, nullptr};
  {
    Guard g(l, false);
    if (!g.ok()) {
      ZynList_release(l);
      return 0;
    }
    cursor.next = l->first;
    cursor.link = l->cursors;
    l->cursors = &cursor;
    ++l->walkers;
  }
  uint64_t counted = 0;
  for (;;) {
    ZynListNode *node;
    {
      Guard g(l, false);
      if (!g.ok()) break;
      node = cursor.next;
      // Moves on before the callback runs, so the callback may remove the node it was given.
      if (node) cursor.next = node->next;
    }
    if (!node) break;
    // The lock is not held here, so other threads may change the list; unlink corrects cursor.next
    // if its node goes.
    int32_t r = callback(l, node, data);
    if (r == 0)
      ++counted;
    else if (r == 1)
      break;
  }
  {
    // Leaving must not fail silently: without the lock the cursor would dangle.
    ZynMPMonitor *m = monitorOf(l);
    bool locked = !m || ZynMPMonitor_lock(m) == 0;
    // Other walks may have started since, so the cursor need not be at the head of the chain; the
    // pointer to the link handles both places alike.
    for (Cursor **c = &l->cursors; *c; c = &(*c)->link) {
      if (*c == &cursor) {
        *c = cursor.link;
        break;
      }
    }
    // With two walks in progress the first to finish only lowers the number to 1, and the second
    // frees the parked nodes.
    if (--l->walkers == 0) {
      while (l->parked) {
        ZynListNode *n = l->parked;
        l->parked = n->prev;
        ZynMem_free(n);
      }
    }
    if (locked && m) {
      if (l->count) ZynMPMonitor_signal(m);
      ZynMPMonitor_unlock(m);
    }
  }
  // Comes after the unlock, as this may be the last reference and destroy the monitor.
  ZynList_release(l);
  return counted;
}

// Holds the lock throughout and registers no cursor, so unlike in ZynList_forEach, fn must not
// remove nodes.
int ZynList_apply(ZynList *l, ZynListApplyFn fn) {
  if (!l) return -1;
  Guard g(l, false);
  if (!g.ok()) return -1;
  if (fn) {
    for (ZynListNode *n = l->first; n; n = n->next) fn(n->object);
  }
  return 0;
}

// The caller owns the array but gets no references to the objects in it. An empty list gives null,
// as a failure does, and the number of elements is not returned.
void **ZynList_toArray(ZynList *l, ZynListCompareFn compare) {
  if (!l) return nullptr;
  Guard g(l, false);
  if (!g.ok() || !l->count) return nullptr;
  auto **array = static_cast<void **>(ZynMem_alloc(l->count * sizeof(void *)));
  if (!array) return nullptr;
  uint64_t i = 0;
  for (ZynListNode *n = l->first; n; n = n->next) {
    // Keeps the copy inside the array should the chain hold more nodes than count says.
    if (i >= l->count) {
      ZynLog_print(6, "zynsal::list", "iterator on list out of bound");
      ZynMem_free(array);
      return nullptr;
    }
    array[i++] = n->object;
  }
  if (compare && i >= 2) ZynSort_sort(array, i, sizeof(void *), compare, nullptr);
  return array;
}

// Success reserves nothing: another thread may take the node first, so a following
// ZynList_takeFirst can still return null.
int ZynList_waitNotEmpty(ZynList *l, int32_t timeoutMs) { return waitFor(l, timeoutMs, false); }
int ZynList_waitEmpty(ZynList *l, int32_t timeoutMs) { return waitFor(l, timeoutMs, true); }
int ZynList_waitNotEmptyForever(ZynList *l) { return waitFor(l, -1, false); }
int ZynList_waitEmptyForever(ZynList *l) { return waitFor(l, -1, true); }

// A wake-up alone does not end a wait: waitFor tests the count again and goes on waiting while it
// does not fit.
int ZynList_wakeAll(ZynList *l) {
  ZynMPMonitor *m = l ? monitorOf(l) : nullptr;
  if (!m || ZynMPMonitor_lock(m) != 0) return -1;
  ZynMPMonitor_broadcast(m);
  ZynMPMonitor_unlock(m);
  return 0;
}

}  // extern "C"
